// windowsApi.h (Windows) - the one include of <windows.h> for the tools, the simulation and the
// tests' programs: the library's own (platform/win32/winsupport.h: lean, without the min and max
// macros), so that every program of the tree sees the same declarations.
#pragma once

#include "platform/win32/winsupport.h"
