/* qv7730sim.h - control interface of qv7730sim, the simulated 7730 system module: what a real
 * chassis does not offer (chassis configuration, faults, power loss, device state, the
 * transaction log and the per-line view). The simulation's four PXISA_SystemModule_ functions
 * are those of pxiewrapper/sysmodapi.h; sim/README.md describes both. */
#ifndef QV7730SIM_H
#define QV7730SIM_H

#include <stdint.h>

#if defined(QV7730SIM_BUILDING) && !defined(_WIN32)
#define QV7730SIM_API __attribute__((visibility("default")))
#else
#define QV7730SIM_API /* the DLL's exports come from qv7730sim.def */
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of the simulation, returned by the PXISA functions and the control functions. */
enum {
    qv7730simSuccess = 0,
    qv7730simErrorMemory = -52000,          /* memory exhausted */
    qv7730simErrorInvalidArgument = -52005, /* null pointer, value out of range, bad counts */
    qv7730simErrorNoChassis = -52006,       /* no configured chassis has these identifiers */
    qv7730simErrorStateFolder = -52008,     /* the state folder cannot be used: I/O or a
                                               malformed file */
    qv7730simErrorNotOwner = -52009,        /* release by a process that does not hold the bus */
    qv7730simErrorNoDevice = -52018,        /* no device answers at the address */
    qv7730simErrorBufferTooSmall = -52019,  /* the caller's buffer cannot hold the result */
    qv7730simErrorUnsupported = -52022,     /* the device refuses the transaction or the word */
    qv7730simErrorBusBusy = -52031          /* another process holds the bus */
};

/* Wildcard of a fault's operation, address and command. */
enum { qv7730simAny = -1 };

/* Operation numbers beyond the SMBus ones (0 to 11) used by faults and the log: the other
 * three PXISA functions, and the power-loss and reset events (log only). */
enum {
    qv7730simOperationGetCount = 100,
    qv7730simOperationGetInformation = 101, /* command: the attribute number */
    qv7730simOperationGetChassisEeprom = 102,
    qv7730simOperationPowerLoss = 103,
    qv7730simOperationReset = 104
};

/* Attributes of PXISA_SystemModule_GetInformation. 200 to 202 are texts; the others are
 * 32-bit unsigned values. */
enum {
    qv7730simAttributeSegments = 1,         /* 3 */
    qv7730simAttributeLinesPerSegment = 2,  /* 8 */
    qv7730simAttributeBridges = 3,          /* 2 */
    qv7730simAttributeBridgeDevice = 4,     /* 0x5A */
    qv7730simAttributeEepromDevice = 5,     /* 0xA4 */
    qv7730simAttributePowerLosses = 6,      /* power losses since the chassis was reset */
    qv7730simAttributeInterfaceVersion = 7, /* 1 */
    qv7730simAttributeManufacturer = 200,
    qv7730simAttributeModel = 201,
    qv7730simAttributeSerialNumber = 202
};

/* One emulated chassis. Each text is at most 255 bytes and holds no tab, CR or LF; no two
 * chassis share both module identifiers. */
typedef struct tQV7730SimChassis {
    const char* manufacturer;
    const char* model;
    const char* moduleId1;
    const char* moduleId2;
} tQV7730SimChassis;

/* A fault: the nth call from now that matches returns code, once. */
typedef struct tQV7730SimFault {
    const char* moduleId1; /* both null: any chassis; a fault naming a chassis never */
    const char* moduleId2; /* matches GetCount, which names none */
    int32_t operation;     /* 0 to 11 or 100 to 102, or qv7730simAny */
    int32_t address;       /* 0 to 255 (bit 0 ignored), or qv7730simAny */
    int32_t command;       /* 0 to 255 (GetInformation: the attribute), or qv7730simAny */
    uint32_t nth;          /* 1: the next matching call */
    int32_t code;          /* error: the call fails without effect; warning (> 0): the call
                              takes effect and returns it; 0 only with powerLoss */
    int32_t powerLoss;     /* 1: the chassis loses its bridge state just before the call */
} tQV7730SimFault;

/* One bridge as the device holds it. Bit L of each mask stands for trigger line L. */
typedef struct tQV7730SimBridgeState {
    uint16_t controlRegister; /* Read Word of 0x66 / 0x76: bits 7..0 the mode-1 mask, bit 10
                                 set while a reset is armed */
    uint16_t routeRegister;   /* Read Word of 0x68 / 0x78: bits 7..0 the enable mask, bits
                                 15..8 the source-higher mask */
    uint8_t enabled;          /* the line is carried */
    uint8_t sourceHigher;     /* the source is the higher segment (else the lower) */
    uint8_t modeOne;          /* mode 1 (else mode 0) */
    uint8_t bothWays;         /* reversed while enabled since the last disable or reset */
    uint8_t resetArmed;       /* 0x0400 written, 0x0004 not yet */
} tQV7730SimBridgeState;

