// unlzss and rv7d under strace, which makes a chosen system call fail or
// wait: a read of the input that fails with EIO; an interrupt while the
// output is being written; a temporary file replaced, or a second run
// started, while the first run is still writing. Skipped with the reason
// where strace is missing or cannot trace.
#include "../lzss/decoder_cases.h"
#include "../lzss/tool_helpers.h"
#include "fault_fixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace {

const std::string Unlzss = UNLZSS_PATH;
const std::string Rv7d = RV7D_PATH;

// The 12 bytes that expand to six 0x41.
const Bytes SixA = bytesOf({0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2});

// How long strace holds the tool in the system call it delays: ample time for
// the test to act, paid once per case.
constexpr const char* HoldMicroseconds = "1000000";
constexpr auto PollStep = std::chrono::milliseconds(5);
constexpr int PollSteps = 1000;  // 5 s at most

std::string sizeLine(const Bytes& file) {
    return "compressed = " + std::to_string(file[0] | file[1] << 8) +
           " -> original = " + std::to_string(file[4] | file[5] << 8) + "\n";
}

// 20,000 varied bytes compressed: an expansion written in several blocks.
Bytes largeFile() {
    Bytes data(20000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>((i * 7919) % 251);
    }
    return encodeLzss(data);
}

bool straceWorks(std::string& why) {
    if (!haveProgram("strace")) {
        why = "strace is not installed";
        return false;
    }
    if (!shell("strace -qq -o /dev/null -e trace=none true >/dev/null 2>&1")) {
        why = "strace cannot trace here (ptrace not permitted)";
        return false;
    }
    return true;
}

#define REQUIRE_STRACE()                                                                           \
    do {                                                                                           \
        std::string why_;                                                                          \
        if (!straceWorks(why_)) {                                                                  \
            GTEST_SKIP() << why_;                                                                  \
        }                                                                                          \
    } while (0)

std::vector<std::string> straceArgs(const std::vector<std::string>& options,
                                    const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-qq", "-E", tracedSanitizerOptions()};
    all.insert(all.end(), options.begin(), options.end());
    all.push_back("--");
    all.push_back(tool);
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

std::string straceBinary() {
    for (const char* dir : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
        if (access(dir, X_OK) == 0) {
            return dir;
        }
    }
    return "strace";
}

// The number (from 1) of the first read() of the tool that reads name: the
// tool is run once in a scratch copy of the working directory's input.
int firstReadOf(const std::string& tool, const Bytes& input, const std::string& name) {
    FaultDir scratch;
    writeBytes(scratch.at(name), input);
    std::string log = scratch.root("reads.log");
    scratch.run(straceBinary(), straceArgs({"-y", "-e", "trace=read", "-o", log}, tool, {name}));
    std::ifstream in(log);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.rfind("read(", 0) != 0) {
            continue;
        }
        ++count;
        if (line.find("/" + name + ">") != std::string::npos) {
            return count;
        }
    }
    return -1;
}

// A tool started under strace, with its output collected at the end.
class TracedRun {
  public:
    TracedRun(const std::string& workdir, const std::vector<std::string>& args) {
        if (pipe(out_) != 0 || pipe(err_) != 0) {
            throw std::runtime_error("pipe failed");
        }
        std::string strace = straceBinary();
        std::vector<char*> argv = {const_cast<char*>(strace.c_str())};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            connectChildStdio(out_, err_);
            if (chdir(workdir.c_str()) != 0) {
                _exit(126);
            }
            alarm(30);  // a run that never ends fails its test instead of the suite
            execv(strace.c_str(), argv.data());
            _exit(127);
        }
    }

    // The tool's process: the child of strace that runs program (strace
    // may start short-lived children of its own first, to probe ptrace).
    pid_t tool(const std::string& program) const {
        std::string name = program.substr(program.rfind('/') + 1);
        std::string path =
            "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
        for (int i = 0; i < PollSteps; ++i) {
            std::ifstream in(path);
            long child = 0;
            while (in >> child) {
                std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
                std::string command;
                if (std::getline(comm, command) && command == name) {
                    return static_cast<pid_t>(child);
                }
            }
            std::this_thread::sleep_for(PollStep);
        }
        return -1;
    }

    ToolResult finish() { return collectChild(pid_, out_, err_); }

  private:
    pid_t pid_ = -1;
    int out_[2];
    int err_[2];
};

// Waits until ready() holds; false when it never does.
bool waitFor(const std::function<bool()>& ready) {
    for (int i = 0; i < PollSteps; ++i) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(PollStep);
    }
    return false;
}

// A file in dir, other than except, of at least size bytes.
bool fileOfAtLeast(const std::string& dir, const std::string& except, std::size_t size) {
    for (const std::string& name : listDir(dir)) {
        struct stat st;
        if (name != except && stat((dir + "/" + name).c_str(), &st) == 0 &&
            static_cast<std::size_t>(st.st_size) >= size) {
            return true;
        }
    }
    return false;
}

// Delays the exit of the tool's second write(): the first is its line on
// standard output, the second the first block of its output file.
std::vector<std::string> holdSecondWrite() {
    return {"-o", "/dev/null",
            "-e", "trace=write",
            "-e", std::string("inject=write:delay_exit=") + HoldMicroseconds + ":when=2"};
}

