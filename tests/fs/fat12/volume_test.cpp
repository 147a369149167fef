// The FAT12 file system on volumes built in code: layouts, reading, and
// every change with what it may and may not touch.
#include "fat_builder.h"
#include "fatfs_fixture.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace fatfs;

namespace {

// Checks a FAT12 implementation against volumes assembled in memory, comparing its answers with
// figures worked out from the format. The layout tests hand raw bytes to detectLayout and read
// back where the root and data areas begin. The later tests take a formatted or opened Volume,
// change it through paths, then read files, directory entries and the free count back. Several
// keep a copy of the bytes before a change that must fail and compare it afterwards. Tests that
// derive from FatfsVolume run with the time zone set to UTC, and each builds its own volumes, so
// none depends on another's order.
Bytes noBpbVolume(std::uint8_t media, unsigned sectorSize, unsigned sectors) {
    Fat12Geometry g;
    g.sectorSize = sectorSize;
    g.totalSectors = sectors;
    g.media = media;
    g.sectorsPerFat = 1;
    g.rootEntries = 16;
    g.bpb = false;
    return Fat12Image(g).bytes();
}

// One detection case. fixedRootEntries is input, 0 meaning that no root size is forced, and the
// members after it are expectations. When found is false the rest of the row is filler that the
// loop does not compare.
struct LayoutCase {
    const char* what;
    Bytes bytes;
    unsigned sectorSize;
    unsigned fixedRootEntries;
    bool found;
    LayoutSource source;
    unsigned rootEntries;
    unsigned dataStart;
    unsigned clusterCount;
    unsigned sectorsPerCluster;
};

TEST(FatfsLayout, Detection) {
    // The default image is the 2HD layout: 1 boot sector, 4 FAT sectors and 6 root sectors (192
    // entries of 32 bytes) put the data at sector 11, and 1232 - 11 leaves 1221 clusters.
    Fat12Image bpb2hd;
    Fat12Geometry g512 = {};
    g512.sectorSize = 512;
    g512.totalSectors = 2880;
    g512.sectorsPerFat = 9;
    g512.rootEntries = 224;
    g512.media = 0xF0;
    // 112 entries of 32 bytes fill 14 of these small sectors, so data starts at 1 + 4 + 14 = 19.
    // (1280 - 19) / 4 is 315 with one sector over, and that odd sector belongs to no cluster.
    Fat12Geometry g256 = {};
    g256.sectorSize = 256;
    g256.totalSectors = 1280;
    g256.sectorsPerCluster = 4;
    g256.rootEntries = 112;
    g256.media = 0xFF;
    Fat12Image wrongSize;  // a BPB that names 512-byte sectors on a 1024-byte disk
    // Bytes 0x0B and 0x0C hold the sector size, low byte first: 0x0200 is 512. The FAT's media
    // byte stays 0xFE, so detection still has something to fall back on.
    wrongSize.bytes()[0x0B] = 0x00;
    wrongSize.bytes()[0x0C] = 0x02;
    Fat12Image spc3;
    // Byte 0x0D is the number of sectors per cluster, which has to be a power of two.
    spc3.bytes()[0x0D] = 3;
    spc3.bytes()[1024] = 0x00;  // and no media byte to fall back on
    // noBpbVolume builds with 16 root entries and one sector per FAT, so an expected 224 or 112
    // can only come from the layout the media byte selects. That byte alone does not settle it:
    // 0xFE means 2HD with 1024-byte sectors and 160K with 512-byte ones, and 0xF9 is 1.2M at 2400
    // sectors but 720K at 1440. For 720K, 1 + 6 + 7 sectors come before the data, and (1440 - 14)
    // / 2 gives 713 clusters.
    const LayoutCase cases[] = {
        {"BPB of the 2HD layout", bpb2hd.bytes(), 1024, 0, true, LayoutSource::Bpb, 192, 11, 1221,
         1},
        {"BPB of 1.44M", Fat12Image(g512).bytes(), 512, 0, true, LayoutSource::Bpb, 224, 33, 2847,
         1},
        {"BPB of 256-byte sectors", Fat12Image(g256).bytes(), 256, 0, true, LayoutSource::Bpb, 112,
         19, 315, 4},
        {"no BPB, media 0xFE, 1024-byte sectors", noBpbVolume(0xFE, 1024, 1232), 1024, 0, true,
         LayoutSource::Fixed2hd, 192, 11, 1221, 1},
        {"BPB of other sectors, media 0xFE", wrongSize.bytes(), 1024, 0, true,
         LayoutSource::Fixed2hd, 192, 11, 1221, 1},
        {"384 root entries asked", bpb2hd.bytes(), 1024, 384, true, LayoutSource::Fixed2hd, 384, 11,
         1221, 1},
        {"no BPB, media 0xF0 (1.44M)", noBpbVolume(0xF0, 512, 2880), 512, 0, true,
         LayoutSource::MediaByte, 224, 33, 2847, 1},
        {"no BPB, media 0xF9 (1.2M)", noBpbVolume(0xF9, 512, 2400), 512, 0, true,
         LayoutSource::MediaByte, 224, 29, 2371, 1},
        {"no BPB, media 0xF9 (720K)", noBpbVolume(0xF9, 512, 1440), 512, 0, true,
         LayoutSource::MediaByte, 112, 14, 713, 2},
        {"no BPB, media 0xFB (640K)", noBpbVolume(0xFB, 512, 1280), 512, 0, true,
         LayoutSource::MediaByte, 112, 12, 634, 2},
        {"no BPB, media 0xFD (360K)", noBpbVolume(0xFD, 512, 720), 512, 0, true,
         LayoutSource::MediaByte, 112, 12, 354, 2},
        {"no BPB, media 0xFF (320K)", noBpbVolume(0xFF, 512, 640), 512, 0, true,
         LayoutSource::MediaByte, 112, 10, 315, 2},
        {"no BPB, media 0xFE (160K)", noBpbVolume(0xFE, 512, 320), 512, 0, true,
         LayoutSource::MediaByte, 64, 7, 313, 1},
        {"no BPB, media 0xFC (180K)", noBpbVolume(0xFC, 512, 360), 512, 0, true,
         LayoutSource::MediaByte, 64, 9, 351, 1},
        {"zeros", Bytes(1232 * 1024, 0), 1024, 0, false, LayoutSource::Bpb, 0, 0, 0, 0},
        {"bad sectors per cluster, no media byte", spc3.bytes(), 1024, 0, false, LayoutSource::Bpb,
         0, 0, 0, 0},
        {"media 0xF0 on 1024-byte sectors", noBpbVolume(0xF0, 1024, 1232), 1024, 0, false,
         LayoutSource::Bpb, 0, 0, 0, 0},
    };
    for (const LayoutCase& c : cases) {
        Layout l;
        DetectReport report;
        DetectOptions options;
        // A nonzero count overrides even a valid BPB: the 384 case uses the same bytes as the
        // first case, yet its source is Fixed2hd.
        options.fixedRootEntries = c.fixedRootEntries;
        // ASSERT leaves the whole test, so a wrong verdict in one case also ends the cases after
        // it.
        ASSERT_EQ(detectLayout(c.bytes, c.sectorSize, options, l, report), c.found) << c.what;
        if (!c.found) {
            continue;
        }
        EXPECT_EQ(l.source, c.source) << c.what;
        EXPECT_EQ(l.rootEntries, c.rootEntries) << c.what;
        EXPECT_EQ(l.dataStart, c.dataStart) << c.what;
        EXPECT_EQ(l.clusterCount, c.clusterCount) << c.what;
        EXPECT_EQ(l.sectorsPerCluster, c.sectorsPerCluster) << c.what;
    }
}

TEST(FatfsLayout, ReportsWhatItSaw) {
    Fat12Image spc3;
    spc3.bytes()[0x0D] = 3;
    // Any first FAT byte that is no known media byte blocks the fallback, and an odd value such as
    // 0x12 also shows that the report carries the bytes as read.
    spc3.bytes()[1024] = 0x12;
    Layout l;
    DetectReport report;
    EXPECT_FALSE(detectLayout(spc3.bytes(), 1024, {}, l, report));
    // The report is filled in on failure too, which lets a caller say why the BPB was turned down.
    EXPECT_EQ(report.bpbFault, BpbFault::SectorsPerCluster);
    EXPECT_STREQ(bpbFaultText(report.bpbFault), "sectors per cluster not a power of two");
    EXPECT_EQ(report.fatBytes[0], 0x12);
    EXPECT_EQ(report.fatBytes[1], 0xFF);
    EXPECT_EQ(report.volumeSectors, 1232u);
    Fat12Image past;
    // The BPB still claims 1232 sectors while only 1000 are there, so the fault is the total.
    // Clearing the first FAT byte on the next line keeps the media fallback from rescuing the
    // volume.
    past.bytes().resize(1000 * 1024);
    past.bytes()[1024] = 0;
    EXPECT_FALSE(detectLayout(past.bytes(), 1024, {}, l, report));
    EXPECT_EQ(report.bpbFault, BpbFault::TotalSectors);
    // 300 is not a power of two and does not divide the 1,024,000 bytes evenly, so no layout can
    // be laid over them.
    EXPECT_FALSE(detectLayout(past.bytes(), 300, {}, l, report));
}

TEST(FatfsLayout, VariantRootOverlapsFirstClusters) {
    Fat12Image img;
    // 384 entries need 12 root sectors instead of 6. The root starts at sector 5 and so runs
    // through sector 16, while cluster 2 stays at sector 11.
    Volume v = openVolume(img.bytes(), 1024, DetectOptions{384});
    EXPECT_EQ(v.layout().rootSectors, 12u);
    EXPECT_EQ(v.layout().firstAllocatable, 8u);  // clusters 2 to 7 are root sectors 11 to 16
    // The six overlapped clusters are left out of the free count, although their FAT entries are
    // unused; handing one out would let file data overwrite directory entries.
    EXPECT_EQ(v.freeClusters(), 1221u - 6u);
    ASSERT_TRUE(v.putFile("", "A.BIN", patternBytes(100, 1), {}, {}).ok());
    DirEntry e;
    ASSERT_TRUE(v.find("A.BIN", e).ok());
    // The first file on the empty volume shows that allocation honours firstAllocatable and does
    // not begin at cluster 2.
    EXPECT_EQ(e.firstCluster, 8);
}

TEST(FatfsFormat, EveryDiskType) {
    // A blank volume has all its clusters free, so freeClusters doubles as the cluster count. 2D,
    // for instance, has 256-byte sectors in clusters of four, which makes clusterBytes 1024.
    const struct {
        DiskType type;
        unsigned sectorSize;
        unsigned freeClusters;
        unsigned clusterBytes;
        std::uint8_t media;
    } cases[] = {
        {DiskType::Hd2, 1024, 1221, 1024, 0xFE}, {DiskType::Hd144, 512, 2847, 512, 0xF0},
        {DiskType::Hd12, 512, 2371, 512, 0xF9},  {DiskType::Dd720, 512, 713, 1024, 0xF9},
        {DiskType::Dd640, 512, 634, 1024, 0xFB}, {DiskType::D2, 256, 315, 1024, 0xFF},
    };
    for (const auto& c : cases) {
        Volume v = formatted(c.type);
        EXPECT_EQ(v.layout().source, LayoutSource::Bpb);
        EXPECT_EQ(v.layout().sectorSize, c.sectorSize);
        EXPECT_EQ(v.freeClusters(), c.freeClusters);
        EXPECT_EQ(v.layout().clusterBytes, c.clusterBytes);
        // The FAT begins at sector 1, right after the boot sector, and its first byte repeats the
        // media byte.
        EXPECT_EQ(v.bytes()[v.layout().sectorOffset(1)], c.media);
        EXPECT_TRUE(fatCopiesEqual(v));
        EXPECT_TRUE(treeLines(v).empty());
        EXPECT_EQ(v.label(), "");
    }
}

class FatfsVolume : public ::testing::Test {
  protected:
    // DOS stamps carry no zone, so turning them into a time_t depends on the process's local time.
    // tzset makes the C library pick up the new TZ; without a fixed zone the literal seconds in
    // DosTimes would hold on some machines only.
    void SetUp() override {
        setEnvironment("TZ", "UTC");
        tzset();
    }
};

TEST_F(FatfsVolume, PutAndReadBack) {
    Volume v = formatted(DiskType::Hd2);
    // The sizes sit on both sides of a 1024-byte cluster's edge, with an empty file and a long
    // chain added.
    const std::size_t sizes[] = {0, 1, 1023, 1024, 1025, 300000};
    int i = 0;
    for (std::size_t size : sizes) {
        std::string name = "F" + std::to_string(size) + ".BIN";
        // Seconds go up by two because DOS time stores them in units of two; an odd value could
        // not come back unchanged.
        Stamp s{fatDate(2000 + i, 1 + i, 2 + i), fatTime(3 + i, 4 + i, 6 + 2 * i), AttrArchive};
        ASSERT_TRUE(v.putFile("", name, patternBytes(size, i), s, {}).ok()) << name;
        ++i;
    }
    // The index has to restart, since it picks both the pattern seed and the expected stamp of
    // each file.
    i = 0;
    for (std::size_t size : sizes) {
        std::string name = "F" + std::to_string(size) + ".BIN";
        std::vector<std::uint8_t> data;
        ASSERT_TRUE(v.readFile(name, data).ok()) << name;
        EXPECT_TRUE(data == patternBytes(size, i)) << name;
        DirEntry e;
        ASSERT_TRUE(v.find(name, e).ok());
        DosDateTime d = decodeDateTime(e.date, e.time);
        EXPECT_EQ(d.year, 2000 + i);
        EXPECT_EQ(d.second, 6 + 2 * i);
        EXPECT_EQ(e.attributes, AttrArchive);
        EXPECT_EQ(e.size, size);
        ++i;
    }
    // Lower-case spellings find the same entries.
    std::vector<std::uint8_t> data;
    EXPECT_TRUE(v.readFile("f1.bin", data).ok());
    // One term for each size in order: the empty file takes no cluster, 1025 bytes spill into a
    // second one, and 300000 / 1024 rounds up to 293. The sum is 298, which leaves 923.
    EXPECT_EQ(v.freeClusters(), 1221u - (0 + 1 + 1 + 1 + 2 + 293));
    EXPECT_TRUE(fatCopiesEqual(v));
}

TEST_F(FatfsVolume, DirectoriesAndTheirGrowth) {
    Volume v = formatted(DiskType::Hd2);
    Stamp s{fatDate(1995, 1, 1), fatTime(12, 34, 56), 0};
    ASSERT_TRUE(v.makeDirectory("GAMES", s).ok());
    ASSERT_TRUE(v.makeDirectory("GAMES/SAVE", s).ok());
    EXPECT_EQ(v.makeDirectory("GAMES/SAVE", s).error, Error::Exists);
    // A missing parent is an error; makeDirectory does not create the directories along the way.
    EXPECT_EQ(v.makeDirectory("NONE/SUB", s).error, Error::NotFound);
    EXPECT_EQ(v.makeDirectory("A LONG NAME", s).error, Error::BadName);
    // "." and "..": the directory itself, and its parent with 0 for the root.
    DirEntry games, save;
    ASSERT_TRUE(v.find("GAMES", games).ok());
    ASSERT_TRUE(v.find("GAMES/SAVE", save).ok());
    const Layout& l = v.layout();
    // A directory's entries are stored in its clusters like file data, so the first cluster's
    // bytes can be checked directly, without the code under test decoding them.
    const std::uint8_t* g = v.bytes().data() + l.clusterOffset(games.firstCluster);
    EXPECT_EQ(std::string(g, g + 11), ".          ");
    // Bytes 26 and 27 of an entry hold its first cluster, low byte first.
    EXPECT_EQ(g[26] | g[27] << 8, games.firstCluster);
    EXPECT_EQ(std::string(g + 32, g + 43), "..         ");
    EXPECT_EQ(g[32 + 26] | g[32 + 27] << 8, 0);
    const std::uint8_t* sv = v.bytes().data() + l.clusterOffset(save.firstCluster);
    EXPECT_EQ(sv[32 + 26] | sv[32 + 27] << 8, games.firstCluster);
    // 32 entries to a 1024-byte cluster, two of them "." and "..": the 31st
    // file makes the directory grow by a cluster.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(
            v.putFile("GAMES/SAVE", "S" + std::to_string(i), patternBytes(10, i), s, {}).ok())
            << i;
    }
    std::vector<DirEntry> entries;
    ASSERT_TRUE(v.list("GAMES/SAVE", entries).ok());
    // The two dot entries take up slots but are not listed.
    EXPECT_EQ(entries.size(), 40u);
    // Two clusters for the directories, one for each of the 40 ten-byte files, and one for the
    // growth of SAVE.
    EXPECT_EQ(v.freeClusters(), 1221u - 2 - 40 - 1);
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(v.readFile("/GAMES/SAVE/S39", data).ok());
    EXPECT_TRUE(data == patternBytes(10, 39));
    // GAMES and SAVE themselves count along with the 40 files.
    EXPECT_EQ(treeLines(v).size(), 42u);
    std::vector<int> depths;
    // The first three visits are GAMES, SAVE and a file in it, so the depths 0, 1, 2 show that a
    // directory is reported before its contents. Returning true keeps the walk going.
    v.walk("", [&](const std::string&, const DirEntry& e) {
        if (depths.size() < 3) {
            depths.push_back(e.depth);
        }
        return true;
    });
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(v.readFile("GAMES", data).error, Error::IsADirectory);
    EXPECT_EQ(v.list("GAMES/SAVE/S1", entries).error, Error::NotADirectory);
    // The dot entries exist on disk, but a path may not step through them.
    EXPECT_EQ(v.list("GAMES/../GAMES", entries).error, Error::BadPath);
    // rm -r gives every cluster back.
    EXPECT_EQ(v.removeFile("GAMES").error, Error::IsADirectory);
    ASSERT_TRUE(v.removeTree("GAMES").ok());
    EXPECT_EQ(v.freeClusters(), 1221u);
    EXPECT_TRUE(treeLines(v).empty());
    EXPECT_EQ(v.removeTree("GAMES").error, Error::NotFound);
    EXPECT_EQ(v.removeTree("/").error, Error::BadPath);
    EXPECT_TRUE(fatCopiesEqual(v));
}

