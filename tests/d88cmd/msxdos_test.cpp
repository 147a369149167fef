// MSX-DOS disks as their user meets them through the built d88: a data disk
// made, filled, listed and emptied again with exact output; the layout
// mkfs.fat makes for MSX-DOS's 720K disk; and mcopy, mdir and fsck.fat on
// the same disks both ways, with the boot sector's BPB and without it.
#include "fat_builder.h"
#include "host_system.h"
#include "run_tool.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* MtoolsEnv = "export TZ=UTC LC_ALL=C.UTF-8 MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1; ";

bool haveFatTools() {
    return haveProgram("mkfs.fat") && haveProgram("mcopy") && haveProgram("mdir") &&
           haveProgram("fsck.fat");
}
const char* MissingFatTools =
    "mkfs.fat, fsck.fat (dosfstools), mcopy or mdir (mtools) is not installed";

// mkfs.fat's options for MSX-DOS's 720K disk (media F9): 512-byte sectors,
// two-sector clusters, one reserved sector, two FATs, 112 root entries, no
// hidden sectors, 9 sectors on 2 heads, and a file of 720 KiB.
const char* MkfsMsx720 = "mkfs.fat -C -F 12 -S 512 -s 2 -R 1 -f 2 -r 112 -h 0 -M 0xF9 -g 2/9 ";
constexpr std::size_t Msx720Bytes = 1440 * 512;

ToolResult d88(const TempDir& dir, const std::vector<std::string>& args) {
    return runTool(D88_PATH, args, dir.path(), "UTC", "d88");
}

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

// What a user would copy to an MSX disk: names in upper case (mcopy writes
// lower-case ones as long names, which MSX-DOS does not read), an empty
// file, sizes on and past a cluster's end, and a subdirectory.
struct HostFile {
    const char* path;
    std::size_t size;
};
const HostFile Files[] = {
    {"HELLO.TXT", 6},   {"EMPTY", 0},       {"ONE.BIN", 1024},
    {"MORE.BIN", 1025}, {"BIG.DAT", 20000}, {"SUB/INNER.TXT", 300},
};
constexpr std::time_t FileTime = 981173106;  // 2001-02-03 04:05:06 UTC, an even second

void writeFiles(const std::string& root) {
    makeDirectories(root + "/SUB");
    std::uint32_t seed = 1;
    for (const HostFile& f : Files) {
        const std::string path = root + "/" + f.path;
        writeBytes(path, patternBytes(f.size, seed++));
        ASSERT_TRUE(host::setFileTimes(path.c_str(), FileTime, true)) << path;
    }
}

// Every file under root is the one writeFiles wrote, with its time.
void expectFiles(const std::string& root, const std::string& what) {
    std::uint32_t seed = 1;
    for (const HostFile& f : Files) {
        const std::string path = root + "/" + f.path;
        EXPECT_EQ(readBytes(path), patternBytes(f.size, seed++)) << what << ": " << f.path;
        EXPECT_EQ(fileMtime(path), FileTime) << what << ": " << f.path;
    }
    EXPECT_EQ(listDir(root), (std::vector<std::string>{"BIG.DAT", "EMPTY", "HELLO.TXT", "MORE.BIN",
                                                       "ONE.BIN", "SUB"}))
        << what;
    EXPECT_EQ(listDir(root + "/SUB"), std::vector<std::string>{"INNER.TXT"}) << what;
}

// fsck.fat -n's findings, with the lines that say nothing is wrong left
// out. fsck.fat 4.2 takes an empty label from any boot sector without the
// extended signature, which an MSX-DOS 1 boot sector never has, and calls
// it invalid: that remark is expected and dropped too.
std::string fsckFindings(const std::string& image, int& status) {
    TempDir out;
    status =
        std::system(("fsck.fat -n " + quote(image) + " >" + quote(out / "fsck") + " 2>&1").c_str());
    status = exitStatusOf(status);
    const Bytes text = readBytes(out / "fsck");
    std::istringstream in(std::string(text.begin(), text.end()));
    std::string line, findings;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
            line == "Label '' stored in boot sector is not valid." ||
            line == "  Auto-removing label from boot sector." ||
            line == "Leaving filesystem unchanged.") {
            continue;
        }
        findings += line + "\n";
    }
    return findings;
}

