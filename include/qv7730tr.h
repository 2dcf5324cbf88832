/* qv7730tr.h - C interface of the trigger-routing library of the 7730 chassis:
 * open a chassis by name, set and clear trigger routes, restore them after a power resume. */
#ifndef QV7730TR_H
#define QV7730TR_H

#include <stdint.h>

/* The version of the library and of this header. The build reads it from here: the library's
 * file version and soname, the CMake package, the pkg-config file and the tools' --version. */
#define QV7730TR_VERSION_MAJOR 1
#define QV7730TR_VERSION_MINOR 0
#define QV7730TR_VERSION_PATCH 0
#define QV7730TR_VERSION "1.0.0"

#if defined(_WIN32)
#if defined(QV7730TR_BUILDING)
#define QV7730TR_API __declspec(dllexport)
#else
#define QV7730TR_API __declspec(dllimport)
#endif
#elif defined(QV7730TR_BUILDING)
#define QV7730TR_API __attribute__((visibility("default")))
#else
#define QV7730TR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes: 0 success, negative an error, positive a warning. Codes not listed here
 * come from the chassis's system-module library and are passed on unchanged. */
/* The table is aligned by hand. */
/* clang-format off */
enum {
    QV7730TR_SUCCESS = 0,                          /* success */
    QV7730TR_ERROR_CHASSIS_IN_USE = -313060,       /* the chassis name is open in another session */
    QV7730TR_ERROR_EMPTY_CHASSIS_NAME = -313061,   /* the chassis name is empty (or null) */
    QV7730TR_ERROR_LINE_OUT_OF_RANGE = -313062,    /* a trigger line number is above 7 */
    QV7730TR_ERROR_LINES_DIFFER = -313063,         /* source and destination lines differ */
    QV7730TR_ERROR_SEGMENT_OUT_OF_RANGE = -313064, /* a segment number is outside 1 to 3 */
    QV7730TR_ERROR_SEGMENTS_NOT_ADJACENT = -313065, /* segments are equal or not neighbours */
    QV7730TR_ERROR_INVALID_MODE = -313066,         /* the route mode is neither 0 nor 1 */
    QV7730TR_ERROR_INVALID_SESSION = -313067,      /* the handle names no open session (or the
                                                      library is not initialised) */
    QV7730TR_ERROR_NULL_HANDLE_POINTER = -313068,  /* the place for the session handle is null */
    QV7730TR_ERROR_MODE_NOT_ON_LINE = -313069,     /* mode 1 requested on a line above 3 */
    QV7730TR_ERROR_NOT_INITIALIZED = -313070,      /* OpenChassis before Initialize or after
                                                      Finalize */
    QV7730TR_ERROR_NOT_BOUND = -313071,            /* the chassis's system-module library was
                                                      never bound: its opening failed */
    QV7730TR_ERROR_LIBRARY_VALUE_NOT_TEXT = -313072, /* the registry value "Library" is not a
                                                        string type */
    QV7730TR_ERROR_BUS_FAILURE = -8,               /* a bridge write failed on the bus (-52022,
                                                      -52020, -52018, -52010, -52009, -52008 or
                                                      -52006 from the system-module library) */
    QV7730TR_ERROR_UNTRANSLATABLE_TEXT = -313325,  /* a text holds characters that cannot be
                                                      converted */
    QV7730TR_ERROR_TEXT_CONVERSION = -313328,      /* a text conversion failed otherwise */
    QV7730TR_ERROR_MEMORY_FULL = -52000,           /* memory exhausted */
    QV7730TR_ERROR_NOT_SUPPORTED = -52002,         /* the system reports an unsupported request */
    QV7730TR_ERROR_DEVICE = -52003,                /* a registry access failed, or an information
                                                      request used a selector of the wrong kind */
    QV7730TR_ERROR_INVALID_PARAMETER = -52005,     /* a malformed chassis name, or the system-module
                                                      library or one of its functions cannot be
                                                      loaded */
    QV7730TR_ERROR_NOT_FOUND = -52006,             /* nothing found: no system module counted, or
                                                      a missing registry key or value */
    QV7730TR_ERROR_TIMEOUT = -52007,               /* the system reports a time-out */
    QV7730TR_ERROR_INTERNAL = -52008,              /* the system reports an internal error */
    QV7730TR_ERROR_ACCESS_DENIED = -52009,         /* the system denies access */
    QV7730TR_ERROR_NOT_READY = -52010,             /* the system reports a device not ready */
    QV7730TR_ERROR_END_OF_FILE = -52012,           /* the system reports the end of a file */
    QV7730TR_ERROR_ALREADY_EXISTS = -52013,        /* the system reports an existing object */
    QV7730TR_ERROR_BUFFER_TOO_SMALL = -52019,      /* the system reports a buffer too small */
    QV7730TR_ERROR_DEVICE_REMOVED = -52020,        /* the system reports a removed device */
    QV7730TR_ERROR_SYSTEM_639 = -52021,            /* the system reports its error 639 */
    QV7730TR_ERROR_BUSY = -52031,                  /* the system reports a busy resource */
    QV7730TR_WARNING_IO_PENDING = 52011            /* warning: the system reports pending I/O */
};
/* clang-format on */