// A lookup remembers the directory it resolved last; every change must make
// it look again: a directory grown by a cluster, removed, or made anew at
// another cluster under the same name.
TEST_F(FatfsVolume, LookupsSeeTheDirectoryAsItIsAfterEachChange) {
    Volume v = formatted(DiskType::Hd2);
    Stamp s{fatDate(1995, 1, 1), fatTime(12, 34, 56), 0};
    DirEntry e;
    ASSERT_TRUE(v.makeDirectory("D", s).ok());
    // 30 files fill D's first cluster with "." and ".."; each lookup leaves
    // D's slots remembered before the next put.
    for (int i = 0; i < 31; ++i) {
        const std::string name = "F" + std::to_string(i);
        ASSERT_TRUE(v.putFile("D", name, patternBytes(1, i), s, {}).ok()) << i;
        ASSERT_TRUE(v.find("D/" + name, e).ok()) << i;  // F30 lies in a second cluster
    }
    ASSERT_TRUE(v.removeFile("D/F30").ok());
    EXPECT_EQ(v.find("D/F30", e).error, Error::NotFound);
    // This lookup makes D the remembered directory again just before it is removed, so an answer
    // from stale slots would show up in the next find.
    ASSERT_TRUE(v.find("D/F0", e).ok());
    ASSERT_TRUE(v.removeTree("D").ok());
    EXPECT_EQ(v.find("D/F0", e).error, Error::NotFound);
    // D again, at another cluster (X takes the first free one first).
    ASSERT_TRUE(v.putFile("", "X", patternBytes(3000, 1), s, {}).ok());
    ASSERT_TRUE(v.makeDirectory("D", s).ok());
    EXPECT_EQ(v.find("D/F0", e).error, Error::NotFound);
    ASSERT_TRUE(v.putFile("D", "NEW", patternBytes(5, 2), s, {}).ok());
    ASSERT_TRUE(v.find("D/NEW", e).ok());
    EXPECT_EQ(e.size, 5u);
    // A volume opened again over other bytes forgets the old one's slots.
    Volume w = formatted(DiskType::Hd2);
    // The failed lookup runs before open on purpose: whatever w remembers from its blank disk must
    // not hide the D that open brings in.
    ASSERT_TRUE(w.find("D/NEW", e).error == Error::NotFound);
    DetectReport report;
    ASSERT_TRUE(w.open(v.bytes(), 1024, DetectOptions(), report));
    EXPECT_TRUE(w.find("D/NEW", e).ok());
}

