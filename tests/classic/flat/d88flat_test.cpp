// d88flat run as its user runs it: an image in a fresh directory, then the
// listing, the messages, the exit status and the files left behind.
#include "d88_builder.h"
#include "flat_builder.h"
#include "host_system.h"
#include "run_tool.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string Tool = D88FLAT_PATH;
// Keep this above FailureCases, which copies it during start-up: objects in one source file are
// initialised from top to bottom.
const std::string ImageName = "image.d88";

// Writes the image into the directory and runs the tool there, so the image is named by a relative
// path and the output lands beside it. Extra arguments follow the image name.
ToolResult runFlat(const TempDir& dir, const std::vector<DiskPlan>& disks,
                   const std::vector<std::string>& extra = {},
                   const std::string& imageName = ImageName) {
    writeBytes(dir / imageName, buildImage(disks));
    std::vector<std::string> args{imageName};
    args.insert(args.end(), extra.begin(), extra.end());
    return runTool(Tool, args, dir.path());
}

// The line expected ahead of a disk's listing when each disk gets its own directory. With -d the
// tests expect no such line.
std::string diskLine(const std::string& diskName, const std::string& dirName) {
    return "\n[" + diskName + "] -> " + dirName + "\n";
}

std::string cannotWrite(const std::string& name) {
    // Only the message is converted to Shift_JIS. The name is appended as raw bytes, since names
    // from the disk may hold any value, such as 0xFF.
    return sjis("ファイルを書き込めません: ") + name + "\n";
}

std::string cutAtDiskEnd(const std::string& name) {
    return sjis("ディスクの終わりで切り詰めました: ") + name + "\n";
}

// Whole files of up to 255 sectors: report where they differ, not every byte.
testing::AssertionResult sameBytes(const Bytes& actual, const Bytes& expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    // The four-iterator form stops at the shorter range. If one file is merely the start of the
    // other, the reported position is the shorter length.
    auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return testing::AssertionFailure()
           << actual.size() << " bytes written, " << expected.size()
           << " expected; first difference at byte " << (diff.first - actual.begin());
}

// A file and the sectors of the disk that it must hold.
struct ExpectedFile {
    std::string name;
    int start;
    // The sectors that the written file must hold, which can be fewer than its entry asks for:
    // 001_OVER asks for 4 and gets 2.
    int sectors;
    std::string onWindows = {};  // the host's name there, when it differs
};

std::string hostName(const ExpectedFile& f) {
    // Used only to find the file on the host. The listing and the warnings are compared with the
    // plain name on every host.
    return hostTakesAnyName() || f.onWindows.empty() ? f.name : f.onWindows;
}

// The directory holds exactly these files (and the named others).
void expectFiles(const std::string& dir, const FlatDisk& disk,
                 const std::vector<ExpectedFile>& files,
                 const std::vector<std::string>& others = {}) {
    // Names passed in others are checked for presence only; their contents are left to the caller.
    std::vector<std::string> names = others;
    for (const ExpectedFile& f : files) {
        names.push_back(hostName(f));
    }
    // The whole vector is compared with the directory listing, so order matters here as well as
    // content.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listDir(dir), names);
    for (const ExpectedFile& f : files) {
        // A count of 0 expects an empty file. That the file exists at all is settled by the
        // comparison of names above.
        EXPECT_TRUE(sameBytes(readBytes(dir + "/" + hostName(f)), disk.sectors(f.start, f.sectors)))
            << f.name;
    }
}

// --- One disk, the first of its run ------------------------------------------

struct TableCase {
    // Also the suffix of the GoogleTest test name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* what;
    FlatLayout layout;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*fill)(FlatDisk&);
    std::string listing;  // standard output after the disk line
    std::vector<ExpectedFile> files;
    std::string err;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages. Without it the parameter would be dumped as raw bytes.
void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.what;
}

class FlatTable : public testing::TestWithParam<TableCase> {};

