// d88fat and d88flat on images that are damaged, hostile or no images at all:
// each run must end by itself with the exact outcome, and leave nothing
// outside its working directory.
#include "fault_fixture.h"
#include "host_system.h"
#include "test_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace {

const DiskTool BothTools[] = {DiskTool::Fat, DiskTool::Flat};

// --- Paths that name no image ---------------------------------------------------

TEST(DamagedImage, PathsThatHoldNoImage) {
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
        std::string err;
        int status;
        bool fifo;  // not every host makes one
    };
    const Case cases[] = {
        {"a directory", [](const std::string& p) { host::makeDirectory(p.c_str(), 0755); },
         msgCannotOpen(), 1, false},
        // Without a writer a FIFO would hold the run for good.
        {"a FIFO", [](const std::string& p) { makeFifo(p.c_str()); }, msgCannotOpen(), 1, true},
        {"an empty file", [](const std::string& p) { writeBytes(p, {}); }, "", 0, false},
        {"a file of one byte", [](const std::string& p) { writeBytes(p, {0xFF}); }, "", 0, false},
    };
    std::string noFifo;
    const bool fifos = hostHasLinks(noFifo);
    const std::string tools[] = {D88FAT_PATH, D88FAT384_PATH, D88FLAT_PATH};
    for (const std::string& tool : tools) {
        for (const Case& c : cases) {
            if (c.fifo && !fifos) {
                continue;
            }
            SCOPED_TRACE(tool + " on " + c.what);
            FaultDir dir;
            c.make(dir.root("image.d88"));
            RunLimits limits;
            limits.timeoutSeconds = 10;
            ToolResult r = dir.run(tool, {dir.root("image.d88")}, limits);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, c.status);
            EXPECT_TRUE(listDir(dir.work()).empty());
            EXPECT_EQ(listDir(dir.root("")), (std::vector<std::string>{"image.d88", "work"}));
        }
    }
    if (!fifos) {
        GTEST_SKIP() << "the FIFO was not tried: " << noFifo;
    }
}

// --- Size fields and track offsets at the edges of 32 bits ------------------------

// Disk 0 holds a file over track index 5, records 1 and 2, and disk 1 another
// file; both are extracted as long as the scan finds them and track 5 is read.
// A disk size is also the bound of its track offsets: with size 0 no track is
// ever read, and the disk lists as one without sectors.
TEST(DamagedImage, SizeFieldsAndTrackOffsetsAtTheEdgesOf32Bits) {
    enum Read { Nothing, AllButTrack5, All };
    struct Case {
        const char* what;
        std::optional<std::uint32_t> sizeField;     // of disk 0
        std::optional<std::uint32_t> track5Offset;  // of disk 0
        int disks;  // found by the scan; all but disk 1 are disk 0 again
        Read read;  // of disk 0
    };
    const Case cases[] = {
        {"size 0: disk 0 in every slot", 0u, {}, 64, Nothing},
        {"size 0x7FFFFFFF", 0x7FFFFFFFu, {}, 1, All},
        {"size 0x80000000", 0x80000000u, {}, 1, All},
        {"size 0xFFFFFFFF", 0xFFFFFFFFu, {}, 1, All},
        {"offset 0: track absent", {}, 0u, 2, AllButTrack5},
        {"offset 0x7FFFFFFF", {}, 0x7FFFFFFFu, 2, AllButTrack5},
        {"offset 0x80000000", {}, 0x80000000u, 2, AllButTrack5},
        {"offset 0xFFFFFFFF", {}, 0xFFFFFFFFu, 2, AllButTrack5},
        {"offset 0x80000000 within size 0xFFFFFFFF", 0xFFFFFFFFu, 0x80000000u, 1, AllButTrack5},
        {"offset 0xFFFFFFFF equal to size 0xFFFFFFFF", 0xFFFFFFFFu, 0xFFFFFFFFu, 1, AllButTrack5},
        {"offset 0x7FFFFFFF within size 0x80000000", 0x80000000u, 0x7FFFFFFFu, 1, AllButTrack5},
    };
    for (DiskTool tool : BothTools) {
        ProbeDisk first = probeDisk(tool, 40, 2, 1);
        ProbeDisk second = probeDisk(tool, 40, 2, 2);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(toolName(tool)) + ", " + c.what);
            DiskPlan d0 = standardDisk("D0", first.volume);
            d0.sizeField = c.sizeField;
            if (c.track5Offset) {
                d0.offsetOverrides.push_back({5, *c.track5Offset});
            }
            FaultDir dir;
            ToolResult r =
                dir.runOnImage(toolPath(tool), buildImage({d0, standardDisk("D1", second.volume)}));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            std::string out;
            std::vector<std::string> dirs;
            for (int i = 0; i < c.disks; ++i) {
                bool isSecond = c.disks == 2 && i == 1;
                out += diskLine(isSecond ? "D1" : "D0", i);
                out += isSecond            ? second.listing
                       : c.read == Nothing ? emptyDiskListing(tool)
                                           : first.listing;
                dirs.push_back(dirName(i));
            }
            EXPECT_EQ(r.out, out);
            EXPECT_EQ(listDir(dir.work()), dirs);
            for (int i = 0; i < c.disks; ++i) {
                std::string file = dir.at(dirName(i) + "/" + first.fileName);
                if (c.disks == 2 && i == 1) {
                    EXPECT_TRUE(readBytes(file) == second.fileBytes()) << "disk 1";
                } else if (c.read == Nothing) {
                    EXPECT_TRUE(listDir(dir.at(dirName(i))).empty()) << "disk " << i;
                } else {
                    EXPECT_TRUE(readBytes(file) ==
                                (c.read == All ? first.fileBytes() : Bytes(2048, 0)));
                }
            }
            dir.expectNothingNewOutside();
        }
    }
}

