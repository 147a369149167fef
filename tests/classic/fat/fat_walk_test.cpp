// The root-directory walk, in memory: what it reports for each shape of
// entry and chain, in order, with no file written.
#include "d88_builder.h"
#include "d88_image.h"
#include "fat_builder.h"
#include "fat_walk.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Events = std::vector<std::string>;

// Loads the volume's disk into a fresh state, as a run's first disk.
struct LoadedVolume {
    TempDir dir;
    D88Image image;
    // The walk takes only this state, not the image, so the constructor below has to finish the
    // load before a test calls walkFatRoot.
    std::unique_ptr<FatState> state = std::make_unique<FatState>();

    explicit LoadedVolume(const FatVolume& v) {
        writeBytes(dir / "image.d88", buildImage({standardDisk("WALK", v.bytes())}));
        state->reset();
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function
        // and cannot be used in a constructor. After a failure here the load still runs, so the
        // first message is the one to read.
        EXPECT_TRUE(image.open((dir / "image.d88").c_str()));
        EXPECT_TRUE(image.selectDisk(0));
        loadFatVolume(image, *state);
    }
};

constexpr const char* Stamp = "1995-01-01 12:34:56";  // the builder's default date and time

std::string entryEvent(const std::string& name, unsigned size, int attr, unsigned cluster) {
    char text[96];
    // The text must match what FatEventLog records, character for character: the attribute in two
    // hex digits, the size and cluster in decimal.
    std::snprintf(text, sizeof text, "entry %s %u %s attr=%02x cl=%u", name.c_str(), size, Stamp,
                  attr, cluster);
    return text;
}

std::string extent(long long offset, long long length) {
    return "extent " + std::to_string(offset) + " " + std::to_string(length);
}

long long cluster(int n) {
    return static_cast<long long>(FatVolume::clusterOffset(n));
}

