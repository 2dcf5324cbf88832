/* fakeSysMod.h - control interface of the scripted system-module library that the binding
 * tests load: what each of its four functions returns and writes, and the log of every call
 * with its arguments. The control functions are exports beside the four library functions. */
#ifndef QV7730TR_FAKESYSMOD_H
#define QV7730TR_FAKESYSMOD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Which library function a logged call went to. */
enum {
    fakeSysModSmBusOperation = 0,
    fakeSysModGetCount = 1,
    fakeSysModGetInformation = 2,
    fakeSysModGetChassisEeprom = 3
};

enum {
    fakeSysModTextSize = 256,  /* texts are logged up to 255 bytes */
    fakeSysModWriteSize = 256, /* write data is logged up to 256 bytes */
    fakeSysModReadSize = 32,   /* a scripted read writes at most 32 bytes */
    fakeSysModEepromSize = 256,
    fakeSysModInformationSize = 256,
    fakeSysModAnyCommand = -1
};

/* One call as it reached the library. Texts are cut to 255 bytes; a null text is logged as
 * empty with its flag set. */
typedef struct tFakeSysModCall {
    int32_t function;
    char moduleId1[fakeSysModTextSize]; /* SMBus, GetInformation, GetChassisEEPROM */
    char moduleId2[fakeSysModTextSize];
    int32_t moduleId1Null;
    int32_t moduleId2Null;
    int32_t operation; /* SMBus only, from here to readCountIn */
    uint32_t address;
    uint32_t command;
    uint32_t pec;
    uint32_t writeCount;
    uint8_t writeData[fakeSysModWriteSize]; /* the first min(writeCount, 256) bytes */
    int32_t writeDataNull;
    int32_t readCountNull;
    int32_t readDataNull;
    uint32_t readCountIn; /* *readCount on entry, 0 when null */
    uint64_t readCountAddress;
    uint64_t readDataAddress;
    uint8_t readDataIn[fakeSysModReadSize]; /* readData's first 32 bytes on entry */
    int32_t attribute;                      /* GetInformation */
    uint64_t value; /* GetInformation's value pointer, GetChassisEEPROM's buffer */
    char manufacturer[fakeSysModTextSize]; /* GetCount, from here to countIn */
    char model[fakeSysModTextSize];
    int32_t countNull;
    uint32_t countIn; /* *count on entry, 0 when null */
} tFakeSysModCall;

/* Forgets every script and the log. */
typedef void (*tFakeSysModReset)(void);

/* SMBus operation number operation (0 to 11) lets skip calls pass with 0, then returns code:
 * once, or for every call from then on when always is nonzero. A later script replaces it. */
typedef void (*tFakeSysModScriptSmBusResult)(int32_t operation, uint32_t skip, int32_t code,
                                             int32_t always);

/* Every read (operations 2, 4, 6, 7, 9) with this command (fakeSysModAnyCommand: with a
 * command that has no script of its own) writes length bytes (at most 32) to readData, also
 * when it returns an error; a block read also writes blockCount to *readCount. */
typedef void (*tFakeSysModScriptRead)(int32_t command, const uint8_t* bytes, uint32_t length,
                                      uint32_t blockCount);

/* GetCount returns code and writes count (0 and 1 until scripted). */
typedef void (*tFakeSysModScriptGetCount)(int32_t code, uint32_t count);

/* GetInformation returns code and writes length bytes (at most 256) to value. */
typedef void (*tFakeSysModScriptInformation)(int32_t code, const uint8_t* bytes, uint32_t length);

/* GetChassisEEPROM returns code and writes the 256 bytes of image (none when null). */
typedef void (*tFakeSysModScriptEeprom)(int32_t code, const uint8_t* image);

/* A function of the test, called by the library from inside one of its functions. */
typedef void (*tFakeSysModCallBack)(void* context);

/* The next Write Word (operation 5) first calls callBack(context), once, and then answers as
 * scripted; a null callBack disarms it. A callBack may call the library that called the fake. */
typedef void (*tFakeSysModScriptWriteWordCallBack)(tFakeSysModCallBack callBack, void* context);

/* The number of calls logged since the last reset. */
typedef uint32_t (*tFakeSysModCallCount)(void);

/* Copies logged call number index (from 0); returns 0, or -1 when there is no such call. */
typedef int32_t (*tFakeSysModGetCall)(uint32_t index, tFakeSysModCall* call);

#ifdef __cplusplus
}
#endif

#endif
