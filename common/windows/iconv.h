// The part of iconv(3) the tools use, on Windows: conversions between
// UTF-8 and Shift_JIS (CP932) through MultiByteToWideChar and
// WideCharToMultiByte with code page 932, one character at a time, with
// iconv's results: EILSEQ for a character the other side lacks, EINVAL for
// one cut at the end of the input, E2BIG when the output is full. No
// conversion is ever approximate (no best-fit characters).
#pragma once

#include <cstddef>

typedef void* iconv_t;

// Knows "UTF-8", "CP932", "SHIFT_JIS" and "SJIS" (any case); (iconv_t)-1
// with errno EINVAL for any other.
iconv_t iconv_open(const char* to, const char* from);
std::size_t iconv(iconv_t cd, char** in, std::size_t* inLeft, char** out, std::size_t* outLeft);
int iconv_close(iconv_t cd);