TEST_P(FlatTable, ListsAndWritesTheTable) {
    const TableCase& c = GetParam();
    FlatDisk disk(c.layout);
    c.fill(disk);
    TempDir dir;
    ToolResult r = runFlat(dir, {standardDisk("DISK", disk.bytes())});
    EXPECT_EQ(r.out, diskLine("DISK", "000") + c.listing);
    EXPECT_EQ(r.err, c.err);
    // A file cut at the disk's end brings a warning but no failure, so the status is 0 for the
    // cases with text in err too.
    EXPECT_EQ(r.status, 0);
    expectFiles(dir / "000", disk, c.files);
}

const TableCase TableCases[] = {
    {"MokaEntriesSixteenBytesApart",
     FlatLayout::FourByteNames,
     [](FlatDisk& d) {
         d.setTitle("MOKA");
         // File numbers count slots from slot 2 as 0, so a walk that takes every second slot gives
         // 000, 002 and 004.
         d.setEntry(2, "AB", 10, 1);
         d.setEntry(3, "ZZZZ", 20, 1);  // second half of slot 2's entry
         d.setEntry(4, "CDEF", 11, 2);
         // Slot 5 stays 0: read as an entry it would end the table.
         d.setEntry(6, "GH", 0x123, 3);
     },
     "[ MOKA         ] type=1\n"
     "000_AB  START:000a  SIZE:0400\n"
     "002_CDEF  START:000b  SIZE:0800\n"
     "004_GH  START:0123  SIZE:0c00\n",
     {{"000_AB", 10, 1}, {"002_CDEF", 11, 2}, {"004_GH", 0x123, 3}},
     ""},
    {"KorSystemTwoByteNames",
     FlatLayout::TwoByteNames,
     [](FlatDisk& d) {
         d.setTitle("KOR-SYSTEM");
         // Bytes 2, 6 and 7 are not read; read with the four-byte layout
         // this would be START:7802 SIZE:1e400.
         d.setSlot(2, {'C', 'D', 'E', 0x01, 0x04, 0x02, 'x', 'y'});
         // The start is in bytes 3 and 4, low byte first, and the count in byte 5: 0x10, 0x00 is
         // sector 16, and 3 sectors give SIZE:0c00.
         d.setSlot(3, {0x41, 0x42, 0x20, 0x10, 0x00, 0x03, 0x00, 0x00});
         // A name that begins with two dots gives no file but uses up its number, so 002 is
         // missing from the listing. One leading dot, as in the next entry, is accepted.
         d.setEntry(4, "..", 30, 1);
         d.setEntry(5, ".A", 31, 1);
         // A name ends at its first space. A leading space therefore leaves nothing after the
         // number, and the file is called "004_".
         d.setEntry(6, " Q", 32, 1);
         d.setEntry(7, "Q ", 33, 1);
     },
     "[ KOR-SYSTEM   ] type=2\n"
     "000_CD  START:0401  SIZE:0800\n"
     "001_AB  START:0010  SIZE:0c00\n"
     "003_.A  START:001f  SIZE:0400\n"
     "004_  START:0020  SIZE:0400\n"
     "005_Q  START:0021  SIZE:0400\n",
     {{"000_CD", 0x401, 2},
      {"001_AB", 16, 3},
      {"003_.A", 31, 1},
      {"004_", 32, 1},
      {"005_Q", 33, 1}},
     ""},
    {"GorTitleEndsAtByteZero",
     FlatLayout::TwoByteNames,
     [](FlatDisk& d) {
         // The explicit length is needed to carry the zero byte and the text behind it; a plain
         // literal would stop at GOR. The header pads the shortened title with spaces to 12
         // columns.
         d.setTitle(std::string("GOR\0TAIL", 8));
         d.setEntry(2, "G1", 40, 1);
     },
     "[ GOR          ] type=2\n"
     "000_G1  START:0028  SIZE:0400\n",
     {{"000_G1", 40, 1}},
     ""},
    {"NoSignatureEightByteEntries",
     FlatLayout::FourByteNames,
     [](FlatDisk& d) {
         d.setTitle("PLAIN");
         d.setEntry(2, "ABCD", 40, 1);
         d.setEntry(3, "A BC", 41, 1);
         // The zero byte ends the name just as the space does in the entry before. Both files come
         // out as "A", and only their numbers keep them apart.
         d.setEntry(4, std::string("A\0BC", 4), 42, 1);
         d.setEntry(5, "    ", 43, 1);
         d.setEntry(6, "NONE", 0, 0);  // no file, and the table goes on
         // Unlike NONE, this entry has a start sector. A count of 0 alone still makes a file, an
         // empty one.
         d.setEntry(7, "EMPT", 44, 0);
         d.setEntry(8, "..XY", 45, 1);
         d.setEntry(9, ".XYZ", 46, 1);
         // 255 sectors are 255 * 0x400 = 0x3fc00, so SIZE grows to five digits here instead of
         // being cut to four.
         d.setEntry(10, "BIG", 100, 255);
         // Slot 11 stays 0 and ends the table.
         d.setEntry(12, "LATE", 50, 1);
     },
     "[ PLAIN        ] type=0\n"
     "000_ABCD  START:0028  SIZE:0400\n"
     "001_A  START:0029  SIZE:0400\n"
     "002_A  START:002a  SIZE:0400\n"
     "003_  START:002b  SIZE:0400\n"
     "005_EMPT  START:002c  SIZE:0000\n"
     "007_.XYZ  START:002e  SIZE:0400\n"
     "008_BIG  START:0064  SIZE:3fc00\n",
     {{"000_ABCD", 40, 1},
      {"001_A", 41, 1},
      {"002_A", 42, 1},
      {"003_", 43, 1},
      {"005_EMPT", 44, 0},
      {"007_.XYZ", 46, 1},
      {"008_BIG", 100, 255}},
     ""},
    {"TitleOfTwelveBytesAndTheStoredDirectory",
     FlatLayout::FourByteNames,
     [](FlatDisk& d) {
         // Byte 12 is cleared for the header line only: the file of
         // sectors 1 to 4 still holds the M.
         d.setTitle("ABCDEFGHIJKLMNOP");
         // Sectors 1 to 4 are the directory itself: 512 slots of 8 bytes are 4096 bytes. The file
         // must show them as stored on the disk, not as changed for printing.
         d.setEntry(2, "DIR", 1, 4);
         // Start 0 with a count of 1 is a real file; it takes both a zero start and a zero count
         // to suppress one.
         d.setEntry(3, "BOOT", 0, 1);
     },
     "[ ABCDEFGHIJKL ] type=0\n"
     "000_DIR  START:0001  SIZE:1000\n"
     "001_BOOT  START:0000  SIZE:0400\n",
     {{"000_DIR", 1, 4}, {"001_BOOT", 0, 1}},
     ""},
    {"TableEndsAtFirstSlot",
     FlatLayout::FourByteNames,
     [](FlatDisk& d) {
         d.setTitle("EMPTY");
         // Slot 2 is left zero and ends the table, so this entry must appear neither in the
         // listing nor on the host.
         d.setEntry(3, "LOST", 10, 1);
     },
     "[ EMPTY        ] type=0\n",
     {},
     ""},
    {"SlashesBecomeUnderscores",
     FlatLayout::FourByteNames,
     [](FlatDisk& d) {
         d.setTitle("SLASH");
         // An unreplaced slash would make the host look for a directory "000_A".
         d.setEntry(2, "A/B", 50, 1);
         d.setEntry(3, "/", 51, 1);
         // This name starts with a slash and not with two dots, so it is kept, although dots
         // follow.
         d.setEntry(4, "/..", 52, 1);
     },
     "[ SLASH        ] type=0\n"
     "000_A_B  START:0032  SIZE:0400\n"
     "001__  START:0033  SIZE:0400\n"
     "002__..  START:0034  SIZE:0400\n",
     {{"000_A_B", 50, 1},
      {"001__", 51, 1},
      {"002__..", 52, 1, "002____"}},  // no trailing dot on Windows
     ""},
    {"CutAtTheDisksEnd",
     FlatLayout::FourByteNames,
     [](FlatDisk& d) {
         d.setTitle("END");
         d.setEntry(2, "LAST", 1231, 1);  // the last sector: whole
         // The listing shows the size asked for, 4 * 0x400 = 1000, while the file gets only
         // sectors 1230 and 1231. The warning is the one sign of the difference.
         d.setEntry(3, "OVER", 1230, 4);  // two of its sectors on the disk
         // Even with no sector on the disk an empty file is made, and the warning is given.
         d.setEntry(4, "PAST", 2000, 1);  // none on the disk
         d.setEntry(5, "HUGE", 0xFFFF, 255);
         // The start is past the disk as well, but nothing was asked for and so nothing was cut:
         // no warning is expected.
         d.setEntry(6, "NONE", 2000, 0);  // asks for no sector at all
     },
     "[ END          ] type=0\n"
     "000_LAST  START:04cf  SIZE:0400\n"
     "001_OVER  START:04ce  SIZE:1000\n"
     "002_PAST  START:07d0  SIZE:0400\n"
     "003_HUGE  START:ffff  SIZE:3fc00\n"
     "004_NONE  START:07d0  SIZE:0000\n",
     {{"000_LAST", 1231, 1},
      {"001_OVER", 1230, 2},
      {"002_PAST", 2000, 0},
      {"003_HUGE", 0xFFFF, 0},
      {"004_NONE", 2000, 0}},
     cutAtDiskEnd("001_OVER") + cutAtDiskEnd("002_PAST") + cutAtDiskEnd("003_HUGE")},
};

