// The lzss program: its commands, the usage text they share, and the reading
// and writing of files they have in common. The messages are worded here and
// in the commands; the format library only returns results.
#pragma once

#include "file_id.h"
#include "printf_format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* ProgramName = "lzss";

// The usage text: --help prints it on standard output, and it is the SYNOPSIS
// of lzss(1).
constexpr const char* UsageText =
    "Usage: lzss pack [-o OUT | -c] [-f] [--level greedy|lazy|optimal] [--stored] FILE\n"
    "       lzss unpack [-o OUT | -c] [-f] [--no-stored] FILE\n"
    "       lzss info [--json] FILE...\n"
    "       lzss --help | --version\n";

// Exit statuses.
constexpr int StatusOk = 0;
constexpr int StatusFailed = 1;
constexpr int StatusUsage = 2;

// Each command gets its arguments with argv[0] the command's name.
int runPack(int argc, char** argv);
int runUnpack(int argc, char** argv);
int runInfo(int argc, char** argv);

// "lzss: " and the message on standard error.
void report(const char* format, ...) __attribute__((format(PRINTF_FORMAT, 1, 2)));
// A wrong command line: the reason, a pointer to --help, status 2.
int usageError(const char* format, ...) __attribute__((format(PRINTF_FORMAT, 1, 2)));

// "1 byte", "2 bytes"; "1 literal", "2 literals".
inline std::string countOf(unsigned long long n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}
inline std::string byteCount(unsigned long long n) {
    return countOf(n, "byte");
}

// --- Files ------------------------------------------------------------------

struct InputFile {
    std::vector<std::uint8_t> head;  // the file's first bytes, up to the limit asked for
    std::uint64_t size = 0;          // the whole file's size
    FileId id;                       // the file read, whatever name led to it
};

// Reads name: its first `keep` bytes into head, and its size. False with errno
// set when it cannot be opened or read (a directory cannot be read). Opened
// without blocking, so that a FIFO with no writer reads as empty.
bool readInputFile(const char* name, std::size_t keep, InputFile& file);

// Writes bytes to target through a temporary file beside it (mode 0600
// while written, the mode of a new file once complete), renamed into place
// only when written and closed. Without force an existing target, even a
// dangling link, is never replaced; with force the name is replaced, never
// written through. A target that leads to the input's file (its own name, a
// hard link, a symbolic link) is refused even with force, as the output of
// a command that reads one file and writes another is never meant to take
// the input's place. Reports its own failure; false then, and the target
// and the directory are as they were.
bool writeOutputFile(const std::string& target, const std::vector<std::uint8_t>& bytes, bool force,
                     const FileId& input);

// Writes bytes to standard output. Whether they got there is known when main
// flushes and closes it, and reported there.
void writeStandardOutput(const std::vector<std::uint8_t>& bytes);

// Says that this run's output goes to a file and nothing to standard output.
// main then leaves standard output alone: its close can fail (a device, a
// file system that reports late) for a descriptor that carried nothing of
// this run, and that must not fail a run whose file was written whole.
void leaveStandardOutputUnused();
