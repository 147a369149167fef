// Unit tests of the D88 container and sector access, over images built in
// memory by the test builders.
#include "d88_builder.h"
#include "d88_image.h"
#include "host_system.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Takes plain ints so that the tests can pass loop variables and literals; values are cut to a
// byte. The fields not set here, count among them, keep the defaults of SectorPlan.
SectorPlan sector(int c, int h, int r, int n, Bytes data) {
    SectorPlan s;
    s.c = static_cast<std::uint8_t>(c);
    s.h = static_cast<std::uint8_t>(h);
    s.r = static_cast<std::uint8_t>(r);
    s.n = static_cast<std::uint8_t>(n);
    s.data = std::move(data);
    return s;
}

// A sector's data: all of one value that tells track and record.
Bytes marked(int t, int r, std::size_t size = 1024) {
    // With records 1 to 8 the marks run on without a gap: track 0 gives 1 to 8, track 1 gives 9 to
    // 16. They stay distinct in a byte up to track 30, whose last mark is 248.
    return Bytes(size, static_cast<std::uint8_t>(t * 8 + r));
}

// Tracks alternate between the heads: track 3 is cylinder 1, head 1. Size code 3 stands for 128 <<
// 3 = 1024 bytes, the default size of marked().
TrackPlan markedTrack(int t) {
    TrackPlan track;
    for (int r = 1; r <= 8; ++r) {
        track.sectors.push_back(sector(t / 2, t % 2, r, 3, marked(t, r)));
    }
    return track;
}

// With 0 tracks this gives a disk without sectors, enough for the tests that look at names or
// count disks.
DiskPlan markedDisk(int tracks, const std::string& name = "MARKED") {
    DiskPlan d;
    d.name = name;
    for (int t = 0; t < tracks; ++t) {
        d.tracks.push_back(markedTrack(t));
    }
    return d;
}

// dir must be declared before path, because members are initialised in that order and path is
// built from dir.
struct ImageFile {
    TempDir dir;
    std::string path;
    explicit ImageFile(const Bytes& bytes) : path(dir / "image.d88") { writeBytes(path, bytes); }
};

// An image with one disk selected and the tools' sector range.
struct OpenDisk {
    // Members are destroyed in reverse order, so image goes before the file and its folder do. The
    // order matters on hosts that refuse to delete an open file.
    ImageFile file;
    D88Image image;
    explicit OpenDisk(const Bytes& bytes) : file(bytes) {
        // These are EXPECT checks because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(image.open(file.path.c_str()));
        EXPECT_TRUE(image.selectDisk(0));
        // Records 1 to 8 match what markedTrack stores; a run that passes record 8 goes on at
        // record 1 of the next head.
        image.setSectorRange(1, 8);
    }
};

// The marks of each 1024-byte step of a run, as "track:record" pairs.
std::vector<int> marksOf(const Bytes& dest, int steps) {
    // Looks at the first byte of each step and nothing else, so dest must reach at least that far.
    // A value of 17 means track 2, record 1.
    std::vector<int> marks;
    for (int i = 0; i < steps; ++i) {
        marks.push_back(dest[static_cast<std::size_t>(i) * 1024]);
    }
    return marks;
}

