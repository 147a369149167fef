// d88's file commands on CP/M disks as their user meets them, against
// cpmtools with the same layouts written out as a diskdefs file: disks made
// by mkfs.cpm and filled by cpmcp come out of d88 get as cpmcp extracts
// them, and what d88 put writes cpmls, cpmcp and fsck.cpm read back.
#include "cpm_builder.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

bool haveCpmtools() {
    return haveProgram("mkfs.cpm") && haveProgram("cpmcp") && haveProgram("cpmls") &&
           haveProgram("fsck.cpm");
}
const char* MissingCpmtools = "mkfs.cpm, cpmcp, cpmls or fsck.cpm (cpmtools) is not installed";

ToolResult d88(const TempDir& dir, const std::vector<std::string>& args) {
    return runTool(D88_PATH, args, dir.path(), "UTC", "d88");
}

// cpmtools in dir, where the diskdefs file is.
bool cpm(const TempDir& dir, const std::string& command) {
    return shell("cd " + dir.path() + " && " + command + " >/dev/null 2>&1");
}

Bytes randomBytes(std::size_t n, std::mt19937& rng) {
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rng());
    }
    return b;
}

std::string geometryArg(const CpmLayout& l) {
    return std::to_string(l.cylinders()) + "," + std::to_string(l.heads) + "," +
           std::to_string(l.sectorsPerTrack) + "," + std::to_string(l.sectorBytes);
}

class CpmFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveCpmtools()) {
            GTEST_SKIP() << MissingCpmtools;
        }
        const std::string defs = cpmDiskdefs();
        writeBytes(dir / "diskdefs", Bytes(defs.begin(), defs.end()));
    }
    TempDir dir;
};

const char* const WritableLayouts[] = {"pc88-2d", "x1-2d", "pc88-2hd", "mz2500-2dd", "pc98-2hd"};

