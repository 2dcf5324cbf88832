/* quietSysMod.h - a system-module library that allocates nothing: it answers every call with
 * success, counts one module, and keeps the bus calls in a fixed table that the allocation
 * sweep reads through the functions below. */
#ifndef QV7730TR_QUIETSYSMOD_H
#define QV7730TR_QUIETSYSMOD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One PXISA_SystemModule_SMBusOperation call: its operation, device, command and, for a
 * Write Word, the word as the bytes give it (low byte first). */
typedef struct tQuietSysModCall {
    int32_t operation;
    uint32_t address;
    uint32_t command;
    uint32_t word;
} tQuietSysModCall;

/* Forgets the logged calls. */
void quietSysMod_reset(void);

/* The number of bus calls since the last reset; calls beyond the table's 4096 are counted but
 * not kept. */
uint32_t quietSysMod_callCount(void);

/* Copies bus call number index (from 0); returns 0, or -1 when it is not kept. */
int32_t quietSysMod_call(uint32_t index, tQuietSysModCall* call);

#ifdef __cplusplus
}
#endif

#endif