// --- Counts of disks ---------------------------------------------------------------

TEST(DamagedImage, SixtyFiveDisksGiveSixtyFourDirectories) {
    for (DiskTool tool : BothTools) {
        SCOPED_TRACE(toolName(tool));
        // 64 disks without tracks, then one that would write a file.
        std::vector<DiskPlan> disks;
        std::string out;
        std::vector<std::string> dirs;
        for (int i = 0; i < 64; ++i) {
            DiskPlan bare;
            bare.name = "B" + dirName(i);
            disks.push_back(bare);
            out += diskLine(bare.name, i) + emptyDiskListing(tool);
            dirs.push_back(dirName(i));
        }
        disks.push_back(standardDisk("SIXTY-FIVE", probeDisk(tool, 40, 1, 3).volume));
        FaultDir dir;
        ToolResult r = dir.runOnImage(toolPath(tool), buildImage(disks));
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(listDir(dir.work()), dirs);
        for (const std::string& d : dirs) {
            EXPECT_TRUE(listDir(dir.at(d)).empty()) << d;
        }
        dir.expectNothingNewOutside();
    }
}

// --- Sectors that the file cuts short ------------------------------------------------

// The file lies over the last track, index 153. A sector whose data the image
// file does not hold ends the run of that track: its bytes and those after it
// stay as they were (zero, on the first disk), save what was really read.
TEST(DamagedImage, SectorDataRunningPastTheEndOfTheFile) {
    constexpr std::size_t SectorWithHeader = 16 + 1024;
    struct Case {
        const char* what;
        std::size_t cut;                    // bytes taken off the image's end
        std::optional<int> hugeDataRecord;  // record of track 153 whose data size is 0xFFFF
        std::size_t zeroFrom;               // first byte of the file left zero
    };
    const Case cases[] = {
        {"last sector's data cut short", 524, {}, 8192 - 524},
        {"last sector's header cut short", 1024 + 8, {}, 7 * 1024},
        {"all of the last sector gone", SectorWithHeader, {}, 7 * 1024},
        {"data size 0xFFFF on record 4", 0, 4, 4 * 1024},
        {"data size 0xFFFF on record 8", 0, 8, 8192},
    };
    for (DiskTool tool : BothTools) {
        ProbeDisk probe = probeDisk(tool, 153 * 8, 8, 4);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(toolName(tool)) + ", " + c.what);
            DiskPlan disk = standardDisk("CUT", probe.volume);
            if (c.hugeDataRecord) {
                disk.tracks[153]
                    ->sectors[static_cast<std::size_t>(*c.hugeDataRecord - 1)]
                    .dataSize = 0xFFFF;
            }
            Bytes image = buildImage({disk});
            image.resize(image.size() - c.cut);
            FaultDir dir;
            ToolResult r = dir.runOnImage(toolPath(tool), image);
            EXPECT_EQ(r.out, diskLine("CUT", 0) + probe.listing);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(listDir(dir.at("000")), std::vector<std::string>{probe.fileName});
            Bytes got = readBytes(dir.at("000/" + probe.fileName));
            EXPECT_TRUE(got == zeroed(probe.fileBytes(), c.zeroFrom, 8192)) << got.size();
            dir.expectNothingNewOutside();
        }
    }
}

