# manpages.cmake - the manual pages, written as manuals in scdoc beside their programs and made
# into roff by Debian's scdoc at build time when QV7730TR_MAN_PAGES is ON (the linux preset and
# the Debian package's build): chassisroute(1) and, with the service, chassisrouted(8) and
# chassisrouted.json(5). The test man_pages reads each with man --warnings.
option(QV7730TR_MAN_PAGES "Make and install the manual pages (needs scdoc)" OFF)
if(NOT QV7730TR_MAN_PAGES OR CMAKE_CROSSCOMPILING OR WIN32)
    return()
endif()
find_program(QV7730TR_SCDOC scdoc REQUIRED)

set(man_pages)
# The page of source (NAME.SECTION.scd), installed with the program target.
function(qv7730tr_man_page target source)
    if(NOT TARGET ${target})
        return()
    endif()
    get_filename_component(file ${source} NAME)
    string(REGEX REPLACE "\\.scd$" "" name ${file})
    string(REGEX REPLACE "^.*\\." "" section ${name})
    set(page ${CMAKE_BINARY_DIR}/man/${name})
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND sh -c "\"$0\" <\"$1\" >\"$2\"" ${QV7730TR_SCDOC} ${source} ${page}
        DEPENDS ${source}
        COMMENT "Manual page ${name}" VERBATIM)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    set(man_pages ${man_pages} ${page} PARENT_SCOPE)
endfunction()

qv7730tr_man_page(chassisroute ${CMAKE_SOURCE_DIR}/tools/chassisroute/chassisroute.1.scd)
qv7730tr_man_page(chassisrouted ${CMAKE_SOURCE_DIR}/tools/chassisrouted/chassisrouted.8.scd)
qv7730tr_man_page(chassisrouted ${CMAKE_SOURCE_DIR}/tools/chassisrouted/chassisrouted.json.5.scd)
add_custom_target(qv7730tr_man_pages ALL DEPENDS ${man_pages})

if(QV7730TR_TESTS AND man_pages)
    add_test(NAME man_pages COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/check-man-pages.sh ${man_pages})
endif()
