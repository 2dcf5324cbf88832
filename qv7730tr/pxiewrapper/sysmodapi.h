/* sysmodapi.h - the four functions of a chassis system-module library, as this library calls
 * them. Each returns 0 for success, a negative error or a positive warning; texts are
 * NUL-terminated. Shared by the binding and every system-module library we build. */
#ifndef QV7730TR_SYSMODAPI_H
#define QV7730TR_SYSMODAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* operation numbers of PXISA_SystemModule_SMBusOperation */
enum {
    sysModQuickCommand = 0, /* direction in bit 0 of the address */
    sysModSendByte = 1,
    sysModReceiveByte = 2,
    sysModWriteByte = 3,
    sysModReadByte = 4,
    sysModWriteWord = 5,
    sysModReadWord = 6,
    sysModProcessCall = 7,
    sysModBlockWrite = 8,
    sysModBlockRead = 9,
    sysModAcquireBus = 10,
    sysModReleaseBus = 11
};

/* Text attributes of PXISA_SystemModule_GetInformation; every other number is numeric. */
enum { sysModFirstTextAttribute = 200, sysModLastTextAttribute = 202 };

/* Writes the number of system modules of manufacturer and model into *count. */
typedef int32_t (*tSysModGetCount)(const char* manufacturer, const char* model, uint32_t* count);

/* Attributes 200 to 202: value is a zeroed 256-byte buffer receiving a NUL-terminated text;
 * otherwise value is the caller's storage for the attribute's value. */
typedef int32_t (*tSysModGetInformation)(const char* moduleId1, const char* moduleId2,
                                         int32_t attribute, void* value);

/* Writes the 256 bytes of the chassis EEPROM into buffer. */
typedef int32_t (*tSysModGetChassisEeprom)(const char* moduleId1, const char* moduleId2,
                                           uint8_t* buffer);

/* Carries out one SMBus transaction (operations 0 to 9) or bus-ownership request (10, 11) on
 * the system module. Bytes read go to readData from its start; a block read stores their
 * number in *readCount. address and command are 0 to 255, pec is 0 or 1. */
typedef int32_t (*tSysModSmBusOperation)(const char* moduleId1, const char* moduleId2,
                                         int32_t operation, uint32_t address, uint32_t command,
                                         uint32_t pec, uint32_t writeCount,
                                         const uint8_t* writeData, uint32_t* readCount,
                                         uint8_t* readData);

#ifdef __cplusplus
}
#endif

#endif
