// d88fat and d88flat when their output fails: writes that fail part-way (a
// file size limit), directories an ordinary user cannot write, and things
// standing where an output directory or file is to go. Each run must end
// with the exact message and status, leave exactly the files it could
// write, and touch nothing outside its working directory.
#include "fault_fixture.h"
#include "host_system.h"
#include "test_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

const DiskTool BothTools[] = {DiskTool::Fat, DiskTool::Flat};

// The first bytes of b.
Bytes head(const Bytes& b, std::size_t count) {
    return slice(b, 0, std::min(count, b.size()));
}

std::string withoutLineEnd(std::string line) {
    line.pop_back();
    return line;
}

// Later than any date the test entries carry: the file kept its own times.
bool timesNotSet(const std::string& path) {
    return fileMtime(path) > 946684800;
}  // 2000-01-01

// --- Writes that fail part-way ---------------------------------------------------

// Entries EMPTY (size 0), SMALL.TXT (100 bytes), BIG.BIN and AFTER.TXT on
// disk 0, and a file on disk 1. d88fat stops at the first write that fails:
// AFTER.TXT and disk 1 are never reached, and the file that failed keeps the
// bytes that fit under the limit.
TEST(DiskOutputFault, FatStopsAtAWriteThatFails) {
    REQUIRE_FILE_SIZE_LIMITS();
    struct Case {
        const char* what;
        std::int64_t limit;
        std::uint32_t bigSize;
        bool smallWritten;    // SMALL.TXT fits under the limit
        bool lineEndsFirst;   // BIG.BIN fails at close, after its line ended
        std::size_t bigKept;  // bytes of BIG.BIN on disk afterwards
    };
    const Case cases[] = {
        // Far more than the limit and the stream's buffer: a whole cluster
        // fails, and the line gets no end.
        {"20 clusters under 4096 bytes", 4096, 20 * 1024, true, false, 4096},
        // Two clusters fit the stream's buffer: the failure shows at close.
        {"2 clusters under 1024 bytes", 1024, 2048, true, true, 1024},
        // The last piece of 1500 bytes fails at close as well.
        {"1500 bytes under 1100 bytes", 1100, 1500, true, true, 1100},
        // Not a byte can be written: the empty file is made, SMALL.TXT fails.
        {"no room at all", 0, 2048, false, true, 0},
    };
    const std::string date = "1995/01/01 12:34:56";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes small = patternBytes(100, 1);
        Bytes big = patternBytes(c.bigSize, 2);
        FatVolume v;
        v.addFile(0, "EMPTY", "", {}, 2);
        v.addFile(1, "SMALL", "TXT", small, 2);
        int next = v.addFile(2, "BIG", "BIN", big, 3);
        v.addFile(3, "AFTER", "TXT", Bytes(10, 'a'), next);
        FatVolume other;
        other.addFile(0, "TWO", "", Bytes(10, 't'), 2);
        FaultDir dir;
        RunLimits limits;
        limits.fileSizeLimit = c.limit;
        ToolResult r = dir.runOnImage(
            D88FAT_PATH,
            buildImage({standardDisk("ONE", v.bytes()), standardDisk("TWO", other.bytes())}), {},
            limits);

        std::string out = diskLine("ONE", 0) + listing("EMPTY", 0, date, "A ");
        std::vector<std::string> files{"EMPTY", "SMALL.TXT"};
        if (c.smallWritten) {
            std::string bigLine = listing("BIG.BIN", c.bigSize, date, "A ");
            out += listing("SMALL.TXT", 100, date, "A ") +
                   (c.lineEndsFirst ? bigLine : withoutLineEnd(bigLine));
            files.insert(files.begin(), "BIG.BIN");
        } else {
            out += listing("SMALL.TXT", 100, date, "A ");
        }
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, msgCannotWrite());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(listDir(dir.work()), std::vector<std::string>{"000"});
        EXPECT_EQ(listDir(dir.at("000")), files);
        EXPECT_TRUE(readBytes(dir.at("000/EMPTY")).empty());
        if (c.smallWritten) {
            EXPECT_TRUE(readBytes(dir.at("000/SMALL.TXT")) == small);
            EXPECT_TRUE(timesNotSet(dir.at("000/BIG.BIN")));
            EXPECT_TRUE(readBytes(dir.at("000/BIG.BIN")) == head(big, c.bigKept));
        } else {
            EXPECT_TRUE(timesNotSet(dir.at("000/SMALL.TXT")));
            EXPECT_TRUE(readBytes(dir.at("000/SMALL.TXT")).empty());
        }
        dir.expectNothingNewOutside();
    }
}

