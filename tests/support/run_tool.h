// Running a built tool as its user does: in a directory of its own, with its
// standard output, standard error and exit status captured.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct ToolResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal number
};

// Runs binary with args (argv[0] is argv0, or binary when empty) in workdir,
// under TZ=tz. stdin is /dev/null.
ToolResult runTool(const std::string& binary, const std::vector<std::string>& args,
                   const std::string& workdir, const std::string& tz = "UTC",
                   const std::string& argv0 = "");

// In a forked child: standard output and standard error into the pipes'
// write ends, standard input from /dev/null.
void connectChildStdio(const int outPipe[2], const int errPipe[2]);

// In the parent: closes the pipes' write ends, reads the child's standard
// output and standard error until both close, and waits for its status.
ToolResult collectChild(pid_t pid, const int outPipe[2], const int errPipe[2]);

// A new directory of its own under the system's temporary folder (TMPDIR
// or /tmp on Linux, the user's temporary folder on Windows).
std::string makeTempDirectory();

// A fresh temporary directory, removed with everything in it at the end of
// its scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

using Bytes = std::vector<std::uint8_t>;

// runTool with input piped into its standard input, as "cat FILE | tool"
// gives it: a pipe, which cannot be read by offset.
ToolResult runToolWithInput(const std::string& binary, const std::vector<std::string>& args,
                            const std::string& workdir, const Bytes& input,
                            const std::string& argv0 = "");

Bytes readBytes(const std::string& path);
void writeBytes(const std::string& path, const Bytes& bytes);
// Writes text as a file's whole bytes.
void writeText(const std::string& path, const std::string& text);
bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
// mkdir -p: path and the folders above it (UTF-8); true when path is a folder.
bool makeDirectories(const std::string& path);
// Sorted names in a directory, without "." and "..".
std::vector<std::string> listDir(const std::string& path);
// The rows of a tab-separated file (a manifest of tests/corpus), each cell
// as written, empty ones kept.
std::vector<std::vector<std::string>> readTsv(const std::string& path);
// A file's modification and access times in whole seconds since 1970, -1
// when there is no file (posix/ and windows/test_host.cpp: Wine's stat
// gives 0 for a time past 2106, the file's own times do not).
std::int64_t fileMtime(const std::string& path);
std::int64_t fileAtime(const std::string& path);

// The Shift_JIS bytes of a UTF-8 text, as the tools print their messages.
std::string sjis(const std::string& utf8);

// Runs a shell command; true when it exits with status 0.
bool shell(const std::string& command);
// True when the named program is on PATH (or at the given path).
bool haveProgram(const std::string& name);

// "ASAN_OPTIONS=...": the sanitizer options of this run with the leak
// checker off, for a tool run under strace (-E): the checker cannot work
// under ptrace.
std::string tracedSanitizerOptions();