TEST_F(FatfsVolume, ReplaceOnlyWhenAsked) {
    Volume v = formatted(DiskType::Hd2);
    ASSERT_TRUE(v.putFile("", "A.TXT", patternBytes(5000, 1), {}, {}).ok());
    Bytes before = v.bytes();
    // The lower-case name matches the stored entry, and the error carries the stored spelling, not
    // the one asked for.
    Result r = v.putFile("", "a.txt", patternBytes(10, 2), {}, {});
    EXPECT_EQ(r.error, Error::Exists);
    EXPECT_EQ(r.path, "A.TXT");
    EXPECT_TRUE(v.bytes() == before);
    PutOptions replace;
    replace.replace = true;
    ASSERT_TRUE(v.putFile("", "A.TXT", patternBytes(10, 2), {}, replace).ok());
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(v.readFile("A.TXT", data).ok());
    EXPECT_TRUE(data == patternBytes(10, 2));
    // The old file's five clusters are back and the ten new bytes use one, so 1221 - 1 remain.
    EXPECT_EQ(v.freeClusters(), 1220u);
    EXPECT_EQ(treeLines(v), std::vector<std::string>{"A.TXT 10"});
    ASSERT_TRUE(v.makeDirectory("D", {}).ok());
    // replace applies to files only; a directory of that name is left standing even when asked.
    EXPECT_EQ(v.putFile("", "D", {}, {}, replace).error, Error::IsADirectory);
}

