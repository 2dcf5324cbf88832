# manpages.cmake - manual pages made from the programs' own --help by help2man, when
# QV7730TR_MAN_PAGES is ON (the Debian package's build does so): chassisroute(1) and, with the
# service, chassisrouted(8).
option(QV7730TR_MAN_PAGES "Make and install manual pages from --help (needs help2man)" OFF)
if(NOT QV7730TR_MAN_PAGES OR CMAKE_CROSSCOMPILING OR WIN32)
    return()
endif()
find_program(QV7730TR_HELP2MAN help2man REQUIRED)

set(man_pages)
# The page of program target in section, with name as the summary line of its NAME section.
function(qv7730tr_man_page target section name)
    if(NOT TARGET ${target})
        return()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${target}.${section})
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${QV7730TR_HELP2MAN} --no-info --no-discard-stderr --section=${section}
                "--name=${name}" --version-string=${PROJECT_VERSION} --output=${page}
                $<TARGET_FILE:${target}>
        DEPENDS ${target}
        COMMENT "Manual page ${target}(${section})")
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    set(man_pages ${man_pages} ${page} PARENT_SCOPE)
endfunction()

qv7730tr_man_page(chassisroute 1 "set, clear and restore the trigger routes of a 7730 chassis")
qv7730tr_man_page(chassisrouted 8 "the service that owns each 7730 chassis and its trigger routes")
add_custom_target(qv7730tr_man_pages ALL DEPENDS ${man_pages})
