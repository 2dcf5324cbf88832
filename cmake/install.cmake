# install.cmake - what `cmake --install` puts into a prefix on Linux: the library, its headers
# (the generated qv7730tr_codes.h beside qv7730tr.h), a CMake package and a pkg-config file. The
# tools install themselves from their own folders; the Windows kit has its own rules
# (windows-package.cmake).
# Gives each program, installed to the folder destination below the prefix, a run path to the
# installed library relative to its own folder ($ORIGIN/../lib), so that an install into any
# prefix runs without LD_LIBRARY_PATH. None where the library goes to a folder the loader
# searches anyway (Debian's /usr/lib/<multiarch>): there a run path would only override the
# system's own search.
function(qv7730tr_relative_run_path target destination)
    if(WIN32 OR NOT TARGET ${target})
        return()
    endif()
    set(system_folders ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES}
                       ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES})
    if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST system_folders)
        return()
    endif()
    file(RELATIVE_PATH to_library /prefix/${destination} /prefix/${CMAKE_INSTALL_LIBDIR})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "\$ORIGIN/${to_library}")
endfunction()

if(WIN32)
    return()
endif()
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

# The pkg-config file names the prefix of the install itself (cmake --install --prefix may
# change it): the system prefix /usr written out, so that pkg-config drops its standard folders
# from the flags; any other prefix relative to the file's own folder, so the tree can move.
file(RELATIVE_PATH relative_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
foreach(form usr relocatable)
    if(form STREQUAL usr)
        set(QV7730TR_PC_PREFIX /usr)
    else()
        set(QV7730TR_PC_PREFIX "\${pcfiledir}/${relative_prefix}")
    endif()
    configure_file(${CMAKE_SOURCE_DIR}/cmake/qv7730tr.pc.in
                   ${CMAKE_BINARY_DIR}/pkgconfig-${form}/qv7730tr.pc @ONLY)
endforeach()
install(CODE "
    set(qv7730tr_pc_form relocatable)
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(qv7730tr_pc_form usr)
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
         TYPE FILE FILES \"${CMAKE_BINARY_DIR}/pkgconfig-\${qv7730tr_pc_form}/qv7730tr.pc\")")

if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    install(CODE "message(STATUS \"qv7730tr: installing a Debug build (not optimised, with \"
                  \"assertions); the linux-release preset makes the Release build\")")
endif()
