// lzss as its user runs it, in a fresh directory per case: what it prints,
// its status and the files it leaves; its packed files expanded by the built
// unlzss and rv7d, and its unpacking compared with theirs.
#include "decoder_cases.h"
#include "host_system.h"
#include "lzss_corpus.h"
#include "lzss_pack.h"
#include "test_host.h"
#include "tool_helpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

// These macros are not defined here and must name runnable programs. The three paths are handed to
// runIn and runTool as they stand, so the tests exercise those executables and not whatever a PATH
// search would find.
const std::string Lzss = LZSS_PATH;
const std::string Unlzss = UNLZSS_PATH;
const std::string Rv7d = RV7D_PATH;
using Names = std::vector<std::string>;

// RoundTripThroughBothExpanders packs its inputs once per entry. The words go to --level
// unchanged, so they must stay words that lzss accepts; the usage text and the message for an
// unknown level repeat the same three.
const char* const Levels[] = {"greedy", "lazy", "optimal"};

// Compared byte for byte with the output of --help and with the example in the manual page. A
// changed option therefore means changing the program, the page and this constant together.
const std::string Usage =
    "Usage: lzss pack [-o OUT | -c] [-f] [--level greedy|lazy|optimal] [--stored] FILE\n"
    "       lzss unpack [-o OUT | -c] [-f] [--no-stored] FILE\n"
    "       lzss info [--json] FILE...\n"
    "       lzss --help | --version\n";

// Copies by iterator range, not as a C string, so zero bytes inside captured standard output
// survive. The comparisons of unpack -c with binary data rely on that.
Bytes asBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The expansion each expander gives of a file, run as its user runs it.
Bytes throughUnlzss(const Bytes& file) {
    // unlzss replaces the file it is given, so the result is read back under the name that was
    // written. The status is checked with EXPECT because ASSERT needs a function returning void;
    // after a failure the function still returns what DATA.CMP holds.
    TempDir dir;
    writeBytes(dir / "DATA.CMP", file);
    ToolResult r = runIn(dir, Unlzss, {"DATA.CMP"});
    EXPECT_EQ(r.status, 0) << r.err;
    return readBytes(dir / "DATA.CMP");
}

// Unlike unlzss, rv7d writes its result under a second name: DATA.CMP gives DATA.DAT. The fresh
// directory ensures that the DATA.DAT read here comes from this run.
Bytes throughRv7d(const Bytes& file) {
    TempDir dir;
    writeBytes(dir / "DATA.CMP", file);
    ToolResult r = runIn(dir, Rv7d, {"DATA.CMP"});
    EXPECT_EQ(r.status, 0) << r.err;
    return readBytes(dir / "DATA.DAT");
}

struct Input {
    std::string name;
    Bytes data;
};

// Pairs a label for the failure trace with bytes to pack. Every entry has to fit the packed file
// limit of 65536 bytes at all three levels, since the caller asserts that packing succeeds.
std::vector<Input> roundTripInputs() {
    // A reference stores its length less three in four bits, so 18 bytes is the longest copy, and
    // the sizes 17, 18 and 19 lie around it. Three spaces can become a single reference into the
    // prefilled window, without a literal. The random input stays under the limit even if nothing
    // matches: 58000 literals, 7250 flag bytes and the 8-byte header make 65258 bytes, against
    // 65536 allowed.
    return {
        {"empty", {}},
        {"1 byte", asBytes("A")},
        {"2 bytes", asBytes("AB")},
        {"3 bytes", asBytes("   ")},
        {"17 bytes", corpusText(17, 1)},
        {"18 bytes", corpusText(18, 2)},
        {"19 bytes", corpusText(19, 3)},
        {"runs of every byte value", corpusRunsOfEveryByte(40)},
        {"the prefill pattern", corpusPrefillPattern()},
        {"text", corpusText(30000, 4)},
        {"Shift_JIS script", corpusScript(20000, 5)},
        {"x86 code", corpusX86Code(30000, 6)},
        {"bitmap", corpusBitmap(64000, 7)},
        {"random, near the size limit", corpusRandom(58000, 8)},
    };
}

// The table of inputs at every level: lzss pack, then each expander and
// lzss unpack give back the same bytes.
TEST(LzssCmdTest, RoundTripThroughBothExpanders) {
    for (const Input& input : roundTripInputs()) {
        for (const char* level : Levels) {
            std::string what = input.name + ", --level " + level;
            SCOPED_TRACE(what);
            TempDir dir;
            writeBytes(dir / "DATA", input.data);
            std::vector<std::string> args = {"pack", "--level", level, "DATA"};
            ToolResult r = runIn(dir, Lzss, args);
            // Without a packed file the rest of the body has nothing to read, so this is an
            // ASSERT. It leaves the whole test, and the remaining inputs and levels are not tried.
            ASSERT_EQ(r.status, 0) << commandLine(Lzss, args) << "\n" << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            // The exact listing proves two things at once: the input is still there, and no
            // temporary file was left beside the output.
            EXPECT_EQ(listDir(dir.path()), (Names{"DATA", "DATA.lzs"}));
            Bytes packed = readBytes(dir / "DATA.lzs");
            // Comparing inside EXPECT_TRUE makes a mismatch print the expander's name instead of
            // the contents of two large buffers. The same packed bytes go to all three expanders,
            // so a single label failing points at that expander's reading of the format.
            EXPECT_TRUE(throughUnlzss(packed) == input.data) << "unlzss";
            EXPECT_TRUE(throughRv7d(packed) == input.data) << "rv7d";
            ToolResult u = runIn(dir, Lzss, {"unpack", "-c", "DATA.lzs"});
            EXPECT_EQ(u.status, 0) << u.err;
            EXPECT_TRUE(asBytes(u.out) == input.data) << "lzss unpack";
        }
    }
}

