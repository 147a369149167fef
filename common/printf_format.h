// The archetype of the printf-like functions' format checks. MinGW's own
// printf, which the Windows programs use, takes the C99 formats (%zu, %llu)
// that GCC knows there as gnu_printf; plain printf would be checked as the
// Microsoft runtime's, which has none of them.
#pragma once

#include <cstdio>

#ifdef __MINGW_PRINTF_FORMAT
#define PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define PRINTF_FORMAT printf
#endif