// A replacing put frees the old file's chain and marks its new clusters
// before it finds that the new data does not fit, and a directory grows by
// a cluster before its new entry's data is found not to fit: every byte
// written on the way is taken back.
TEST_F(FatfsVolume, AChangeThatFailsLateTakesBackWhatItWrote) {
    Volume v = formatted(DiskType::Hd2);
    ASSERT_TRUE(v.putFile("", "OLD.BIN", patternBytes(20 * 1024, 1), {}, {}).ok());
    // 20 and 1191 clusters add up to 1211, which leaves exactly 10 free.
    ASSERT_TRUE(v.putFile("", "FILL.BIN", patternBytes(1191 * 1024, 2), {}, {}).ok());
    ASSERT_EQ(v.freeClusters(), 10u);
    Bytes before = v.bytes();
    PutOptions replace;
    replace.replace = true;
    // The new file needs 31 clusters. Releasing the old 20 makes 30 available with the 10 free
    // ones, so it fails by a single cluster, after the old chain has been given up.
    Result r = v.putFile("", "OLD.BIN", patternBytes(31 * 1024, 3), {}, replace);
    EXPECT_EQ(r.error, Error::DiskFull);
    EXPECT_TRUE(v.bytes() == before);
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(v.readFile("OLD.BIN", data).ok());
    EXPECT_TRUE(data == patternBytes(20 * 1024, 1));

    ASSERT_TRUE(v.makeDirectory("SUB", {}).ok());
    for (int i = 0; i < 30; ++i) {  // with "." and "..", the directory's cluster is full
        // Empty files use a slot but no cluster, so only SUB itself has lowered the free count
        // from 10 to 9.
        ASSERT_TRUE(v.putFile("SUB", "F" + std::to_string(i), {}, {}, {}).ok()) << i;
    }
    ASSERT_EQ(v.freeClusters(), 9u);
    before = v.bytes();
    // The data alone would fit the 9 free clusters, but the directory needs one of them for the
    // new entry, so 10 are wanted.
    r = v.putFile("SUB", "MORE.BIN", patternBytes(9 * 1024, 4), {}, {});
    EXPECT_EQ(r.error, Error::DiskFull);
    EXPECT_TRUE(v.bytes() == before);
}
TEST_F(FatfsVolume, NamesThatDoNotFit) {
    Volume v = formatted(DiskType::Hd2);
    Bytes before = v.bytes();
    Result r = v.putFile("", "a long name.txt", patternBytes(3, 1), {}, {});
    EXPECT_EQ(r.error, Error::BadName);
    // The error names the file as the caller spelled it, since no stored form was made.
    EXPECT_EQ(r.path, "a long name.txt");
    EXPECT_TRUE(v.bytes() == before);
    PutOptions rename;
    rename.rename = true;
    std::string stored;
    ASSERT_TRUE(v.putFile("", "a long name.txt", patternBytes(3, 1), {}, rename, &stored).ok());
    // Spaces are dropped and letters raised, then six characters of ALONGNAME are kept to leave
    // room for the ~1.
    EXPECT_EQ(stored, "ALONGN~1.TXT");
    ASSERT_TRUE(v.putFile("", "a long nap.txt", patternBytes(3, 2), {}, rename, &stored).ok());
    // ALONGNAP would fit in eight characters, but dropping the spaces already altered the name, so
    // it gets a number too. Its first six letters match the earlier file's, hence ~2.
    EXPECT_EQ(stored, "ALONGN~2.TXT");
    // No usable name can be made from dots alone, so rename does not help here.
    EXPECT_EQ(v.putFile("", "..", {}, {}, rename).error, Error::BadName);
}