TEST(SectorAccessTest, RunsOfSectors) {
    struct Case {
        const char* what;
        int track, c, h, r, length;
        int expected;
        std::vector<int> marks;  // t * 8 + r of each 1024-byte step read
    };
    // The first case starts at record 6 of track 0 and reads twelve sectors: marks 6 to 8 end that
    // track, 9 to 16 are all of track 1, and 17 opens track 2. In the last case mark 32 is the
    // final sector of the four-track disk, so 1024 of the 2048 bytes asked for are delivered.
    const Case cases[] = {
        {"across records, heads and tracks",
         0,
         0,
         0,
         6,
         12288,
         12288,
         {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
        {"two records of one track", 0, 0, 0, 2, 2048, 2048, {2, 3}},
        {"a whole track from R1", 3, 1, 1, 1, 8192, 8192, {25, 26, 27, 28, 29, 30, 31, 32}},
        {"from head 1 to the next cylinder", 1, 0, 1, 8, 2048, 2048, {16, 17}},
        {"a run starting above the last record never wraps", 0, 0, 0, 9, 1024, 0, {}},
        {"length 0 reads nothing", 0, 0, 0, 1, 0, 0, {}},
        {"a run off the last track stops there", 3, 1, 1, 8, 2048, 1024, {32}},
    };
    OpenDisk disk(buildImage({markedDisk(4)}));
    for (const Case& c : cases) {
        // The spare 1024 bytes catch a write past the length and keep dest non-empty when the
        // length is 0. The largest mark on this disk is 32, so 0xEE cannot come from a sector.
        Bytes dest(static_cast<std::size_t>(c.length) + 1024, 0xEE);
        EXPECT_EQ(disk.image.readSectors(c.track, c.c, c.h, c.r, 3, dest.data(), c.length),
                  c.expected)
            << c.what;
        EXPECT_EQ(marksOf(dest, static_cast<int>(c.marks.size())), c.marks) << c.what;
        EXPECT_EQ(dest[static_cast<std::size_t>(c.length)], 0xEE)
            << c.what << ": wrote past length";
    }
}

TEST(SectorAccessTest, ARunAsksTheLastSectorForTheRemainderOnly) {
    OpenDisk disk(buildImage({markedDisk(1)}));
    Bytes dest(3000, 0xEE);
    // 2500 is 1024 + 1024 + 452, so the third sector supplies 452 bytes. Index 2499 is its last
    // byte and carries mark 3; index 2500 must be untouched.
    EXPECT_EQ(disk.image.readSectors(0, 0, 0, 1, 3, dest.data(), 2500), 2500);
    EXPECT_EQ(dest[2499], 3);
    EXPECT_EQ(dest[2500], 0xEE);
}

// Every variant spoils the third sector and leaves the first two whole, so each run is expected to
// total 2048.
TEST(SectorAccessTest, MissingAndShortSectorsEndARun) {
    struct Case {
        const char* what;
        DiskPlan disk;
        int expected;
    };
    DiskPlan missingThird = markedDisk(1);
    missingThird.tracks[0]->sectors.erase(missingThird.tracks[0]->sectors.begin() + 2);
    DiskPlan smallThird = markedDisk(1);
    smallThird.tracks[0]->sectors[2].data = marked(0, 3, 256);
    // The ID still says size code 3 while the data has just 256 bytes. The expected total stays
    // 2048, so the bytes of a short step are not counted.
    DiskPlan otherSizeCode = markedDisk(1);
    // Only the ID changes; the data keeps its 1024 bytes. The search compares the size code as
    // well as the record number.
    otherSizeCode.tracks[0]->sectors[2].n = 1;
    // The image file ends inside the third sector's data: only the bytes
    // really there are copied, so the step is short and ends the run.
    Bytes cut = buildImage({markedDisk(1)});
    // 688 bytes of disk header, two sectors of 16 + 1024 bytes, then the third sector's 16-byte
    // header and 100 bytes of its data: 2884 bytes in all.
    cut.resize(688 + 2 * (16 + 1024) + 16 + 100);
    const Case cases[] = {
        {"a missing sector", missingThird, 2048},
        {"a sector of 256 bytes", smallThird, 2048},
        {"a sector of another size code", otherSizeCode, 2048},
    };
    for (const Case& c : cases) {
        OpenDisk disk(buildImage({c.disk}));
        Bytes dest(8192, 0xEE);
        EXPECT_EQ(disk.image.readSectors(0, 0, 0, 1, 3, dest.data(), 8192), c.expected) << c.what;
        EXPECT_EQ(dest[0], 1) << c.what;
        EXPECT_EQ(dest[1024], 2) << c.what;
    }
    OpenDisk shortFile(cut);
    Bytes dest(8192, 0xEE);
    // The run leaves the 100 bytes out of its total, while the single read below returns them.
    EXPECT_EQ(shortFile.image.readSectors(0, 0, 0, 1, 3, dest.data(), 8192), 2048);
    EXPECT_EQ(shortFile.image.readSector(0, 0, 0, 3, 3, dest.data(), 1024), 100);
}

TEST(SectorAccessTest, TheSectorCountOfEachHeaderBoundsTheWalk) {
    struct Case {
        const char* what;
        // There must be no more counts than the eight sectors of markedDisk, since the loop below
        // uses the position as an index into them.
        std::vector<int> counts;  // per stored header
        int wantedR;
        int expected;
    };
    // In the third case the first header allows eight sectors, but the second says 2. Two headers
    // have then been passed, so the walk ends before record 3, although the first count would have
    // reached it.
    const Case cases[] = {
        {"count 8 reaches the eighth sector", {8, 8, 8, 8, 8, 8, 8, 8}, 8, 1024},
        {"count 2 stops after two headers", {2, 2, 2, 2, 2, 2, 2, 2}, 3, 0},
        {"the count is read afresh from each header", {8, 2, 8, 8, 8, 8, 8, 8}, 3, 0},
        {"a count of 0 hides even a matching sector", {0, 8, 8, 8, 8, 8, 8, 8}, 1, 0},
        {"a count of 0 later ends the walk", {8, 0, 8, 8, 8, 8, 8, 8}, 3, 0},
    };
    for (const Case& c : cases) {
        DiskPlan d = markedDisk(1);
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            d.tracks[0]->sectors[i].count = static_cast<std::uint16_t>(c.counts[i]);
        }
        OpenDisk disk(buildImage({d}));
        Bytes dest(1024);
        EXPECT_EQ(disk.image.readSector(0, 0, 0, c.wantedR, 3, dest.data(), 1024), c.expected)
            << c.what;
    }
}

TEST(SectorAccessTest, SingleSectorReads) {
    DiskPlan d = markedDisk(2);
    // A duplicate ID later in the track is never reached.
    d.tracks[1]->sectors.push_back(sector(0, 1, 1, 3, Bytes(1024, 0x77)));
    // Nine sectors are announced, so the count in the first header does not by itself hide the
    // duplicate: the first match has to win.
    d.tracks[1]->sectors.front().count = 9;
    OpenDisk disk(buildImage({d}));
    Bytes dest(1024, 0);
    EXPECT_EQ(disk.image.readSector(1, 0, 1, 1, 3, dest.data(), 1024), 1024);
    // 9 is the mark of track 1, record 1; the duplicate would have given 0x77.
    EXPECT_EQ(dest[0], 9);
    // A request shorter than the sector is cut to the length asked for and still counts as a
    // success.
    EXPECT_EQ(disk.image.readSector(0, 0, 0, 4, 3, dest.data(), 100), 100);
    EXPECT_EQ(disk.image.readSector(0, 0, 0, 4, 3, dest.data(), 0), 0);
    EXPECT_EQ(disk.image.readSector(0, 0, 1, 4, 3, dest.data(), 1024), 0) << "wrong head";
    // The track table of a D88 header has 164 entries, 0 to 163, so 164 and -1 are the nearest
    // indexes outside it.
    EXPECT_EQ(disk.image.readSector(164, 0, 0, 1, 3, dest.data(), 1024), 0);
    EXPECT_EQ(disk.image.readSector(-1, 0, 0, 1, 3, dest.data(), 1024), 0);
    EXPECT_EQ(disk.image.readSector(2, 1, 0, 1, 3, dest.data(), 1024), 0) << "absent track";
}

TEST(SectorAccessTest, TrackOffsetAgainstTheDiskSize) {
    // Track 1's offset is set to the disk size and then one byte beyond;
    // extra bytes after the disk hold a sector there.
    for (int beyond : {0, 1}) {
        DiskPlan d = markedDisk(1);
        // The disk is built once to learn its size, then again with that size as an offset. The
        // size field is pinned to the same value, so the bytes appended later lie outside the
        // disk.
        Bytes first = buildDisk(d);
        std::uint32_t size = static_cast<std::uint32_t>(first.size());
        d.sizeField = size;
        d.offsetOverrides = {{1, size + static_cast<std::uint32_t>(beyond)}};
        Bytes image = buildDisk(d);
        // What lies at the disk's end (and one byte further): a sector header.
        Bytes after(1, 0);
        SectorPlan s = sector(0, 1, 1, 3, Bytes(1024, 0x55));
        DiskPlan carrier;
        carrier.tracks = {TrackPlan{{s}}};
        Bytes track = buildDisk(carrier);
        // For beyond = 1 a filler byte moves the sector along with the offset. A valid header
        // therefore lies exactly where the offset points in both rounds, and a result of 0 can
        // come only from the comparison with the disk size.
        image.insert(image.end(), after.begin(), after.begin() + beyond);
        // The carrier's own 688-byte disk header is left out; what follows it is the sector header
        // and its data.
        image.insert(image.end(), track.begin() + 688, track.end());
        OpenDisk disk(image);
        Bytes dest(1024);
        // An offset equal to the disk size is still followed; one byte more is refused.
        EXPECT_EQ(disk.image.readSector(1, 0, 1, 1, 3, dest.data(), 1024), beyond ? 0 : 1024)
            << "offset = size + " << beyond;
    }
}

TEST(SectorAccessTest, OffsetsOfTwoGigabytesAndMoreStayUnsigned) {
    for (std::uint32_t offset : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        DiskPlan d = markedDisk(1);
        // The largest possible size field keeps all three offsets within the disk size, so that
        // comparison does not reject them. Read as signed, the last two offsets would be negative.
        d.sizeField = 0xFFFFFFFFu;
        d.offsetOverrides = {{0, offset}};
        OpenDisk disk(buildImage({d}));
        Bytes dest(1024);
        EXPECT_EQ(disk.image.readSector(0, 0, 0, 1, 3, dest.data(), 1024), 0) << offset;
    }
}

TEST(SectorAccessTest, ListSectorIds) {
    DiskPlan d = markedDisk(1);
    std::swap(d.tracks[0]->sectors[0], d.tracks[0]->sectors[5]);  // stored order counts
    OpenDisk disk(buildImage({d}));
    Bytes dest(32, 0xEE);
    EXPECT_EQ(disk.image.listSectorIds(0, dest.data(), 32), 32);
    // An ID takes four bytes, c, h, r, n, so r is at index 2. After the swap record 6 comes first,
    // and record 1 is the sixth entry, at 5 * 4 + 2 = 22.
    EXPECT_EQ(dest[2], 6);
    EXPECT_EQ(dest[5 * 4 + 2], 1);
    Bytes cut(32, 0xEE);
    // 30 bytes have room for seven whole IDs, 28 bytes. No part of an eighth is written, as the
    // next check shows.
    EXPECT_EQ(disk.image.listSectorIds(0, cut.data(), 30), 28);
    EXPECT_EQ(cut[28], 0xEE);
    EXPECT_EQ(disk.image.listSectorIds(1, cut.data(), 32), 0) << "absent track";

    // A count of 0 does not end the listing: it runs until dest is full.
    DiskPlan zero = markedDisk(1);
    for (SectorPlan& s : zero.tracks[0]->sectors) {
        s.count = 0;
    }
    OpenDisk zeroDisk(buildImage({zero}));
    // There is room for 16 IDs, but the track has 8, so the end of the file stops the listing
    // before dest is full.
    Bytes many(64, 0xEE);
    EXPECT_EQ(zeroDisk.image.listSectorIds(0, many.data(), 64), 32) << "stops where the file ends";
}

TEST(D88ImageTest, ScanFindsTheDisks) {
    struct Case {
        const char* what;
        Bytes image;
        int count;
    };
    Bytes two = buildImage({markedDisk(1, "ONE"), markedDisk(1, "TWO")});
    DiskPlan zeroSize = markedDisk(1);
    zeroSize.sizeField = 0;
    // One disk more than the scan counts, each made without tracks.
    std::vector<DiskPlan> many(65, markedDisk(0));
    Bytes trailing = buildImage({markedDisk(1)});
    // The 688 zero bytes are just long enough for one more disk header. Its size field is at 0x1C,
    // low byte first, so E8 03 reads as 0x03E8 = 1000.
    trailing.resize(trailing.size() + 688, 0);
    trailing[trailing.size() - 688 + 0x1C] = 0xE8;  // a size of 1000 leads past the end
    trailing[trailing.size() - 688 + 0x1D] = 0x03;
    DiskPlan huge = markedDisk(1);
    huge.sizeField = 0x80000000u;
    // A size field of 0 leads the scan back to the same header, so the limit of 64 is what ends
    // it. 687 bytes are one short of a header. In the last two cases a disk counts even though its
    // size leads past the end of the file; the scan just finds nothing after it.
    const Case cases[] = {
        {"one disk", buildImage({markedDisk(1)}), 1},
        {"two disks", two, 2},
        {"shorter than a header", Bytes(687, 0), 0},
        {"empty", Bytes(), 0},
        {"a size field of 0 repeats the disk", buildImage({zeroSize}), 64},
        {"65 disks", buildImage(many), 64},
        {"688 trailing bytes count as a disk", trailing, 2},
        {"a size of 2^31 leads past the end", buildImage({huge}), 1},
    };
    for (const Case& c : cases) {
        ImageFile file(c.image);
        D88Image image;
        ASSERT_TRUE(image.open(file.path.c_str())) << c.what;
        EXPECT_EQ(image.diskCount(), c.count) << c.what;
    }
}

TEST(D88ImageTest, SelectionLoadsTheHeader) {
    DiskPlan second = markedDisk(1, "SECOND");
    second.media = 0x20;
    ImageFile file(buildImage({markedDisk(1, "FIRST"), second}));
    D88Image image;
    EXPECT_EQ(image.mediaType(), -1);
    EXPECT_FALSE(image.selectDisk(0)) << "no file open";
    ASSERT_TRUE(image.open(file.path.c_str()));
    Bytes dest(1024);
    EXPECT_EQ(image.readSector(0, 0, 0, 1, 3, dest.data(), 1024), 0) << "no disk selected";
    ASSERT_TRUE(image.selectDisk(1));
    EXPECT_STREQ(image.diskName(), "SECOND");
    EXPECT_EQ(image.mediaType(), 32);
    // A failed selection does not keep the disk chosen before: the name becomes empty, the media
    // type -1, and reads return 0.
    EXPECT_FALSE(image.selectDisk(2));
    EXPECT_STREQ(image.diskName(), "");
    EXPECT_EQ(image.mediaType(), -1);
    EXPECT_EQ(image.readSector(0, 0, 0, 1, 3, dest.data(), 1024), 0) << "selection cleared";
    EXPECT_FALSE(image.selectDisk(-1));
    image.close();
    // Closing an image that is already closed must do no harm.
    image.close();
    EXPECT_EQ(image.diskCount(), 0);
    EXPECT_FALSE(image.selectDisk(0));
}

TEST(D88ImageTest, DiskNames) {
    struct Case {
        std::string field;
        std::string name;
    };
    // The first name fills all 16 characters. The second needs its explicit length of 7, because a
    // std::string made from the bare literal would stop at the zero byte and the test would not
    // cover what follows it.
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {std::string("AB\0CDEF", 7), "AB"},
        {"", ""},
    };
    for (const Case& c : cases) {
        DiskPlan d = markedDisk(0);
        d.name = c.field;
        ImageFile file(buildImage({d}));
        D88Image image;
        ASSERT_TRUE(image.open(file.path.c_str()));
        ASSERT_TRUE(image.selectDisk(0));
        EXPECT_EQ(std::string(image.diskName()), c.name);
    }
}

