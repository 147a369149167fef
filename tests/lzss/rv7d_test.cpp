// rv7d as its user runs it, in a fresh directory per case: standard output,
// standard error (Shift_JIS), exit status and the files afterwards.
#include "decoder_cases.h"
#include "host_system.h"
#include "test_host.h"
#include "tool_helpers.h"

#include <gtest/gtest.h>

namespace {

// Each test builds a small directory, runs rv7d in it and compares the printed text, the exit
// status and the files left behind. The cases follow a run from start to end: arguments, opening
// the input, announcing the output name, creating the output, writing it. The point where a run
// fails therefore decides whether the "output file" line is expected. Directory snapshots taken
// before a run, or written out in a table, show that failures leave the input as it was.
const std::string Rv7d = RV7D_PATH;
using Names = std::vector<std::string>;

// The 12 bytes that expand to six 0x41.
const Bytes SixA = bytesOf({0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2});

// The shared decoder cases are also run through unlzss, so a change to one of them affects both
// test programs. Here the input must survive unchanged next to the new DATA.DAT.
TEST(Rv7dTest, DecoderCases) {
    for (const DecoderCase& c : decoderCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeBytes(dir / "DATA.CMP", c.file);
        ToolResult r = runIn(dir, Rv7d, {"DATA.CMP"});
        EXPECT_EQ(r.out, "output file : DATA.DAT\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        // The expected names are in byte order, with capitals before small letters; a new entry in
        // the wrong place fails the comparison.
        EXPECT_EQ(listDir(dir.path()), (Names{"DATA.CMP", "DATA.DAT"}));
        EXPECT_EQ(readBytes(dir / "DATA.DAT"), c.expected);
        EXPECT_EQ(readBytes(dir / "DATA.CMP"), c.file);
    }
}

// The output name is the argument cut at its last "." with ".DAT" added. The search covers the
// directory part too: in "old.dir/DATA" the last dot is at index 3, which leaves "old", so the
// output lands in the working directory and not in old.dir.
TEST(Rv7dTest, OutputNameRule) {
    struct Row {
        const char* argument;
        const char* output;
        Names after;  // the working directory, afterwards
        // Where Windows differs: it drops a trailing dot from a name, so the
        // test's own "ENDS." is the file ENDS there, which rv7d then reads.
        Names afterOnWindows = {};
    } rows[] = {
        {"DATA.CMP", "DATA.DAT", {"DATA.CMP", "DATA.DAT"}},
        {"ONE.TWO.CMP", "ONE.TWO.DAT", {"ONE.TWO.CMP", "ONE.TWO.DAT"}},
        {"data.cmp", "data.DAT", {"data.DAT", "data.cmp"}},
        {"old.dir/DATA", "old.DAT", {"old.DAT", "old.dir"}},  // the last "." of the whole name
        {"DATA.DAT", "DATA.DAT", {"DATA.DAT"}},               // the input is replaced
        {"NODOT", "NODOT.DAT", {"NODOT", "NODOT.DAT"}},       // nothing to cut
        {"sub/NODOT", "sub/NODOT.DAT", {"sub"}},
        {"ENDS.", "ENDS.DAT", {"ENDS.", "ENDS.DAT"}, {"ENDS", "ENDS.DAT"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argument);
        TempDir dir;
        std::string arg = row.argument;
        // Only the first slash is looked at, so a row can name one directory level; a deeper path
        // would need more directories made here.
        std::size_t slash = arg.find('/');
        if (slash != std::string::npos) {
            ASSERT_EQ(host::makeDirectory((dir / arg.substr(0, slash)).c_str(), 0755), 0);
        }
        writeBytes(dir / arg, SixA);
        ToolResult r = runIn(dir, Rv7d, {arg});
        EXPECT_EQ(r.out, "output file : " + std::string(row.output) + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        // An empty afterOnWindows means that the row expects the same names on every host.
        const bool differs = !hostTakesAnyName() && !row.afterOnWindows.empty();
        EXPECT_EQ(listDir(dir.path()), differs ? row.afterOnWindows : row.after);
        EXPECT_EQ(readBytes(dir / row.output), repeated(6, 0x41));
        // In the DATA.DAT row the output takes the place of the input, so there are no compressed
        // bytes left to compare.
        if (arg != row.output) {
            EXPECT_EQ(readBytes(dir / arg), SixA);
        }
    }
}

// Equal sizes in the header mean stored data, copied from offset 8; unequal sizes mean a stream to
// decode. The output length comes from the original size alone, and bytes that the file or the
// 65536-byte buffer cannot supply are 0. For size 65535 in a 70000-byte file, the buffer holds
// 65536 - 8 = 65528 data bytes, so 7 zeros follow. An empty file counts as two sizes of 0 and
// gives an empty output.
TEST(Rv7dTest, StoredFilesAreCopied) {
    struct Row {
        const char* name;
        Bytes file;
        Bytes expected;
    } rows[] = {
        {"ElevenByteFile", bytesOf({0x03, 0, 0, 0, 0x03, 0, 0, 0, 0x61, 0x62, 0x63}),
         textBytes("abc")},
        {"EqualSizesZero", concat({lzssHeader(0, 0), textBytes("ignored")}), {}},
        {"EmptyFile", {}, {}},
        {"Size100In58ByteFilePadsWithZeros", concat({lzssHeader(100, 100), ascending(1, 50)}),
         concat({ascending(1, 50), repeated(50, 0x00)})},
        {"Size65535PadsPastTheBuffer", concat({lzssHeader(65535, 65535), repeated(69992, 0x77)}),
         concat({repeated(65528, 0x77), repeated(7, 0x00)})},
        {"Size65528FillsTheBuffer", concat({lzssHeader(65528, 65528), ascending(0, 65528)}),
         ascending(0, 65528)},
        {"UnequalSizesOriginalZero", concat({lzssHeader(1, 0), textBytes("abc")}), {}},
        {"CompressedSizeBeyondTheFileStillDecodes",
         concat({lzssHeader(60000, 6), bytesOf({0x01, 0x41, 0xEE, 0xF2})}), repeated(6, 0x41)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        writeBytes(dir / "FILE.RV7", row.file);
        ToolResult r = runIn(dir, Rv7d, {"FILE.RV7"});
        EXPECT_EQ(r.out, "output file : FILE.DAT\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(readBytes(dir / "FILE.DAT"), row.expected);
    }
}

TEST(Rv7dTest, UsageErrorsTouchNothing) {
    struct Row {
        const char* name;
        // The usage text must say "rv7d" even when the program is started under another name,
        // unlike unlzss, which repeats the name it was given.
        std::string argv0;
        std::vector<std::string> args;
    } rows[] = {
        {"NoArgument", "rv7d", {}},
        {"TwoArguments", "rv7d", {"DATA.CMP", "-2"}},
        {"FixedTextWhateverTheInvocation", "./bin/RV7D.X", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        writeBytes(dir / "DATA.CMP", SixA);
        Snapshot before = snapshot(dir.path());
        ToolResult r = runIn(dir, Rv7d, row.args, row.argv0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Usage: rv7d (RV7 File)\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// A missing file and a directory given as input must end in the same message. Standard output
// stays empty because the failure comes before the output name is announced.
TEST(Rv7dTest, FilesThatCannotBeOpenedOrReadTouchNothing) {
    for (const char* argument : {"MISSING.CMP", "A.DIR"}) {
        SCOPED_TRACE(argument);
        TempDir dir;
        ASSERT_EQ(host::makeDirectory((dir / "A.DIR").c_str(), 0755), 0);
        Snapshot before = snapshot(dir.path());
        ToolResult r = runIn(dir, Rv7d, {argument});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, sjis("ファイルが開けません.\n"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST(Rv7dTest, OutputThatCannotBeCreated) {
    TempDir dir;
    writeBytes(dir / "DATA.CMP", SixA);
    // A directory under the output name blocks its creation whatever rights the user has, which a
    // write-protected file would not do for root.
    ASSERT_EQ(host::makeDirectory((dir / "DATA.DAT").c_str(), 0755), 0);
    Snapshot before = snapshot(dir.path());
    ToolResult r = runIn(dir, Rv7d, {"DATA.CMP"});
    // The name is announced before the file is created, so this line appears although the run
    // fails.
    EXPECT_EQ(r.out, "output file : DATA.DAT\n");
    EXPECT_EQ(r.err, sjis("ファイルを作成できません: DATA.DAT\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(dir.path()), before);
}

// 5000 bytes in runs: an expansion far larger than the 512-byte file size limit.
Bytes runsOf5000() {
    Bytes data(5000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The values run from 0 to 49 in runs of 100, so they fit a byte and pack well.
        data[i] = static_cast<std::uint8_t>(i / 100);
    }
    return data;
}

// Writes fail in two ways: on /dev/full, or at a 512-byte file size limit. A new output must
// vanish, a link to the device must stay, and an input that is also the output must keep its
// compressed bytes, so it may not be emptied before the new data is complete.
TEST(Rv7dTest, FailedWrites) {
    const Bytes file = encodeLzss(runsOf5000());
    const std::string cannotWrite = sjis("ファイルを書き込めません: DATA.DAT\n");
    struct Row {
        const char* name;
        const char* argument;
        bool sizeLimit;
        void (*setUp)(const TempDir&);
        Snapshot after;
    } rows[] = {
        {"FullDevice",
         "DATA.CMP",
         false,
         [](const TempDir& d) { makeSymlink("/dev/full", (d / "DATA.DAT").c_str()); },
         {{"DATA.CMP", asText(file)}, {"DATA.DAT", "-> /dev/full"}}},
        // The incomplete output does not stay under the name.
        {"NewOutput", "DATA.CMP", true, [](const TempDir&) {}, {{"DATA.CMP", asText(file)}}},
        {"OutputIsTheInput", "DATA.DAT", true, [](const TempDir&) {}, {{"DATA.DAT", asText(file)}}},
    };
    std::string noLimit;
    std::string noDevice;
    std::string noLink;
    const bool limits = fileSizeLimitsPossible(noLimit);
    const bool devices = hostHasLinuxDevices(noDevice) && hostHasLinks(noLink);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs only one host feature, so a host that lacks the other can still run it.
        if (row.sizeLimit ? !limits : !devices) {
            continue;
        }
        TempDir dir;
        writeBytes(dir / row.argument, file);
        row.setUp(dir);
        ToolResult r = row.sizeLimit ? runWithFileSizeLimit(dir, Rv7d, {row.argument})
                                     : runIn(dir, Rv7d, {row.argument});
        EXPECT_EQ(r.out, "output file : DATA.DAT\n");
        EXPECT_EQ(r.err, cannotWrite);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(snapshot(dir.path()), row.after);
    }
    if (!limits || !devices) {
        std::string why = limits ? std::string() : noLimit;
        if (!devices) {
            why += (why.empty() ? "" : "; ") + noDevice + noLink;
        }
        // Skipping comes last, after the possible rows have run. A failure among them still marks
        // the test as failed.
        GTEST_SKIP() << "not every failing write was tried: " << why;
    }
}

// Writing through either link would overwrite DATA.CMP. Afterwards DATA.DAT must be a file of its
// own: the snapshot would show a remaining symbolic link as "-> DATA.CMP" instead of the six
// letters.
TEST(Rv7dTest, OutputNameLeadingToTheInputReplacesOnlyTheName) {
    struct Row {
        const char* name;
        void (*setUp)(const TempDir&);
        Snapshot after;
    } rows[] = {
        {"HardLink",
         [](const TempDir& d) { makeHardLink((d / "DATA.CMP").c_str(), (d / "DATA.DAT").c_str()); },
         {{"DATA.CMP", asText(SixA)}, {"DATA.DAT", "AAAAAA"}}},
        {"SymbolicLink",
         [](const TempDir& d) { makeSymlink("DATA.CMP", (d / "DATA.DAT").c_str()); },
         {{"DATA.CMP", asText(SixA)}, {"DATA.DAT", "AAAAAA"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        writeBytes(dir / "DATA.CMP", SixA);
        // The input must exist before this call, because a hard link can only be made to an
        // existing file.
        row.setUp(dir);
        ToolResult r = runIn(dir, Rv7d, {"DATA.CMP"});
        EXPECT_EQ(r.out, "output file : DATA.DAT\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(snapshot(dir.path()), row.after);
    }
}

}  // namespace
