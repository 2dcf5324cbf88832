# settings.cmake - what every target of the tree shares: the language standards, one output
# folder, the options, the sanitizers, warnings as errors, static Windows programs that are the
# same from every build folder, and Boost.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
# Every program and library in one folder, so Windows finds the DLLs beside the programs.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

option(QV7730TR_TESTS "Build the tests" ON)
option(QV7730TR_KIT_TEST "Without the tests: register the test of the Windows kit's zip" OFF)
# A tree configured without a build type is a Release build, so that what it installs is what
# users get; the presets and Debian's build name their own.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    message(STATUS "No CMAKE_BUILD_TYPE given: building Release")
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Debug, Release, RelWithDebInfo or MinSizeRel" FORCE)
endif()
set(QV7730TR_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined or thread")
if(QV7730TR_SANITIZE)
    add_compile_options(-fsanitize=${QV7730TR_SANITIZE} -fno-omit-frame-pointer
                        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${QV7730TR_SANITIZE})
endif()

# Warnings are errors in every target of ours.
function(qv7730tr_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Windows programs and DLLs import only Windows system DLLs: no libwinpthread, libstdc++ or
# libgcc DLL from the cross compiler's folders.
function(qv7730tr_windows_static target)
    if(WIN32)
        target_link_options(${target} PRIVATE -static)
    endif()
endfunction()

# Windows binaries the same from every build folder: no link time in the PE headers (the DLLs'
# export tables included), and neither the source nor the build folder in what the compiler
# records (__FILE__, debug information). The build folder's mapping comes last, so that it wins
# where the build folder lies inside the source folder.
if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
    add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                        -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
endif()

# Boost (smart pointers, header only). The cross compiler sees a folder that holds nothing but
# the Boost headers, never the host's system include folder.
if(CMAKE_CROSSCOMPILING)
    set(QV7730TR_BOOST_HEADERS /usr/include/boost CACHE PATH "Boost headers for the cross build")
    set(boost_only ${CMAKE_BINARY_DIR}/boost-only)
    file(MAKE_DIRECTORY ${boost_only})
    if(NOT EXISTS ${boost_only}/boost)
        file(CREATE_LINK ${QV7730TR_BOOST_HEADERS} ${boost_only}/boost SYMBOLIC)
    endif()
    add_library(qv7730tr_boost INTERFACE)
    target_include_directories(qv7730tr_boost SYSTEM INTERFACE ${boost_only})
else()
    find_package(Boost 1.74 REQUIRED)
    add_library(qv7730tr_boost INTERFACE)
    target_link_libraries(qv7730tr_boost INTERFACE Boost::headers)
endif()
