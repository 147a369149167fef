// d88 on an N88-BASIC disk as its user meets it: the built binary in a
// fresh folder formats a 2D disk, puts text, BASIC and machine code, lists
// them with their types and addresses, gets them back and removes one;
// the disk it leaves is checked by the test builder's own reader.
#include "d88_builder.h"
#include "image_file.h"
#include "n88_builder.h"
#include "run_tool.h"
#include "sector_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ToolResult d88(const TempDir& dir, const std::vector<std::string>& args) {
    return runTool(D88_PATH, args, dir.path(), "UTC", "d88");
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The disk's sectors in the regular order, read back from the image.
Bytes sectorsOf(const std::string& path) {
    Bytes file = readBytes(path);
    image::ImageReader reader;
    image::DiskRead d;
    EXPECT_EQ(reader.openMemory(file.data(), file.size(), image::OpenOptions()),
              image::OpenResult::Ok);
    EXPECT_TRUE(reader.next(d));
    Bytes out;
    image::Geometry g;
    image::Problem why;
    EXPECT_EQ(image::toLogicalSectors(d.disk, out, g, why), image::VolumeResult::Ok);
    return out;
}

TEST(D88N88, NewPutLsGetRmOnA2dDisk) {
    TempDir dir;
    ToolResult r = d88(dir, {"new", "n.d88", "--type", "2d", "--fs", "n88basic"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(checkN88(sectorsOf(dir / "n.d88"), N88Kind::D2), "");

    const Bytes hello = text("10 PRINT 1\r\n");
    const Bytes game = {0x00, 0xC0, 0x03, 0xC0, 0xC9};
    const Bytes prog(600, 'B');
    writeBytes(dir / "hello.txt", hello);
    writeBytes(dir / "game.bin", game);
    writeBytes(dir / "prog", prog);
    r = d88(dir, {"put", "n.d88", "hello.txt", "game.bin", "/"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = d88(dir, {"put", "n.d88", "--type", "bas", "prog"});
    ASSERT_EQ(r.status, 0) << r.err;

    r = d88(dir, {"ls", "-l", "n.d88"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(
        r.out,
        "ASC ---         12  ----------  --:--  load ---- exec ----  cluster   73  HELLO.TXT\n"
        "BIN ---       ~256  ----------  --:--  load C000 exec C003  cluster   76  GAME.BIN\n"
        "BAS ---       ~768  ----------  --:--  load ---- exec ----  cluster   72  PROG\n"
        "3 files, 1036 bytes; 317440 bytes free\n");

    r = d88(dir, {"get", "n.d88", "HELLO.TXT", "GAME.BIN", "PROG", "out/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir / "out/HELLO.TXT"), hello);
    Bytes sectorGame = game;
    sectorGame.resize(256, 0);
    EXPECT_EQ(readBytes(dir / "out/GAME.BIN"), sectorGame);
    Bytes sectorProg = prog;
    sectorProg.resize(768, 0);
    EXPECT_EQ(readBytes(dir / "out/PROG"), sectorProg);

    // The machine would find what d88 wrote: the builder's reader agrees.
    std::vector<N88File> files;
    std::string why;
    ASSERT_TRUE(readN88(sectorsOf(dir / "n.d88"), N88Kind::D2, files, why)) << why;
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].bytes, hello);
    EXPECT_EQ(files[1].attribute, 0x01);
    EXPECT_EQ(files[2].attribute, 0x80);

    r = d88(dir, {"rm", "n.d88", "GAME.BIN"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = d88(dir, {"ls", "n.d88"});
    EXPECT_EQ(r.out, "        12  ----------  --:--  HELLO.TXT\n"
                     "      ~768  ----------  --:--  PROG\n"
                     "2 files, 780 bytes; 319488 bytes free\n");
    EXPECT_EQ(checkN88(sectorsOf(dir / "n.d88"), N88Kind::D2), "");

    r = d88(dir, {"put", "n.d88", "--load", "0x100", "game.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "d88: n.d88: game.bin: not something this file system can do; a machine-code file "
              "carries its start and end addresses in its first four bytes: put them there\n"
              "d88: n.d88: the image is unchanged\n");
}

TEST(D88N88, FatCopiesThatDifferAreWarnedByLsAndInfo) {
    TempDir dir;
    N88Disk d(N88Kind::D2);
    d.addFile(0, "A", "", 0x01, {73}, Bytes(256, 1));
    d.setFatCopy(1, 73, 0xFF);
    writeBytes(dir / "c.d88", buildDisk(d.d88(3)));
    ToolResult r = d88(dir, {"ls", "c.d88"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "      ~256  ----------  --:--  A\n1 file, 256 bytes; 321536 bytes free\n");
    EXPECT_EQ(r.err, "d88: c.d88: /: FAT copies differ\n");
    r = d88(dir, {"info", "c.d88"});
    EXPECT_NE(r.out.find("holds:          N88-BASIC 2D; its FAT copies differ (the first is "
                         "read); d88 get extracts it\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
