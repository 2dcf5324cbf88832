/* benchBus.h - control interface of the benchmark system-module library: the bus stand-in whose
 * every SMBus transaction takes a set time. The benchmarks find these functions with dlsym in
 * the very library that the trigger-routing library loaded through the registry. */
#ifndef QV7730TR_BENCHBUS_H
#define QV7730TR_BENCHBUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The chassis the stand-in tells apart: moduleId1 "c0" to "c63"; any other identifier counts
 * as chassis 63. */
enum { benchBusChassisCount = 64 };

/* Every transaction from now on busy-waits this long (0: returns at once). */
typedef void (*tBenchBusSetTransactionTime)(uint64_t nanoseconds);

/* Write Word transactions carried out for chassis so far. */
typedef uint64_t (*tBenchBusWriteWords)(uint32_t chassis);

/* Transactions of chassis that began while another one of the same chassis was still running:
 * 0 as long as the callers serialise their traffic per chassis. */
typedef uint64_t (*tBenchBusOverlaps)(uint32_t chassis);

/* An order-dependent hash of every Write Word of chassis (address, command, both data bytes)
 * since the last reset, so that two runs can be shown to have sent the same words. */
typedef uint64_t (*tBenchBusSequenceHash)(uint32_t chassis);
typedef void (*tBenchBusResetSequenceHash)(uint32_t chassis);

#ifdef __cplusplus
}
#endif

#endif