// --- Cluster chains that loop or leave the disk ----------------------------------------

TEST(DamagedImage, FatChainsThatLoopOrLeaveTheDisk) {
    FatVolume v;
    for (int n = 100; n <= 400; ++n) {
        v.setClusterData(n, patternBytes(1024, static_cast<std::uint32_t>(n)));
    }
    auto cluster = [&v](int n) { return slice(v.bytes(), FatVolume::clusterOffset(n), 1024); };
    struct Case {
        std::string name;
        std::uint16_t first;
        std::uint32_t size;
        std::vector<std::pair<int, std::uint16_t>> fat;
        std::vector<int> written;  // clusters the file holds, in order
    };
    std::vector<int> twoLoop;
    for (int k = 0; k < 1223; ++k) {
        twoLoop.push_back(k % 2 == 0 ? 100 : 101);
    }
    std::vector<int> longLoop;
    for (int k = 0; k < 1223; ++k) {
        longLoop.push_back(300 + k % 3);
    }
    const std::vector<Case> cases = {
        // A loop goes on for as many whole clusters as there are cluster
        // numbers, whatever the size says; a size of 100 gets 1,252,352 bytes.
        {"LOOP2", 100, 100, {{100, 101}, {101, 100}}, twoLoop},
        {"LOOP3", 300, 5000, {{300, 301}, {301, 302}, {302, 300}}, longLoop},
        {"LEAVES", 200, 5000, {{200, 201}, {201, 1223}}, {200, 201}},
        {"BADMARK", 210, 3000, {{210, 0xFF7}}, {210}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        v.setEntry(static_cast<int>(i),
                   {c.name, "", 0x20, fatTime(1, 2, 4), fatDate(2003, 4, 5), c.first, c.size});
        for (auto [n, value] : c.fat) {
            v.setFat(n, value);
        }
    }
    FaultDir dir;
    ToolResult r = dir.runOnImage(D88FAT_PATH, oneDisk(v, "CHAINS"));
    std::string out = diskLine("CHAINS", 0);
    std::string err;
    for (const Case& c : cases) {
        out += listing(c.name, c.size, "2003/04/05 01:02:04", "A ");
        err += msgDamaged();
    }
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, 0);
    for (const Case& c : cases) {
        Bytes expected;
        for (int n : c.written) {
            Bytes one = cluster(n);
            expected.insert(expected.end(), one.begin(), one.end());
        }
        Bytes got = readBytes(dir.at("000/" + c.name));
        EXPECT_EQ(got.size(), expected.size()) << c.name;
        EXPECT_TRUE(got == expected) << c.name;
    }
    dir.expectNothingNewOutside();
}

// --- Names from the disk ------------------------------------------------------------------

// Where the host forbids names, the files are written under the safe names
// of host::safeFileName's rule (UTF-8 here, as the host lists them): a byte
// that makes no Shift_JIS character, a control character and a trailing
// dot each become '_'.
TEST(DamagedImage, FatNamesOfDotsAndRawBytes) {
    FatVolume v;
    // ".." as a directory entry is listed and never written; E5 inside a
    // name (only a first E5 marks a deleted entry) and a Shift_JIS trail
    // byte 5C pass through as they are.
    v.addFile(0, "..", "", Bytes(3, 'p'), 2, 0x1E21, 0x645C, 0x10);
    v.addFile(1, "A\xE5", "\xE5", Bytes(3, 'e'), 3);
    v.addFile(2, "\x05\x83\x5C", "\x83\x5C", Bytes(3, 's'), 4);
    FaultDir dir;
    ToolResult r = dir.runOnImage(D88FAT_PATH, oneDisk(v));
    EXPECT_EQ(r.out, diskLine("DISK", 0) + listing("..", 3, "1995/01/01 12:34:56", "D ") +
                         listing("A\xE5.\xE5", 3, "1995/01/01 12:34:56", "A ") +
                         listing("\x05\x83\x5C.\x83\x5C", 3, "1995/01/01 12:34:56", "A "));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const bool anyName = hostTakesAnyName();
    const std::string e5 = anyName ? "A\xE5.\xE5" : "A_._";
    const std::string so = anyName ? "\x05\x83\x5C.\x83\x5C" : "_\xE3\x82\xBD.\xE3\x82\xBD";
    std::vector<std::string> files{e5, so};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(listDir(dir.at("000")), files);
    EXPECT_EQ(readBytes(dir.at("000/" + e5)), Bytes(3, 'e'));
    EXPECT_EQ(readBytes(dir.at("000/" + so)), Bytes(3, 's'));
    dir.expectNothingNewOutside();
}