// d88flat names every file it could not write in full and goes on with the
// next entry and the next disk; the run ends with status 1.
TEST(DiskOutputFault, FlatReportsEachWriteThatFailsAndGoesOn) {
    REQUIRE_FILE_SIZE_LIMITS();
    FlatDisk first(FlatLayout::FourByteNames, "FIRST", 0);
    first.setEntry(2, "A", 10, 1);
    first.setEntry(3, "BIG", 20, 8);
    first.setEntry(4, "C", 30, 1);
    first.setEntry(5, "NONE", 40, 0);
    FlatDisk second(FlatLayout::FourByteNames, "SECOND", 1);
    second.setEntry(2, "D", 50, 1);
    const std::string listing = diskLine("D0", 0) +
                                "[ FIRST        ] type=0\n"
                                "000_A  START:000a  SIZE:0400\n"
                                "001_BIG  START:0014  SIZE:2000\n"
                                "002_C  START:001e  SIZE:0400\n"
                                "003_NONE  START:0028  SIZE:0000\n" +
                                diskLine("D1", 1) +
                                "[ SECOND       ] type=0\n"
                                "000_D  START:0032  SIZE:0400\n";
    struct Case {
        const char* what;
        std::int64_t limit;
        std::string err;
        std::size_t kept1k;   // bytes kept of each one-sector file
        std::size_t keptBig;  // bytes kept of 001_BIG
    };
    const Case cases[] = {
        {"8 sectors under 4096 bytes", 4096, flatCannotWrite("001_BIG"), 1024, 4096},
        {"no room at all", 0,
         flatCannotWrite("000_A") + flatCannotWrite("001_BIG") + flatCannotWrite("002_C") +
             flatCannotWrite("000_D"),
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultDir dir;
        RunLimits limits;
        limits.fileSizeLimit = c.limit;
        ToolResult r = dir.runOnImage(
            D88FLAT_PATH,
            buildImage({standardDisk("D0", first.bytes()), standardDisk("D1", second.bytes())}), {},
            limits);
        EXPECT_EQ(r.out, listing);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(listDir(dir.work()), (std::vector<std::string>{"000", "001"}));
        EXPECT_EQ(listDir(dir.at("000")),
                  (std::vector<std::string>{"000_A", "001_BIG", "002_C", "003_NONE"}));
        EXPECT_TRUE(readBytes(dir.at("000/000_A")) == head(first.sectors(10, 1), c.kept1k));
        EXPECT_TRUE(readBytes(dir.at("000/001_BIG")) == head(first.sectors(20, 8), c.keptBig));
        EXPECT_TRUE(readBytes(dir.at("000/002_C")) == head(first.sectors(30, 1), c.kept1k));
        EXPECT_TRUE(readBytes(dir.at("000/003_NONE")).empty());
        EXPECT_TRUE(readBytes(dir.at("001/000_D")) == head(second.sectors(50, 1), c.kept1k));
        dir.expectNothingNewOutside();
    }
}

// --- Directories an ordinary user cannot write -------------------------------------

TEST(DiskOutputFault, ReadOnlyOutputDirectories) {
    REQUIRE_UNPRIVILEGED_RUNS(D88FAT_PATH);
    enum class Where { WorkingDirectory, WorkingDirectoryWithD, DiskDirectory };
    const std::pair<Where, const char*> cases[] = {
        {Where::WorkingDirectory, "read-only working directory"},
        {Where::WorkingDirectoryWithD, "read-only working directory, -d"},
        {Where::DiskDirectory, "read-only 000"},
    };
    for (DiskTool tool : BothTools) {
        ProbeDisk p0 = probeDisk(tool, 40, 2, 0);
        ProbeDisk p1 = probeDisk(tool, 40, 2, 1);
        Bytes image = buildImage({standardDisk("D0", p0.volume), standardDisk("D1", p1.volume)});
        for (auto [where, what] : cases) {
            SCOPED_TRACE(std::string(toolName(tool)) + ", " + what);
            FaultDir dir;
            writeBytes(dir.root("image.d88"), image);
            dir.openForTheUnprivileged();
            std::vector<std::string> args{dir.root("image.d88")};
            if (where == Where::WorkingDirectoryWithD) {
                args.push_back("-d");
            }
            if (where == Where::DiskDirectory) {
                chmod(dir.work().c_str(), 0777);
                host::makeDirectory(dir.at("000").c_str(), 0555);
            } else {
                chmod(dir.work().c_str(), 0555);
            }
            RunLimits limits;
            limits.unprivileged = true;
            ToolResult r = dir.run(toolPath(tool), args, limits);
            EXPECT_EQ(r.status, 1);

            bool fat = tool == DiskTool::Fat;
            std::string cannotWrite = fat ? msgCannotWrite() : flatCannotWrite(p0.fileName);
            switch (where) {
            case Where::WorkingDirectory:
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, cannotMakeDirectory("000") + cannotMakeDirectory("001"));
                EXPECT_TRUE(listDir(dir.work()).empty());
                break;
            case Where::WorkingDirectoryWithD:
                // d88fat stops at its first file; d88flat goes through both disks.
                EXPECT_EQ(r.out, fat ? withoutLineEnd(p0.listing) : p0.listing + p1.listing);
                EXPECT_EQ(r.err, fat ? cannotWrite : cannotWrite + cannotWrite);
                EXPECT_TRUE(listDir(dir.work()).empty());
                break;
            case Where::DiskDirectory:
                EXPECT_EQ(r.out,
                          fat ? diskLine("D0", 0) + withoutLineEnd(p0.listing)
                              : diskLine("D0", 0) + p0.listing + diskLine("D1", 1) + p1.listing);
                EXPECT_EQ(r.err, cannotWrite);
                EXPECT_TRUE(listDir(dir.at("000")).empty());
                if (fat) {
                    EXPECT_EQ(listDir(dir.work()), std::vector<std::string>{"000"});
                } else {
                    EXPECT_EQ(listDir(dir.work()), (std::vector<std::string>{"000", "001"}));
                    EXPECT_TRUE(readBytes(dir.at("001/" + p1.fileName)) == p1.fileBytes());
                }
                break;
            }
            dir.expectNothingNewOutside();
        }
    }
}