INSTANTIATE_TEST_SUITE_P(Disks, FlatTable, testing::ValuesIn(TableCases),
                         [](const testing::TestParamInfo<TableCase>& info) {
                             return std::string(info.param.what);
                         });

// --- Several disks in one run -------------------------------------------------

struct RunDisk {
    // Held by value, so a disk must have all its entries before it is pushed into the vector;
    // later changes would not reach this copy.
    FlatDisk disk;
    std::string listing;
    std::vector<ExpectedFile> files;
};

TEST(FlatRun, KindIsCarriedToDisksWithoutSignature) {
    std::vector<RunDisk> disks;

    FlatDisk moka(FlatLayout::FourByteNames, "MOKA", 0);
    moka.setEntry(2, "M0", 10, 1);
    moka.setEntry(4, "M1", 11, 1);
    disks.push_back({moka,
                     "[ MOKA         ] type=1\n"
                     "000_M0  START:000a  SIZE:0400\n"
                     "002_M1  START:000b  SIZE:0400\n",
                     {{"000_M0", 10, 1}, {"002_M1", 11, 1}}});

    // Almost "KOR-SYSTEM": walked as the MOKA disk before it.
    FlatDisk nearKor(FlatLayout::FourByteNames, "KOR-SYSTEm", 1);
    nearKor.setEntry(2, "N0", 12, 1);
    // Sits in the slot that a type 1 walk steps over. It would show up as 001_FAKE if the kind
    // fell back to 0 on this disk.
    nearKor.setEntry(3, "FAKE", 13, 1);
    nearKor.setEntry(4, "N1", 14, 1);
    disks.push_back({nearKor,
                     "[ KOR-SYSTEm   ] type=1\n"
                     "000_N0  START:000c  SIZE:0400\n"
                     "002_N1  START:000e  SIZE:0400\n",
                     {{"000_N0", 12, 1}, {"002_N1", 14, 1}}});

    FlatDisk gor(FlatLayout::TwoByteNames, "GORILLA", 2);
    gor.setEntry(2, "G0", 15, 1);
    gor.setEntry(3, "G1", 16, 1);
    disks.push_back({gor,
                     "[ GORILLA      ] type=2\n"
                     "000_G0  START:000f  SIZE:0400\n"
                     "001_G1  START:0010  SIZE:0400\n",
                     {{"000_G0", 15, 1}, {"001_G1", 16, 1}}});

    // Almost "MOKA": walked as the GOR disk before it.
    FlatDisk nearMoka(FlatLayout::TwoByteNames, "MOKX", 3);
    // Written in the two-byte layout, so these entries read correctly only if type 2 is carried
    // over from the GOR disk.
    nearMoka.setEntry(2, "X0", 17, 1);
    nearMoka.setEntry(3, "X1", 18, 1);
    disks.push_back({nearMoka,
                     "[ MOKX         ] type=2\n"
                     "000_X0  START:0011  SIZE:0400\n"
                     "001_X1  START:0012  SIZE:0400\n",
                     {{"000_X0", 17, 1}, {"001_X1", 18, 1}}});

    std::vector<DiskPlan> plans;
    std::string expected;
    for (std::size_t i = 0; i < disks.size(); ++i) {
        std::string name = "D" + std::to_string(i);
        plans.push_back(standardDisk(name, disks[i].disk.bytes()));
        // The fixed "00" gives a three-digit directory name only for the first ten disks of a run.
        expected += diskLine(name, "00" + std::to_string(i)) + disks[i].listing;
    }
    TempDir dir;
    ToolResult r = runFlat(dir, plans);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    for (std::size_t i = 0; i < disks.size(); ++i) {
        SCOPED_TRACE("disk " + std::to_string(i));
        expectFiles(dir / ("00" + std::to_string(i)), disks[i].disk, disks[i].files);
    }
}

