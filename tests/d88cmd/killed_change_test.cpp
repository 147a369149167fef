// A change killed part-way, as a power cut or SIGKILL (TerminateProcess on
// Windows) ends it, with no handler to tidy: the image is the old one or
// the new one byte for byte, never a mixture, because the new image is
// renamed in only when whole. A hidden temporary file the kill left beside
// it is named by the next change in that folder. Runs on every host; the
// moments of the kills are spread over a put's run, so some fall while it
// writes, and whichever moment it is, the same must hold.
#include "host_system.h"
#include "limited_run.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// Large enough that writing the new image takes a while.
constexpr std::size_t BigFileBytes = 1000000;
// BIG.BIN's time in every folder, so that every whole put gives one image.
constexpr std::time_t FileTime = 946684800;  // 2000-01-01 00:00 UTC
constexpr int KillDelaysMs[] = {0, 20, 50, 100, 150, 200, 250, 300, 350, 400, 500, 700, 1000, 1500};

ToolResult d88(const std::string& dir, const std::vector<std::string>& args) {
    return runTool(D88_PATH, args, dir, "UTC", "d88");
}

bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

std::vector<std::string> leftTemporaries(const std::string& dir) {
    std::vector<std::string> left;
    for (const std::string& name : listDir(dir)) {
        if (startsWith(name, ".d88-")) {
            left.push_back(name);
        }
    }
    return left;
}

TEST(D88KilledChange, TheImageIsTheOldOrTheNewOne) {
    TempDir dir;
    Bytes big(BigFileBytes);
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    writeBytes(dir / "BIG.BIN", big);
    ASSERT_TRUE(host::setFileTimes((dir / "BIG.BIN").c_str(), FileTime, true));
    writeBytes(dir / "SMALL.TXT", Bytes{'s'});
    ASSERT_EQ(d88(dir.path(), {"new", "old.d88", "--type", "2hd", "--fat"}).status, 0);
    ASSERT_EQ(d88(dir.path(), {"put", "old.d88", "SMALL.TXT"}).status, 0);
    const Bytes before = readBytes(dir / "old.d88");
    writeBytes(dir / "whole.d88", before);
    ASSERT_EQ(d88(dir.path(), {"put", "whole.d88", "BIG.BIN"}).status, 0);
    const Bytes after = readBytes(dir / "whole.d88");
    ASSERT_NE(before, after);

    int killedWhileRunning = 0;
    int leftBehind = 0;
    for (int delay : KillDelaysMs) {
        SCOPED_TRACE(delay);
        const std::string work = dir / ("run" + std::to_string(delay));
        ASSERT_TRUE(makeDirectories(work));
        writeBytes(work + "/v.d88", before);
        writeBytes(work + "/BIG.BIN", big);
        ASSERT_TRUE(host::setFileTimes((work + "/BIG.BIN").c_str(), FileTime, true));
        KilledRun run(D88_PATH, {"put", "v.d88", "BIG.BIN"}, work);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        killedWhileRunning += run.kill() ? 1 : 0;

        const Bytes image = readBytes(work + "/v.d88");
        EXPECT_TRUE(image == before || image == after)
            << "a mixture of " << image.size() << " bytes";
        const std::vector<std::string> left = leftTemporaries(work);
        if (!left.empty()) {
            ++leftBehind;
            writeBytes(work + "/NEXT.TXT", Bytes{'n'});
            ToolResult next = d88(work, {"put", "v.d88", "NEXT.TXT"});
            EXPECT_EQ(next.status, 0) << next.err;
            for (const std::string& name : left) {
                EXPECT_NE(next.err.find(name + ": left by an interrupted run; remove it"),
                          std::string::npos)
                    << next.err;
            }
        }
    }
    RecordProperty("killed_while_running", killedWhileRunning);
    RecordProperty("temporaries_left", leftBehind);
}

}  // namespace
