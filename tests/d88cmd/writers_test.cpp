// Two programs at one image, as users meet them: a d88 that changes the
// image held by strace in a chosen system call while a second d88, or
// another program, works on the same image. Writers take turns (the second
// waits and says so) and both changes are there afterwards; a change is
// refused when another program replaced or rewrote the image meanwhile.
#include "d88_builder.h"
#include "fat_builder.h"
#include "run_tool.h"
#include "test_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// How long strace holds the first writer in the system call it delays:
// ample time for the test to act while the lock is held.
constexpr const char* HoldMicroseconds = "1500000";
constexpr auto PollStep = std::chrono::milliseconds(5);
constexpr int PollSteps = 2000;  // 10 s at most

ToolResult d88(const TempDir& dir, const std::vector<std::string>& args) {
    return runTool(D88_PATH, args, dir.path(), "UTC", "d88");
}

bool straceWorks(std::string& why) {
    if (!haveProgram("strace")) {
        why = "strace is not installed (Debian package strace)";
        return false;
    }
    if (!shell("strace -qq -o /dev/null -e trace=none true >/dev/null 2>&1")) {
        why = "strace cannot trace here (ptrace not permitted)";
        return false;
    }
    std::ifstream locks("/proc/locks");
    if (!locks) {
        why = "/proc/locks cannot be read: a lock held cannot be seen";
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

bool waitFor(const std::function<bool()>& ready) {
    for (int i = 0; i < PollSteps; ++i) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(PollStep);
    }
    return false;
}

// d88 with args started under strace in dir, its output collected at the
// end; the strace options delay one system call.
class TracedD88 {
  public:
    TracedD88(const TempDir& dir, const std::vector<std::string>& trace,
              const std::vector<std::string>& args) {
        std::vector<std::string> all = {"/usr/bin/strace",        "-qq", "-E",
                                        tracedSanitizerOptions(), "-o",  "/dev/null"};
        all.insert(all.end(), trace.begin(), trace.end());
        all.push_back(D88_PATH);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (pipe(out_) != 0 || pipe(err_) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = fork();
        if (pid_ == 0) {
            connectChildStdio(out_, err_);
            if (chdir(dir.path().c_str()) != 0) {
                _exit(126);
            }
            setEnvironment("TZ", "UTC");
            alarm(30);  // a run that never ends fails its test instead of the suite
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ToolResult finish() { return collectChild(pid_, out_, err_); }

    // d88's process: the child of strace that runs it (strace may start
    // short-lived children of its own first, to probe ptrace); -1 if none.
    pid_t tool() const {
        const std::string children =
            "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
        pid_t found = -1;
        waitFor([&] {
            std::ifstream in(children);
            long child = 0;
            while (in >> child) {
                std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
                std::string command;
                if (std::getline(comm, command) && command == "d88") {
                    found = static_cast<pid_t>(child);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

  private:
    pid_t pid_ = -1;
    int out_[2];
    int err_[2];
};

// Delays the entry of every call named in calls by HoldMicroseconds.
std::vector<std::string> delayAt(const std::string& calls) {
    return {"-e", "trace=" + calls, "-e",
            "inject=" + calls + ":delay_enter=" + std::string(HoldMicroseconds)};
}

// Whether a flock is held on the file path names, as /proc/locks shows it
// ("1: FLOCK  ADVISORY  WRITE 1234 08:01:56789 0 EOF"): seen without taking
// a lock, which would make the holder wait.
bool flockHeldOn(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return false;
    }
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, id;
        fields >> number >> kind >> advisory >> mode >> pid >> id;
        std::size_t colon = id.rfind(':');
        if (kind == "FLOCK" && colon != std::string::npos &&
            id.substr(colon + 1) == std::to_string(st.st_ino)) {
            return true;
        }
    }
    return false;
}

// A file of at least size bytes in dir other than the image, held open by
// process pid: a writer's new image, which has no name where the file
// system can make it so ("dir/#123 (deleted)").
bool newFileWritten(pid_t pid, const TempDir& dir, std::size_t size) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : listDir(fds)) {
        char target[4096];
        ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        if (n <= 0) {
            continue;
        }
        const std::string link(target, static_cast<std::size_t>(n));
        struct stat st;
        if (link.rfind(dir.path() + "/", 0) == 0 && link != dir / "v.d88" &&
            stat((fds + "/" + fd).c_str(), &st) == 0 &&
            static_cast<std::size_t>(st.st_size) >= size) {
            return true;
        }
    }
    return false;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// v.d88: a 2HD FAT disk holding OLD.TXT; A.TXT and B.TXT beside it.
void makeImage(const TempDir& dir) {
    ASSERT_EQ(d88(dir, {"new", "v.d88", "--type", "2hd", "--fat"}).status, 0);
    writeBytes(dir / "OLD.TXT", Bytes(700, 'o'));
    writeBytes(dir / "A.TXT", Bytes(3000, 'a'));
    writeBytes(dir / "B.TXT", Bytes(5000, 'b'));
    ASSERT_EQ(d88(dir, {"put", "v.d88", "OLD.TXT"}).status, 0);
    shell("rm -f '" + (dir / "OLD.TXT") + "'");
}

// What each writer does to v.d88, and how it shows in 'd88 ls' and 'd88 info'.
struct Writer {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> adds;     // names ls shows after it
    std::vector<std::string> removes;  // names ls no longer shows
    const char* infoShows;             // a part of info's text, or null
};

const std::vector<Writer>& writers() {
    static const std::vector<Writer> all = {
        {"put", {"put", "v.d88", "B.TXT"}, {"B.TXT"}, {}, nullptr},
        {"rm", {"rm", "v.d88", "OLD.TXT"}, {}, {"OLD.TXT"}, nullptr},
        {"mkdir", {"mkdir", "v.d88", "SUB"}, {"SUB"}, {}, nullptr},
        {"set", {"set", "--name", "RENAMED", "v.d88"}, {}, {}, "RENAMED"},
        {"new -f", {"new", "-f", "--type", "2hd", "--fat", "v.d88"}, {}, {"OLD.TXT"}, nullptr},
    };
    return all;
}

}  // namespace

// A put holds the image's lock from its read to its rename (held by strace
// at the rename); each other writer started meanwhile says it waits, runs
// after it, and both changes are in the image.
TEST(D88Writers, ASecondWriterWaitsForTheFirst) {
    REQUIRE_STRACE();
    for (const Writer& second : writers()) {
        SCOPED_TRACE(second.what);
        TempDir dir;
        makeImage(dir);
        TracedD88 first(dir, delayAt("rename,renameat,renameat2"), {"put", "v.d88", "A.TXT"});
        ASSERT_TRUE(waitFor([&] { return flockHeldOn(dir / "v.d88"); }))
            << "the first put never locked the image";
        ToolResult r = d88(dir, second.args);
        ToolResult f = first.finish();
        EXPECT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(f.err, "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "d88: v.d88: another d88 is changing it; waiting\n");

        ToolResult ls = d88(dir, {"ls", "v.d88"});
        ASSERT_EQ(ls.status, 0) << ls.err;
        // new -f comes after the put: the put's file went with the old disk.
        const bool replaced = second.args[0] == "new";
        EXPECT_EQ(contains(ls.out, "A.TXT"), !replaced) << ls.out;
        for (const std::string& name : second.adds) {
            EXPECT_TRUE(contains(ls.out, name)) << ls.out;
        }
        for (const std::string& name : second.removes) {
            EXPECT_FALSE(contains(ls.out, name)) << ls.out;
        }
        if (second.infoShows != nullptr) {
            ToolResult info = d88(dir, {"info", "v.d88"});
            EXPECT_TRUE(contains(info.out, second.infoShows)) << info.out;
        }
        EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"A.TXT", "B.TXT", "v.d88"}));
    }
}

// Readers take no lock: ls, get and info run to the end while a put holds it.
TEST(D88Writers, ReadersDoNotWait) {
    REQUIRE_STRACE();
    TempDir dir;
    makeImage(dir);
    TracedD88 first(dir, delayAt("rename,renameat,renameat2"), {"put", "v.d88", "A.TXT"});
    ASSERT_TRUE(waitFor([&] { return flockHeldOn(dir / "v.d88"); }));
    const std::vector<std::vector<std::string>> readers = {
        {"ls", "v.d88"}, {"info", "v.d88"}, {"get", "v.d88", "OLD.TXT", "got"}};
    for (const std::vector<std::string>& args : readers) {
        SCOPED_TRACE(args[0]);
        ToolResult r = d88(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(flockHeldOn(dir / "v.d88")) << "the reader ran after the put";
    }
    EXPECT_EQ(first.finish().status, 0);
}

// Another program (one that takes no lock) replaces the image by a rename,
// or rewrites it in place, while a writer works (held by strace at the sync
// of its new file): the writer refuses its change, which was made to bytes
// the image no longer holds, and the image stays as that program left it.
TEST(D88Writers, AChangeUnderTheCommandIsRefused) {
    REQUIRE_STRACE();
    struct Change {
        const char* what;
        std::function<void(const TempDir&, const Bytes&)> apply;
    };
    const Change changes[] = {
        {"replaced by a rename",
         [](const TempDir& dir, const Bytes& bytes) {
             writeBytes(dir / "other", bytes);
             ASSERT_EQ(rename((dir / "other").c_str(), (dir / "v.d88").c_str()), 0);
         }},
        {"rewritten in place",
         [](const TempDir& dir, const Bytes& bytes) {
             std::FILE* f = std::fopen((dir / "v.d88").c_str(), "r+b");
             ASSERT_NE(f, nullptr);
             ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
             std::fclose(f);
         }},
    };
    for (const Writer& writer : writers()) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(writer.what) + ", image " + change.what);
            TempDir dir;
            makeImage(dir);
            Bytes theirs = readBytes(dir / "v.d88");
            theirs[5] ^= 0xFF;  // a byte of the disk's name: any change will do
            TracedD88 run(dir, delayAt("fsync"), writer.args);
            ASSERT_TRUE(waitFor([&] { return flockHeldOn(dir / "v.d88"); }))
                << "the writer never locked the image";
            // Its new file written whole: the image was read.
            const pid_t tool = run.tool();
            ASSERT_GT(tool, 0);
            ASSERT_TRUE(waitFor([&] { return newFileWritten(tool, dir, theirs.size()); }));
            change.apply(dir, theirs);
            ToolResult r = run.finish();
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "d88: v.d88: changed by another program while d88 worked; the image "
                             "is as that program left it\n");
            EXPECT_TRUE(readBytes(dir / "v.d88") == theirs);
            EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"A.TXT", "B.TXT", "v.d88"}));
        }
    }
}

