# windows-msi.cmake - run by CPack after it made the kit's zip: the Windows installer from that
# zip (packaging/windows/build-msi.sh), beside where the zip goes, so that every cpack of the
# kit gives both. The zip is still in CPack's own folder here.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.zip$")
        get_filename_component(name ${package} NAME_WLE)
        set(installer ${CPACK_PACKAGE_DIRECTORY}/${name}.msi)
        execute_process(COMMAND sh ${CPACK_QV7730TR_SOURCE_DIR}/packaging/windows/build-msi.sh
                                ${package} ${installer}
                        RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "building ${installer} failed")
        endif()
        message(STATUS "- installer: ${installer} generated.")
    endif()
endforeach()
