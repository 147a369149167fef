// A 2HD volume that this library formats and fills, wrapped into D88, is
// extracted by d88fat (root files) with exactly the bytes and times the
// library reads: the layout it writes is the fixed one d88fat reads.
#include "../../classic/fat/fat_fixture.h"
#include "fatfs.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace fatfs;

namespace {

TEST(FatfsClassicAgreement, D88fatExtractsWhatWePut) {
    setEnvironment("TZ", "UTC");
    tzset();
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(format(formatParams(DiskType::Hd2), bytes));
    DetectReport report;
    Volume v;
    ASSERT_TRUE(v.open(bytes, 1024, {}, report));
    const struct {
        std::string name;
        std::size_t size;
    } files[] = {
        {"ONE.BIN", 1}, {"K1024.DAT", 1024}, {"BIG.BIN", 150000}, {"\x93\xfa\x96\x7b.TXT", 77}};
    int i = 0;
    for (const auto& f : files) {
        ASSERT_TRUE(v.putFile("", f.name, patternBytes(f.size, i),
                              {fatDate(1990 + i, 2 + i, 3 + i), fatTime(4 + i, 5 + i, 6 + 2 * i),
                               AttrArchive},
                              {})
                        .ok());
        ++i;
    }
    ASSERT_TRUE(v.makeDirectory("SUB", {}).ok());
    ASSERT_TRUE(v.putFile("SUB", "INNER.TXT", patternBytes(10, 9), {}, {}).ok());

    FatRun run(buildImage({standardDisk("NEW", v.bytes())}));
    ToolResult r = run.run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listDir(run.out("000")).size(), 4u);  // SUB is listed, not entered
    for (const auto& f : files) {
        std::vector<std::uint8_t> ours;
        ASSERT_TRUE(v.readFile(f.name, ours).ok());
        std::string theirs = run.out("000/" + f.name);
        EXPECT_TRUE(readBytes(theirs) == ours) << f.name;
        DirEntry e;
        ASSERT_TRUE(v.find(f.name, e).ok());
        std::time_t t = 0;
        ASSERT_TRUE(dosToTime(e.date, e.time, t));
        EXPECT_EQ(fileMtime(theirs), t) << f.name;
    }
}

}  // namespace
