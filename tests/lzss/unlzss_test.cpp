// unlzss as its user runs it, in a fresh directory per case: standard
// output, standard error (Shift_JIS), exit status and the files afterwards.
#include "decoder_cases.h"
#include "host_system.h"
#include "test_host.h"
#include "tool_helpers.h"

#include <gtest/gtest.h>

namespace {

// These tests check how unlzss replaces a file in place. The expanded data goes to a temporary
// name ending in .$$$, the input is kept under .BAK, and the result takes over the input's name.
// The cases disturb these steps one at a time, with a backup already present, a leftover or
// blocked temporary name, or a failing write, and compare the whole directory afterwards. The size
// line on standard output shows how far a run got: it is expected once the input has been read,
// even if a later step fails.
const std::string Unlzss = UNLZSS_PATH;
using Names = std::vector<std::string>;

// Builds the expected size line from the header: two little-endian bytes at offset 0 and two at
// offset 4. Bytes 0xE8 0xFD, for instance, give 0xE8 + 0xFD * 256 = 65000. Offsets past the end
// count as 0, so decoder cases shorter than a header work too.
std::string sizeLine(const Bytes& file) {
    auto at = [&](std::size_t i) -> unsigned { return i < file.size() ? file[i] : 0; };
    return "compressed = " + std::to_string(at(0) | at(1) << 8) +
           " -> original = " + std::to_string(at(4) | at(5) << 8) + "\n";
}

// The 12 bytes that expand to six 0x41.
const Bytes SixA = bytesOf({0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2});

TEST(UnlzssTest, DecoderCases) {
    for (const DecoderCase& c : decoderCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeBytes(dir / "DATA.CMP", c.file);
        // The program name is passed explicitly here, although only the usage message is expected
        // to show it.
        ToolResult r = runIn(dir, Unlzss, {"DATA.CMP"}, "unlzss");
        EXPECT_EQ(r.out, sizeLine(c.file));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(listDir(dir.path()), (Names{"DATA.CMP", "DATA.CMP.BAK"}));
        EXPECT_EQ(readBytes(dir / "DATA.CMP"), c.expected);
        EXPECT_EQ(readBytes(dir / "DATA.CMP.BAK"), c.file);  // the whole file, past 65536 too
    }
}

// Suffixes are added to the whole argument and nothing is cut off, so dots in the name or in a
// directory such as "sub.d" make no difference. After a successful run the .$$$ name is gone,
// which leaves two files.
TEST(UnlzssTest, ThreeNamesAreTheArgumentWithSuffixes) {
    struct Row {
        const char* argument;
        Names after;  // the argument's directory, afterwards
    } rows[] = {
        {"DATA.CMP", {"DATA.CMP", "DATA.CMP.BAK"}},
        {"ONE.TWO.CMP", {"ONE.TWO.CMP", "ONE.TWO.CMP.BAK"}},
        {"data.cmp", {"data.cmp", "data.cmp.BAK"}},
        {"NODOT", {"NODOT", "NODOT.BAK"}},
        {"sub.d/DATA", {"DATA", "DATA.BAK"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argument);
        TempDir dir;
        std::string arg = row.argument;
        std::string subdir = arg.find('/') == std::string::npos ? "" : arg.substr(0, arg.find('/'));
        if (!subdir.empty()) {
            ASSERT_EQ(host::makeDirectory((dir / subdir).c_str(), 0755), 0);
        }
        writeBytes(dir / arg, SixA);
        ToolResult r = runIn(dir, Unlzss, {arg});
        EXPECT_EQ(r.status, 0) << r.err;
        // The backup belongs beside the input, so for "sub.d/DATA" the listing is taken inside
        // sub.d.
        EXPECT_EQ(listDir(subdir.empty() ? dir.path() : dir / subdir), row.after);
        EXPECT_EQ(readBytes(dir / arg), repeated(6, 0x41));
        EXPECT_EQ(readBytes(dir / (arg + ".BAK")), SixA);
    }
}

// Each row prepares the directory, runs the tool once and gives the complete contents expected
// afterwards. An existing backup is never overwritten: the input then stays compressed, the result
// remains under .$$$ and the status is 1. A leftover temporary name is no obstacle, whether it is
// a plain file or a link.
TEST(UnlzssTest, OutcomeTable) {
    const std::string backupTaken =
        sjis("DATA.CMP.BAK が既にあります. 展開結果は DATA.CMP.$$$ に残しました.\n");
    struct Row {
        const char* before;
        void (*setUp)(const TempDir&);
        Snapshot after;
        std::string err;
        int status;
    } rows[] = {
        {"NoBackup",
         [](const TempDir&) {},
         {{"DATA.CMP", "AAAAAA"}, {"DATA.CMP.BAK", asText(SixA)}},
         "",
         0},
        {"BackupPresent",
         [](const TempDir& d) { writeBytes(d / "DATA.CMP.BAK", textBytes("earlier backup")); },
         {{"DATA.CMP", asText(SixA)},
          {"DATA.CMP.$$$", "AAAAAA"},
          {"DATA.CMP.BAK", "earlier backup"}},
         backupTaken,
         1},
        {"LeftoverTemporaryFile",
         [](const TempDir& d) {
             // The old text is longer than the six bytes of output, so its tail would show up in
             // DATA.CMP if the leftover were overwritten without being shortened.
             writeBytes(d / "DATA.CMP.$$$", textBytes("a leftover longer than six bytes"));
         },
         {{"DATA.CMP", "AAAAAA"}, {"DATA.CMP.BAK", asText(SixA)}},
         "",
         0},
        {"LeftoverTemporaryNameLinksElsewhere",
         [](const TempDir& d) {
             writeBytes(d / "OTHER", textBytes("not to be written through"));
             // Writing through this link would change OTHER, and renaming the link would leave
             // DATA.CMP as a link. The expected snapshot rules out both.
             makeSymlink("OTHER", (d / "DATA.CMP.$$$").c_str());
         },
         {{"DATA.CMP", "AAAAAA"},
          {"DATA.CMP.BAK", asText(SixA)},
          {"OTHER", "not to be written through"}},
         "",
         0},
        {"LeftoverTemporaryNameIsALinkToTheInput",
         [](const TempDir& d) {
             // Both names share one file here. Writing into it would destroy the compressed input,
             // and the backup could no longer equal SixA.
             makeHardLink((d / "DATA.CMP").c_str(), (d / "DATA.CMP.$$$").c_str());
         },
         {{"DATA.CMP", "AAAAAA"}, {"DATA.CMP.BAK", asText(SixA)}},
         "",
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.before);
        TempDir dir;
        writeBytes(dir / "DATA.CMP", SixA);
        // This runs after the input is written, since the hard link row needs DATA.CMP to exist.
        row.setUp(dir);
        ToolResult r = runIn(dir, Unlzss, {"DATA.CMP"});
        EXPECT_EQ(r.out, "compressed = 4 -> original = 6\n");
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(snapshot(dir.path()), row.after);
    }
}

// Equal sizes have no special meaning for unlzss. The flag byte 0x61 has its lowest bit set, so
// 0x62 is a literal. The next bit is 0, so a pair follows: 0x63 and a missing byte that reads as
// 0, which means position 0x063 in the window. The two 0x07 come from the window's starting
// contents, and the output stops at 3 bytes.
TEST(UnlzssTest, StoredFormIsDecodedAsAStream) {
    TempDir dir;
    Bytes file = bytesOf({0x03, 0, 0, 0, 0x03, 0, 0, 0, 0x61, 0x62, 0x63});
    writeBytes(dir / "ABC.CMP", file);
    ToolResult r = runIn(dir, Unlzss, {"ABC.CMP"});
    EXPECT_EQ(r.out, "compressed = 3 -> original = 3\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readBytes(dir / "ABC.CMP"), bytesOf({0x62, 0x07, 0x07}));
    EXPECT_EQ(readBytes(dir / "ABC.CMP.BAK"), file);
}

TEST(UnlzssTest, UsageErrorsTouchNothing) {
    struct Row {
        const char* name;
        // The usage line repeats this name exactly as given, path included, so the expected text
        // is built from it.
        std::string argv0;
        std::vector<std::string> args;
    } rows[] = {
        {"NoArgument", "unlzss", {}},
        {"SwitchTwoIsRefused", "unlzss", {"DATA.CMP", "-2"}},
        {"ThreeArguments", "unlzss", {"DATA.CMP", "A", "B"}},
        {"ProgramNameAsInvoked", "./bin/UNLZSS.X", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        writeBytes(dir / "DATA.CMP", SixA);
        Snapshot before = snapshot(dir.path());
        ToolResult r = runIn(dir, Unlzss, row.args, row.argv0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Usage: " + row.argv0 + " (File) [-2]\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST(UnlzssTest, FilesThatCannotBeOpenedOrReadTouchNothing) {
    struct Row {
        const char* argument;
    } rows[] = {{"MISSING.CMP"}, {"A.DIR"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argument);
        TempDir dir;
        ASSERT_EQ(host::makeDirectory((dir / "A.DIR").c_str(), 0755), 0);
        // The file inside lets the snapshot show that the contents of the directory are untouched
        // as well, not just its name.
        writeBytes(dir / "A.DIR/INSIDE", textBytes("x"));
        Snapshot before = snapshot(dir.path());
        ToolResult r = runIn(dir, Unlzss, {row.argument});
        // The missing size line shows that the run ended before any header was evaluated.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, sjis("ファイルが開けません.\n"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST(UnlzssTest, TemporaryFileThatCannotBeCreated) {
    TempDir dir;
    writeBytes(dir / "DATA.CMP", SixA);
    ASSERT_EQ(host::makeDirectory((dir / "DATA.CMP.$$$").c_str(), 0755), 0);
    // A leftover file under this name gets replaced, but a directory with something in it cannot
    // be removed like a file or an empty directory, so creating the temporary file is bound to
    // fail.
    writeBytes(dir / "DATA.CMP.$$$/INSIDE", textBytes("x"));
    Snapshot before = snapshot(dir.path());
    ToolResult r = runIn(dir, Unlzss, {"DATA.CMP"});
    EXPECT_EQ(r.out, "compressed = 4 -> original = 6\n");
    EXPECT_EQ(r.err, sjis("ファイルを作成できません: DATA.CMP.$$$\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(dir.path()), before);
}

// The limit strikes while the temporary file is being written, before any rename. DATA.CMP must
// therefore still hold the compressed bytes, with neither a .BAK nor a partial .$$$ beside it.
TEST(UnlzssTest, FailedWriteRemovesTheTemporaryFileAndRenamesNothing) {
    REQUIRE_FILE_SIZE_LIMITS();
    TempDir dir;
    Bytes data(5000, 0);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // This gives 50 runs of 100 equal bytes, with values 0 to 49.
        data[i] = static_cast<std::uint8_t>(i / 100);  // far more than the 512-byte limit
    }
    Bytes file = encodeLzss(data);
    writeBytes(dir / "DATA.CMP", file);
    ToolResult r = runWithFileSizeLimit(dir, Unlzss, {"DATA.CMP"});
    EXPECT_EQ(r.out, sizeLine(file));
    EXPECT_EQ(r.err, sjis("ファイルを書き込めません: DATA.CMP.$$$\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(dir.path()), (Snapshot{{"DATA.CMP", asText(file)}}));
}

}  // namespace