TEST(FatWalk, EventsForEachShapeOfEntry) {
    struct Case {
        const char* what;
        void (*fill)(FatVolume& v);
        Events expected;
    };
    // Whole clusters come before "eol" and the chain's last cluster after it, even when it is
    // full. RUN has 3072 bytes in clusters 5 to 7: 5 and 6 merge into one extent of 2048, and 7
    // follows "eol" with 1024.
    const Case cases[] = {
        {"a file in two clusters: whole one, line end, last piece",
         [](FatVolume& v) { v.addFile(0, "HELLO", "TXT", patternBytes(1500, 1), 2); },
         {entryEvent("HELLO.TXT", 1500, 0x20, 2), extent(cluster(2), 1024), "eol",
          extent(cluster(3), 476), "end"}},
        {"contiguous whole clusters come as one extent",
         [](FatVolume& v) { v.addFile(0, "RUN", "", patternBytes(3072, 2), 5); },
         {entryEvent("RUN", 3072, 0x20, 5), extent(cluster(5), 2048), "eol",
          extent(cluster(7), 1024), "end"}},
        {"a chain that jumps back",
         [](FatVolume& v) {
             // 0x645C and 0x1E21 are the DOS time and date behind Stamp: hour 12, minute 34, 28
             // two-second steps; year 1980 + 15, month 1, day 1. The 2500 bytes split into 1024,
             // 1024 and 452.
             v.setEntry(0, {"JUMP", "BIN", 0x20, 0x645C, 0x1E21, 9, 2500});
             v.setFat(9, 4);
             v.setFat(4, 20);
             v.setFat(20, 0xFFF);
         },
         {entryEvent("JUMP.BIN", 2500, 0x20, 9), extent(cluster(9), 1024), extent(cluster(4), 1024),
          "eol", extent(cluster(20), 452), "end"}},
        {"size 0: no cluster looked at",
         [](FatVolume& v) {
             // Cluster 4000 is past the disk, yet no "damaged" is expected, since a size of 0 ends
             // the file before its cluster matters.
             v.setEntry(0, {"EMPTY", "", 0x20, 0x645C, 0x1E21, 4000, 0});
         },
         {entryEvent("EMPTY", 0, 0x20, 4000), "eol", "end"}},
        {"a directory and a label are listed only",
         [](FatVolume& v) {
             v.setEntry(0, {"LABEL", "", 0x08, 0x645C, 0x1E21, 0, 0});
             v.setEntry(1, {"SUB", "", 0x10, 0x645C, 0x1E21, 7, 0});
         },
         {entryEvent("LABEL", 0, 0x08, 0), "eol", entryEvent("SUB", 0, 0x10, 7), "eol"}},
        {"a first cluster past the disk",
         [](FatVolume& v) {
             v.setEntry(0, {"OUT", "BIN", 0x20, 0x645C, 0x1E21, 1300, 10});
         },
         {entryEvent("OUT.BIN", 10, 0x20, 1300), "damaged", "eol", "end"}},
        {"a chain that leaves the disk",
         [](FatVolume& v) {
             v.setEntry(0, {"AWAY", "", 0x20, 0x645C, 0x1E21, 30, 5000});
             // Cluster 30 is still delivered: the bad link shows only when it is followed.
             v.setFat(30, 1250);
         },
         {entryEvent("AWAY", 5000, 0x20, 30), extent(cluster(30), 1024), "damaged", "eol", "end"}},
        {"the last piece cut at the disk's end",
         [](FatVolume& v) {
             v.setEntry(0, {"LAST", "BIN", 0x20, 0x645C, 0x1E21, 1222, 3000});
             // The chain ends at its first cluster, so all 3000 bytes count as the last piece.
             // Only 1024 of them lie before the disk's end.
             v.setFat(1222, 0xFFF);
         },
         {entryEvent("LAST.BIN", 3000, 0x20, 1222), "eol", extent(cluster(1222), 1024), "cut",
          "end"}},
        {"deleted and unused slots are passed over, a slash replaced",
         [](FatVolume& v) {
             // A zeroed slot does not end the walk; if it did, A/B in slot 2 would be missing from
             // the events.
             v.setEntryBytes(0, Bytes(32, 0));
             v.setEntry(1, {"\xE5GONE", "", 0x20, 0x645C, 0x1E21, 2, 10});
             v.setEntry(2, {"A/B", "", 0x20, 0x645C, 0x1E21, 0, 0});
         },
         {entryEvent("A_B", 0, 0x20, 0), "eol", "end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FatVolume v;
        c.fill(v);
        LoadedVolume loaded(v);
        FatEventLog log;
        EXPECT_TRUE(walkFatRoot(*loaded.state, log));
        EXPECT_EQ(log.events, c.expected);
    }
}

TEST(FatWalk, ALoopingChainEndsAfterEveryClusterOnce) {
    FatVolume v;
    v.setEntry(0, {"LOOP", "BIN", 0x20, 0x645C, 0x1E21, 12, 5000});
    // The cluster links to itself, so no end mark is ever met. The size of 5000 does not stop the
    // walk either; the limit of MaxWholeClusters does.
    v.setFat(12, 12);
    LoadedVolume loaded(v);
    FatEventLog log;
    EXPECT_TRUE(walkFatRoot(*loaded.state, log));
    EXPECT_EQ(log.fileBytes, std::int64_t{MaxWholeClusters} * SectorSize);
    // Guards the index below: with fewer than three events the unsigned subtraction would wrap
    // round.
    ASSERT_GE(log.events.size(), 3u);
    EXPECT_EQ(log.events[log.events.size() - 3], "damaged");
    EXPECT_EQ(log.events.back(), "end");
}

// A sink that refuses the second file stops the walk there.
TEST(FatWalk, ASinkStopsTheWalk) {
    struct Refusing : FatEventLog {
        int files = 0;
        bool entry(const FatEntry& e) override {
            FatEventLog::entry(e);
            // The base has already logged the entry, so the refused file still appears in the
            // events. The counter moves only for files, because && skips it otherwise.
            return !(e.isFile() && ++files == 2);
        }
    };
    FatVolume v;
    int next = v.addFile(0, "ONE", "", patternBytes(10, 1), 2);
    next = v.addFile(1, "TWO", "", patternBytes(10, 2), next);
    v.addFile(2, "THREE", "", patternBytes(10, 3), next);
    LoadedVolume loaded(v);
    Refusing log;
    EXPECT_FALSE(walkFatRoot(*loaded.state, log));
    // TWO gets no "eol" or "end" after the refusal. The outer parentheses keep the commas in the
    // braces from splitting the macro's arguments.
    EXPECT_EQ(log.events, (Events{entryEvent("ONE", 10, 0x20, 2), "eol", extent(cluster(2), 10),
                                  "end", entryEvent("TWO", 10, 0x20, 3)}));
}

}  // namespace
