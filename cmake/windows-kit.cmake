# windows-kit.cmake - assembles the Windows host kit: the DLL, the headers, the module
# definition file and an import library made from it, and the programs (the service), in one
# folder and one zip. Run as: cmake -DDLL=... -DDEF=... -DHEADER=... -DCODES_HEADER=...
# -DPROGRAMS=... -DDLLTOOL=... -DKIT=... -P windows-kit.cmake
file(REMOVE_RECURSE ${KIT})
file(MAKE_DIRECTORY ${KIT})
file(COPY ${DLL} ${DEF} ${HEADER} ${CODES_HEADER} ${PROGRAMS} DESTINATION ${KIT})
execute_process(COMMAND ${DLLTOOL} --input-def ${DEF} --dllname qv7730tr.dll
                        --output-lib ${KIT}/qv7730tr.lib
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "dlltool failed: ${result}")
endif()
get_filename_component(kit_parent ${KIT} DIRECTORY)
get_filename_component(kit_name ${KIT} NAME)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${kit_parent}/${kit_name}.zip --format=zip
                        ${kit_name}
                WORKING_DIRECTORY ${kit_parent} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "zip failed: ${result}")
endif()
