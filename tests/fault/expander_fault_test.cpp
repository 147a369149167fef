// unlzss and rv7d when their output fails: a file size limit that lets the
// expansion fit exactly, or falls one byte short; directories an ordinary
// user cannot write; names already taken; standard output on a full disk;
// inputs that are not regular files or are locked by another run; names too
// long for a suffix; and the permissions of what is written. Inputs of 0
// bytes, 7 bytes (a header cut short) and 1 MiB (only the first 64 KiB of
// which are read).
#include "../lzss/decoder_cases.h"
#include "../lzss/tool_helpers.h"
#include "fault_fixture.h"
#include "host_system.h"
#include "test_host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string Unlzss = UNLZSS_PATH;
const std::string Rv7d = RV7D_PATH;

std::string sizeLine(const Bytes& file) {
    auto at = [&](std::size_t i) -> unsigned { return i < file.size() ? file[i] : 0; };
    return "compressed = " + std::to_string(at(0) | at(1) << 8) +
           " -> original = " + std::to_string(at(4) | at(5) << 8) + "\n";
}

const std::string DatLine = "output file : DATA.DAT\n";

std::string cannotWrite(const std::string& name) {
    return sjis("ファイルを書き込めません: ") + name + "\n";
}

std::string cannotCreate(const std::string& name) {
    return sjis("ファイルを作成できません: ") + name + "\n";
}

// A header cut short after its 7th byte: originalSize 6, and a stream that
// reads as zeros, that is references to window positions 0 to 2 (all 00).
const Bytes Seven = bytesOf({0x04, 0, 0, 0, 0x06, 0, 0});
// The same cut short with equal sizes: rv7d takes it as stored, 5 bytes
// of which none lie in the file.
const Bytes SevenStored = bytesOf({0x05, 0, 0, 0, 0x05, 0, 0xAA});

// 4000 bytes compressed, then junk up to 1 MiB that is never read.
Bytes runsOf4000() {
    Bytes data(4000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i / 97);
    }
    return data;
}
Bytes oneMiB(Bytes file, std::uint8_t fill) {
    file.resize(1 << 20, fill);
    return file;
}

