// UTF-8 and UTF-16 at the edge of the Win32 API: the tools keep every name
// and text in UTF-8; Windows' wide-character calls take UTF-16.
#pragma once

#include <windows.h>

#include <string>

namespace host {

// The UTF-16 form of a UTF-8 text; a text that is no UTF-8 is read as
// Shift_JIS (the classic tools' names), and bytes neither reads become
// U+FFFD.
std::wstring widen(const std::string& utf8);
std::wstring widen(const char* utf8);
// The UTF-8 form of a UTF-16 text.
std::string narrow(const std::wstring& utf16);
// errno for the last Win32 error (GetLastError), as the tools word it.
int errnoOfLastError();
// The one byte a writer's lock (LockFileEx) covers, as an OVERLAPPED: far
// past the end of any file, so that the lock keeps no reader out.
OVERLAPPED* lockRegion();

}  // namespace host