// ---------------------------------------------------------------------------
// System calls per extracted file: d88 get and d88fat make no more than the
// checks they stand for need (the output is not the image, a FIFO does not
// hold the run, an empty file is not truncated, d88 get's file has no name
// until whole). Counted by strace as the difference between an image of one
// file and one of FileCount more, so that the calls of the run itself drop
// out.

constexpr int FileCount = 40;
constexpr std::size_t FileBytes = 5000;  // five clusters: two pieces, past a 4 KiB block

// An image of one FAT disk holding files FILE0 ... FILE(n-1).
Bytes imageOfFiles(int n) {
    FatVolume v;
    int next = 2;
    for (int i = 0; i < n; ++i) {
        next = v.addFile(i, "FILE" + std::to_string(i), "BIN",
                         patternBytes(FileBytes, static_cast<std::uint32_t>(i)), next);
    }
    return buildImage({standardDisk("FILES", v.bytes())});
}

// The system calls the run makes (all of its processes), by strace's count.
long countSystemCalls(const std::string& workdir, const std::vector<std::string>& command) {
    std::string line =
        "cd '" + workdir + "' && strace -f -qq -c -E " + tracedSanitizerOptions() + " -o calls.txt";
    for (const std::string& arg : command) {
        line += " '" + arg + "'";
    }
    EXPECT_TRUE(shell(line + " >/dev/null 2>&1")) << line;
    std::ifstream in(workdir + "/calls.txt");
    std::string text;
    long total = -1;
    while (std::getline(in, text)) {
        std::istringstream words(text);
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            w.push_back(word);
        }
        if (!w.empty() && w.back() == "total" && w.size() >= 4) {
            total = std::stol(w[3]);  // % time, seconds, usecs/call, calls
        }
    }
    return total;
}