typedef struct tQV7730SimDeviceState {
    tQV7730SimBridgeState bridge[2]; /* [0]: segments 1-2 (0x66, 0x68); [1]: 2-3 (0x76, 0x78) */
    uint32_t powerLosses;            /* since the chassis was reset */
    uint32_t busOwnerProcess;        /* process id holding the bus, 0 when it is free */
} tQV7730SimDeviceState;

/* What drives one line of one segment. */
enum {
    qv7730simDriverNone = 0,       /* no enabled bridge line touches it */
    qv7730simDriverModule = 1,     /* a bridge carries it away: a module of the segment drives it */
    qv7730simDriverBridge = 2,     /* the bridge from fromSegment */
    qv7730simDriverBothBridges = 3 /* segment 2 only: both bridges at once */
};

enum {
    qv7730simWarningBothBridges = 1, /* driven by both bridges at once */
    qv7730simWarningBothWays = 2     /* a bridge of this segment was asked to carry the line
                                        both ways; only the later direction is in effect */
};

enum { qv7730simViewEntries = 24 }; /* segments 1 to 3, lines 0 to 7 each */

typedef struct tQV7730SimLineView {
    int32_t segment;     /* 1 to 3 */
    int32_t line;        /* 0 to 7 */
    int32_t driver;      /* qv7730simDriver... */
    int32_t fromSegment; /* qv7730simDriverBridge: the source segment; otherwise 0 */
    int32_t mode;        /* 0 or 1 of the bridge line driving it (Bridge) or carrying it away
                            (Module); -1 otherwise */
    uint32_t warnings;   /* qv7730simWarning... bits */
} tQV7730SimLineView;

/* Every function returns 0 or one of the codes above. Module identifiers name a configured
 * chassis (-52006 otherwise); where null is allowed for both, it means every chassis. Functions
 * that write text take the buffer's size in bytes; they store the size the text needs,
 * NUL included, in *needed when needed is not null, and when the text does not fit they
 * return -52019 with an empty text (size above 0). -52008 and -52000 can come from any of them. */

/* Replaces the chassis list (count 0: no chassis). -52005 for a bad text or a repeated pair of
 * module identifiers; nothing changes then. Chassis that stay keep their state. */
QV7730SIM_API int32_t QV7730Sim_ConfigureChassis(const tQV7730SimChassis* chassis, uint32_t count);

/* Returns a chassis (both null: every chassis) to its power-on state, sets its power-loss count
 * to 0 and disarms its faults (both null: every fault). Bus ownership is not touched. */
QV7730SIM_API int32_t QV7730Sim_ResetChassis(const char* moduleId1, const char* moduleId2);

/* Arms a fault; -52005 for a field out of range or one identifier null without the other. */
QV7730SIM_API int32_t QV7730Sim_ArmFault(const tQV7730SimFault* fault);

/* The chassis (both null: every chassis) loses power and comes back: its bridges return to their
 * power-on state, its EEPROM and bus ownership stay. */
QV7730SIM_API int32_t QV7730Sim_PowerLoss(const char* moduleId1, const char* moduleId2);

QV7730SIM_API int32_t QV7730Sim_GetDeviceState(const char* moduleId1, const char* moduleId2,
                                               tQV7730SimDeviceState* state);

/* Fills view[0] to view[23], segment by segment, line by line; -52019 when count is below 24. */
QV7730SIM_API int32_t QV7730Sim_GetView(const char* moduleId1, const char* moduleId2,
                                        tQV7730SimLineView* view, uint32_t count);

/* The route diagram of the chassis: what drives each line of each segment, what each bridge
 * carries, the legend and the warnings (sim/README.md shows it). */
QV7730SIM_API int32_t QV7730Sim_FormatView(const char* moduleId1, const char* moduleId2,
                                           char* buffer, uint32_t size, uint32_t* needed);

/* The transaction log of every chassis, decoded, one line per entry, oldest first. */
QV7730SIM_API int32_t QV7730Sim_ReadLog(char* buffer, uint32_t size, uint32_t* needed);

QV7730SIM_API int32_t QV7730Sim_ClearLog(void);

/* The state folder in use (QV7730SIM_DIR or the default), as UTF-8. */
QV7730SIM_API int32_t QV7730Sim_GetStateFolder(char* buffer, uint32_t size, uint32_t* needed);

#ifdef __cplusplus
}
#endif

#endif