TEST(FlatRun, WithoutSubdirectoriesLaterDiskReplacesFile) {
    FlatDisk first(FlatLayout::FourByteNames, "FIRST", 0);
    first.setEntry(2, "F", 10, 1);
    first.setEntry(3, "ONLY", 11, 1);
    FlatDisk second(FlatLayout::FourByteNames, "SECOND", 1);
    // Numbers start again at 000 on each disk, so this file meets the first disk's 000_F in the
    // shared directory. It is two sectors against one, which shows a full replacement.
    second.setEntry(2, "F", 20, 2);

    TempDir dir;
    ToolResult r = runFlat(
        dir, {standardDisk("D0", first.bytes()), standardDisk("D1", second.bytes())}, {"-d"});
    EXPECT_EQ(r.out, "[ FIRST        ] type=0\n"
                     "000_F  START:000a  SIZE:0400\n"
                     "001_ONLY  START:000b  SIZE:0400\n"
                     "[ SECOND       ] type=0\n"
                     "000_F  START:0014  SIZE:0800\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The image is listed too, because with -d the files are written straight into the working
    // directory, where it lies.
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"000_F", "001_ONLY", ImageName}));
    EXPECT_TRUE(sameBytes(readBytes(dir / "000_F"), second.sectors(20, 2)));
    EXPECT_TRUE(sameBytes(readBytes(dir / "001_ONLY"), first.sectors(11, 1)));
}