TEST(ExpanderTrace, ReadErrorOnTheInput) {
    REQUIRE_STRACE();
    const Bytes input = SixA;
    struct Case {
        const char* what;
        const std::string& tool;
        int readAfterFirst;  // 0: the first read of the input fails; 1: the one after it
    };
    const Case cases[] = {
        {"unlzss, first read", Unlzss, 0},
        {"unlzss, after part of the file", Unlzss, 1},
        {"rv7d, first read", Rv7d, 0},
        {"rv7d, after part of the file", Rv7d, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int first = firstReadOf(c.tool, input, "DATA.CMP");
        ASSERT_GT(first, 0) << "no read of DATA.CMP seen";
        FaultDir dir;
        writeBytes(dir.at("DATA.CMP"), input);
        std::string inject =
            "inject=read:error=EIO:when=" + std::to_string(first + c.readAfterFirst);
        ToolResult r = dir.run(straceBinary(),
                               straceArgs({"-o", "/dev/null", "-e", "trace=read", "-e", inject},
                                          c.tool, {"DATA.CMP"}));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, sjis("ファイルが開けません.\n"));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(snapshot(dir.work()) == (Snapshot{{"DATA.CMP", asText(input)}}));
        dir.expectNothingNewOutside();
    }
}

// An interrupt while the expansion is written removes the incomplete file and
// ends the run by the signal; the input stays as it was.
TEST(ExpanderTrace, InterruptRemovesTheFileBeingWritten) {
    REQUIRE_STRACE();
    const Bytes input = largeFile();
    struct Case {
        const char* what;
        const std::string& tool;
        const char* argument;
        int signal;
        std::string out;
    };
    const Case cases[] = {
        {"unlzss, SIGINT", Unlzss, "DATA.CMP", SIGINT, sizeLine(input)},
        {"rv7d, SIGTERM", Rv7d, "DATA.CMP", SIGTERM, "output file : DATA.DAT\n"},
        {"rv7d onto its own input, SIGHUP", Rv7d, "DATA.DAT", SIGHUP, "output file : DATA.DAT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultDir dir;
        writeBytes(dir.at(c.argument), input);
        dir.markOutside();
        TracedRun run(dir.work(), straceArgs(holdSecondWrite(), c.tool, {c.argument}));
        pid_t tool = run.tool(c.tool);
        EXPECT_GT(tool, 0) << "the tool never started";
        bool writing = waitFor([&] { return fileOfAtLeast(dir.work(), c.argument, 4096); });
        EXPECT_TRUE(writing) << "the output file was never begun";
        if (tool > 0 && writing) {
            kill(tool, c.signal);
        }
        ToolResult r = run.finish();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 128 + c.signal);
        EXPECT_TRUE(snapshot(dir.work()) == (Snapshot{{c.argument, asText(input)}}));
        dir.expectNothingNewOutside();
    }
}

// NAME.$$$ replaced by another file while unlzss writes it (by hand, or by a
// program that does not take the lock): that file never takes NAME's place.
TEST(ExpanderTrace, TemporaryFileReplacedBeforeTheRenames) {
    REQUIRE_STRACE();
    FaultDir dir;
    writeBytes(dir.at("DATA.CMP"), SixA);
    dir.markOutside();
    TracedRun run(dir.work(), straceArgs(holdSecondWrite(), Unlzss, {"DATA.CMP"}));
    bool written = waitFor([&] { return fileOfAtLeast(dir.work(), "DATA.CMP", 6); });
    EXPECT_TRUE(written) << "DATA.CMP.$$$ was never written";
    unlink(dir.at("DATA.CMP.$$$").c_str());
    writeBytes(dir.at("DATA.CMP.$$$"), textBytes("another file"));
    ToolResult r = run.finish();
    EXPECT_EQ(r.out, sizeLine(SixA));
    EXPECT_EQ(r.err, sjis("DATA.CMP.$$$ が他のファイルに置き換えられました.\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(snapshot(dir.work()) ==
                (Snapshot{{"DATA.CMP", asText(SixA)}, {"DATA.CMP.$$$", "another file"}}));
    dir.expectNothingNewOutside();
}

// A second unlzss on the same name while the first is still writing: the
// second touches nothing, the first finishes as if alone.
TEST(ExpanderTrace, SecondRunOnTheSameName) {
    REQUIRE_STRACE();
    const Bytes input = largeFile();
    FaultDir dir;
    writeBytes(dir.at("DATA.CMP"), input);
    dir.markOutside();
    TracedRun first(dir.work(), straceArgs(holdSecondWrite(), Unlzss, {"DATA.CMP"}));
    bool writing = waitFor([&] { return fileOfAtLeast(dir.work(), "DATA.CMP", 4096); });
    EXPECT_TRUE(writing) << "the first run never began DATA.CMP.$$$";
    Snapshot during = snapshot(dir.work());
    struct stat st;
    ASSERT_EQ(stat(dir.at("DATA.CMP.$$$").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "readable by others while it is written";
    ToolResult second = runToolLimited(Unlzss, {"DATA.CMP"}, dir.work(), RunLimits());
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, sjis("他の unlzss が DATA.CMP を処理中です.\n"));
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(snapshot(dir.work()) == during);

    ToolResult r = first.finish();
    EXPECT_EQ(r.out, sizeLine(input));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listDir(dir.work()), (std::vector<std::string>{"DATA.CMP", "DATA.CMP.BAK"}));
    EXPECT_EQ(readBytes(dir.at("DATA.CMP.BAK")), input);
    EXPECT_EQ(readBytes(dir.at("DATA.CMP")).size(), 20000u);
    dir.expectNothingNewOutside();
}

}  // namespace
