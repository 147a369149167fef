// A listing that never reached its file is a failure, not a success.
#pragma once

#include <cstdio>

// 標準出力に書き込めません\n  (standard output could not be written)
constexpr const char* MsgCannotWriteStdout =
    "\x95\x57\x8f\x80\x8f\x6f\x97\xcd\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9"
    "\x82\xf1\n";

// Flushes and closes standard output, as the last thing a tool does with it:
// false when any of its bytes failed to go out (a full disk, /dev/full).
// Without this, stdio would drop the buffer's failure at exit unseen.
inline bool closeStdout() {
    bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    return std::fclose(stdout) == 0 && ok;
}
