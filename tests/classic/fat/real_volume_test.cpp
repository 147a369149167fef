// d88fat against real producers: FAT12 volumes made by mkfs.fat and filled
// by mcopy, wrapped into D88 by the test builder. What d88fat writes must
// match, byte for byte and time for time, what mcopy extracts from the raw
// volume. Real producers catch what our own builders share with our reader.
#include "fat_fixture.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

// Makes the volume of the fixed layout and fills it; returns its bytes.
Bytes makeRealVolume(const TempDir& dir) {
    std::string vol = dir / "vol.img";
    std::string src = dir / "src";
    std::ostringstream script;
    script << "set -e; export TZ=UTC; mkdir -p " << quote(src + "/sub") << "; cd " << quote(src)
           << "; mkfs.fat -C -S 1024 -s 1 -f 2 -R 1 -r 192 -F 12 -M 0xFE -n MYLABEL " << quote(vol)
           << " 1232 >/dev/null"
           << "; : > empty.txt; head -c 1 /dev/urandom > one.bin"
           << "; head -c 1023 /dev/urandom > s1023.bin; head -c 1024 /dev/urandom > s1024.bin"
           << "; head -c 1025 /dev/urandom > s1025.bin; head -c 300000 /dev/urandom > big.bin"
           << "; echo inside > sub/in.txt; echo 'a long name' > 'a long name.txt'"
           << "; touch -d '1999-12-31 23:59:58' empty.txt one.bin"
           << "; touch -d '2000-02-29 12:00:00' s1023.bin s1024.bin"
           << "; touch -d '2038-01-19 03:14:08' s1025.bin; touch -d '2010-06-30 06:30:30' big.bin"
           << "; touch -d '2004-04-04 04:04:04' 'a long name.txt'"
           << "; mcopy -m -i " << quote(vol)
           << " empty.txt one.bin s1023.bin s1024.bin s1025.bin big.bin sub 'a long name.txt' ::/";
    EXPECT_TRUE(shell(script.str())) << script.str();
    return readBytes(vol);
}

TEST(D88FatRealVolume, WritesWhatMcopyExtracts) {
    if (!haveProgram("mkfs.fat") || !haveProgram("mcopy")) {
        GTEST_SKIP() << "mkfs.fat (dosfstools) or mcopy (mtools) is not installed";
    }
    TempDir dir;
    Bytes volume = makeRealVolume(dir);
    ASSERT_EQ(volume.size(), RawDiskBytes);

    FatRun run(buildImage({standardDisk("REAL", volume)}));
    ToolResult r = run.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    const std::vector<std::string> expectedFiles = {
        "ALONGN~1.TXT", "BIG.BIN", "EMPTY.TXT", "ONE.BIN", "S1023.BIN", "S1024.BIN", "S1025.BIN"};
    EXPECT_EQ(listDir(run.out("000")), expectedFiles);
    // The label and the subdirectory are listed and not written; so are the
    // long-name entries, whose attributes print as V S H R.
    EXPECT_NE(r.out.find("\nMYLABEL "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" V    \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nSUB                 0 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" V S H R   \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nS1025.BIN        1025 2038/01/19 03:14:08 A    \n"), std::string::npos)
        << r.out;

    std::string peer = dir / "peer";
    std::filesystem::create_directories(peer);
    for (const std::string& name : expectedFiles) {
        ASSERT_TRUE(shell("TZ=UTC mcopy -n -m -i " + quote(dir / "vol.img") + " " +
                          quote("::/" + name) + " " + quote(peer + "/" + name)))
            << name;
        std::string ours = run.out("000/" + name);
        std::string theirs = peer + "/" + name;
        if (name != "EMPTY.TXT") {  // a file of size 0 keeps the time it was made
            EXPECT_EQ(fileMtime(ours), fileMtime(theirs)) << name;
        }
        EXPECT_TRUE(readBytes(ours) == readBytes(theirs)) << name;
    }
}

}  // namespace

namespace {

// A standard volume formatted for 384 root entries, 300 files put in by
// mcopy: d88fat384 lists every entry with the name, size, date and time
// that mcopy stored. (Its data area is the 192-entry layout's, so the
// files' bytes are those 6 sectors earlier: the listing is what holds.)
TEST(D88Fat384RealVolume, ListsEveryEntryAsMcopyStoredIt) {
    if (!haveProgram("mkfs.fat") || !haveProgram("mcopy")) {
        GTEST_SKIP() << "mkfs.fat (dosfstools) or mcopy (mtools) is not installed";
    }
    constexpr int Files = 300;
    TempDir dir;
    std::string vol = dir / "vol.img";
    std::string src = dir / "src";
    std::filesystem::create_directories(src);
    std::ostringstream script;
    script << "set -e; export TZ=UTC; cd " << quote(src)
           << "; mkfs.fat -C -S 1024 -s 1 -f 2 -R 1 -r 384 -F 12 -M 0xFE " << quote(vol)
           << " 1232 >/dev/null"
           << "; for i in $(seq 1 " << Files << "); do n=$(printf 'F%03d.TXT' $i)"
           << "; head -c $((i * 7)) /dev/zero | tr '\\0' x > $n"
           << "; touch -d \"2001-01-01 00:00:00 UTC + $((i * 3571)) seconds\" $n; done"
           << "; mcopy -m -i " << quote(vol) << " F*.TXT ::/";
    ASSERT_TRUE(shell(script.str())) << script.str();

    FatRun run(buildImage({standardDisk("BIGROOT", readBytes(vol))}));
    ToolResult r = run.run({"-d"}, D88FAT384_PATH);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string expected;
    for (int i = 1; i <= Files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        std::time_t t = 978307200 + i * 3571;  // 2001-01-01 00:00:00 UTC on
        t -= t % 2;                            // DOS times count two seconds
        std::tm tm = utcFields(t);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
        expected += listing(name, i * 7, stamp, "A ");
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(listDir(run.work).size(), static_cast<std::size_t>(Files));
}

}  // namespace