TEST_F(FatfsVolume, RootFullAndDiskFullChangeNothing) {
    Volume v = formatted(DiskType::Hd2);
    // 192 empty files use up the root's slots and leave the clusters free, so the refusal has to
    // be RootFull and not DiskFull. The root cannot grow as a subdirectory can.
    for (int i = 0; i < 192; ++i) {
        ASSERT_TRUE(v.putFile("", "E" + std::to_string(i), {}, {}, {}).ok()) << i;
    }
    Bytes before = v.bytes();
    EXPECT_EQ(v.putFile("", "ONEMORE", {}, {}, {}).error, Error::RootFull);
    EXPECT_EQ(v.makeDirectory("ONEMORE", {}).error, Error::RootFull);
    EXPECT_TRUE(v.bytes() == before);

    Volume w = formatted(DiskType::Hd2);
    ASSERT_TRUE(w.makeDirectory("SUB", {}).ok());
    // SUB holds one cluster and BIG 1219, so one of the 1221 is left and a 2048-byte file misses
    // by one.
    ASSERT_TRUE(w.putFile("", "BIG", patternBytes(1219 * 1024, 3), {}, {}).ok());
    EXPECT_EQ(w.freeClusters(), 1u);
    before = w.bytes();
    Result r = w.putFile("SUB", "TWO", patternBytes(2048, 4), {}, {});
    EXPECT_EQ(r.error, Error::DiskFull);
    EXPECT_EQ(r.path, "SUB/TWO");
    EXPECT_TRUE(w.bytes() == before);
    // Fill SUB to its last entry, using the last cluster; the next entry
    // needs a cluster more for the directory.
    for (int i = 0; i < 29; ++i) {
        ASSERT_TRUE(w.putFile("SUB", "Z" + std::to_string(i), {}, {}, {}).ok());
    }
    ASSERT_TRUE(w.putFile("SUB", "LAST", patternBytes(1024, 5), {}, {}).ok());
    before = w.bytes();
    // Even an empty file fails now: it needs no data cluster, but its entry does.
    EXPECT_EQ(w.putFile("SUB", "Z31", {}, {}, {}).error, Error::DiskFull);
    EXPECT_EQ(w.makeDirectory("SUB/Z31", {}).error, Error::DiskFull);
    EXPECT_TRUE(w.bytes() == before);
}

