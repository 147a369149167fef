// d88 as its user meets it: the built binary run in a fresh folder, with the
// exact messages, exit statuses and files it leaves; the real images of
// tests/corpus; and MAME's floptool as an independent reader.
#include "d88_builder.h"
#include "gzip_file.h"
#include "host_system.h"
#include "limited_run.h"
#include "run_tool.h"
#include "test_host.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

ToolResult d88(const TempDir& dir, const std::vector<std::string>& args) {
    return runTool(D88_PATH, args, dir.path(), "UTC", "d88");
}

SectorPlan sector(int c, int h, int r, std::size_t size = 1024) {
    SectorPlan s;
    s.c = static_cast<std::uint8_t>(c);
    s.h = static_cast<std::uint8_t>(h);
    s.r = static_cast<std::uint8_t>(r);
    s.n = 3;
    s.data.assign(size, static_cast<std::uint8_t>(0x40 + r));
    return s;
}

// A whole 77 x 2 x 8 x 1024 disk of pattern bytes.
DiskPlan fullDisk(const std::string& name, std::uint8_t seed) {
    Bytes volume(RawDiskBytes);
    for (std::size_t i = 0; i < volume.size(); ++i) {
        volume[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 1024);
    }
    return standardDisk(name, volume);
}

std::string gunzipCorpus(const TempDir& dir, const std::string& name) {
    std::string out = dir / name;
    writeBytes(out, gunzipFile(std::string(CORPUS_DIR) + "/d88/" + name + ".gz"));
    return out;
}

