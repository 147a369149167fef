// d88 on F-BASIC disks as an FM-7 user meets it: the built binary in a
// fresh folder, a new 2D disk, a program put with its addresses, listed,
// got back bare and as stored, and the corpus sample named by d88 info.
#include "fbasic_builder.h"
#include "gzip_file.h"
#include "run_tool.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

ToolResult d88(const TempDir& dir, const std::vector<std::string>& args) {
    return runTool(D88_PATH, args, dir.path(), "UTC", "d88");
}

class FbasicCli : public ::testing::Test {
  protected:
    void SetUp() override { setEnvironment("LC_ALL", "C.UTF-8"); }
};

TEST_F(FbasicCli, NewPutListAndGetAProgramBareAndAsStored) {
    TempDir dir;
    Bytes program(1000);
    for (std::size_t i = 0; i < program.size(); ++i) {
        program[i] = static_cast<std::uint8_t>(i * 13);
    }
    writeBytes(dir / "prog.bin", program);

    ToolResult r = d88(dir, {"new", "--type", "2d", "--fs", "fbasic", "x.d77"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = d88(dir, {"put", "--type", "bin", "--load", "6000", "--exec", "6000", "x.d77", "prog.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = d88(dir, {"ls", "-l", "x.d77"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "BIN --       1011  ----------  --:--  load 6000 exec 6000  cluster    0  "
                     "prog.bin\n"
                     "1 file, 1011 bytes; 309248 bytes free\n");

    r = d88(dir, {"get", "--bare", "x.d77", "prog.bin", "bare.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir / "bare.bin"), program);
    r = d88(dir, {"get", "x.d77", "prog.bin", "stored.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir / "stored.bin"), fbMachineCode(0x6000, 0x6000, program));
    EXPECT_EQ(readBytes(dir / "stored.bin").size(), program.size() + 11);

    // The stored body put back under another name is the same file.
    r = d88(dir, {"put", "--rename", "x.d77", "stored.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "stored.bin -> stored.b\n");
    r = d88(dir, {"ls", "x.d77"});
    EXPECT_EQ(r.out, "      1011  ----------  --:--  prog.bin\n"
                     "      1011  ----------  --:--  stored.b\n"
                     "2 files, 2022 bytes; 307200 bytes free\n");
    EXPECT_EQ(r.status, 0) << r.err;

    // A host file with no stored body and no --load is refused, the image kept.
    const Bytes before = readBytes(dir / "x.d77");
    r = d88(dir, {"put", "--type", "bin", "x.d77", "bare.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d88: x.d77: bare.bin: is no machine-code file as F-BASIC stores it; --load "
                     "ADDR (and --exec ADDR) wrap it into one\n"
                     "d88: x.d77: the image is unchanged\n");
    EXPECT_EQ(readBytes(dir / "x.d77"), before);

    r = d88(dir, {"rm", "x.d77", "prog.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = d88(dir, {"ls", "x.d77"});
    EXPECT_EQ(r.out, "      1011  ----------  --:--  stored.b\n"
                     "1 file, 1011 bytes; 309248 bytes free\n");
}

TEST_F(FbasicCli, InfoNamesTheCorpusSample) {
    TempDir dir;
    writeBytes(dir / "demo.d77",
               gunzipFile(std::string(CORPUS_DIR) + "/d88/fm77av_demo_2d.d77.gz"));
    ToolResult r = d88(dir, {"info", "demo.d77"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  holds:          F-BASIC 2D "), std::string::npos) << r.out;
    r = d88(dir, {"ls", "-l", "demo.d77"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("BIN --      32933  ----------  --:--  load 1800 exec 1800  cluster    1  "
                         "DM2019-0\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