TEST_F(CpmFiles, GetEqualsCpmcpOnMkfsDisks) {
    std::mt19937 rng(88);
    for (const char* name : WritableLayouts) {
        const CpmLayout& l = cpmLayout(name);
        const std::string f = std::string("-f ") + name;
        std::remove((dir / "disk.img").c_str());
        ASSERT_TRUE(cpm(dir, "mkfs.cpm " + f + " disk.img")) << name;
        // Sizes on and off a record's edge, one past an entry's 16 or 32 KB,
        // an empty file, text, and files of other users.
        const std::vector<std::pair<std::string, std::size_t>> files = {
            {"0:empty", 0},       {"0:one.rec", 128},    {"0:odd.bin", 1000},
            {"0:big.dat", 70001}, {"3:three.txt", 4096}, {"15:last.com", 33000},
        };
        for (const auto& [cpmName, size] : files) {
            writeBytes(dir / "in.bin", randomBytes(size, rng));
            ASSERT_TRUE(cpm(dir, "cpmcp " + f + " disk.img in.bin " + cpmName)) << cpmName;
            ASSERT_TRUE(cpm(dir, "cpmcp " + f + " disk.img " + cpmName + " want_" +
                                     cpmName.substr(cpmName.find(':') + 1)));
        }
        ASSERT_TRUE(
            shell("truncate -s " + std::to_string(l.diskBytes()) + " " + (dir / "disk.img")));
        std::remove((dir / "disk.d88").c_str());
        ToolResult r = d88(dir, {"convert", "-g", geometryArg(l), "disk.img", "disk.d88"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = d88(dir, {"info", "disk.d88"});
        EXPECT_NE(r.out.find(std::string("CP/M ") + name + " volume"), std::string::npos)
            << name << r.out;
        shell("rm -rf " + (dir / "out"));
        r = d88(dir, {"get", "-r", "disk.d88", "out"});
        ASSERT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(listDir(dir / "out"),
                  (std::vector<std::string>{"big.dat", "empty", "odd.bin", "one.rec", "u15", "u3"}))
            << name;
        EXPECT_EQ(listDir(dir / "out/u3"), std::vector<std::string>{"three.txt"});
        EXPECT_EQ(listDir(dir / "out/u15"), std::vector<std::string>{"last.com"});
        for (const auto& [cpmName, size] : files) {
            const std::string user = cpmName.substr(0, cpmName.find(':'));
            const std::string file = cpmName.substr(cpmName.find(':') + 1);
            const std::string got =
                user == "0" ? dir / ("out/" + file) : dir / ("out/u" + user + "/" + file);
            EXPECT_EQ(readBytes(got), readBytes(dir / ("want_" + file))) << name << " " << cpmName;
        }
    }
}

TEST_F(CpmFiles, WhatPutWritesCpmtoolsReads) {
    std::mt19937 rng(98);
    for (const char* name : WritableLayouts) {
        const CpmLayout& l = cpmLayout(name);
        std::remove((dir / "disk.d88").c_str());
        ToolResult r = d88(dir, {"new", "--fs", "cpm", "--type", name, "disk.d88"});
        ASSERT_EQ(r.status, 0) << name << r.err;
        const std::vector<std::pair<std::string, std::size_t>> files = {
            {"a.txt", 5}, {"rec.bin", 256}, {"big.dat", 100000}, {"empty", 0}};
        for (const auto& [file, size] : files) {
            writeBytes(dir / file, randomBytes(size, rng));
            r = d88(dir, {"put", "--cpm-format", name, "disk.d88", file});
            ASSERT_EQ(r.status, 0) << name << " " << file << r.err;
        }
        r = d88(dir, {"rm", "disk.d88", "rec.bin"});
        ASSERT_EQ(r.status, 0) << name << r.err;
        std::remove((dir / "disk.img").c_str());
        r = d88(dir, {"convert", "disk.d88", "disk.img"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readBytes(dir / "disk.img").size(), l.diskBytes());
        const std::string f = std::string("-f ") + name;
        EXPECT_TRUE(cpm(dir, "fsck.cpm -n " + f + " disk.img")) << name;
        ASSERT_TRUE(shell("cd " + dir.path() + " && cpmls " + f + " disk.img > ls.txt"));
        const Bytes listed = readBytes(dir / "ls.txt");
        EXPECT_EQ(std::string(listed.begin(), listed.end()), "0:\na.txt\nbig.dat\nempty\n") << name;
        for (const auto& [file, size] : files) {
            if (file == "rec.bin") {
                continue;
            }
            std::remove((dir / "back").c_str());
            ASSERT_TRUE(cpm(dir, "cpmcp " + f + " disk.img 0:" + file + " back")) << file;
            EXPECT_EQ(readBytes(dir / "back"), readBytes(dir / file)) << name << " " << file;
        }
    }
}

TEST_F(CpmFiles, LsShowsUsersAndEmptyDisksNeedADefinition) {
    CpmDisk d(cpmLayout("pc88-2d"));
    d.setEntry(0, 0, "README.TXT", 0, 3, {2}, 0);
    d.setEntry(1, 2, "GAME.COM", 0, 16, {3}, 0);
    d.fillBlock(2, 'r');
    d.fillBlock(3, 0xC3);
    writeBytes(dir / "disk.img", d.bytes());
    ToolResult r = d88(dir, {"convert", "-g", "40,2,16,256", "disk.img", "disk.d88"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = d88(dir, {"ls", "-R", "disk.d88"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "      ~384  ----------  --:--  readme.txt\n"
                     "     <DIR>  ----------  --:--  u2/\n"
                     "     ~2048  ----------  --:--  u2/game.com\n"
                     "2 files, 2432 bytes; 311296 bytes free\n");
    r = d88(dir, {"get", "disk.d88", "2:GAME.COM", "game"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir / "game"), Bytes(2048, 0xC3));

    r = d88(dir, {"new", "--fs", "cpm", "--type", "pc88-2d", "empty.d88"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = d88(dir, {"ls", "empty.d88"});
    EXPECT_EQ(r.status, 1);
    // An empty directory is any blank disk's: the definition is named.
    EXPECT_NE(
        r.err.find("(d88 info sees: no file system; its CP/M directory would be empty, as on any "
                   "blank disk: --cpm-format NAME reads it as an empty CP/M disk)\n"),
        std::string::npos)
        << r.err;
    r = d88(dir, {"ls", "--cpm-format", "x1-2d", "empty.d88"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 files, 0 bytes; 317440 bytes free\n");
}

}  // namespace