mode_t fileMode(const std::string& path) {
    struct stat st;
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

// ---------------------------------------------------------------------------
// The frame: help, version, usage errors.

TEST(D88Frame, HelpVersionAndUsageErrors) {
    TempDir dir;
    ToolResult r = d88(dir, {"--version"});
    EXPECT_EQ(r.out, "d88 (d88tools) " D88TOOLS_VERSION "\n");
    EXPECT_EQ(r.status, 0);

    r = d88(dir, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: d88 COMMAND [OPTIONS] ARGS\n", 0), 0u);
    for (const char* command : {"info", "convert", "split", "merge", "set"}) {
        ToolResult a = d88(dir, {"help", command});
        ToolResult b = d88(dir, {command, "--help"});
        EXPECT_EQ(a.status, 0) << command;
        EXPECT_EQ(a.out, b.out) << command;
        EXPECT_EQ(a.out.rfind(std::string("Usage: d88 ") + command + " [OPTIONS]", 0), 0u);
    }

    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    const Row rows[] = {
        {{}, ""},
        {{"frobnicate"}, "d88: no such command: frobnicate\nTry 'd88 --help'.\n"},
        {{"help", "nope"}, "d88: help: no such command: nope\nTry 'd88 --help'.\n"},
        {{"info"}, "d88: info: no IMAGE given\nTry 'd88 info --help'.\n"},
        {{"info", "--bogus", "x"},
         "d88: info: invalid option or missing value: --bogus\nTry 'd88 info --help'.\n"},
        {{"convert", "a.d88"}, "d88: convert: IN and OUT are needed\nTry 'd88 convert --help'.\n"},
        {{"convert", "a.d88", "b.xyz"},
         "d88: convert: b.xyz: no container known by this name's extension: give --to\n"
         "Try 'd88 convert --help'.\n"},
        {{"info", "-g", "1,2,3", "x"},
         "d88: info: bad geometry '1,2,3' (C,H,S,N)\nTry 'd88 info --help'.\n"},
        {{"set", "x.d88"},
         "d88: set: nothing to change (--name, --protect, --no-protect, --media)\n"
         "Try 'd88 set --help'.\n"},
    };
    for (const Row& row : rows) {
        ToolResult u = d88(dir, row.args);
        EXPECT_EQ(u.status, 2) << row.err;
        if (!row.err.empty()) {
            EXPECT_EQ(u.err, row.err);
        }
        EXPECT_EQ(u.out, "");
    }
}

// Standard output that takes no byte (a full disk on Linux, a pipe nobody
// reads on Windows): the run fails and says so.
TEST(D88Frame, FailedStandardOutputIsAFailure) {
    TempDir dir;
    writeBytes(dir / "a.d88", buildImage({fullDisk("A", 1)}));
    RunLimits limits;
    limits.argv0 = "d88";
    limits.failingOutput = true;
    ToolResult r = runToolLimited(D88_PATH, {"info", "a.d88"}, dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d88: cannot write to standard output\n");
}

// ---------------------------------------------------------------------------
// info

TEST(D88Info, DescribesEachDiskAndItsAnomalies) {
    TempDir dir;
    DiskPlan bad;
    bad.name = "BAD";
    bad.media = 0x10;
    bad.protect = 0x10;
    TrackPlan t0;
    t0.sectors = {sector(0, 0, 1), sector(0, 0, 2, 512), sector(0, 0, 2)};
    t0.sectors[0].deleted = 0x10;
    t0.sectors[1].status = 0xB0;
    bad.tracks = {t0};
    writeBytes(dir / "two.d88", buildImage({fullDisk("GOOD", 1), bad}));
    ToolResult r = d88(dir, {"info", "two.d88"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string expectedBad =
        "disk 1: BAD\n"
        "  media type:     0x10 (2DD)\n"
        "  write protect:  yes\n"
        "  size:           size field 3296, 3296 bytes present\n"
        "  header:         688 bytes\n"
        "  tracks:         1 present, 0 to 0\n"
        "  sectors:        3 per track, of 512, 1024 bytes (3 in all)\n"
        "  holds:          no file system\n"
        "  problems:       5\n"
        "    track 0 (cylinder 0, head 0): sector C 0 H 0 R 3 N 3 is missing\n"
        "    track 0 (cylinder 0, head 0): sector C 0 H 0 R 1 N 3 has a deleted-data mark\n"
        "    track 0 (cylinder 0, head 0): sector C 0 H 0 R 2 N 3 holds 512 bytes, N says 1024\n"
        "    track 0 (cylinder 0, head 0): sector C 0 H 0 R 2 N 3 has status 0xB0 (data CRC "
        "error)\n"
        "    track 0 (cylinder 0, head 0): sector C 0 H 0 R 2 N 3 appears more than once\n";
    EXPECT_NE(r.out.find("two.d88: d88 image, 2 disks\ndisk 0: GOOD\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  sectors:        8 per track, 1024 bytes each (1232 in all)\n"),
              std::string::npos);
    EXPECT_NE(r.out.find(expectedBad), std::string::npos) << r.out;
}

TEST(D88Info, JsonHasTheFieldsScriptsRead) {
    TempDir dir;
    writeBytes(dir / "a.d88", buildImage({fullDisk("A", 1)}));
    ToolResult r = d88(dir, {"info", "--json", "a.d88"});
    EXPECT_EQ(r.status, 0);
    for (const char* field :
         {"\"disks\":[", "\"index\":0", "\"name_hex\":\"41\"", "\"media_byte\":32",
          "\"write_protected\":false", "\"size_field\":1281968", "\"size_present\":1281968",
          "\"content\":", "\"problems\":[]", "\"tracks\":[{\"track\":0", "\"offset\":688",
          "\"sectors\":[{\"c\":0,\"h\":0,\"r\":1,\"n\":3", "\"data_size\":1024",
          "\"density\":\"MFM\"", "\"deleted\":false", "\"status\":0"}) {
        EXPECT_NE(r.out.find(field), std::string::npos) << field;
    }
    if (haveProgram("python3")) {
        writeBytes(dir / "out.json", Bytes(r.out.begin(), r.out.end()));
        EXPECT_TRUE(shell("python3 -m json.tool '" + (dir / "out.json") + "' > /dev/null"));
    }
}

TEST(D88Info, UnreadableFilesFailWithStatusOne) {
    TempDir dir;
    writeBytes(dir / "junk.bin", Bytes(1000, 0x55));
    writeBytes(dir / "amb.img", Bytes(655360, 0));
    struct Row {
        std::string file, err;
    };
    const Row rows[] = {
        {"missing.d88", "d88: missing.d88: cannot open: No such file or directory\n"},
        {"junk.bin",
         "d88: junk.bin: not a disk image d88 can read (D88, FDI, DIM, NFD r0, or a raw image of a "
         "usual size; --format and --geometry say what it is)\n"},
        {"amb.img",
         "d88: amb.img: a raw image of 655360 bytes may be 80 x 2 x 8 x 512 or 80 x 2 x 16 x 256: "
         "give --geometry\n"},
    };
    for (const Row& row : rows) {
        ToolResult r = d88(dir, {"info", row.file});
        EXPECT_EQ(r.status, 1) << row.file;
        EXPECT_EQ(r.err, row.err);
    }
    ToolResult ok = d88(dir, {"info", "-g", "80,2,8,512", "amb.img"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_NE(ok.out.find("  sectors:        8 per track, 512 bytes each (1280 in all)\n"),
              std::string::npos);
}

// A container is told by the bytes, the name only breaking a tie: a file
// named .d88 that holds no D88 disk header is refused with what is wrong in
// it, and --format d88 still reads it for whoever knows better.
TEST(D88Info, ANameIsNoImage) {
    TempDir dir;
    writeBytes(dir / "t.d88", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    Bytes noise(5000);
    std::mt19937 rng(22);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(rng());
    }
    const std::uint32_t sizeField = 0x0BADF00D;
    for (int i = 0; i < 4; ++i) {
        noise[0x1C + i] = static_cast<std::uint8_t>(sizeField >> (8 * i));
    }
    writeBytes(dir / "rand.d88", noise);
    writeBytes(dir / "zero.d88", Bytes(5000, 0));
    writeBytes(dir / "good.d88", buildImage({fullDisk("A", 1)}));
    writeBytes(dir / "good.bin", readBytes(dir / "good.d88"));
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string firstLine;
    };
    const Row rows[] = {
        {{"info", "t.d88"},
         1,
         "d88: t.d88: not a disk image d88 can read (D88, FDI, DIM, NFD r0, or a raw image of a "
         "usual size; --format and --geometry say what it is)\n",
         ""},
        {{"info", "rand.d88"},
         1,
         "d88: rand.d88: not a disk image d88 can read: as a D88 file, its first disk's size field "
         "(195948557 bytes) runs past the end of the file (5000 bytes), and no track offset "
         "points inside the file (--format d88 reads it anyway)\n",
         ""},
        {{"info", "zero.d88"},
         1,
         "d88: zero.d88: not a disk image d88 can read: as a D88 file, its first disk's size field "
         "(0 bytes) is smaller than a disk header, and its track table is empty (--format d88 "
         "reads it anyway)\n",
         ""},
        {{"info", "--format", "d88", "rand.d88"}, 0, "", "rand.d88: d88 image, 1 disk\n"},
        {{"info", "good.d88"}, 0, "", "good.d88: d88 image, 1 disk\n"},
        {{"info", "good.bin"}, 0, "", "good.bin: d88 image, 1 disk\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.back());
        ToolResult r = d88(dir, row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), row.firstLine);
    }
}

TEST(D88Info, AVolumeOf384RootEntriesIsNamedForWhatReadsIt) {
    TempDir dir;
    Bytes volume(RawDiskBytes, 0);
    const std::uint8_t bpb[] = {0x00, 0x04, 1, 1, 0, 2, 0x80, 0x01, 0xD0,
                                0x04, 0xFE, 2, 0, 8, 0, 2,    0};
    std::copy(std::begin(bpb), std::end(bpb), volume.begin() + 11);
    volume[1024] = 0xFE;
    volume[1025] = volume[1026] = 0xFF;
    writeBytes(dir / "wide.d88", buildImage({standardDisk("W", volume)}));
    ToolResult r = d88(dir, {"info", "wide.d88"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("d88fat384 will not read its files (its data area is the 192-entry "
                         "layout's); d88 get will\n"),
              std::string::npos)
        << r.out;
}

// ---------------------------------------------------------------------------
// convert

TEST(D88Convert, RawRoundTripAndRefusalsLeaveNoFile) {
    TempDir dir;
    writeBytes(dir / "a.d88", buildImage({fullDisk("A", 3)}));
    ToolResult r = d88(dir, {"convert", "a.d88", "a.hdm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Bytes raw = readBytes(dir / "a.hdm");
    ASSERT_EQ(raw.size(), RawDiskBytes);
    EXPECT_EQ(fileMode(dir / "a.hdm") & 0600, 0600);

    // Back to D88: the same disk, but with no name.
    r = d88(dir, {"convert", "a.hdm", "b.d88"});
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes again = readBytes(dir / "b.d88");
    Bytes original = readBytes(dir / "a.d88");
    original[0] = 0;  // the name "A"
    EXPECT_EQ(again, original);

    // An existing output is kept without -f, replaced with it.
    writeBytes(dir / "keep.hdm", Bytes{1, 2, 3});
    r = d88(dir, {"convert", "a.d88", "keep.hdm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d88: keep.hdm: exists (-f replaces it)\n");
    EXPECT_EQ(readBytes(dir / "keep.hdm"), (Bytes{1, 2, 3}));
    r = d88(dir, {"convert", "-f", "a.d88", "keep.hdm"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readBytes(dir / "keep.hdm"), raw);

    // A deleted sector does not fit a raw image: refused, nothing written.
    DiskPlan del = fullDisk("D", 4);
    del.tracks[5]->sectors[2].deleted = 0x10;
    writeBytes(dir / "del.d88", buildImage({del}));
    r = d88(dir, {"convert", "del.d88", "del.hdm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "d88: del.hdm: a raw image cannot hold track 5 (cylinder 2, head 1): sector C 2 H 1 "
              "R 3 N 3 has a deleted-data mark; --lossy writes it anyway\n");
    EXPECT_EQ(listDir(dir.path()),
              (std::vector<std::string>{"a.d88", "a.hdm", "b.d88", "del.d88", "keep.hdm"}));
    r = d88(dir, {"convert", "--lossy", "del.d88", "del.hdm"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "d88: dropped: track 5 (cylinder 2, head 1): sector C 2 H 1 R 3 N 3 has a "
                     "deleted-data mark\n");

    // A missing sector is filled with --fill.
    DiskPlan gap = fullDisk("G", 5);
    gap.tracks[0]->sectors.pop_back();
    writeBytes(dir / "gap.d88", buildImage({gap}));
    r = d88(dir, {"convert", "--lossy", "--fill", "0x00", "gap.d88", "gap.img"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "d88: dropped: track 0 (cylinder 0, head 0): sector C 0 H 0 R 8 N 3 is "
                     "missing\n");
    Bytes filled = readBytes(dir / "gap.img");
    EXPECT_EQ(Bytes(filled.begin() + 7 * 1024, filled.begin() + 8 * 1024), Bytes(1024, 0));
}

TEST(D88Convert, MultiDiskImagesNeedADiskForSingleDiskContainers) {
    TempDir dir;
    writeBytes(dir / "two.d88", buildImage({fullDisk("A", 1), fullDisk("B", 2)}));
    ToolResult r = d88(dir, {"convert", "two.d88", "x.fdi"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "d88: two.d88: holds 2 disks and an FDI file holds one: choose it with --disk\n");
    r = d88(dir, {"convert", "--disk", "2", "two.d88", "x.fdi"});
    EXPECT_EQ(r.err, "d88: two.d88: has 2 disks; there is no disk 2\n");
    r = d88(dir, {"convert", "--disk", "1", "two.d88", "x.fdi"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = d88(dir, {"convert", "--disk", "1", "two.d88", "one.d88"});
    EXPECT_EQ(r.status, 0);
    Bytes both = readBytes(dir / "two.d88");
    EXPECT_EQ(readBytes(dir / "one.d88"), Bytes(both.begin() + 1281968, both.end()));
    r = d88(dir, {"convert", "two.d88", "two.d88"});
    EXPECT_EQ(r.err, "d88: two.d88: is the input; write to another file\n");
}

// --to (-t) names the container whatever OUT's extension says; a name that
// is no container is a usage error, even one that reads as a disk number.
TEST(D88Convert, ToNamesTheContainer) {
    TempDir dir;
    writeBytes(dir / "a.d88", buildImage({fullDisk("A", 3)}));
    ASSERT_EQ(d88(dir, {"convert", "a.d88", "ref.hdm"}).status, 0);
    ASSERT_EQ(d88(dir, {"convert", "a.d88", "ref.fdi"}).status, 0);
    struct Row {
        std::vector<std::string> options;
        const char* out;
        int status;
        std::string err;
        const char* sameAs;  // the file OUT must equal, or null for no OUT
    };
    const Row rows[] = {
        {{"--to", "raw"}, "long.bin", 0, "", "ref.hdm"},
        {{"-t", "raw"}, "short.d88", 0, "", "ref.hdm"},
        {{"--to=fdi"}, "long.img", 0, "", "ref.fdi"},
        {{"-tfdi"}, "short.img", 0, "", "ref.fdi"},
        {{"--to", "d88"}, "back.hdm", 0, "", "a.d88"},
        {{"-t", "0"},
         "zero.d88",
         2,
         "d88: convert: unknown format '0' (d88, raw, fdi, dim, nfd)\nTry 'd88 convert --help'.\n",
         nullptr},
        {{"--to", "hdm"},
         "hdm.d88",
         2,
         "d88: convert: unknown format 'hdm' (d88, raw, fdi, dim, nfd)\n"
         "Try 'd88 convert --help'.\n",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.out);
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), {"a.d88", row.out});
        ToolResult r = d88(dir, args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
        if (row.sameAs) {
            EXPECT_EQ(readBytes(dir / row.out), readBytes(dir / row.sameAs));
        } else {
            EXPECT_FALSE(pathExists(dir / row.out));
        }
    }
}

// ---------------------------------------------------------------------------
// split, merge, set

TEST(D88SplitMerge, SplitThenMergeGivesTheSameBytesAndExistingFilesStop) {
    TempDir dir;
    DiskPlan odd;
    odd.name = "ODD";
    odd.tracks = {TrackPlan{{sector(0, 0, 1, 300)}}};
    Bytes image = buildImage({fullDisk("A", 1), odd, fullDisk("C", 3)});
    writeBytes(dir / "set.d88", image);
    ASSERT_EQ(host::makeDirectory((dir / "out").c_str(), 0755), 0);
    ToolResult r = d88(dir, {"split", "set.d88", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listDir(dir / "out"),
              (std::vector<std::string>{"set_000.d88", "set_001.d88", "set_002.d88"}));
    r = d88(dir, {"merge", "back.d88", "out/set_000.d88", "out/set_001.d88", "out/set_002.d88"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir / "back.d88"), image);

    // A second split stops before writing anything.
    writeBytes(dir / "out/set_001.d88", Bytes{9});
    r = d88(dir, {"split", "set.d88", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d88: out/set_000.d88: exists (-f replaces it)\n");
    EXPECT_EQ(readBytes(dir / "out/set_001.d88"), Bytes{9});
    r = d88(dir, {"split", "-f", "set.d88", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listDir(dir / "out").size(), 3u);

    // merge takes other containers too.
    ASSERT_EQ(d88(dir, {"convert", "--disk", "0", "set.d88", "a.fdi"}).status, 0);
    r = d88(dir, {"merge", "mixed.d88", "a.fdi", "out/set_002.d88"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir / "mixed.d88").size(), 2u * 1281968);
    r = d88(dir, {"merge", "mixed.d88", "a.fdi"});
    EXPECT_EQ(r.err, "d88: mixed.d88: exists (-f replaces it)\n");
}

TEST(D88Set, ChangesHeaderFieldsInPlaceKeepingTheMode) {
    TempDir dir;
    Bytes image = buildImage({fullDisk("A", 1), fullDisk("B", 2)});
    writeBytes(dir / "s.d88", image);
    std::string noModes;
    const bool modes = hostHasPermissionBits(noModes);
    if (modes) {
        ASSERT_EQ(chmod((dir / "s.d88").c_str(), 0640), 0);
    }
    ToolResult r = d88(dir, {"set", "--name", "NEW", "s.d88"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d88: s.d88: holds 2 disks: choose one with --disk\n");
    r = d88(dir, {"set", "-d", "1", "--name", "NEWNAME", "--protect", "--media", "2DD", "s.d88"});
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes changed = readBytes(dir / "s.d88");
    ASSERT_EQ(changed.size(), image.size());
    Bytes expected = image;
    const std::size_t second = 1281968;
    const std::string name = "NEWNAME";
    std::copy(name.begin(), name.end(), expected.begin() + second);
    expected[second + 0x1A] = 0x10;
    expected[second + 0x1B] = 0x10;
    EXPECT_EQ(changed, expected);
    if (modes) {
        EXPECT_EQ(fileMode(dir / "s.d88"), 0640u);
    }
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"s.d88"});

    r = d88(dir, {"set", "-d", "0", "--name", "SEVENTEEN_BYTES_X", "s.d88"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "d88: set: the name takes 17 bytes in Shift_JIS; at most 16 fit\n"
                     "Try 'd88 set --help'.\n");
    EXPECT_EQ(readBytes(dir / "s.d88"), expected);
    if (!modes) {
        GTEST_SKIP() << "the mode kept is not checked: " << noModes;
    }
}

// ---------------------------------------------------------------------------
// A read of the image that fails, one pread64 at a time, by strace.

// Runs d88 with args in dir under strace, tracing the reads of image; with
// failAt > 0, that read (from 1) fails with EIO. The number of reads seen
// goes into reads when it is given.
ToolResult d88FailingRead(const TempDir& dir, const std::string& image,
                          const std::vector<std::string>& args, int failAt, int* reads = nullptr) {
    TempDir traceDir;
    std::vector<std::string> trace{
        "-E", tracedSanitizerOptions(), "-o", traceDir / "trace", "-P", image,
        "-e", "trace=pread64"};
    if (failAt > 0) {
        trace.insert(trace.end(),
                     {"-e", "inject=pread64:error=EIO:when=" + std::to_string(failAt)});
    }
    trace.push_back(D88_PATH);
    trace.insert(trace.end(), args.begin(), args.end());
    ToolResult r = runTool("/usr/bin/strace", trace, dir.path(), "UTC");
    if (reads) {
        Bytes log = readBytes(traceDir / "trace");
        const std::string text(log.begin(), log.end());
        *reads = 0;
        for (std::size_t at = text.find("pread64("); at != std::string::npos;
             at = text.find("pread64(", at + 1)) {
            ++*reads;
        }
    }
    return r;
}

// split into a DIR that is missing makes it (one level, as mkdir does), and
// takes it away again when the split fails: a failed split leaves nothing.
TEST(D88SplitMerge, SplitMakesAMissingDirectory) {
    TempDir dir;
    writeBytes(dir / "set.d88", buildImage({fullDisk("A", 1), fullDisk("B", 2)}));
    writeBytes(dir / "plain", Bytes{1});
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Row rows[] = {
        {{"split", "set.d88", "parts"}, 0, ""},
        {{"split", "set.d88", "a/b"},
         1,
         "d88: a/b: cannot make the directory: No such file or directory\n"},
        {{"split", "set.d88", "plain"}, 1, "d88: plain: not a directory\n"},
        {{"split", "nosuch.d88", "none"},
         1,
         "d88: nosuch.d88: cannot open: No such file or directory\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[1] + " " + row.args[2]);
        ToolResult r = d88(dir, row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"parts", "plain", "set.d88"}));
    EXPECT_EQ(listDir(dir / "parts"), (std::vector<std::string>{"set_000.d88", "set_001.d88"}));

    if (std::string why; !haveStrace(why)) {
        GTEST_SKIP() << why;
    }
    std::string resolved;
    ASSERT_TRUE(host::fullPath((dir / "set.d88").c_str(), resolved));
    int reads = 0;
    ToolResult r = d88FailingRead(dir, resolved, {"split", resolved, "first"}, 0, &reads);
    ASSERT_EQ(r.status, 0) << r.err;
    r = d88FailingRead(dir, resolved, {"split", resolved, "again"}, reads);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d88: " + std::string(resolved) + ": cannot read: Input/output error\n");
    EXPECT_EQ(listDir(dir.path()),
              (std::vector<std::string>{"first", "parts", "plain", "set.d88"}));
}

// Whichever read of a three-disk image fails, every command that reads it
// ends with the error named and status 1, and leaves no file: no disk is
// taken for a short one and dropped or emptied.
TEST(D88ReadErrors, EveryFailedReadEndsTheCommandWithNoOutput) {
    if (std::string why; !haveStrace(why)) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    DiskPlan odd;
    odd.name = "ODD";
    odd.tracks = {TrackPlan{{sector(0, 0, 1, 300)}}};
    DiskPlan last = fullDisk("C", 3);
    last.sizeField = 0;  // runs to the end of the file: read through the model
    const Bytes image = buildImage({fullDisk("A", 1), odd, last});
    writeBytes(dir / "three.d88", image);
    ASSERT_EQ(host::makeDirectory((dir / "out").c_str(), 0755), 0);
    std::string resolved;
    ASSERT_TRUE(host::fullPath((dir / "three.d88").c_str(), resolved));
    const std::string path = resolved;  // as every command names it in its messages
    const std::vector<std::vector<std::string>> commands = {
        {"split", path, "out"},
        {"convert", path, "copy.d88"},
        {"convert", "--disk", "0", path, "copy.hdm"},
        {"merge", "copy.d88", path},
        {"set", "--disk", "1", "--name", "NEW", path},
        {"info", path},
    };
    const std::vector<std::string> before = listDir(dir.path());
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        int reads = 0;
        ToolResult r = d88FailingRead(dir, path, args, 0, &reads);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_GT(reads, 0);
        for (int failAt = 1; failAt <= reads; ++failAt) {
            SCOPED_TRACE(failAt);
            writeBytes(dir / "three.d88", image);
            shell("cd '" + dir.path() + "' && rm -f copy.* out/*");
            r = d88FailingRead(dir, path, args, failAt);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "d88: " + path + ": cannot read: Input/output error\n");
            EXPECT_EQ(listDir(dir.path()), before);
            EXPECT_TRUE(listDir(dir / "out").empty());
            EXPECT_TRUE(readBytes(dir / "three.d88") == image);
        }
        shell("cd '" + dir.path() + "' && rm -f copy.* out/*");
    }

    // A file cut short is no failed read: it splits into three, the last
    // disk as far as it goes.
    writeBytes(dir / "three.d88", Bytes(image.begin(), image.end() - 5000));
    ToolResult r = d88(dir, {"split", path, "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listDir(dir / "out").size(), 3u);
}

// ---------------------------------------------------------------------------
// Interrupts: a signal sent by strace as the run enters a chosen system call.

// SIGINT, SIGTERM or SIGHUP while outputs are written (a write to one, the
// sync of all) ends the run by that signal and leaves no temporary file: no
// hidden .d88-XXXXXX beside the outputs, no output, the image as it was.
TEST(D88Interrupts, ASignalLeavesNoTemporaryFile) {
    if (std::string why; !haveStrace(why)) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    const Bytes image = buildImage({fullDisk("A", 1), fullDisk("B", 2), fullDisk("C", 3)});
    writeBytes(dir / "three.d88", image);
    ASSERT_EQ(host::makeDirectory((dir / "out").c_str(), 0755), 0);
    struct Row {
        std::vector<std::string> args;
        const char* signal;
        int number;
        const char* call;  // the system call whose entry brings the signal
        int when;          // its how-manieth call
    };
    const Row rows[] = {
        {{"split", "three.d88", "out"}, "SIGTERM", SIGTERM, "write", 1},
        {{"split", "three.d88", "out"}, "SIGINT", SIGINT, "write", 5},  // the third disk's
        {{"split", "three.d88", "out"}, "SIGHUP", SIGHUP, "syncfs", 1},
        {{"convert", "three.d88", "copy.d88"}, "SIGTERM", SIGTERM, "write", 2},
        {{"convert", "three.d88", "copy.d88"}, "SIGHUP", SIGHUP, "fsync", 1},
        {{"convert", "--disk", "1", "three.d88", "copy.hdm"}, "SIGINT", SIGINT, "write", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.signal + " at " + row.call + " " +
                     std::to_string(row.when));
        std::vector<std::string> args{"-E",
                                      tracedSanitizerOptions(),
                                      "-o",
                                      "/dev/null",
                                      "-e",
                                      std::string("trace=") + row.call,
                                      "-e",
                                      std::string("inject=") + row.call + ":signal=" + row.signal +
                                          ":when=" + std::to_string(row.when),
                                      D88_PATH};
        args.insert(args.end(), row.args.begin(), row.args.end());
        ToolResult r = runTool("/usr/bin/strace", args, dir.path(), "UTC");
        EXPECT_EQ(r.status, 128 + row.number) << r.err;
        EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"out", "three.d88"}));
        EXPECT_EQ(listDir(dir / "out"), std::vector<std::string>{});
        EXPECT_TRUE(readBytes(dir / "three.d88") == image);
        shell("cd '" + dir.path() + "' && rm -f .d88-* out/.d88-* out/* copy.*");
    }
}

// The number (from 1) of the openat call that makes d88 args's first
// unnamed temporary file (O_TMPFILE), seen in a run under strace; -1 when
// none is made.
int tmpfileOpenat(const TempDir& dir, const std::vector<std::string>& args) {
    TempDir traceDir;
    std::vector<std::string> trace{
        "-qq",          "-E",    tracedSanitizerOptions(), "-o", traceDir / "trace", "-e",
        "trace=openat", D88_PATH};
    trace.insert(trace.end(), args.begin(), args.end());
    runTool("/usr/bin/strace", trace, dir.path(), "UTC");
    Bytes log = readBytes(traceDir / "trace");
    std::istringstream lines(std::string(log.begin(), log.end()));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("openat(", 0) == 0) {
            ++count;
            if (line.find("O_TMPFILE") != std::string::npos) {
                return count;
            }
        }
    }
    return -1;
}

// Hidden temporary files (.d88-*) in a folder.
std::vector<std::string> temporaries(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : listDir(folder)) {
        if (name.rfind(".d88-", 0) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// SIGKILL, which no handler sees, at the first write of the output: where
// the file system makes unnamed files, put, convert and split leave nothing
// behind. Where it cannot (O_TMPFILE refused by strace), the run leaves its
// hidden file, and the next run of the command in that folder names it.
TEST(D88Interrupts, AKilledRunLeavesNoTemporaryFileOrTheNextRunSaysSo) {
    if (std::string why; !haveStrace(why)) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    ASSERT_EQ(d88(dir, {"new", "v.d88", "--type", "2hd", "--fat"}).status, 0);
    writeBytes(dir / "A.TXT", Bytes(3000, 'a'));
    writeBytes(dir / "three.d88",
               buildImage({fullDisk("A", 1), fullDisk("B", 2), fullDisk("C", 3)}));
    ASSERT_EQ(host::makeDirectory((dir / "out").c_str(), 0755), 0);
    const std::vector<std::string> before = listDir(dir.path());
    struct Row {
        std::vector<std::string> args;
        const char* folder;  // where its temporary files go, as the messages name it
    };
    const Row rows[] = {
        {{"put", "-f", "v.d88", "A.TXT"}, "."},
        {{"convert", "three.d88", "copy.d88"}, "."},
        {{"split", "three.d88", "out"}, "out"},
    };
    const std::string clean = "cd '" + dir.path() + "' && rm -f .d88-* out/.d88-* out/* copy.*";
    for (const Row& row : rows) {
        for (bool unnamed : {true, false}) {
            SCOPED_TRACE(row.args[0] + (unnamed ? ", unnamed" : ", named"));
            const Bytes image = readBytes(dir / "v.d88");
            std::vector<std::string> args{"-qq",
                                          "-E",
                                          tracedSanitizerOptions(),
                                          "-o",
                                          "/dev/null",
                                          "-e",
                                          "trace=openat,write,fsync,fdatasync,syncfs"};
            if (!unnamed) {
                const int at = tmpfileOpenat(dir, row.args);
                ASSERT_GT(at, 0) << "no unnamed file was made";
                shell(clean);
                writeBytes(dir / "v.d88", image);
                args.insert(args.end(),
                            {"-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(at)});
            }
            // Killed when the temporary file is whole and about to be synced:
            // the first sync of the run, whatever the sanitizers write first.
            args.insert(args.end(),
                        {"-e", "inject=fsync,fdatasync,syncfs:signal=SIGKILL:when=1", D88_PATH});
            args.insert(args.end(), row.args.begin(), row.args.end());
            ToolResult r = runTool("/usr/bin/strace", args, dir.path(), "UTC");
            EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
            std::vector<std::string> files = listDir(dir.path());
            files.erase(std::remove_if(files.begin(), files.end(),
                                       [](const std::string& n) { return n[0] == '.'; }),
                        files.end());
            EXPECT_EQ(files, before);  // no output
            EXPECT_TRUE(listDir(dir / "out") == temporaries(dir / "out"));
            EXPECT_TRUE(readBytes(dir / "v.d88") == image);
            const std::vector<std::string> left = temporaries(dir / row.folder);
            ASSERT_EQ(left.size(), unnamed ? 0u : 1u);

            r = d88(dir, row.args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, unnamed ? std::string()
                                     : "d88: " + std::string(row.folder) + "/" + left[0] +
                                           ": left by an interrupted run; remove it\n");
            EXPECT_EQ(temporaries(dir / row.folder), left);
            shell(clean);
            writeBytes(dir / "v.d88", image);
        }
    }
}

// ---------------------------------------------------------------------------
// The real images.

TEST(D88Corpus, SplitThenMergeGivesTheSameBytesForEveryImage) {
    TempDir dir;
    for (const char* name :
         {"fat12_mtools.d88", "fat12_freetownsos_runnerfd.d88", "mixed_fat_then_2d.d88",
          "fat12_wrong_layout.d88", "x1_hubasic_2d.d88", "fm77av_demo_2d.d77"}) {
        std::string image = gunzipCorpus(dir, name);
        std::string sub = dir / (std::string("split_") + name);
        ASSERT_EQ(host::makeDirectory(sub.c_str(), 0755), 0);
        ToolResult r = d88(dir, {"split", image, sub});
        ASSERT_EQ(r.status, 0) << name << r.err;
        std::vector<std::string> args{"merge", dir / (std::string("merged_") + name)};
        for (const std::string& part : listDir(sub)) {
            args.push_back(sub + "/" + part);
        }
        r = d88(dir, args);
        ASSERT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(readBytes(args[1]), readBytes(image)) << name;
    }
}

TEST(D88Corpus, ThroughNfdAndBackGivesTheSameBytesOrSaysWhyNot) {
    TempDir dir;
    struct Row {
        const char* name;
        std::string refusal;  // empty: goes through unchanged
    };
    const Row rows[] = {
        {"fat12_freetownsos_runnerfd.d88", ""},
        {"x1_hubasic_2d.d88", "d88: x.nfd: an NFD r0 file cannot hold media type 0x00 (2D); "
                              "--lossy writes it anyway\n"},
        {"fm77av_demo_2d.d77", "d88: x.nfd: an NFD r0 file cannot hold media type 0x00 (2D); "
                               "--lossy writes it anyway\n"},
    };
    for (const Row& row : rows) {
        std::string image = gunzipCorpus(dir, row.name);
        ToolResult r = d88(dir, {"convert", "-f", image, "x.nfd"});
        if (!row.refusal.empty()) {
            EXPECT_EQ(r.status, 1) << row.name;
            EXPECT_EQ(r.err, row.refusal);
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(d88(dir, {"convert", "-f", "x.nfd", "back.d88"}).status, 0);
        EXPECT_EQ(readBytes(dir / "back.d88"), readBytes(image)) << row.name;
    }
    // Each disk of the multi-disk images, one at a time.
    std::string image = gunzipCorpus(dir, "fat12_mtools.d88");
    for (int disk = 0; disk < 5; ++disk) {
        ASSERT_EQ(
            d88(dir, {"convert", "-f", "--disk", std::to_string(disk), image, "x.nfd"}).status, 0);
        ASSERT_EQ(d88(dir, {"convert", "-f", "x.nfd", "back.d88"}).status, 0);
        ASSERT_EQ(
            d88(dir, {"convert", "-f", "--disk", std::to_string(disk), image, "one.d88"}).status,
            0);
        EXPECT_EQ(readBytes(dir / "back.d88"), readBytes(dir / "one.d88")) << disk;
    }
}

// ---------------------------------------------------------------------------
// MAME's floptool as the independent reader.

TEST(D88Floptool, RawImagesAndEveryContainerWeWriteMatchFloptool) {
    if (!haveProgram("floptool")) {
        GTEST_SKIP() << "floptool (Debian mame-tools) is not installed";
    }
    TempDir dir;
    std::vector<std::string> images;
    std::string mtools = gunzipCorpus(dir, "fat12_mtools.d88");
    for (int disk = 0; disk < 5; ++disk) {
        std::string one = dir / ("disk" + std::to_string(disk) + ".d88");
        ASSERT_EQ(d88(dir, {"convert", "--disk", std::to_string(disk), mtools, one}).status, 0);
        images.push_back(one);
    }
    images.push_back(gunzipCorpus(dir, "fat12_freetownsos_runnerfd.d88"));
    bool first = true;
    for (const std::string& image : images) {
        ASSERT_EQ(d88(dir, {"convert", "-f", image, "ours.hdm"}).status, 0);
        ASSERT_TRUE(shell("cd '" + dir.path() +
                          "' && rm -f theirs.hdm && floptool flopconvert d88 "
                          "pc98 '" +
                          image + "' theirs.hdm > /dev/null 2>&1"));
        Bytes ours = readBytes(dir / "ours.hdm");
        EXPECT_EQ(ours, readBytes(dir / "theirs.hdm")) << image;
        if (!first) {
            continue;  // floptool takes a second a run: every container once is enough
        }
        first = false;
        // What we write in every container, read back by floptool.
        for (const auto& [ext, format] : std::vector<std::pair<std::string, std::string>>{
                 {"d88", "d88"}, {"fdi", "pc98_fdi"}, {"dim", "dim"}, {"nfd", "nfd"}}) {
            ASSERT_EQ(d88(dir, {"convert", "-f", "ours.hdm", "w." + ext}).status, 0) << ext;
            ASSERT_TRUE(shell("cd '" + dir.path() + "' && rm -f back.hdm && floptool flopconvert " +
                              format + " pc98 w." + ext + " back.hdm > /dev/null 2>&1"))
                << ext;
            EXPECT_EQ(readBytes(dir / "back.hdm"), ours) << image << " via " << ext;
        }
    }
}