// --- Something standing where an output directory or file is to go ----------------------

TEST(DiskOutputFault, SomethingStandsWhereTheOutputGoes) {
    struct Case {
        const char* what;
        bool fatToo;           // d88fat with a plain file at 000 is a test of its own
        bool inDiskDirectory;  // the obstacle is disk 0's output file, not 000
        bool link;             // a symbolic link or a FIFO, which not every host makes
        void (*make)(const std::string& path);
    };
    const Case cases[] = {
        {"a file named 000", false, false, false,
         [](const std::string& p) { writeBytes(p, Bytes(3, 'z')); }},
        // A link that leads out of the working directory, to nothing: the
        // directory is not made there.
        {"a dangling link 000 to ../escape", true, false, true,
         [](const std::string& p) { makeSymlink("../escape", p.c_str()); }},
        // Without a reader, opening a FIFO for writing would wait for good.
        {"a FIFO at the output file's name", true, true, true,
         [](const std::string& p) { makeFifo(p.c_str()); }},
    };
    std::string noLinks;
    const bool links = hostHasLinks(noLinks);
    for (DiskTool tool : BothTools) {
        ProbeDisk p0 = probeDisk(tool, 40, 2, 0);
        ProbeDisk p1 = probeDisk(tool, 40, 2, 1);
        Bytes image = buildImage({standardDisk("D0", p0.volume), standardDisk("D1", p1.volume)});
        bool fat = tool == DiskTool::Fat;
        for (const Case& c : cases) {
            if ((fat && !c.fatToo) || (c.link && !links)) {
                continue;
            }
            SCOPED_TRACE(std::string(toolName(tool)) + ", " + c.what);
            FaultDir dir;
            if (c.inDiskDirectory) {
                host::makeDirectory(dir.at("000").c_str(), 0777);
                c.make(dir.at("000/" + p0.fileName));
            } else {
                c.make(dir.at("000"));
            }
            RunLimits limits;
            limits.timeoutSeconds = 10;
            ToolResult r = dir.runOnImage(toolPath(tool), image, {}, limits);
            EXPECT_EQ(r.status, 1);
            if (!c.inDiskDirectory) {
                // Disk 0 is skipped, disk 1 extracted.
                EXPECT_EQ(r.out, diskLine("D1", 1) + p1.listing);
                EXPECT_EQ(r.err, cannotMakeDirectory("000"));
                EXPECT_EQ(listDir(dir.work()), (std::vector<std::string>{"000", "001"}));
            } else if (fat) {
                EXPECT_EQ(r.out, diskLine("D0", 0) + withoutLineEnd(p0.listing));
                EXPECT_EQ(r.err, msgCannotWrite());
                EXPECT_EQ(listDir(dir.work()), std::vector<std::string>{"000"});
            } else {
                EXPECT_EQ(r.out, diskLine("D0", 0) + p0.listing + diskLine("D1", 1) + p1.listing);
                EXPECT_EQ(r.err, flatCannotWrite(p0.fileName));
                EXPECT_EQ(listDir(dir.work()), (std::vector<std::string>{"000", "001"}));
            }
            if (pathExists(dir.at("001"))) {
                EXPECT_TRUE(readBytes(dir.at("001/" + p1.fileName)) == p1.fileBytes());
            }
            EXPECT_TRUE(pathExists(dir.at(c.inDiskDirectory ? "000/" + p0.fileName : "000")));
            dir.expectNothingNewOutside();
        }
    }
    if (!links) {
        GTEST_SKIP() << "the links and FIFOs were not tried: " << noLinks;
    }
}

}  // namespace