TEST(LzssCmdTest, StoredFormThroughRv7dAndUnpack) {
    // 65528 is the largest size that can be stored: with the 8-byte header it gives exactly 65536
    // bytes. One byte more is refused, as FailuresLeaveTheFilesAsTheyWere checks. Size 0 leaves a
    // file that is nothing but its header.
    for (std::size_t size : {0u, 1u, 100u, 65528u}) {
        SCOPED_TRACE(size);
        Bytes data = corpusRandom(size, 11);
        TempDir dir;
        writeBytes(dir / "DATA", data);
        ToolResult r = runIn(dir, Lzss, {"pack", "--stored", "DATA"});
        ASSERT_EQ(r.status, 0) << r.err;
        Bytes packed = readBytes(dir / "DATA.lzs");
        EXPECT_EQ(packed, storedLzssFile(data));
        // unlzss is left out because it knows no stored form: it would decode the copied data as a
        // stream and give other bytes.
        EXPECT_TRUE(throughRv7d(packed) == data);
        // The option comes after the file name here, so this also checks that options are accepted
        // behind the operand.
        ToolResult u = runIn(dir, Lzss, {"unpack", "DATA.lzs", "-o", "BACK"});
        EXPECT_EQ(u.status, 0) << u.err;
        EXPECT_TRUE(readBytes(dir / "BACK") == data);
    }
}

// On the expanders' own inputs, lzss unpack gives what rv7d gives, and with
// --no-stored what unlzss gives.
TEST(LzssCmdTest, UnpackAgreesWithBothExpanders) {
    // The third member of the added cases stays empty because this test takes no expected bytes
    // from the table. What the real expander produces from the same file is the expectation.
    std::vector<DecoderCase> cases = decoderCases();
    // Equal sizes make rv7d copy "abc", while unlzss decodes it. There 'a' is 0x61, a flag byte
    // read from its lowest bit: the set bit makes 'b' a literal, and the clear bit after it starts
    // a reference with 'c', whose second byte lies past the end and reads as 0. The two modes of
    // unpack must therefore give different results for this file.
    cases.push_back({"stored abc", bytesOf({3, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}), {}});
    // The header promises 100 bytes and only 50 follow, so the expansion depends on what is read
    // past the end of the file. The empty file below takes this further: even its header is
    // missing.
    cases.push_back({"stored, short", concat({lzssHeader(100, 100), repeated(50, 'x')}), {}});
    cases.push_back({"empty file", {}, {}});
    for (const DecoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeBytes(dir / "DATA.CMP", c.file);
        ToolResult asRv7d = runIn(dir, Lzss, {"unpack", "-c", "DATA.CMP"});
        EXPECT_EQ(asRv7d.status, 0);
        EXPECT_TRUE(asBytes(asRv7d.out) == throughRv7d(c.file)) << "rv7d";
        // With --no-stored, equal sizes in the header no longer select a plain copy, and the data
        // is decoded as unlzss would decode it.
        ToolResult asUnlzss = runIn(dir, Lzss, {"unpack", "--no-stored", "-c", "DATA.CMP"});
        EXPECT_EQ(asUnlzss.status, 0);
        EXPECT_TRUE(asBytes(asUnlzss.out) == throughUnlzss(c.file)) << "unlzss";
        EXPECT_EQ(listDir(dir.path()), (Names{"DATA.CMP"}));
    }
}

