// Running a built tool under conditions a user's machine can impose on it: a
// file size limit that makes writes fail part-way, as on a full disk; the
// rights of an ordinary user, for whom a read-only directory really is one;
// and a time limit, so that a tool that waits forever fails its test instead
// of holding the whole suite.
#pragma once

#include "run_tool.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The user and group that an unprivileged run takes when the tests run as
// root: "nobody" on Debian.
constexpr unsigned UnprivilegedId = 65534;

struct RunLimits {
    // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored: every write that would
    // take a file past this size fails (EFBIG). Negative: no limit.
    std::int64_t fileSizeLimit = -1;
    // Drop to UnprivilegedId before entering workdir, when running as root.
    bool unprivileged = false;
    // SIGALRM ends the tool after this long: status 128 + SIGALRM.
    unsigned timeoutSeconds = 60;
    std::string tz = "UTC";  // the tool's TZ
    std::string argv0;       // the name it is started by; empty: binary
    // Standard input: a pipe these bytes are written into (closed after
    // them, as "printf ... | tool" gives them); none: /dev/null (NUL).
    std::optional<Bytes> input;
    // Standard output where every write fails: /dev/full on Linux (ENOSPC),
    // a pipe nobody reads on Windows. Nothing of it is captured.
    bool failingOutput = false;
};

// Runs binary with args in workdir, stdin /dev/null or limits.input, under
// the given limits. runTool is this with the default limits.
ToolResult runToolLimited(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& workdir, const RunLimits& limits);

// True when a run can have a file size limit (RunLimits::fileSizeLimit);
// why receives the reason when not.
bool fileSizeLimitsPossible(std::string& why);

// In a test: skips it where a run can have no file size limit.
#define REQUIRE_FILE_SIZE_LIMITS()                                                                 \
    do {                                                                                           \
        std::string why_;                                                                          \
        if (!fileSizeLimitsPossible(why_)) {                                                       \
            GTEST_SKIP() << "a write that fails part-way cannot be arranged: " << why_;            \
        }                                                                                          \
    } while (0)

// True when an unprivileged run is not hindered by the rights of root: either
// the tests do not run as root, or the privileges can be dropped and binary
// can then be executed. why receives the reason when not.
bool unprivilegedRunsPossible(const std::string& binary, std::string& why);

// Lets the unprivileged user reach and read everything under path (search on
// directories, read on files), without giving write access.
void openForReading(const std::string& path);

// A tool started in workdir and left running until the test ends it as a
// power cut or SIGKILL does (TerminateProcess on Windows): no handler of
// its runs, no file it holds is tidied. Its standard streams go nowhere.
class KilledRun {
  public:
    KilledRun(const std::string& binary, const std::vector<std::string>& args,
              const std::string& workdir);
    ~KilledRun();  // kills it if still running
    KilledRun(const KilledRun&) = delete;
    KilledRun& operator=(const KilledRun&) = delete;
    // Ends it now (if it has not ended), and waits until it has; true when
    // it was still running and was killed.
    bool kill();

  private:
    std::intptr_t process_ = -1;  // a pid, or a process HANDLE
};
