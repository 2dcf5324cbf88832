# windows-kit-time.cmake - read by CPack before it installs the Windows kit
# (CPACK_PROJECT_CONFIG_FILE): strip rewrites every PE header and writes SOURCE_DATE_EPOCH as its
# time stamp when set, the clock otherwise; the kit's binaries carry the time of its zip's members.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_QV7730TR_SOURCE_DATE_EPOCH})
