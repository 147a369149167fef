// lzss: packs files into the compressed format that unlzss and rv7d expand,
// unpacks them, and tells what a compressed file holds.
#include "host_system.h"
#include "lzss_cmd.h"
#include "version.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

void report(const char* format, ...) {
    std::fprintf(stderr, "%s: ", ProgramName);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

int usageError(const char* format, ...) {
    std::fprintf(stderr, "%s: ", ProgramName);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\nTry '%s --help' for more information.\n", ProgramName);
    return StatusUsage;
}

namespace {

bool standardOutputUsed = true;

struct Command {
    const char* name;
    int (*run)(int, char**);
};
const Command Commands[] = {{"pack", runPack}, {"unpack", runUnpack}, {"info", runInfo}};

int dispatch(int argc, char** argv) {
    if (argc < 2) {
        return usageError("no command: pack, unpack or info");
    }
    const char* word = argv[1];
    if (std::strcmp(word, HelpOption) == 0) {
        std::fputs(UsageText, stdout);
        return StatusOk;
    }
    if (std::strcmp(word, VersionOption) == 0) {
        std::printf(VersionLine, ProgramName);
        return StatusOk;
    }
    for (const Command& c : Commands) {
        if (std::strcmp(word, c.name) == 0) {
            return c.run(argc - 1, argv + 1);
        }
    }
    return usageError("unknown command '%s': pack, unpack or info", word);
}

}  // namespace

void leaveStandardOutputUnused() {
    standardOutputUsed = false;
}

int main(int argc, char** argv) {
    argv = host::utf8Arguments(argc, argv);
    host::showUtf8OnConsole();
    int status = dispatch(argc, argv);
    if (!standardOutputUsed) {
        return status;
    }
    // Whatever went to standard output (an unpacked file, a listing) counts
    // only once it has left: a full disk or a closed pipe is a failure. A
    // standard output closed from the start (EBADF at the close, with nothing
    // pending) only matters to a command that wrote to it, and the flush
    // has then failed already.
    errno = 0;
    bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    int flushError = errno;
    if (std::fclose(stdout) != 0 && flushed && errno != EBADF) {
        flushed = false;
        flushError = errno;
    }
    if (!flushed) {
        report("standard output: %s", flushError != 0 ? std::strerror(flushError) : "write error");
        return StatusFailed;
    }
    return status;
}
