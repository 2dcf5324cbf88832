# install.cmake - what `cmake --install` puts into a prefix: the library, its headers (the
# generated qv7730tr_codes.h beside qv7730tr.h), a CMake package and a pkg-config file. The
# tools install themselves from their own folders.
include(CMakePackageConfigHelpers)
install(TARGETS qv7730tr EXPORT qv7730trTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/qv7730tr.h ${QV7730TR_CODES_HEADER}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
set(qv7730tr_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qv7730tr)
install(EXPORT qv7730trTargets NAMESPACE qv7730tr:: DESTINATION ${qv7730tr_cmake_dir})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/qv7730trConfig.cmake.in
    ${CMAKE_BINARY_DIR}/qv7730trConfig.cmake INSTALL_DESTINATION ${qv7730tr_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qv7730trConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qv7730trConfig.cmake
              ${CMAKE_BINARY_DIR}/qv7730trConfigVersion.cmake
        DESTINATION ${qv7730tr_cmake_dir})
if(NOT WIN32)
    # Relative to the file's own folder, so the installed tree can move.
    file(RELATIVE_PATH QV7730TR_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/qv7730tr.pc.in ${CMAKE_BINARY_DIR}/qv7730tr.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/qv7730tr.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