TEST(FlatRun, MissingDirectorySectorsWalkThePreviousTable) {
    FlatDisk first(FlatLayout::FourByteNames, "MOKA", 0);
    // On the second disk the three files take their bytes from different places: sector 0 is the
    // one record left on track 0, sectors 20 and 21 are outside that track, and sector 5 was on it
    // but is removed.
    first.setEntry(2, "A", 0, 1);
    first.setEntry(4, "B", 20, 2);
    first.setEntry(6, "C", 5, 1);
    FlatDisk second(FlatLayout::FourByteNames, "OTHER", 1);
    // Must not show up anywhere: the directory sectors that name it are dropped from the image,
    // and the first disk's table is walked in its place.
    second.setEntry(2, "Z", 30, 1);

    // Track 0 of the second disk keeps only record 1: its directory read
    // finds nothing, and its track read stops after the first sector.
    DiskPlan secondPlan = standardDisk("D1", second.bytes());
    secondPlan.tracks[0]->sectors.resize(1);

    TempDir dir;
    ToolResult r = runFlat(dir, {standardDisk("D0", first.bytes()), secondPlan});
    std::string listing = "[ MOKA         ] type=1\n"
                          "000_A  START:0000  SIZE:0400\n"
                          "002_B  START:0014  SIZE:0800\n"
                          "004_C  START:0005  SIZE:0400\n";
    EXPECT_EQ(r.out, diskLine("D0", "000") + listing + diskLine("D1", "001") + listing);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expectFiles(dir / "000", first, {{"000_A", 0, 1}, {"002_B", 20, 2}, {"004_C", 5, 1}});
    // Sector 5 (track 0, record 6) was not delivered: it still holds the
    // first disk's bytes.
    expectFiles(dir / "001", second, {{"000_A", 0, 1}, {"002_B", 20, 2}}, {"004_C"});
    EXPECT_TRUE(sameBytes(readBytes(dir / "001/004_C"), first.sectors(5, 1)));
}