TEST(D88ImageTest, OpenFailsOnWhatCannotBeRead) {
    TempDir dir;
    D88Image image;
    EXPECT_FALSE(image.open((dir / "missing.d88").c_str()));
    EXPECT_FALSE(image.open(dir.path().c_str())) << "a directory is no image";
    // A null path is not treated as a failure.
    EXPECT_TRUE(image.open(nullptr));
}

TEST(D88ImageTest, KnowsItsOwnFile) {
    ImageFile file(buildImage({markedDisk(1)}));
    D88Image image;
    ASSERT_TRUE(image.open(file.path.c_str()));
    // The file and the folder that holds it are compared: they can share a device, so the check
    // for a difference at the end looks at the inode alone.
    struct stat same;
    struct stat other;
    ASSERT_EQ(stat(file.path.c_str(), &same), 0);
    ASSERT_EQ(stat(file.dir.path().c_str(), &other), 0);
    // The host's identity of a file: device and inode on Linux, volume and
    // file index on Windows, where a stat keeps no inode.
    const FileId sameId = host::fileIdOf(same, file.path.c_str());
    const FileId otherId = host::fileIdOf(other, file.dir.path().c_str());
    EXPECT_EQ(image.fileId().device, sameId.device);
    EXPECT_EQ(image.fileId().inode, sameId.inode);
    EXPECT_NE(image.fileId().inode, otherId.inode);
}

}  // namespace
