// windowsApi.h (Windows) - the one include of <windows.h> for the tools, the simulation and the
// tests' programs, lean and without the min and max macros, as the library's winsupport.h is
// for the library.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