// --- Files that cannot be written ---------------------------------------------

struct FailureCase {
    const char* what;
    bool subdirectories;
    // Part of the case because one failure depends on it: the image itself is called 000_A, the
    // very name of the first output file.
    std::string imageName;
    // Puts something where the first disk's file 000_A is to go.
    void (*prepare)(const TempDir&);
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.what;
}

class FlatWriteFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(FlatWriteFailure, ReportsGoesOnAndEndsWithStatus1) {
    const FailureCase& c = GetParam();
    FlatDisk first(FlatLayout::FourByteNames, "FAIL", 0);
    first.setEntry(2, "A", 10, 1);
    first.setEntry(3, "B", 11, 1);
    FlatDisk second(FlatLayout::FourByteNames, "NEXT", 1);
    second.setEntry(2, "C", 12, 1);

    TempDir dir;
    c.prepare(dir);
    // An ASSERT or a skip inside prepare returns only from that lambda, so the test has to look
    // for it here and stop by itself.
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    Bytes image =
        buildImage({standardDisk("D0", first.bytes()), standardDisk("D1", second.bytes())});
    writeBytes(dir / c.imageName, image);
    std::vector<std::string> args{c.imageName};
    if (!c.subdirectories) {
        args.push_back("-d");
    }
    ToolResult r = runTool(Tool, args, dir.path());

    std::string firstListing = "[ FAIL         ] type=0\n"
                               "000_A  START:000a  SIZE:0400\n"
                               "001_B  START:000b  SIZE:0400\n";
    std::string secondListing = "[ NEXT         ] type=0\n"
                                "000_C  START:000c  SIZE:0400\n";
    if (c.subdirectories) {
        EXPECT_EQ(r.out,
                  diskLine("D0", "000") + firstListing + diskLine("D1", "001") + secondListing);
    } else {
        EXPECT_EQ(r.out, firstListing + secondListing);
    }
    // Exactly one message: the failure of 000_A must stop neither the next file of the same disk
    // nor the second disk, yet it decides the exit status.
    EXPECT_EQ(r.err, cannotWrite("000_A"));
    EXPECT_EQ(r.status, 1);

    std::string firstDir = c.subdirectories ? dir / "000" : dir.path();
    std::string secondDir = c.subdirectories ? dir / "001" : dir.path();
    EXPECT_TRUE(sameBytes(readBytes(firstDir + "/001_B"), first.sectors(11, 1)));
    EXPECT_TRUE(sameBytes(readBytes(secondDir + "/000_C"), second.sectors(12, 1)));
    // Matters most when the image has the output file's name: the input must come through the run
    // unchanged.
    EXPECT_TRUE(sameBytes(readBytes(dir / c.imageName), image));
}