TEST(SystemCalls, PerExtractedFile) {
    if (!haveProgram("strace") ||
        !shell("strace -qq -o /dev/null -e trace=none true >/dev/null 2>&1")) {
        GTEST_SKIP() << "strace is not installed or cannot trace here (Debian package strace)";
    }
    setEnvironment("TZ", "UTC");  // no zone file looked at again for each file's time
    struct Row {
        const char* what;
        std::vector<std::string> command;  // the image is "i.d88", run in an empty folder
        const char* folder;                // where the files land
        long mostPerFile;
    };
    // d88 get: create unnamed, write, set the times, name, close.
    // d88fat: create, make sure it is not the image, two writes (the
    // pieces the stream always wrote), close, set the times.
    const Row rows[] = {
        {"d88 get -r", {D88_PATH, "get", "-r", "--raw-names", "i.d88", "out"}, "out", 5},
        {"d88 get -r --disk all",
         {D88_PATH, "get", "-r", "--disk", "all", "i.d88", "out"},
         "out/000",
         5},
        {"d88fat", {D88FAT_PATH, "i.d88"}, "000", 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        long calls[2];
        for (int k = 0; k < 2; ++k) {
            TempDir dir;
            writeBytes(dir / "i.d88", imageOfFiles(k == 0 ? 1 : 1 + FileCount));
            calls[k] = countSystemCalls(dir.path(), row.command);
            ASSERT_GT(calls[k], 0);
            // Every file was written, whole.
            const std::string out = dir / row.folder;
            ASSERT_EQ(listDir(out).size(), static_cast<std::size_t>(k == 0 ? 1 : 1 + FileCount));
            EXPECT_TRUE(readBytes(out + "/FILE0.BIN") == patternBytes(FileBytes, 0));
        }
        const long perFile = (calls[1] - calls[0]) / FileCount;
        EXPECT_LE(perFile, row.mostPerFile) << calls[0] << " and " << calls[1] << " calls";
    }
}