// Every byte a change makes lies in a FAT copy, in the entries it writes,
// or in the clusters it takes.
TEST_F(FatfsVolume, ChangesTouchOnlyTheirBytes) {
    Volume v = formatted(DiskType::Dd720);
    ASSERT_TRUE(v.makeDirectory("SUB", {}).ok());
    ASSERT_TRUE(v.putFile("", "KEEP.BIN", patternBytes(4000, 1), {}, {}).ok());
    ASSERT_TRUE(v.putFile("SUB", "OLD.BIN", patternBytes(3000, 2), {}, {}).ok());
    // Fill the unused data area with a pattern: a change must not clear it.
    Bytes filled = v.bytes();
    const Layout& l = v.layout();
    // Indexed by cluster number. Data clusters are numbered from 2, so the first two places stay
    // unused.
    std::vector<bool> used(l.maxCluster() + 1);
    v.walk("", [&](const std::string&, const DirEntry& e) {
        unsigned c = e.firstCluster;
        // The chain ends when its value leaves the data range: 0 for an empty file, or an end mark
        // above maxCluster. The cap of 100 stops the loop if a damaged chain turns back on itself.
        for (int n = 0; c >= 2 && c <= l.maxCluster() && n < 100; ++n) {
            used[c] = true;
            // Two 12-bit entries share three bytes, and the byte offset rounds down. Cluster 4
            // reads bytes 6 and 7 and keeps the low 12 bits; cluster 5 reads bytes 7 and 8 and
            // keeps the high 12.
            unsigned next = filled[l.sectorOffset(1) + c * 3 / 2] |
                            filled[l.sectorOffset(1) + c * 3 / 2 + 1] << 8;
            c = (c & 1) ? next >> 4 : next & 0xFFF;
        }
        return true;
    });
    for (unsigned c = 2; c <= l.maxCluster(); ++c) {
        if (!used[c]) {
            for (unsigned i = 0; i < l.clusterBytes; ++i) {
                // Free clusters left as zeros would hide a change that clears them.
                filled[l.clusterOffset(c) + i] = static_cast<std::uint8_t>(0xA5 ^ i);
            }
        }
    }
    v = openVolume(filled, 512);
    const struct {
        const char* what;
        std::function<Result(Volume&)> change;
        std::string touched;  // the entry whose clusters the change takes
    } cases[] = {
        {"put",
         [](Volume& w) { return w.putFile("SUB", "NEW.BIN", patternBytes(2500, 3), {}, {}); },
         "SUB/NEW.BIN"},
        {"replace",
         [](Volume& w) {
             PutOptions o;
             o.replace = true;
             return w.putFile("SUB", "OLD.BIN", patternBytes(5000, 4), {}, o);
         },
         "SUB/OLD.BIN"},
        {"rm", [](Volume& w) { return w.removeFile("SUB/OLD.BIN"); }, ""},
        {"mkdir", [](Volume& w) { return w.makeDirectory("SUB/NEWDIR", {}); }, "SUB/NEWDIR"},
        {"rm -r", [](Volume& w) { return w.removeTree("SUB"); }, ""},
    };
    for (const auto& c : cases) {
        // Each change runs on its own copy, so v stays the reference that all cases are compared
        // with.
        Volume w = v;
        ASSERT_TRUE(c.change(w).ok()) << c.what;
        std::vector<bool> allowed(filled.size());
        auto allow = [&](std::size_t from, std::size_t n) {
            for (std::size_t i = from; i < from + n; ++i) {
                allowed[i] = true;
            }
        };
        // sectorOffset here also turns a sector count into a byte length: two copies of three
        // sectors give 3072 bytes.
        allow(l.sectorOffset(l.fatStart), l.sectorOffset(l.fatCount * l.sectorsPerFat));
        // Entries: the slot of the changed entry and the end mark after it.
        for (const Volume* side : {&v, &w}) {
            side->walk("", [&](const std::string& path, const DirEntry& e) {
                if (path.rfind("SUB", 0) == 0) {
                    allow(e.offset, 64);
                }
                if (!c.touched.empty() && path == c.touched) {
                    // The allowance is one run from the first cluster, so it covers the file's
                    // data only while its clusters lie side by side. The minimum of one is for
                    // mkdir, as a directory's entry has size 0 but owns a cluster.
                    allow(l.clusterOffset(e.firstCluster),
                          std::max<std::size_t>(1, (e.size + l.clusterBytes - 1) / l.clusterBytes) *
                              l.clusterBytes);
                }
                return true;
            });
        }
        // Looked up in v because the rm -r case leaves no SUB in w.
        DirEntry sub;
        ASSERT_TRUE(v.find("SUB", sub).ok());
        allow(l.clusterOffset(sub.firstCluster), l.clusterBytes);
        for (std::size_t i = 0; i < filled.size(); ++i) {
            // One report for a case is enough; the first stray byte shows where to look.
            if (!allowed[i] && w.bytes()[i] != v.bytes()[i]) {
                ADD_FAILURE() << c.what << ": byte " << i << " changed";
                break;
            }
        }
        EXPECT_TRUE(fatCopiesEqual(w)) << c.what;
        std::vector<std::uint8_t> keep;
        ASSERT_TRUE(w.readFile("KEEP.BIN", keep).ok());
        EXPECT_TRUE(keep == patternBytes(4000, 1));
    }
}

