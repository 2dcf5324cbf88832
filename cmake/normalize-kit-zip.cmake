# normalize-kit-zip.cmake - CPack's last step for the Windows kit (CPACK_POST_BUILD_SCRIPTS):
# rewrites each zip it made with normalize-zip.py, at the time windows-kit-time.cmake chose.
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND ${CPACK_QV7730TR_PYTHON} ${CPACK_QV7730TR_NORMALIZE_ZIP}
                            $ENV{SOURCE_DATE_EPOCH} ${zip}
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "normalize-zip.py failed on ${zip}")
    endif()
endforeach()