// A file entry named "." or ".." names a directory, never a file: it cannot
// be created, and the run stops there as for any file that cannot be.
// Where the host forbids a name ending in a dot, the file is written as
// "_" or "__" (host::safeFileName's rule) and the run goes on.
TEST(DamagedImage, FatFileEntriesNamedLikeDirectories) {
    const bool anyName = hostTakesAnyName();
    for (const char* name : {".", ".."}) {
        for (bool subdirectories : {true, false}) {
            SCOPED_TRACE(std::string(name) + (subdirectories ? "" : " with -d"));
            FatVolume v;
            v.addFile(0, name, "", Bytes(5, 'x'), 2);
            v.addFile(1, "AFTER", "", Bytes(5, 'y'), 3);
            FaultDir dir;
            std::vector<std::string> extra;
            if (!subdirectories) {
                extra.push_back("-d");
            }
            ToolResult r = dir.runOnImage(D88FAT_PATH, oneDisk(v), extra);
            std::string line = listing(name, 5, "1995/01/01 12:34:56", "A ");
            const std::string disk = subdirectories ? diskLine("DISK", 0) : "";
            if (!anyName) {
                const std::string safe(std::string(name).size(), '_');
                EXPECT_EQ(r.out, disk + line + listing("AFTER", 5, "1995/01/01 12:34:56", "A "));
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(r.status, 0);
                const std::string out = subdirectories ? dir.at("000") : dir.work();
                EXPECT_EQ(listDir(out), (std::vector<std::string>{"AFTER", safe}));
                EXPECT_EQ(readBytes(out + "/" + safe), Bytes(5, 'x'));
                EXPECT_EQ(readBytes(out + "/AFTER"), Bytes(5, 'y'));
                dir.expectNothingNewOutside();
                continue;
            }
            line.pop_back();
            EXPECT_EQ(r.out, disk + line);
            EXPECT_EQ(r.err, msgCannotWrite());
            EXPECT_EQ(r.status, 1);
            if (subdirectories) {
                EXPECT_EQ(listDir(dir.work()), std::vector<std::string>{"000"});
                EXPECT_TRUE(listDir(dir.at("000")).empty());
            } else {
                EXPECT_TRUE(listDir(dir.work()).empty());
            }
            dir.expectNothingNewOutside();
        }
    }
}

TEST(DamagedImage, FlatNamesOfRawBytes) {
    struct Case {
        std::string name;  // the entry's name bytes
        std::string file;
        std::string onWindows;  // the file's name there, as UTF-8 (host::safeFileName's rule)
    };
    // In a flat table E5 and 05 are name bytes like any other.
    const std::vector<Case> cases = {
        {"\xE5"
         "AB",
         "000_\xE5"
         "AB",
         "000_\xE8\x98\x82"
         "B"},
        {"\x05", "001_\x05", "001__"},
        {"\x83\x5C\x83\x5C", "002_\x83\x5C\x83\x5C", "002_\xE3\x82\xBD\xE3\x82\xBD"},
        {"\x83/", "003_\x83_", "003_\xE3\x83\x80"},
        {"./..", "004_._..", "004_.___"},
        {".", "005_.", "005__"},  // only two full stops pass an entry over
    };
    auto hostName = [](const Case& c) { return hostTakesAnyName() ? c.file : c.onWindows; };
    FlatDisk disk(FlatLayout::FourByteNames, "NAMES");
    std::string out = diskLine("DISK", 0) + "[ NAMES        ] type=0\n";
    std::vector<std::string> files;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        disk.setEntry(static_cast<int>(2 + i), cases[i].name, static_cast<std::uint16_t>(10 + i),
                      1);
        char tail[32];
        std::snprintf(tail, sizeof tail, "  START:%04x  SIZE:0400\n",
                      static_cast<unsigned>(10 + i));
        out += cases[i].file + tail;
        files.push_back(hostName(cases[i]));
    }
    FaultDir dir;
    ToolResult r = dir.runOnImage(D88FLAT_PATH, buildImage({standardDisk("DISK", disk.bytes())}));
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(listDir(dir.at("000")), files);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(readBytes(dir.at("000/" + hostName(cases[i]))) ==
                    disk.sectors(static_cast<int>(10 + i), 1))
            << hostName(cases[i]);
    }
    dir.expectNothingNewOutside();
}

}  // namespace
