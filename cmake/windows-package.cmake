# windows-package.cmake - the Windows kit: install rules that put everything a Windows user needs
# to try the library without hardware into one flat folder (the DLL with its headers, module
# definition file and import library, the simulated module, the programs and a README), and
# CPack's ZIP of that folder, and the MSI made from that zip. The preset windows-kit builds it
# Release.
find_program(QV7730TR_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)
set(def_file ${CMAKE_SOURCE_DIR}/qv7730tr/source/qv7730tr.def)
set(import_library ${CMAKE_BINARY_DIR}/qv7730tr.lib)
# The import library from the .def, so that it lists exactly the eight exports.
add_custom_command(OUTPUT ${import_library}
    COMMAND ${QV7730TR_DLLTOOL} --input-def ${def_file} --dllname qv7730tr.dll
            --output-lib ${import_library}
    DEPENDS ${def_file}
    COMMENT "Import library qv7730tr.lib from qv7730tr.def")
add_custom_target(qv7730tr_import_library ALL DEPENDS ${import_library})

# Targets, so that CPack strips them; the import libraries the linker makes stay out (the kit's
# qv7730tr.lib is the one above).
install(TARGETS qv7730tr qv7730sim
        RUNTIME DESTINATION .
        ARCHIVE DESTINATION . EXCLUDE_FROM_ALL)
foreach(program chassisroute chassisrouted)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION .)
    endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/include/qv7730tr.h ${QV7730TR_CODES_HEADER} ${def_file}
              ${import_library} ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt
        DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME qv7730tr)
set(CPACK_PACKAGE_VENDOR "qv7730tr developers")
set(CPACK_PACKAGE_FILE_NAME qv7730tr-${PROJECT_VERSION}-windows-x64)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
# The installer from the zip, once CPack has made it.
set(CPACK_QV7730TR_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/windows-msi.cmake)
include(CPack)