TEST(ExpanderFault, FileSizeLimits) {
    REQUIRE_FILE_SIZE_LIMITS();
    const Bytes data = runsOf4000();
    const Bytes mib = oneMiB(encodeLzss(data), 0x55);
    const Bytes mibStored = oneMiB(lzssHeader(65535, 65535), 0x77);
    const Bytes mibStoredOut = concat({repeated(65528, 0x77), repeated(7, 0x00)});
    struct Case {
        const char* what;
        const std::string& tool;
        Bytes input;  // as DATA.CMP
        std::int64_t limit;
        std::string out;
        std::string err;
        int status;
        Snapshot after;
    };
    const Case cases[] = {
        // unlzss: the backup is a rename, never a copy, so it needs no room.
        {"unlzss, empty file, no room at all",
         Unlzss,
         {},
         0,
         sizeLine({}),
         "",
         0,
         {{"DATA.CMP", ""}, {"DATA.CMP.BAK", ""}}},
        {"unlzss, 7 bytes, no room at all",
         Unlzss,
         Seven,
         0,
         sizeLine(Seven),
         cannotWrite("DATA.CMP.$$$"),
         1,
         {{"DATA.CMP", asText(Seven)}}},
        {"unlzss, 7 bytes, room for exactly 6",
         Unlzss,
         Seven,
         6,
         sizeLine(Seven),
         "",
         0,
         {{"DATA.CMP", std::string(6, '\0')}, {"DATA.CMP.BAK", asText(Seven)}}},
        {"unlzss, 1 MiB, room for the expansion only",
         Unlzss,
         mib,
         4000,
         sizeLine(mib),
         "",
         0,
         {{"DATA.CMP", asText(data)}, {"DATA.CMP.BAK", asText(mib)}}},
        {"unlzss, 1 MiB, one byte short",
         Unlzss,
         mib,
         3999,
         sizeLine(mib),
         cannotWrite("DATA.CMP.$$$"),
         1,
         {{"DATA.CMP", asText(mib)}}},
        // rv7d: an incomplete output does not stay under the name.
        {"rv7d, empty file, no room at all",
         Rv7d,
         {},
         0,
         DatLine,
         "",
         0,
         {{"DATA.CMP", ""}, {"DATA.DAT", ""}}},
        {"rv7d, 7 bytes, no room at all",
         Rv7d,
         Seven,
         0,
         DatLine,
         cannotWrite("DATA.DAT"),
         1,
         {{"DATA.CMP", asText(Seven)}}},
        {"rv7d, 7 bytes stored, room for exactly 5",
         Rv7d,
         SevenStored,
         5,
         DatLine,
         "",
         0,
         {{"DATA.CMP", asText(SevenStored)}, {"DATA.DAT", std::string(5, '\0')}}},
        {"rv7d, 7 bytes stored, one byte short",
         Rv7d,
         SevenStored,
         4,
         DatLine,
         cannotWrite("DATA.DAT"),
         1,
         {{"DATA.CMP", asText(SevenStored)}}},
        {"rv7d, 1 MiB, room for the expansion only",
         Rv7d,
         mib,
         4000,
         DatLine,
         "",
         0,
         {{"DATA.CMP", asText(mib)}, {"DATA.DAT", asText(data)}}},
        {"rv7d, 1 MiB stored, room for 65535 bytes",
         Rv7d,
         mibStored,
         65535,
         DatLine,
         "",
         0,
         {{"DATA.CMP", asText(mibStored)}, {"DATA.DAT", asText(mibStoredOut)}}},
        {"rv7d, 1 MiB stored, one byte short",
         Rv7d,
         mibStored,
         65534,
         DatLine,
         cannotWrite("DATA.DAT"),
         1,
         {{"DATA.CMP", asText(mibStored)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultDir dir;
        writeBytes(dir.at("DATA.CMP"), c.input);
        RunLimits limits;
        limits.fileSizeLimit = c.limit;
        ToolResult r = dir.run(c.tool, {"DATA.CMP"}, limits);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(snapshot(dir.work()) == c.after);
        dir.expectNothingNewOutside();
    }
}

TEST(ExpanderFault, ReadOnlyDirectory) {
    REQUIRE_UNPRIVILEGED_RUNS(Unlzss);
    const Bytes sixA = bytesOf({0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2});
    struct Case {
        const char* what;
        const std::string& tool;
        const char* argument;
        bool leftoverTemp;  // a writable NAME.$$$ from an earlier run
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"unlzss", Unlzss, "DATA.CMP", false, sizeLine(sixA), cannotCreate("DATA.CMP.$$$")},
        // The leftover cannot be removed from the directory: it stays as it is.
        {"unlzss, leftover temporary file", Unlzss, "DATA.CMP", true, sizeLine(sixA),
         cannotCreate("DATA.CMP.$$$")},
        {"rv7d", Rv7d, "DATA.CMP", false, DatLine, cannotCreate("DATA.DAT")},
        // What cannot be made is the temporary file beside DATA.DAT.
        {"rv7d on its own output name", Rv7d, "DATA.DAT", false, DatLine,
         cannotCreate("DATA.DAT.XXXXXX")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultDir dir;
        writeBytes(dir.at(c.argument), sixA);
        if (c.leftoverTemp) {
            writeBytes(dir.at("DATA.CMP.$$$"), textBytes("leftover"));
            chmod(dir.at("DATA.CMP.$$$").c_str(), 0666);
        }
        dir.openForTheUnprivileged();
        chmod(dir.work().c_str(), 0555);
        Snapshot before = snapshot(dir.work());
        RunLimits limits;
        limits.unprivileged = true;
        ToolResult r = dir.run(c.tool, {c.argument}, limits);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(snapshot(dir.work()) == before);
        dir.expectNothingNewOutside();
    }
}

// A directory where unlzss's backup goes, and a FIFO where rv7d's output
// goes: neither is replaced nor waited on.
TEST(ExpanderFault, NamesAlreadyTakenByOtherThanFiles) {
    const Bytes sixA = bytesOf({0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2});
    RunLimits limits;
    limits.timeoutSeconds = 10;
    {
        SCOPED_TRACE("unlzss, a directory at DATA.CMP.BAK");
        FaultDir dir;
        writeBytes(dir.at("DATA.CMP"), sixA);
        host::makeDirectory(dir.at("DATA.CMP.BAK").c_str(), 0755);
        ToolResult r = dir.run(Unlzss, {"DATA.CMP"}, limits);
        EXPECT_EQ(r.out, sizeLine(sixA));
        EXPECT_EQ(r.err,
                  sjis("DATA.CMP.BAK が既にあります. 展開結果は DATA.CMP.$$$ に残しました.\n"));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(snapshot(dir.work()) == (Snapshot{{"DATA.CMP", asText(sixA)},
                                                      {"DATA.CMP.$$$", "AAAAAA"},
                                                      {"DATA.CMP.BAK", "<dir>"}}));
        dir.expectNothingNewOutside();
    }
    std::string noFifo;
    if (!hostHasLinks(noFifo)) {
        GTEST_SKIP() << "the FIFO at DATA.DAT was not tried: " << noFifo;
    }
    {
        SCOPED_TRACE("rv7d, a FIFO without a reader at DATA.DAT");
        FaultDir dir;
        writeBytes(dir.at("DATA.CMP"), sixA);
        makeFifo(dir.at("DATA.DAT").c_str());
        ToolResult r = dir.run(Rv7d, {"DATA.CMP"}, limits);
        EXPECT_EQ(r.out, DatLine);
        EXPECT_EQ(r.err, cannotCreate("DATA.DAT"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(listDir(dir.work()), (std::vector<std::string>{"DATA.CMP", "DATA.DAT"}));
        EXPECT_TRUE(readBytes(dir.at("DATA.CMP")) == sixA);
        EXPECT_TRUE(isFifo(dir.at("DATA.DAT")));
        dir.expectNothingNewOutside();
    }
}

// DATA.DAT writable by an ordinary user in a directory that user cannot
// write: rv7d onto its own input names the temporary file it could not make.
TEST(ExpanderFault, OwnInputWritableInAReadOnlyDirectory) {
    REQUIRE_UNPRIVILEGED_RUNS(Rv7d);
    const Bytes sixA = bytesOf({0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2});
    FaultDir dir;
    writeBytes(dir.at("DATA.DAT"), sixA);
    dir.openForTheUnprivileged();
    chmod(dir.at("DATA.DAT").c_str(), 0666);
    chmod(dir.work().c_str(), 0555);
    Snapshot before = snapshot(dir.work());
    RunLimits limits;
    limits.unprivileged = true;
    ToolResult r = dir.run(Rv7d, {"DATA.DAT"}, limits);
    EXPECT_EQ(r.out, DatLine);
    EXPECT_EQ(r.err, cannotCreate("DATA.DAT.XXXXXX"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(snapshot(dir.work()) == before);
    dir.expectNothingNewOutside();
}

// Runs the tool with standard output on /dev/full: every write to it fails.
ToolResult runOntoFullDisk(FaultDir& dir, const std::string& tool,
                           const std::vector<std::string>& args) {
    std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" >/dev/full", tool};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return dir.run("/bin/sh", shellArgs);
}

// A lost line on standard output is a failure, told after the rest of the
// run has done what it always does.
TEST(ExpanderFault, StandardOutputOnAFullDisk) {
    if (!pathExists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    const Bytes sixA = bytesOf({0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2});
    const std::string lost = sjis("標準出力に書き込めません.\n");
    struct Case {
        const char* what;
        const std::string& tool;
        std::vector<std::string> args;
        bool backupTaken;  // DATA.CMP.BAK there before the run
        std::string err;
        Snapshot after;
    };
    const Case cases[] = {
        {"unlzss",
         Unlzss,
         {"DATA.CMP"},
         false,
         lost,
         {{"DATA.CMP", "AAAAAA"}, {"DATA.CMP.BAK", asText(sixA)}}},
        {"unlzss, backup name taken",
         Unlzss,
         {"DATA.CMP"},
         true,
         sjis("DATA.CMP.BAK が既にあります. 展開結果は DATA.CMP.$$$ に残しました.\n") + lost,
         {{"DATA.CMP", asText(sixA)}, {"DATA.CMP.$$$", "AAAAAA"}, {"DATA.CMP.BAK", "earlier"}}},
        {"rv7d",
         Rv7d,
         {"DATA.CMP"},
         false,
         lost,
         {{"DATA.CMP", asText(sixA)}, {"DATA.DAT", "AAAAAA"}}},
        // Nothing was written to standard output: the status stays what it was.
        {"unlzss, usage error",
         Unlzss,
         {},
         false,
         "Usage: " + Unlzss + " (File) [-2]\n",
         {{"DATA.CMP", asText(sixA)}}},
        {"rv7d, missing file",
         Rv7d,
         {"MISSING.CMP"},
         false,
         sjis("ファイルが開けません.\n"),
         {{"DATA.CMP", asText(sixA)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultDir dir;
        writeBytes(dir.at("DATA.CMP"), sixA);
        if (c.backupTaken) {
            writeBytes(dir.at("DATA.CMP.BAK"), textBytes("earlier"));
        }
        ToolResult r = runOntoFullDisk(dir, c.tool, c.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(snapshot(dir.work()) == c.after);
        dir.expectNothingNewOutside();
    }
}

// Another run holds the input's lock (here the test itself): unlzss says so
// and touches nothing. rv7d only reads its input and takes no lock.
TEST(ExpanderFault, InputLockedByAnotherRun) {
    const Bytes sixA = bytesOf({0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2});
    FaultDir dir;
    writeBytes(dir.at("DATA.CMP"), sixA);
    writeBytes(dir.at("DATA.CMP.$$$"), textBytes("the other run's expansion"));
    int fd = host::openFile(dir.at("DATA.CMP").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(host::tryLockExclusive(fd), host::Lock::Taken);
    Snapshot before = snapshot(dir.work());
    ToolResult r = dir.run(Unlzss, {"DATA.CMP"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, sjis("他の unlzss が DATA.CMP を処理中です.\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(snapshot(dir.work()) == before);
    dir.expectNothingNewOutside();

    r = dir.run(Rv7d, {"DATA.CMP"});
    EXPECT_EQ(r.out, DatLine);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readBytes(dir.at("DATA.DAT")), repeated(6, 0x41));
    close(fd);
}

// A FIFO or a device given as the input is refused before anything moves: it
// is a file that cannot be opened. A symbolic link to a regular file is
// still followed.
TEST(ExpanderFault, InputThatIsNotARegularFile) {
    const Bytes sixA = bytesOf({0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2});
    struct Case {
        const char* what;
        const std::string& tool;
        void (*make)(const std::string& path);
    };
    std::string why;
    if (!hostHasLinks(why)) {
        GTEST_SKIP() << why;
    }
    auto fifo = [](const std::string& p) { makeFifo(p.c_str()); };
    auto device = [](const std::string& p) { makeSymlink("/dev/null", p.c_str()); };
    const Case cases[] = {
        {"unlzss, a FIFO", Unlzss, fifo},
        {"unlzss, a link to /dev/null", Unlzss, device},
        {"rv7d, a FIFO", Rv7d, fifo},
        {"rv7d, a link to /dev/null", Rv7d, device},
    };
    RunLimits limits;
    limits.timeoutSeconds = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultDir dir;
        c.make(dir.at("DATA.CMP"));
        struct stat before;
        ASSERT_EQ(host::statLink(dir.at("DATA.CMP").c_str(), &before), 0);
        ToolResult r = dir.run(c.tool, {"DATA.CMP"}, limits);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, sjis("ファイルが開けません.\n"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(listDir(dir.work()), std::vector<std::string>{"DATA.CMP"});
        struct stat after;
        ASSERT_EQ(host::statLink(dir.at("DATA.CMP").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        dir.expectNothingNewOutside();
    }
    FaultDir dir;
    writeBytes(dir.at("REAL.CMP"), sixA);
    makeSymlink("REAL.CMP", dir.at("DATA.CMP").c_str());
    ToolResult r = dir.run(Rv7d, {"DATA.CMP"}, limits);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readBytes(dir.at("DATA.DAT")), repeated(6, 0x41));
}

// rv7d onto its own input under a name of 248 to 255 bytes: the temporary
// file beside it gets a short name when the usual one would be too long.
TEST(ExpanderFault, OwnInputUnderALongName) {
    const Bytes sixA = bytesOf({0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2});
    for (std::size_t length : {248u, 249u, 251u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'L') + ".DAT";
        FaultDir dir;
        writeBytes(dir.at(name), sixA);
        ToolResult r = dir.run(Rv7d, {name});
        EXPECT_EQ(r.out, "output file : " + name + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(snapshot(dir.work()) == (Snapshot{{name, "AAAAAA"}}));
        dir.expectNothingNewOutside();
    }
}

// An expansion that takes the input's place takes its permissions too, and
// the backup keeps its own.
TEST(ExpanderFault, ExpansionKeepsTheInputsPermissions) {
    const Bytes sixA = bytesOf({0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2});
    struct Case {
        const char* what;
        const std::string& tool;
        const char* argument;
        mode_t mode;
        const char* result;
    };
    const Case cases[] = {
        {"unlzss, private", Unlzss, "DATA.CMP", 0600, "DATA.CMP"},
        {"unlzss, read-only", Unlzss, "DATA.CMP", 0440, "DATA.CMP"},
        {"unlzss, open to all", Unlzss, "DATA.CMP", 0666, "DATA.CMP"},
        {"rv7d onto its own input, private", Rv7d, "DATA.DAT", 0600, "DATA.DAT"},
        {"rv7d onto its own input, group", Rv7d, "DATA.DAT", 0660, "DATA.DAT"},
    };
    std::string noBits;
    const bool bits = hostHasPermissionBits(noBits);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultDir dir;
        writeBytes(dir.at(c.argument), sixA);
        ASSERT_EQ(chmod(dir.at(c.argument).c_str(), c.mode), 0);
        ToolResult r = dir.run(c.tool, {c.argument});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(readBytes(dir.at(c.result)), repeated(6, 0x41));
        if (c.tool == Unlzss) {
            EXPECT_TRUE(readBytes(dir.at(std::string(c.argument) + ".BAK")) == sixA);
        }
        if (!bits) {
            continue;
        }
        struct stat st;
        ASSERT_EQ(stat(dir.at(c.result).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (c.tool == Unlzss) {
            ASSERT_EQ(stat(dir.at(std::string(c.argument) + ".BAK").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
        }
    }
    if (!bits) {
        GTEST_SKIP() << "the permissions were not checked: " << noBits;
    }
}

}  // namespace