TEST_F(FatfsVolume, RemovingTakesItsLongNameWithIt) {
    Fat12Image img;
    // The first name byte, 'A' or 0x41, is sequence number 1 with the 0x40 flag that marks the
    // last piece. Attribute 0x0F sets such pieces apart from ordinary entries.
    Fat12Entry piece{"Aa", 0x0F, 0, 0, 0, 0};  // a long-name piece, first and last
    std::string field = "ABCDE   TXT";
    std::uint8_t sum = 0;
    for (char ch : field) {
        // Rotates the sum right by one bit and adds the next of the 11 name bytes. 'A' gives 0x41;
        // for 'B' that rotates to 0xA0, and adding 0x42 gives 0xE2.
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) +
                                        static_cast<std::uint8_t>(ch));
    }
    img.setRootEntry(0, piece);
    // Byte 13 of a piece holds the checksum of the short name it belongs to, which ties it to the
    // entry after it.
    img.bytes()[img.rootOffset() + 13] = sum;
    img.setRootEntry(1, {field, 0x20, 0, 0x0021, 2, 10});
    img.addChain(2, patternBytes(10, 1));
    Volume v = openVolume(img.bytes(), 1024);
    EXPECT_EQ(treeLines(v), std::vector<std::string>{"ABCDE.TXT 10"});
    ASSERT_TRUE(v.removeFile("ABCDE.TXT").ok());
    // 0xE5 as the first byte marks a slot deleted. A piece left behind would stand in front of
    // whatever entry reuses the next slot.
    EXPECT_EQ(v.bytes()[img.rootOffset()], 0xE5);
    EXPECT_EQ(v.bytes()[img.rootOffset() + 32], 0xE5);
    EXPECT_EQ(v.freeClusters(), 1221u);
}

