// nl_langinfo(CODESET) on Windows: the tools take and give UTF-8 there, and
// the Win32 calls see UTF-16 (wide_text.h), whatever the console's code page.
#pragma once

#define CODESET 0
const char* nl_langinfo(int item);