class D88MsxDos : public ::testing::Test {
  protected:
    void SetUp() override {
        setEnvironment("TZ", "UTC");
        setEnvironment("LC_ALL", "C.UTF-8");
        tzset();
    }
};

TEST_F(D88MsxDos, NewPutLsGetAsAUserDoes) {
    TempDir dir;
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    writeBytes(dir / "hello.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    writeBytes(dir / "data.bin", patternBytes(3000, 4));
    for (const char* name : {"hello.txt", "data.bin"}) {
        ASSERT_TRUE(host::setFileTimes((dir / name).c_str(), FileTime, true)) << name;
    }
    const Step steps[] = {
        {{"new", "--type", "2dd-720", "--fs", "msxdos", "disk.d88"}, 0, "", ""},
        {{"ls", "disk.d88"}, 0, "0 files, 0 bytes; 730112 bytes free\n", ""},
        {{"put", "disk.d88", "hello.txt", "data.bin", "/"}, 0, "", ""},
        {{"ls", "disk.d88"},
         0,
         "         6  2001-02-03 04:05  HELLO.TXT\n"
         "      3000  2001-02-03 04:05  DATA.BIN\n"
         "2 files, 3006 bytes; 726016 bytes free\n",
         ""},
        {{"get", "disk.d88", "HELLO.TXT", "DATA.BIN", "out/"}, 0, "", ""},
        {{"rm", "disk.d88", "DATA.BIN"}, 0, "", ""},
        {{"ls", "disk.d88"},
         0,
         "         6  2001-02-03 04:05  HELLO.TXT\n"
         "1 file, 6 bytes; 729088 bytes free\n",
         ""},
        {{"put", "disk.d88", "hello.txt"},
         1,
         "",
         "d88: disk.d88: HELLO.TXT: already exists (-f replaces it)\n"
         "d88: disk.d88: the image is unchanged\n"},
    };
    for (const Step& s : steps) {
        ToolResult r = d88(dir, s.args);
        EXPECT_EQ(r.status, s.status) << s.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, s.out) << s.args[0];
        EXPECT_EQ(r.err, s.err) << s.args[0];
    }
    EXPECT_EQ(readBytes(dir / "out/HELLO.TXT"), readBytes(dir / "hello.txt"));
    EXPECT_EQ(readBytes(dir / "out/DATA.BIN"), patternBytes(3000, 4));
    EXPECT_EQ(fileMtime(dir / "out/DATA.BIN"), FileTime);
    EXPECT_EQ(listDir(dir.path()),
              (std::vector<std::string>{"data.bin", "disk.d88", "hello.txt", "out"}));
    ToolResult info = d88(dir, {"info", "disk.d88"});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("  holds:          MSX-DOS 2DD 720K (80 x 2 x 9, media F9, BPB, "
                            "MSX-DOS 1 boot sector); d88 get extracts it\n"),
              std::string::npos)
        << info.out;
    // Only the 80-cylinder layouts of MSX-DOS are made.
    ToolResult hd = d88(dir, {"new", "--type", "2hd", "--fs", "msxdos", "hd.d88"});
    EXPECT_EQ(hd.status, 1);
    EXPECT_EQ(hd.err, "d88: hd.d88: no MSX-DOS volume fits the 2hd geometry\n");
    EXPECT_FALSE(pathExists(dir / "hd.d88"));
}