TEST_F(FatfsVolume, LabelAndSkippedEntries) {
    Fat12Image img;
    // Attribute 0x08 makes this entry the volume label, so label reports it and the tree leaves it
    // out.
    img.setRootEntry(0, {"MYDISK", 0x08, 0, 0x0021, 0, 0});
    img.setRootEntry(1, {"\xe5"
                         "GONE   TXT",
                         0x20, 0, 0x0021, 0, 0});
    // 0xE5 cannot begin a live name because it marks deletion, so the disk stores 0x05 in its
    // place; reading turns it back into 0xE5.
    img.setRootEntry(2, {"\x05"
                         "\x52      TXT",
                         0x20, 0, 0x0021, 0, 0});
    img.setRootEntry(4, {"AFTEREND", 0x20, 0, 0x0021, 0, 0});  // slot 3 is the end mark
    Volume v = openVolume(img.bytes(), 1024);
    EXPECT_EQ(v.label(), "MYDISK");
    EXPECT_EQ(treeLines(v), std::vector<std::string>{"\xe5\x52.TXT 0"});
}

TEST_F(FatfsVolume, DosTimes) {
    std::time_t t = 0;
    ASSERT_TRUE(dosToTime(fatDate(1995, 1, 1), fatTime(12, 34, 56), t));
    // 1995-01-01 begins at 788918400 in UTC, and 12:34:56 adds 45296 seconds.
    EXPECT_EQ(t, 788963696);
    std::uint16_t date = 0, time = 0;
    timeToDos(t + 1, date, time);  // odd seconds round down
    EXPECT_EQ(date, fatDate(1995, 1, 1));
    EXPECT_EQ(time, fatTime(12, 34, 56));
    timeToDos(0, date, time);  // before 1980: the first DOS date
    EXPECT_EQ(date, fatDate(1980, 1, 1));
    EXPECT_EQ(time, 0);
    // A zero date means year 1980, month 0, day 0. Month 0 is December 1979, and its day 0 is the
    // day before the 1st.
    ASSERT_TRUE(dosToTime(0, 0, t));  // month 0, day 0: carried back
    EXPECT_EQ(t, 312768000);          // 1979-11-30
}

}  // namespace