/** Creates the library state. Returns 0, also when it exists already, or -52000. */
QV7730TR_API int32_t ChassisRoute_Initialize(void);

/** Ends the library state: every router is destroyed and its system-module library released;
 *  nothing is written to the bridges, so programmed routes stay programmed. Must not run while
 *  any other call into the library runs: that call would use what Finalize frees. */
QV7730TR_API void ChassisRoute_Finalize(void);

/** Opens the chassis named chassisName ("manufacturer##model##moduleId1##moduleId2") and
 *  stores the new session handle, the lowest one free. Returns 0 or a warning with the handle
 *  stored, or an error: -313068 when sessionHandle is null, -313061 for an empty name,
 *  -313060 when the name is open already, -313070 when not initialised, or the code of a
 *  failed first opening (binding or bridge reset; -52005 also for a "Library" registry value
 *  above 64 KiB or a library path longer than the platform can open, both at line 0).
 *  The first opening of a name holds the session lock through loading the system-module
 *  library and the first bridge writes, so requests on other chassis wait for it. A first
 *  opening that failed leaves its router: the next opening of the name returns 0 on it, and if
 *  the system-module library was never bound every request then returns -313071 until
 *  ChassisRoute_Finalize; a host that retries checks the first request, or finalises and
 *  initialises again. The system-module library must not call back into this library from
 *  inside its functions: from inside an opening, an opening or a request deadlocks on Linux and
 *  re-enters the session lock under Windows; from inside a request, a request on the same
 *  chassis deadlocks on both. */
QV7730TR_API int32_t ChassisRoute_OpenChassis(const char* chassisName, uint64_t* sessionHandle);

/** Closes the session; its chassis keeps its router and remembered routes. Does nothing for
 *  a handle that is not open. */
QV7730TR_API void ChassisRoute_CloseChassis(uint64_t sessionHandle);

/** Carries sourceLine from sourceSegment to the neighbouring destinationSegment in the given
 *  mode (0 or 1) and remembers the route. Returns 0, a warning, -313062 to -313066 or -313069
 *  for a bad route, -313067 for a bad handle, -8 for a bus failure, or a bus library code. */
QV7730TR_API int32_t ChassisRoute_SetRoute(uint64_t sessionHandle, int32_t sourceSegment,
                                           int32_t sourceLine, int32_t destinationSegment,
                                           int32_t destinationLine, int32_t mode);

/** Disables the route's line on its bridge and forgets the route. Codes as SetRoute, without
 *  the mode codes. */
QV7730TR_API int32_t ChassisRoute_ClearRoute(uint64_t sessionHandle, int32_t sourceSegment,
                                             int32_t sourceLine, int32_t destinationSegment,
                                             int32_t destinationLine);

/** Resets both bridges and forgets every route of the session's chassis. Returns 0, a warning,
 *  -313067, -8 or a bus library code. */
QV7730TR_API int32_t ChassisRoute_ClearAllRoutes(uint64_t sessionHandle);

/** Resets both bridges and programs every remembered route of the session's chassis again.
 *  Returns 0, a warning, -313067, -8 or a bus library code. */
QV7730TR_API int32_t ChassisRoute_NotifyPowerResumeEvent(uint64_t sessionHandle);

#ifdef __cplusplus
}
#endif

#endif
