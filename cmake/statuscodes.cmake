# statuscodes.cmake - the status codes of include/qv7730tr.h are the one list: the build makes
# qv7730tr_codes.h from it (installed beside qv7730tr.h, used by chassisroute), and fails when
# the table of the Python binding is not the header's. The binding keeps its table in the tree,
# since it is used from the tree and from a wheel without a build; scripts/statuscodes.py
# write-python brings it up to date.
find_program(QV7730TR_PYTHON NAMES python3 REQUIRED)
set(QV7730TR_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/include)
set(QV7730TR_CODES_HEADER ${QV7730TR_GENERATED_INCLUDE}/qv7730tr_codes.h)
set(statuscodes_script ${CMAKE_SOURCE_DIR}/scripts/statuscodes.py)
set(statuscodes_header ${CMAKE_SOURCE_DIR}/include/qv7730tr.h)
set(python_codes ${CMAKE_SOURCE_DIR}/python/qv7730tr/_codes.py)
file(MAKE_DIRECTORY ${QV7730TR_GENERATED_INCLUDE})

add_custom_command(
    OUTPUT ${QV7730TR_CODES_HEADER}
    COMMAND ${QV7730TR_PYTHON} ${statuscodes_script} c-header ${statuscodes_header}
            ${QV7730TR_CODES_HEADER}
    DEPENDS ${statuscodes_script} ${statuscodes_header}
    COMMENT "Status codes of qv7730tr.h as qv7730tr_codes.h")
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/python-codes.checked
    COMMAND ${QV7730TR_PYTHON} ${statuscodes_script} check-python ${statuscodes_header}
            ${python_codes} ${CMAKE_BINARY_DIR}/python-codes.checked
    DEPENDS ${statuscodes_script} ${statuscodes_header} ${python_codes}
    COMMENT "Status codes of the Python binding against qv7730tr.h")
add_custom_target(qv7730tr_codes ALL
                  DEPENDS ${QV7730TR_CODES_HEADER} ${CMAKE_BINARY_DIR}/python-codes.checked)

