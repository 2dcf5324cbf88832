# windows-kit-time.cmake - read by CPack before it installs the Windows kit
# (CPACK_PROJECT_CONFIG_FILE): the kit's one time, for the PE headers that strip rewrites (it writes
# SOURCE_DATE_EPOCH when set, the clock otherwise) and for the zip's members. SOURCE_DATE_EPOCH
# when set, otherwise the time of the tree's last commit, otherwise 1980-01-01 (the earliest time
# a zip can hold); taken here, not at configure time, so that a commit since then counts.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch 315532800)
    if(CPACK_QV7730TR_GIT)
        execute_process(COMMAND ${CPACK_QV7730TR_GIT} -C ${CPACK_QV7730TR_SOURCE_DIR} log -1
                                --format=%ct
                        OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE git_result ERROR_QUIET)
        if(git_result EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
            set(epoch ${commit_time})
        endif()
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not seconds since 1970")
endif()
