# versioncopies.cmake - fails when a copy of the version that the build cannot take from
# include/qv7730tr.h says another one: the Python package, the OpenAPI file, the Debian
# changelog (its upstream part). A copy that is not there, or that names no version of its own,
# is skipped. cmake -DVERSION=1.0.0 -DROOT=SOURCE_FOLDER -P versioncopies.cmake
set(copies
    "python/pyproject.toml|^version = \"([^\"]+)\""
    "python/qv7730tr/__init__.py|^__version__ = \"([^\"]+)\""
    "tools/chassisrouted/openapi.yaml|^  version: ([^ ]+)$"
    "debian/changelog|^qv7730tr \\(([^)-]+)"
    "packaging/debian/changelog|^qv7730tr \\(([^)-]+)")
set(differing "")
foreach(copy IN LISTS copies)
    string(REPLACE "|" ";" parts "${copy}")
    list(GET parts 0 file)
    list(GET parts 1 pattern)
    if(NOT EXISTS ${ROOT}/${file})
        continue()
    endif()
    file(STRINGS ${ROOT}/${file} lines REGEX "${pattern}" LIMIT_COUNT 1)
    if(lines STREQUAL "")
        continue()
    endif()
    string(REGEX MATCH "${pattern}" found "${lines}")
    if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
        string(APPEND differing "\n  ${file}: ${CMAKE_MATCH_1}")
    endif()
endforeach()
if(NOT differing STREQUAL "")
    message(FATAL_ERROR "include/qv7730tr.h says ${VERSION}; these copies differ:${differing}")
endif()
message(STATUS "every copy of the version is ${VERSION}")
