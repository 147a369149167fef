// The flat-table walk, in memory: the header line, each file's sectors cut
// at the disk's end, and the kind a disk without a signature is walked as.
#include "d88_builder.h"
#include "d88_image.h"
#include "flat_builder.h"
#include "flat_table.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Events = std::vector<std::string>;

// Walks every disk of the image from one fresh state, as one run does.
Events walkImage(const std::vector<DiskPlan>& disks) {
    TempDir dir;
    writeBytes(dir / "image.d88", buildImage(disks));
    D88Image image;
    EXPECT_TRUE(image.open((dir / "image.d88").c_str()));
    auto state = std::make_unique<FlatState>();
    state->reset();
    FlatEventLog log;
    for (int d = 0; d < image.diskCount(); ++d) {
        image.selectDisk(d);
        loadFlatDisk(image, *state);
        walkFlatTable(*state, log);
    }
    return log.events;
}

TEST(FlatWalk, EventsAndTheKindCarriedFromDiskToDisk) {
    FlatDisk kor(FlatLayout::TwoByteNames, "KOR-SYSTEM", 1);
    kor.setEntry(2, "AB", 16, 3);
    kor.setEntry(3, "..", 20, 1);
    kor.setEntry(4, "C/", 1230, 4);  // two of its four sectors lie past the disk's end
    kor.setEntry(5, "", 0, 0);       // no file; the table goes on
    kor.setEntry(6, "Z", 40, 0);
    // No signature: walked with two-byte names, as the disk before.
    FlatDisk plain(FlatLayout::TwoByteNames, "PLAIN", 2);
    plain.setEntry(2, "XY", 50, 1);
    Events expected = {
        "header [KOR-SYSTEM] 2", "entry 000_AB 16 3", "file 16384 3072",
        "entry 002_C_ 1230 4",   "file 1259520 2048", "cut",
        "entry 004_Z 40 0",      "file 40960 0",      "header [PLAIN] 2",
        "entry 000_XY 50 1",     "file 51200 1024",
    };
    EXPECT_EQ(walkImage({standardDisk("K", kor.bytes()), standardDisk("P", plain.bytes())}),
              expected);
}

TEST(FlatWalk, EachRunStartsAsKindZero) {
    FlatDisk plain(FlatLayout::FourByteNames, "PLAIN", 2);
    plain.setEntry(2, "ABCD", 50, 1);
    Events expected = {"header [PLAIN] 0", "entry 000_ABCD 50 1", "file 51200 1024"};
    FlatDisk moka(FlatLayout::FourByteNames, "MOKA", 1);
    EXPECT_EQ(walkImage({standardDisk("M", moka.bytes())}), Events{"header [MOKA] 1"});
    EXPECT_EQ(walkImage({standardDisk("P", plain.bytes())}), expected);
}

}  // namespace