TEST_F(D88MsxDos, MkfsMakesTheSameLayout) {
    if (!haveFatTools()) {
        GTEST_SKIP() << MissingFatTools;
    }
    TempDir dir;
    ASSERT_TRUE(shell(MkfsMsx720 + quote(dir / "mkfs.img") + " 720 >/dev/null"));
    ToolResult r =
        d88(dir, {"new", "--type", "2dd-720", "--fs", "msxdos", "--to", "raw", "ours.img"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes mkfs = readBytes(dir / "mkfs.img");
    const Bytes ours = readBytes(dir / "ours.img");
    ASSERT_EQ(mkfs.size(), Msx720Bytes);
    ASSERT_EQ(ours.size(), Msx720Bytes);
    // The BPB from bytes per sector to the hidden sectors' low word.
    EXPECT_TRUE(std::equal(mkfs.begin() + 0x0B, mkfs.begin() + 0x1E, ours.begin() + 0x0B));
    // The FATs, the root directory and the data area, byte for byte.
    EXPECT_TRUE(std::equal(mkfs.begin() + 512, mkfs.end(), ours.begin() + 512));
    // mkfs.fat's volume reads as MSX-DOS's (a PC boot sector: FAT12 names it).
    r = d88(dir, {"info", "mkfs.img"});
    EXPECT_NE(r.out.find("holds:          FAT volume with a BPB of another layout (BPB: 512-byte "
                         "sectors, 2 per cluster, 1 reserved, 2 FATs of 3 sectors, 112 root "
                         "entries, 1440 sectors, 9 per track, 2 heads, media 0xF9)"),
              std::string::npos)
        << r.out;
    r = d88(dir, {"ls", "--fs", "msxdos", "mkfs.img"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 files, 0 bytes; 730112 bytes free\n");
}

TEST_F(D88MsxDos, GetReadsWhatMcopyWroteWithTheBpbAndWithout) {
    if (!haveFatTools()) {
        GTEST_SKIP() << MissingFatTools;
    }
    TempDir dir;
    writeFiles(dir / "src");
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(shell(MkfsMsx720 + quote(image) + " 720 >/dev/null"));
    ASSERT_TRUE(shell(std::string(MtoolsEnv) + "cd " + quote(dir / "src") + " && mcopy -s -m -i " +
                      quote(image) + " * ::/"));
    ToolResult r = d88(dir, {"get", "-r", "--fs", "msxdos", "disk.img", "with-bpb"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectFiles(dir / "with-bpb", "with the BPB");

    // A boot sector of zeros: MSX-DOS 1 reads the disk by the FAT's media
    // byte alone, and so does d88, without being told.
    Bytes bytes = readBytes(image);
    std::fill(bytes.begin(), bytes.begin() + 512, 0);
    writeBytes(dir / "nobpb.img", bytes);
    r = d88(dir, {"info", "nobpb.img"});
    EXPECT_NE(r.out.find("  holds:          MSX-DOS 2DD 720K (80 x 2 x 9, media F9, no BPB); d88 "
                         "get extracts it\n"),
              std::string::npos)
        << r.out;
    r = d88(dir, {"get", "-r", "nobpb.img", "no-bpb"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectFiles(dir / "no-bpb", "without a BPB");
}

TEST_F(D88MsxDos, MtoolsAndFsckReadWhatD88Wrote) {
    if (!haveFatTools()) {
        GTEST_SKIP() << MissingFatTools;
    }
    TempDir dir;
    writeFiles(dir / "src");
    const std::vector<std::vector<std::string>> steps = {
        {"new", "--type", "2dd-720", "--fs", "msxdos", "--to", "raw", "disk.img"},
        {"put", "disk.img", "src/HELLO.TXT", "src/EMPTY", "src/ONE.BIN", "src/MORE.BIN",
         "src/BIG.DAT", "/"},
        {"mkdir", "disk.img", "SUB"},
        {"put", "--to", "SUB", "disk.img", "src/SUB/INNER.TXT"},
    };
    for (const auto& args : steps) {
        ToolResult r = d88(dir, args);
        ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
    const std::string image = dir / "disk.img";
    ASSERT_TRUE(shell(std::string(MtoolsEnv) + "mdir -b -i " + quote(image) + " ::/ >" +
                      quote(dir / "mdir")));
    const Bytes listing = readBytes(dir / "mdir");
    EXPECT_EQ(std::string(listing.begin(), listing.end()),
              "::/HELLO.TXT\n::/EMPTY\n::/ONE.BIN\n::/MORE.BIN\n::/BIG.DAT\n::/SUB/\n");
    ASSERT_TRUE(shell("mkdir " + quote(dir / "out") + " && " + MtoolsEnv + "mcopy -s -m -n -i " +
                      quote(image) + " ::/ " + quote(dir / "out") + "/"));
    expectFiles(dir / "out", "mcopy");
    int status = 0;
    // 6 files and the directory; 1 + 0 + 1 + 2 + 20 + 1 clusters of files, 1 of SUB.
    EXPECT_EQ(fsckFindings(image, status), image + ": 7 files, 26/713 clusters\n");
    EXPECT_LE(status, 1);
}

}  // namespace
