// dynloadlib.cpp - the loader tests' library: two exported C functions with known results.
#include <cstdint>

#if defined(_WIN32)
#define QV7730TR_TESTLIB_API extern "C" __declspec(dllexport)
#else
#define QV7730TR_TESTLIB_API extern "C" __attribute__((visibility("default")))
#endif

QV7730TR_TESTLIB_API int32_t qv7730tr_testlib_answer(void) { return 7730; }

QV7730TR_TESTLIB_API int32_t qv7730tr_testlib_add(int32_t left, int32_t right)
{
    return left + right;
}