const FailureCase FailureCases[] = {
    {"DirectoryStandsInTheWay", true, ImageName,
     [](const TempDir& dir) {
         ASSERT_EQ(host::makeDirectory((dir / "000").c_str(), 0777), 0);
         // A directory cannot be opened for writing as a file. Its parent 000 has to be made
         // first, so the tool also meets a disk directory that already exists.
         ASSERT_EQ(host::makeDirectory((dir / "000/000_A").c_str(), 0777), 0);
     }},
    {"FileWouldBeTheImage", false, "000_A", [](const TempDir&) {}},
    {"WriteFails", true, ImageName,
     [](const TempDir& dir) {
         std::string why;
         if (!hostHasLinuxDevices(why) || !hostHasLinks(why)) {
             GTEST_SKIP() << why;
         }
         ASSERT_EQ(access("/dev/full", W_OK), 0) << "needs /dev/full";
         ASSERT_EQ(host::makeDirectory((dir / "000").c_str(), 0777), 0);
         // Linux lets /dev/full be opened but fails writes to it with "no space left". The error
         // thus comes after a successful open, which the other cases do not reach.
         ASSERT_TRUE(makeSymlink("/dev/full", (dir / "000/000_A").c_str()));
     }},
};

INSTANTIATE_TEST_SUITE_P(Files, FlatWriteFailure, testing::ValuesIn(FailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.what);
                         });

// --- Command line and damaged input -------------------------------------------

TEST(FlatCommandLine, UsageAndImageThatCannotBeOpened) {
    const std::string usage = "Usage: d88flat [d88file]\n       -d : not make sub directory\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{"a", "b", "c", "d"}, usage},
        {{"missing.d88"}, sjis("ファイルをオープンできません\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("no arguments") : c.args[0]);
        TempDir dir;
        ToolResult r = runTool(Tool, c.args, dir.path(), "UTC", "d88flat");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        // No disk directory may be left behind when the run ends before an image is open.
        EXPECT_TRUE(listDir(dir.path()).empty());
    }
}

TEST(FlatDamage, DiskWithoutTracksGivesAnEmptyHeader) {
    DiskPlan bare;
    // No tracks are added, and being the first disk it has no earlier table to fall back on. Title
    // and table are both empty, but the directory 000 is still made.
    bare.name = "BARE";
    TempDir dir;
    ToolResult r = runFlat(dir, {bare});
    EXPECT_EQ(r.out, diskLine("BARE", "000") + "[              ] type=0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(listDir(dir / "000").empty());
}

TEST(FlatDamage, DirectoryOfAllOnesStaysOnTheDisk) {
    // Every slot names 255 sectors from sector 65535: 510 files, each cut to
    // nothing, each with its warning.
    FlatDisk disk(FlatLayout::FourByteNames);
    for (int slot = 0; slot < 512; ++slot) {
        // Eight bytes of 0xFF read as a four-byte name, start 0xFFFF and count 255. Slots 0 and 1
        // are the title, which leaves 512 - 2 = 510 entries.
        disk.setSlot(slot, Bytes(8, 0xFF));
    }
    TempDir dir;
    ToolResult r = runFlat(dir, {standardDisk("FF", disk.bytes())});

    const std::string title(12, '\xFF');
    const std::string name(4, '\xFF');
    // Windows takes no 0xFF byte, which makes no Shift_JIS character: '_'.
    const std::string hostName = hostTakesAnyName() ? name : std::string(4, '_');
    std::string out = diskLine("FF", "000") + "[ " + title + " ] type=0\n";
    std::string err;
    std::vector<std::string> files;
    for (int i = 0; i < 510; ++i) {
        char prefix[8];
        // Three upper-case hex digits, as the tool numbers its files: the last index, 509, gives
        // "1FD_".
        std::snprintf(prefix, sizeof prefix, "%03X_", static_cast<unsigned>(i));
        std::string file = prefix + name;
        // Every line keeps the size asked for, 255 * 0x400, although not one byte is written.
        out += file + "  START:ffff  SIZE:3fc00\n";
        err += cutAtDiskEnd(file);
        files.push_back(prefix + hostName);
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listDir(dir / "000"), files);
    // The last entry stands for the rest: its file exists, as the directory listing has shown, and
    // is empty.
    EXPECT_TRUE(readBytes(dir / ("000/1FD_" + hostName)).empty());
}

}  // namespace
