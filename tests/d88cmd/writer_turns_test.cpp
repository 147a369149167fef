// Writers take turns on every host: while this test holds the writers' lock
// on an image, as a d88 changing it does, and meanwhile puts a new image in
// place by a rename, a `d88 put` started meanwhile waits, then changes the
// image the holder left, so both changes are there. (writers_test holds a
// real d88 with strace, which only Linux has; this one runs under Wine too.)
#include "run_tool.h"
#include "safe_output.h"
#include "writer_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// How long the lock is held with the second writer started: long enough for
// it to start and meet the lock, even a program started under Wine. Were it
// late, it would find the image already changed and unlocked, and the
// checks below would still hold; the message says whether it waited.
constexpr auto HoldTime = std::chrono::seconds(3);

ToolResult d88(const TempDir& dir, const std::vector<std::string>& args) {
    return runTool(D88_PATH, args, dir.path(), "UTC", "d88");
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(D88WriterTurns, AWriterThatWaitedChangesTheImageTheHolderLeft) {
    TempDir dir;
    writeBytes(dir / "A.TXT", Bytes{'a'});
    writeBytes(dir / "B.TXT", Bytes{'b'});
    ASSERT_EQ(d88(dir, {"new", "v.d88", "--type", "2hd", "--fat"}).status, 0);
    ASSERT_EQ(d88(dir, {"new", "next.d88", "--type", "2hd", "--fat"}).status, 0);
    ASSERT_EQ(d88(dir, {"put", "next.d88", "A.TXT"}).status, 0);

    ToolResult second;
    std::thread writer;
    {
        WriterLock held;
        ASSERT_EQ(held.take(dir / "v.d88", false), WriterLock::Taken::Locked);
        ASSERT_TRUE(held.held()) << "the test folder's file system takes no lock";
        writer = std::thread([&] { second = d88(dir, {"put", "v.d88", "B.TXT"}); });
        std::this_thread::sleep_for(HoldTime);
        // The holder's change: a whole new image put over the one locked as
        // d88 puts one, by the safe output.
        const Bytes next = readBytes(dir / "next.d88");
        SafeOutput out;
        ASSERT_TRUE(out.begin(dir / "v.d88"));
        ASSERT_TRUE(out.write(next.data(), next.size()));
        ASSERT_TRUE(out.close(0644));
        ASSERT_TRUE(out.commit(true));
    }  // the lock goes with the holder
    writer.join();

    EXPECT_EQ(second.status, 0) << second.err;
    const std::string waited = "d88: v.d88: another d88 is changing it; waiting\n";
    EXPECT_TRUE(second.err.empty() || second.err == waited) << second.err;
    RecordProperty("second_writer_waited", second.err == waited ? "yes" : "no");
    ToolResult ls = d88(dir, {"ls", "v.d88"});
    ASSERT_EQ(ls.status, 0) << ls.err;
    EXPECT_TRUE(contains(ls.out, "A.TXT")) << ls.out;
    EXPECT_TRUE(contains(ls.out, "B.TXT")) << ls.out;
    EXPECT_EQ(listDir(dir.path()),
              (std::vector<std::string>{"A.TXT", "B.TXT", "next.d88", "v.d88"}));
}

}  // namespace