TEST(LzssCmdTest, OutputNames) {
    const Bytes data = asBytes("hello, hello, hello");
    // The rows give no --level, yet their output is compared with this file, so the test also pins
    // optimal as the default level of the command.
    const Bytes packed = packLzss(data.data(), data.size(), PackLevel::Optimal).file;
    struct Row {
        std::vector<std::string> args;
        std::string input;  // written before the run
        bool inputPacked;
        // The full directory listing after the run, in the order in which listDir gives it. It
        // shows that the input stays and that no name beyond the expected one appears.
        Names after;
        // The rows fix the naming rule. pack appends .lzs to the whole name, and unpack removes
        // .lzs only in lower case and only if something remains: DATA.lzs gives DATA, while
        // DATA.LZS and a bare .lzs get .out appended instead.
        std::string output;  // the file that holds the result
    } rows[] = {
        {{"pack", "DATA.TXT"}, "DATA.TXT", false, {"DATA.TXT", "DATA.TXT.lzs"}, "DATA.TXT.lzs"},
        {{"pack", "-o", "X.CMP", "DATA"}, "DATA", false, {"DATA", "X.CMP"}, "X.CMP"},
        {{"pack", "--output=X", "DATA"}, "DATA", false, {"DATA", "X"}, "X"},
        {{"unpack", "DATA.lzs"}, "DATA.lzs", true, {"DATA", "DATA.lzs"}, "DATA"},
        {{"unpack", "DATA.CMP"}, "DATA.CMP", true, {"DATA.CMP", "DATA.CMP.out"}, "DATA.CMP.out"},
        {{"unpack", "DATA.LZS"}, "DATA.LZS", true, {"DATA.LZS", "DATA.LZS.out"}, "DATA.LZS.out"},
        {{"unpack", ".lzs"}, ".lzs", true, {".lzs", ".lzs.out"}, ".lzs.out"},
        {{"unpack", "DATA.lzs", "-o", "OUT"}, "DATA.lzs", true, {"DATA.lzs", "OUT"}, "OUT"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(commandLine("lzss", row.args));
        TempDir dir;
        writeBytes(dir / row.input, row.inputPacked ? packed : data);
        ToolResult r = runIn(dir, Lzss, row.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(listDir(dir.path()), row.after);
        // The row's direction decides both sides: a packed input must yield the plain data, a
        // plain input the packed file.
        EXPECT_EQ(readBytes(dir / row.output), row.inputPacked ? data : packed);
        // Written as a new file: the umask's mode, not the temporary 0600.
        struct stat st;
        ASSERT_EQ(stat((dir / row.output).c_str(), &st), 0);
        // umask can be read only by setting it, so it is set to 0 and put back at once. No file
        // may be created between the two calls, as it would get too wide a mode. With a mask of
        // 022 the expected mode is 0666 & ~022 = 0644.
        mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
}

// The run starts in the parent directory, so an output name built from the last path component
// alone would land beside sub and not in it.
TEST(LzssCmdTest, SubdirectoryInputGivesOutputBesideIt) {
    TempDir dir;
    ASSERT_EQ(host::makeDirectory((dir / "sub").c_str(), 0755), 0);
    writeBytes(dir / "sub/DATA", asBytes("abcabcabc"));
    EXPECT_EQ(runIn(dir, Lzss, {"pack", "sub/DATA"}).status, 0);
    EXPECT_EQ(listDir(dir / "sub"), (Names{"DATA", "DATA.lzs"}));
    // Moves the original away before unpacking. Otherwise unpack would refuse the existing
    // sub/DATA, and the final comparison could be met by the file written at the start.
    ASSERT_EQ(std::rename((dir / "sub/DATA").c_str(), (dir / "ORIG").c_str()), 0);
    EXPECT_EQ(runIn(dir, Lzss, {"unpack", "sub/DATA.lzs"}).status, 0);
    EXPECT_EQ(readBytes(dir / "sub/DATA"), asBytes("abcabcabc"));
}

// An existing output is never replaced without -f, whatever it is; with -f
// the name is replaced, never written through.
TEST(LzssCmdTest, ExistingOutputNeedsForce) {
    const Bytes data = asBytes("some data, some data");
    struct Row {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers. A failed ASSERT
        // inside one returns from the lambda alone; the row that called it goes on.
        void (*setUp)(const TempDir&);
        bool link;  // a symbolic link, which not every host makes
    } rows[] = {
        {"a file", [](const TempDir& d) { writeBytes(d / "DATA.lzs", asBytes("old")); }, false},
        {"a dangling link",
         [](const TempDir& d) { ASSERT_TRUE(makeSymlink("GONE", (d / "DATA.lzs").c_str())); },
         true},
        {"a link to a file",
         [](const TempDir& d) {
             // The link's target has contents of its own, so that a write going through the link
             // would show as a change to OTHER.
             writeBytes(d / "OTHER", asBytes("other"));
             ASSERT_TRUE(makeSymlink("OTHER", (d / "DATA.lzs").c_str()));
         },
         true},
    };
    std::string noLinks;
    // Asked once before the loop. The reason lands in noLinks and is printed by the skip at the
    // end, after the rows that need no link have run.
    const bool links = hostHasLinks(noLinks);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.link && !links) {
            continue;
        }
        TempDir dir;
        writeBytes(dir / "DATA", data);
        row.setUp(dir);
        // Taken after setUp, so it holds the existing output as well. A refused run must leave
        // both the names and the contents equal to it.
        Snapshot before = snapshot(dir.path());
        ToolResult r = runIn(dir, Lzss, {"pack", "DATA"});
        // Status 1 stands for a run that failed on its files; a wrong command line gives 2, as
        // UsageErrors checks.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "lzss: DATA.lzs: already exists (-f replaces it)\n");
        EXPECT_EQ(snapshot(dir.path()), before);

        ToolResult f = runIn(dir, Lzss, {"pack", "-f", "DATA"});
        EXPECT_EQ(f.status, 0) << f.err;
        struct stat st;
        // The name itself has to be examined here, not what it leads to: a stat that follows links
        // would report a regular file even if the link to OTHER were still in place.
        ASSERT_EQ(host::statLink((dir / "DATA.lzs").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_TRUE(throughUnlzss(readBytes(dir / "DATA.lzs")) == data);
        // GONE would come into being if the output were written through the dangling link. OTHER
        // exists in one row only, hence the condition on the next check.
        EXPECT_FALSE(pathExists(dir / "GONE"));
        if (pathExists(dir / "OTHER")) {
            EXPECT_EQ(readBytes(dir / "OTHER"), asBytes("other"));
        }
    }
    if (!links) {
        // The skip comes last so that the link-free row still counts; googletest reports the test
        // as failed, not skipped, if an earlier check failed.
        GTEST_SKIP() << "the links were not tried: " << noLinks;
    }
}

TEST(LzssCmdTest, FailuresLeaveTheFilesAsTheyWere) {
    // The sizes are chosen so that one limit at a time applies. 65536 zero bytes would pack to
    // very little, so their refusal comes from the original size field, over by 1. For --stored,
    // 65529 bytes fit that field, but with the 8-byte header the file would be 65537 bytes. The
    // two excesses of one also check the singular "1 byte".
    struct Row {
        const char* name;
        void (*setUp)(const TempDir&);
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {"no such file",
         [](const TempDir&) {},
         {"pack", "NOPE"},
         "lzss: NOPE: cannot read: No such file or directory\n"},
        {"a directory",
         [](const TempDir& d) { host::makeDirectory((d / "DIR").c_str(), 0755); },
         {"unpack", "DIR"},
         "lzss: DIR: cannot read: Is a directory\n"},
        {"input over 65535 bytes",
         [](const TempDir& d) { writeBytes(d / "BIG", repeated(70000, 0)); },
         {"pack", "BIG"},
         "lzss: BIG: 70000 bytes is over the 65535 bytes that the original size field holds, "
         "by 4465 bytes\n"},
        {"input of 65536 bytes",
         [](const TempDir& d) { writeBytes(d / "BIG", repeated(65536, 0)); },
         {"pack", "BIG"},
         "lzss: BIG: 65536 bytes is over the 65535 bytes that the original size field holds, "
         "by 1 byte\n"},
        {"stored file over 65536 bytes",
         [](const TempDir& d) { writeBytes(d / "BIG", repeated(65529, 0)); },
         {"pack", "--stored", "BIG"},
         "lzss: BIG: the stored file would be 65537 bytes, over the 65536 bytes that unlzss and "
         "rv7d read, by 1 byte\n"},
        {"output directory missing",
         [](const TempDir& d) { writeBytes(d / "DATA", asBytes("abc")); },
         {"pack", "-o", "none/DATA.lzs", "DATA"},
         "lzss: none/DATA.lzs: cannot create a temporary file beside it: No such file or "
         "directory\n"},
        {"with -f onto a directory",
         [](const TempDir& d) {
             writeBytes(d / "DATA", asBytes("abc"));
             // A directory cannot be replaced by a file even with -f. The failure comes when the
             // output is put in place, so the snapshot compared afterwards would reveal a
             // temporary file left behind.
             host::makeDirectory((d / "DATA.lzs").c_str(), 0755);
         },
         {"pack", "-f", "DATA"},
         "lzss: DATA.lzs: cannot put the output in place: Is a directory\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        row.setUp(dir);
        // A snapshot maps names to contents, so comparing it catches a changed input as well as an
        // added or missing file.
        Snapshot before = snapshot(dir.path());
        ToolResult r = runIn(dir, Lzss, row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// An output name that leads to the input's file is refused, with -f too:
// the same name, a hard link or a symbolic link to it.
TEST(LzssCmdTest, OutputThatIsTheInputIsRefused) {
    const Bytes data = asBytes("abcabcabc, abcabcabc");
    const Bytes packed = packLzss(data.data(), data.size(), PackLevel::Optimal).file;
    struct Row {
        std::vector<std::string> args;
        // The message repeats the name as typed or derived, not a resolved path: -o ./DATA is
        // reported as ./DATA.
        std::string output;  // the name the message gives
    };
    // The second row has no -f and still expects "is the input", so that check must win over
    // "already exists". The rows with -f show that forcing does not lift it.
    const Row rows[] = {
        {{"pack", "-f", "-o", "DATA", "DATA"}, "DATA"},
        {{"pack", "-o", "DATA", "DATA"}, "DATA"},
        {{"pack", "-f", "-o", "./DATA", "DATA"}, "./DATA"},
        {{"pack", "-f", "-o", "HARD", "DATA"}, "HARD"},
        {{"pack", "-f", "-o", "SOFT", "DATA"}, "SOFT"},
        {{"unpack", "-f", "-o", "DATA.lzs", "DATA.lzs"}, "DATA.lzs"},
        {{"unpack", "-f", "-o", "SOFT.lzs", "DATA.lzs"}, "SOFT.lzs"},
        {{"unpack", "-f", "HARD.lzs"}, "HARD"},  // HARD.lzs unpacks to HARD, DATA.lzs's link
    };
    std::string noHardLinks;
    std::string noLinks;
    const bool hardLinks = hostHasHardLinks(noHardLinks);
    const bool links = hostHasLinks(noLinks);
    for (const Row& row : rows) {
        SCOPED_TRACE(commandLine("lzss", row.args));
        // rfind with position 0 tests for a prefix, so SOFT also covers SOFT.lzs. The output name
        // alone tells which kind of link a row needs, and a row whose kind the host cannot make is
        // passed over.
        const bool soft = row.output.rfind("SOFT", 0) == 0;
        const bool hard = row.output.rfind("HARD", 0) == 0;
        if ((soft && !links) || (hard && !hardLinks)) {
            continue;
        }
        TempDir dir;
        writeBytes(dir / "DATA", data);
        writeBytes(dir / "DATA.lzs", packed);
        // Both kinds of link are made for every row where the host can, not just for the row that
        // uses them, so the snapshot covers them too.
        if (hardLinks) {
            ASSERT_TRUE(makeHardLink((dir / "DATA").c_str(), (dir / "HARD").c_str()));
        }
        if (links) {
            ASSERT_TRUE(makeSymlink("DATA", (dir / "SOFT").c_str()));
            ASSERT_TRUE(makeSymlink("DATA.lzs", (dir / "SOFT.lzs").c_str()));
        }
        // Here the output name is derived, not given: HARD.lzs gives HARD. Both must lead to the
        // file of DATA.lzs, so the HARD that links to DATA is removed first; creating a hard link
        // fails where the name already exists.
        if (row.args.back() == "HARD.lzs") {
            ASSERT_EQ(unlink((dir / "HARD").c_str()), 0);
            ASSERT_TRUE(makeHardLink((dir / "DATA.lzs").c_str(), (dir / "HARD.lzs").c_str()));
            ASSERT_TRUE(makeHardLink((dir / "DATA.lzs").c_str(), (dir / "HARD").c_str()));
        }
        Snapshot before = snapshot(dir.path());
        ToolResult r = runIn(dir, Lzss, row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "lzss: " + row.output + ": is the input; write to another file\n");
        EXPECT_EQ(snapshot(dir.path()), before);
        EXPECT_EQ(readBytes(dir / "DATA"), data);
        EXPECT_EQ(readBytes(dir / "DATA.lzs"), packed);
    }
    if (!links || !hardLinks) {
        // With both kinds missing, the reason printed is the one for symbolic links.
        GTEST_SKIP() << "not every link was tried: " << (links ? noHardLinks : noLinks);
    }
}

TEST(LzssCmdTest, PackedFileTooLargeSaysByHowMuch) {
    // 65535 bytes still fit the original size field, so the refusal has to come from the packed
    // size. Random data hardly matches: as literals alone it would take 65535 bytes, 8192 flag
    // bytes and the 8-byte header, 73735 in all.
    Bytes data = corpusRandom(65535, 12);
    PackResult expected = packLzss(data.data(), data.size(), PackLevel::Optimal);
    // Confirms that the input really overflows before fileSize is used to build the message. The
    // packer reports the size it would have needed even when it refuses, and the command has to
    // print that same number.
    ASSERT_EQ(expected.status, PackStatus::OutputTooLarge);
    TempDir dir;
    writeBytes(dir / "RANDOM", data);
    ToolResult r = runIn(dir, Lzss, {"pack", "RANDOM"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lzss: RANDOM: the packed file would be " + std::to_string(expected.fileSize) +
                         " bytes, over the 65536 bytes that unlzss and rv7d read, by " +
                         std::to_string(expected.fileSize - 65536) + " bytes\n");
    EXPECT_EQ(listDir(dir.path()), (Names{"RANDOM"}));
}

// A write that fails (the file size limit, as a full disk) leaves no output
// and no temporary file.
TEST(LzssCmdTest, FailedWriteLeavesNothing) {
    REQUIRE_FILE_SIZE_LIMITS();
    TempDir dir;
    // Random bytes do not shrink: as literals they take 4000 + 500 + 8 = 4508 bytes. An input that
    // packs well might stay below the limit and never make the write fail.
    writeBytes(dir / "DATA", corpusRandom(4000, 13));
    ToolResult r = runWithFileSizeLimit(dir, Lzss, {"pack", "DATA"});
    EXPECT_EQ(r.status, 1);
    // By default a write past the limit also raises SIGXFSZ, which ends the process before it can
    // report anything. This message requires that the write return its error instead.
    EXPECT_EQ(r.err, "lzss: DATA.lzs: cannot write: File too large\n");
    EXPECT_EQ(listDir(dir.path()), (Names{"DATA"}));
}

TEST(LzssCmdTest, StandardOutputThatFailsIsReported) {
    std::string why;
    if (!hostHasLinuxDevices(why)) {
        GTEST_SKIP() << "standard output on /dev/full or closed by a POSIX shell: " << why;
    }
    TempDir dir;
    writeBytes(dir / "DATA", asBytes("abcabcabc"));
    // One command for each way of filling standard output: packed data, a report and the usage
    // text. Writing to /dev/full fails with "No space left on device".
    for (std::string command : {"pack -c DATA", "info DATA", "--help"}) {
        SCOPED_TRACE(command);
        // The argument after the script becomes $0, so the path of lzss needs no quoting of its
        // own inside the script. exec replaces the shell, and the status is that of lzss itself.
        ToolResult r =
            runTool("/bin/sh", {"-c", "exec \"$0\" " + command + " >/dev/full", Lzss}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "lzss: standard output: No space left on device\n");
    }
    // Standard output closed, but not written to: nothing lost.
    ToolResult closed = runTool("/bin/sh", {"-c", "exec \"$0\" pack DATA >&-", Lzss}, dir.path());
    EXPECT_EQ(closed.status, 0) << closed.err;
    ToolResult closedC =
        runTool("/bin/sh", {"-c", "exec \"$0\" pack -c DATA >&-", Lzss}, dir.path());
    // Here the packed data itself had nowhere to go, so the run must fail. Only the status is
    // compared, not the wording of the error.
    EXPECT_EQ(closedC.status, 1);
}

// A run whose output goes to a file does not answer for standard output: on
// /dev/full, or with the close of standard output failing (EIO injected by
// strace into close(1)), it writes its file whole and ends 0. A run that
// wrote to standard output still answers for that close.
TEST(LzssCmdTest, StandardOutputIsCheckedOnlyWhereItWasUsed) {
    const Bytes data = asBytes("abcabcabc, abcabcabc");
    const Bytes packed = packLzss(data.data(), data.size(), PackLevel::Optimal).file;
    struct Row {
        std::string command;  // after "lzss", run with standard output on stdoutTo
        // A name starting with a slash is used as it is; any other is placed in the case's
        // directory.
        const char* stdoutTo;
        bool failClose;  // close(1) fails with EIO
        int status;
        std::string err;
        const char* output;  // the file that must hold the result, or null
        bool outputPacked;
    };
    // Rows that write to a file get /dev/full, where a single byte sent to standard output would
    // fail. The -c rows get an ordinary file instead: their writes succeed, and the injected close
    // is the one thing that can fail.
    const Row rows[] = {
        {"pack -o OUT DATA", "/dev/full", false, 0, "", "OUT", true},
        {"unpack -o BACK DATA.lzs", "/dev/full", false, 0, "", "BACK", false},
        {"pack -o OUT DATA", "/dev/full", true, 0, "", "OUT", true},
        {"pack DATA", "/dev/full", true, 0, "", "DATA.lzs", true},
        {"unpack -o BACK DATA.lzs", "/dev/full", true, 0, "", "BACK", false},
        {"unpack DATA.lzs", "/dev/full", true, 0, "", "DATA", false},
        {"pack -c DATA", "STDOUT", true, 1, "lzss: standard output: Input/output error\n", nullptr,
         false},
        {"unpack -c DATA.lzs", "STDOUT", true, 1, "lzss: standard output: Input/output error\n",
         nullptr, false},
    };
    std::string why;
    if (!hostHasLinuxDevices(why)) {
        GTEST_SKIP() << "standard output on /dev/full, through a POSIX shell: " << why;
    }
    std::string noStrace;
    const bool traced = haveStrace(noStrace);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command + (row.failClose ? " (close fails)" : ""));
        if (row.failClose && !traced) {
            continue;
        }
        TempDir dir;
        // Only the input is written, because the default output name of one direction is the input
        // name of the other and an existing file would be refused. "unpack" contains "pack" but
        // does not start with it, so it takes the other branch.
        if (row.command.rfind("pack", 0) == 0) {
            writeBytes(dir / "DATA", data);
        } else {
            writeBytes(dir / "DATA.lzs", packed);
        }
        const std::string target =
            row.stdoutTo[0] == '/' ? std::string(row.stdoutTo) : dir / row.stdoutTo;
        std::string line = "exec ";
        // -P limits the injection to calls on the target's path, so lzss can still close its other
        // files normally. -o /dev/null keeps the trace out of standard error, which is compared
        // exactly below. The shell opens the target before strace starts, so lzss inherits it as
        // descriptor 1.
        if (row.failClose) {
            // The sanitizers' leak check cannot run under a tracer.
            line += "strace -o /dev/null -E '" + tracedSanitizerOptions() + "' -P '" + target +
                    "' -e trace=close -e inject=close:error=EIO ";
        }
        line += "\"$0\" " + row.command + " >'" + target + "'";
        ToolResult r = runTool("/bin/sh", {"-c", line, Lzss}, dir.path());
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
        // The -c rows name no file: for them the status and the message are the whole result.
        if (row.output != nullptr) {
            EXPECT_EQ(readBytes(dir / row.output), row.outputPacked ? packed : data);
        }
    }
    if (!traced) {
        GTEST_SKIP() << noStrace << ": the failing closes were not tried";
    }
}

TEST(LzssCmdTest, UsageErrors) {
    // Appended to every expected error below, so the rows hold just the part that differs.
    const std::string tryHelp = "Try 'lzss --help' for more information.\n";
    struct Row {
        // Options belong to their command: --stored is unknown to unpack and --level to info. The
        // row with A and B names files that do not exist, so the count must be checked before
        // anything is opened.
        std::vector<std::string> args;
        std::string err;  // before the pointer to --help
    } rows[] = {
        {{}, "lzss: no command: pack, unpack or info\n"},
        {{"zip", "DATA"}, "lzss: unknown command 'zip': pack, unpack or info\n"},
        {{"pack"}, "lzss: pack: no file to pack\n"},
        {{"pack", "A", "B"}, "lzss: pack: one file at a time\n"},
        {{"pack", "-o", "X", "-c", "DATA"}, "lzss: pack: -o and -c exclude each other\n"},
        {{"pack", "--level", "best", "DATA"},
         "lzss: pack: unknown level 'best': greedy, lazy or optimal\n"},
        {{"pack", "--level"}, "lzss: pack: option '--level' needs a value\n"},
        {{"pack", "-x", "DATA"}, "lzss: pack: unknown option '-x'\n"},
        {{"pack", "--stored", "--level", "lazy", "DATA"},
         "lzss: pack: --stored and --level exclude each other\n"},
        {{"unpack"}, "lzss: unpack: no file to unpack\n"},
        {{"unpack", "--stored", "DATA"}, "lzss: unpack: unknown option '--stored'\n"},
        {{"unpack", "-o"}, "lzss: unpack: option '-o' needs a value\n"},
        {{"info"}, "lzss: info: no file to look at\n"},
        {{"info", "--level", "DATA"}, "lzss: info: unknown option '--level'\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(commandLine("lzss", row.args));
        TempDir dir;
        // DATA exists in every row, so a command line accepted by mistake could do its work; the
        // listing afterwards would then show an output.
        writeBytes(dir / "DATA", asBytes("abc"));
        ToolResult r = runIn(dir, Lzss, row.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err + tryHelp);
        EXPECT_EQ(listDir(dir.path()), (Names{"DATA"}));
    }
}

TEST(LzssCmdTest, HelpAndVersion) {
    TempDir dir;
    // Asking for help after a command prints the same full text as without one, and the missing
    // file name is then no error.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--help"}, {"pack", "--help"}, {"unpack", "--help"}, {"info", "--help"}}) {
        ToolResult r = runIn(dir, Lzss, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Usage);
        EXPECT_EQ(r.err, "");
    }
    ToolResult v = runIn(dir, Lzss, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("lzss (d88tools) ") + D88TOOLS_VERSION + "\n");
}

// The usage text in the manual page's SYNOPSIS is what --help prints.
TEST(LzssCmdTest, ManualPageShowsTheUsageText) {
    std::ifstream page(std::string(MAN_DIR) + "/lzss.1");
    // A page that did not open would read as empty and show up only as a puzzling difference in
    // the usage text.
    ASSERT_TRUE(page) << "man/lzss.1";
    std::string line, usage;
    // Two flags follow the page: synopsis is set between its heading and the next .SH, and example
    // from .EX on. Reading stops at the first .EE in that section, so a second example there would
    // not be compared.
    bool synopsis = false, example = false;
    while (std::getline(page, line)) {
        if (line.rfind(".SH", 0) == 0) {
            if (synopsis) {
                break;
            }
            synopsis = line == ".SH SYNOPSIS";
        } else if (synopsis && line == ".EX") {
            example = true;
        } else if (synopsis && line == ".EE") {
            break;
        } else if (example) {
            std::string plain;
            // Turns the page's escapes back into what a reader sees: \-\-help becomes --help. For
            // \- just the backslash is dropped, and the hyphen is added on the next pass; \&
            // prints nothing, so both of its characters are skipped. Any other escape is kept as
            // it stands and makes the comparison fail.
            for (std::size_t i = 0; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
                    continue;  // \- is a plain hyphen
                }
                if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '&') {
                    ++i;
                    continue;
                }
                plain += line[i];
            }
            usage += plain + "\n";
        }
    }
    EXPECT_EQ(usage, Usage);
}

struct InfoRow {
    const char* name;
    Bytes file;
    // The numbers can be worked out from the file. The ratio is the file size, header included,
    // over the original size: 12 / 6 = 200.0%. The bytes read are the 8-byte header plus the
    // stream or the stored data, and what exceeds the file size is reported as past its end.
    std::string text;  // after the "NAME:" line
};

TEST(LzssCmdTest, InfoTellsHowTheExpandersReadAFile) {
    // After the two sizes, 4 and 6, comes the flag byte 0x01: one literal, 0x41, then a reference.
    // The low four bits of 0xF2 give its length, 2 + 3 = 5, so 1 + 5 bytes end exactly at 6.
    const Bytes sixA = bytesOf({0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2});
    // The same stream under an original size of 3: the reference still makes 5 bytes and reaches
    // 6, which is 3 past the end.
    const Bytes threeA = bytesOf({0x04, 0, 0, 0, 0x03, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2});
    // One flag byte and one two-byte reference make a stream of 3 bytes, equal to the original
    // size. rv7d would take equal sizes for a stored file, so the packer adds a byte and the
    // header says 4.
    const Bytes spaces = packLzss(asBytes("   ").data(), 3, PackLevel::Optimal).file;
    // In the short stored file, "ab" decoded as a stream gives the literal 'b' and two references
    // made of zeros past the end: 1 + 3 + 3 = 7 bytes, 2 past the original 5. In the last row
    // 58249 items need 7282 flag bytes; with 58248 literals and a two-byte reference the stream is
    // 65532 bytes, and the header brings the reading to 65540, 4 over the buffer.
    InfoRow rows[] = {
        {"six A", sixA,
         "  file size: 12 bytes\n"
         "  compressed size: 4\n"
         "  original size: 6\n"
         "  ratio: 200.0%\n"
         "  rv7d: a stream, the sizes differ\n"
         "  stream: 4 bytes, 1 literal, 1 reference\n"
         "  input buffer: fits: reads 12 of the 65536 bytes that the expanders read\n"
         "  end: exact, the last item ends at the original size\n"
         "  after the stream: 0 bytes\n"
         "  header: consistent with the file\n"},
        {"reference cut short", threeA,
         "  file size: 12 bytes\n"
         "  compressed size: 4\n"
         "  original size: 3\n"
         "  ratio: 400.0%\n"
         "  rv7d: a stream, the sizes differ\n"
         "  stream: 4 bytes, 1 literal, 1 reference\n"
         "  input buffer: fits: reads 12 of the 65536 bytes that the expanders read\n"
         "  end: the last reference reaches 3 bytes past the original size\n"
         "  after the stream: 0 bytes\n"
         "  header: not consistent with the file (the stream does not end at the original "
         "size): perhaps no compressed file\n"},
        {"padded", spaces,
         "  file size: 12 bytes\n"
         "  compressed size: 4\n"
         "  original size: 3\n"
         "  ratio: 400.0%\n"
         "  rv7d: a stream, the sizes differ\n"
         "  stream: 3 bytes, 0 literals, 1 reference\n"
         "  input buffer: fits: reads 11 of the 65536 bytes that the expanders read\n"
         "  end: exact, the last item ends at the original size\n"
         "  after the stream: 1 byte, which keeps the sizes apart so that rv7d does not take "
         "the file as stored\n"
         "  header: consistent with the file\n"},
        {"stored, short", concat({lzssHeader(5, 5), asBytes("ab")}),
         "  file size: 10 bytes\n"
         "  compressed size: 5\n"
         "  original size: 5\n"
         "  ratio: 200.0%\n"
         "  rv7d: stored, copies the data after the header; fits: reads 13 of the 65536 bytes "
         "that the expanders read, 3 of them past the end of the file, as 0\n"
         "  unlzss: decodes it as a stream\n"
         "  stream: 6 bytes, 1 literal, 2 references\n"
         "  input buffer: fits: reads 14 of the 65536 bytes that the expanders read, 4 of them "
         "past the end of the file, as 0\n"
         "  end: the last reference reaches 2 bytes past the original size\n"
         "  after the stream: 0 bytes\n"
         "  header: not consistent with the file (compressed size 5 is not the 2 bytes after "
         "the header): perhaps no compressed file\n"},
        {"empty",
         {},
         "  file size: 0 bytes\n"
         "  compressed size: 0\n"
         "  original size: 0\n"
         "  ratio: none, nothing to expand\n"
         "  rv7d: stored, copies the data after the header; fits: reads 8 of the 65536 bytes "
         "that the expanders read, 8 of them past the end of the file, as 0\n"
         "  unlzss: decodes it as a stream\n"
         "  stream: 0 bytes, 0 literals, 0 references\n"
         "  input buffer: fits: reads 8 of the 65536 bytes that the expanders read, 8 of them "
         "past the end of the file, as 0\n"
         "  end: exact, the last item ends at the original size\n"
         "  after the stream: 0 bytes\n"
         "  header: not consistent with the file (the file is shorter than its 8-byte "
         "header): perhaps no compressed file\n"},
        {"stream past the buffer", streamPastInputBuffer().file,
         "  file size: 70000 bytes\n"
         "  compressed size: 65535\n"
         "  original size: 58251\n"
         "  ratio: 120.2%\n"
         "  rv7d: a stream, the sizes differ\n"
         "  stream: 65532 bytes, 58248 literals, 1 reference\n"
         "  input buffer: does not fit: reads 65540 bytes, 4 past the 65536 that the expanders "
         "read, which read as 0\n"
         "  end: exact, the last item ends at the original size\n"
         "  after the stream: 4460 bytes\n"
         "  header: not consistent with the file (compressed size 65535 is not the 69992 bytes "
         "after the header): perhaps no compressed file\n"},
    };
    for (const InfoRow& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        writeBytes(dir / "F", row.file);
        ToolResult r = runIn(dir, Lzss, {"info", "F"});
        // A header that does not match its file is a finding to report, not a failure, so the
        // status is 0 for all rows.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "F:\n" + row.text);
        EXPECT_EQ(snapshot(dir.path()), (Snapshot{{"F", asText(row.file)}}));
    }
}

TEST(LzssCmdTest, InfoJsonAndFilesThatCannotBeRead) {
    TempDir dir;
    writeBytes(dir / "A", bytesOf({0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2}));
    writeBytes(dir / "S", bytesOf({3, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
    // The unreadable file stands in the middle to show that it does not end the run: it gets an
    // entry of its own, S is still examined, and the final status is 1.
    ToolResult r = runIn(dir, Lzss, {"info", "--json", "A", "NOPE", "S"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lzss: NOPE: cannot read: No such file or directory\n");
    // Here the ratio is a plain factor with four decimals: 11 / 3 = 3.6667. The stored fields
    // appear for S alone, whose sizes are equal. As a stream S gives 1 + 3 = 4 bytes, one past its
    // original size, and ends at 12 in a file of 11; consistent is nevertheless true for it.
    EXPECT_EQ(r.out,
              "[\n"
              "{\"file\": \"A\", \"fileSize\": 12, \"compressedSize\": 4, \"originalSize\": 6, "
              "\"ratio\": 2.0000, \"rv7dStored\": false, \"streamBytes\": 4, \"literals\": 1, "
              "\"references\": 1, \"streamEnd\": 12, \"fitsInputBuffer\": true, \"withinFile\": "
              "true, \"endsExactly\": true, \"pastOriginalSize\": 0, \"bytesAfterStream\": 0, "
              "\"padded\": false, \"consistent\": true, \"inconsistencies\": []},\n"
              "{\"file\": \"NOPE\", \"error\": \"No such file or directory\"},\n"
              "{\"file\": \"S\", \"fileSize\": 11, \"compressedSize\": 3, \"originalSize\": 3, "
              "\"ratio\": 3.6667, \"rv7dStored\": true, \"storedDataEnd\": 11, "
              "\"storedFitsInputBuffer\": true, \"storedWithinFile\": true, \"streamBytes\": 4, "
              "\"literals\": 1, \"references\": 1, \"streamEnd\": 12, \"fitsInputBuffer\": true, "
              "\"withinFile\": false, \"endsExactly\": false, \"pastOriginalSize\": 1, "
              "\"bytesAfterStream\": 0, \"padded\": false, \"consistent\": true, "
              "\"inconsistencies\": []}\n"
              "]\n");
}

}  // namespace
