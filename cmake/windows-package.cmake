# windows-package.cmake - the Windows kit: install rules that put everything a Windows user needs
# to try the library without hardware into one flat folder (the DLL with its headers, module
# definition file and import library, the simulated module, the programs, a README and the
# licence), CPack's ZIP of that folder, rewritten so that two builds of one tree give the same
# bytes, and the MSI made from that zip. The preset windows-kit builds it Release.
find_program(QV7730TR_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)
set(def_file ${CMAKE_SOURCE_DIR}/qv7730tr/source/qv7730tr.def)
set(import_library ${CMAKE_BINARY_DIR}/qv7730tr.lib)
# The import library from the .def, so that it lists exactly the eight exports. dlltool names its
# head symbol (_head_qv7730tr_lib) and members after the output name as given: a name relative to
# the build folder keeps the folder's path out.
add_custom_command(OUTPUT ${import_library}
    COMMAND ${QV7730TR_DLLTOOL} --input-def ${def_file} --dllname qv7730tr.dll
            --output-lib qv7730tr.lib
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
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
              ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION .)

# CPack writes the zip's members in the order the staging folder lists them, with the files' times
# and owners, and strip writes the clock into every PE header. The kit takes one time instead,
# chosen when CPack starts (windows-kit-time.cmake), and CPack's last step rewrites the zip with
# its members in name order, all at that time, and nothing of the machine (normalize-zip.py).
find_package(Git QUIET)
set(CPACK_QV7730TR_GIT "${GIT_EXECUTABLE}")
set(CPACK_QV7730TR_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_QV7730TR_PYTHON ${QV7730TR_PYTHON})
set(CPACK_QV7730TR_NORMALIZE_ZIP ${CMAKE_SOURCE_DIR}/packaging/windows/normalize-zip.py)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/windows-kit-time.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/normalize-kit-zip.cmake)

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
