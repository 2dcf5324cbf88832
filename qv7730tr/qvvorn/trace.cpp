// trace.cpp - placeholder until the trace facility lands: drops every line.
#include "qvvorn/trace.h"

namespace nQV7730TriggerRouter_14_1 {
void trace(int32_t, const tTraceLocation*, const char*, ...) {}
} // namespace nQV7730TriggerRouter_14_1
