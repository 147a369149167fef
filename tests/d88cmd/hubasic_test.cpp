// d88 on Hu-BASIC disks (Sharp X1) as an X1 developer meets it: the built
// binary in a fresh folder making a disk, putting a program with its load
// and exec addresses, listing and getting it back, with exact output and the
// image left as it was when a change is refused; and the X1 sample of the
// corpus named and extracted as independent readers extract it.
#include "gzip_file.h"
#include "host_system.h"
#include "run_tool.h"
#include "sha256.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The time is on a whole minute, so listings print 14:07 and JSON 14:07:00, and the mtime compared
// after a get has no seconds that could be lost on the way.
constexpr std::time_t March5 = 1709647620;  // 2024-03-05 14:07 UTC

// Runs the tool inside the test's own folder, so the relative names in args and the dir / name
// paths in the checks mean the same files. UTC keeps the expected listing times independent of the
// host's zone.
ToolResult d88(const TempDir& dir, const std::vector<std::string>& args) {
    return runTool(D88_PATH, args, dir.path(), "UTC", "d88");
}

// The time has to be set after the write, because writing the data would itself move the
// modification time.
void writeFileAt(const std::string& path, const Bytes& data, std::time_t when) {
    writeBytes(path, data);
    host::setFileTimes(path.c_str(), static_cast<std::time_t>(when), true);
}

// 13 is odd, so each full 256-byte block holds every byte value once, and i / 256 shifts each
// block by one: byte 0 is 0, byte 256 is 3329 mod 256 = 1. Neighbouring sectors therefore differ,
// and a swapped or repeated one shows in a comparison. The pattern starts over at 65536.
Bytes program(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    }
    return b;
}

TEST(D88HuBasic, NewPutWithAddressesListAndGet) {
    TempDir dir;
    ToolResult r = d88(dir, {"new", "--type", "2d", "--fs", "hubasic", "x.d88"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    writeFileAt(dir / "prog.bin", program(5000), March5);
    writeFileAt(dir / "note.txt", Bytes{'1', '0', ' ', 'P', 'R', 'I', 'N', 'T', '\r'}, March5);
    // Addresses are read as hex with or without 0x: 3000 is listed as load 3000 and appears in the
    // JSON as 12288.
    r = d88(dir, {"put", "--load", "3000", "--exec", "0x3010", "x.d88", "prog.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    // No type or address is given here: the listing must show ASC for this file, BIN for prog.bin,
    // and zero for both addresses.
    r = d88(dir, {"put", "x.d88", "note.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = d88(dir, {"ls", "-l", "x.d88"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // 5000 bytes need two 4096-byte clusters, 2 and 3, so note.txt starts at 4. Three clusters are
    // taken from the empty disk's 319488 bytes: 319488 - 12288 = 307200.
    EXPECT_EQ(r.out,
              "BIN ----       5000  2024-03-05 14:07  load 3000 exec 3010  cluster    2  prog.bin\n"
              "ASC ----          9  2024-03-05 14:07  load 0000 exec 0000  cluster    4  note.txt\n"
              "2 files, 5009 bytes; 307200 bytes free\n");
    r = d88(dir, {"ls", "--json", "x.d88"});
    EXPECT_NE(r.out.find("\"file_system\": \"hubasic\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"size_exact\": true, \"type\": \"BIN\", \"date\": \"2024-03-05 "
                         "14:07:00\", \"attributes\": \"----\", \"load\": 12288, \"exec\": "
                         "12304, \"cluster\": 2"),
              std::string::npos)
        << r.out;
    // Nothing has made out/ beforehand, so get has to create it.
    r = d88(dir, {"get", "x.d88", "prog.bin", "note.txt", "out/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir / "out/prog.bin"), program(5000));
    EXPECT_EQ(readBytes(dir / "out/note.txt"), readBytes(dir / "note.txt"));  // CR stays CR
    EXPECT_EQ(fileMtime(dir / "out/prog.bin"), March5);
    r = d88(dir, {"info", "x.d88"});
    EXPECT_NE(r.out.find("  holds:          Hu-BASIC 2D volume"), std::string::npos) << r.out;
}

TEST(D88HuBasic, EachDiskTypeIsMadeEmpty) {
    struct Row {
        const char* type;
        std::size_t imageBytes;
        const char* listing;
    };
    // Image size is the 688-byte D88 header plus, for each sector, a 16-byte header and 256 data
    // bytes. Free space counts whole 4096-byte clusters: 78 for 2d, 158 for 2dd and 247 for 2hd.
    const Row rows[] = {
        {"2d", 688 + 80 * (16 * (16 + 256)), "0 files, 0 bytes; 319488 bytes free\n"},
        {"2dd", 688 + 160 * (16 * (16 + 256)), "0 files, 0 bytes; 647168 bytes free\n"},
        {"2hd", 688 + 154 * (26 * (16 + 256)), "0 files, 0 bytes; 1011712 bytes free\n"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        ToolResult r = d88(dir, {"new", "--type", row.type, "--fs", "hubasic", "x.d88"});
        ASSERT_EQ(r.status, 0) << row.type << r.err;
        EXPECT_EQ(readBytes(dir / "x.d88").size(), row.imageBytes) << row.type;
        r = d88(dir, {"ls", "x.d88"});
        EXPECT_EQ(r.status, 0) << row.type << r.err;
        EXPECT_EQ(r.out, row.listing) << row.type;
    }
}

TEST(D88HuBasic, ARefusedPutLeavesTheImage) {
    TempDir dir;
    ASSERT_EQ(d88(dir, {"new", "--type", "2d", "--fs", "hubasic", "x.d88"}).status, 0);
    writeFileAt(dir / "FourteenBytes!.bin", program(10), March5);
    writeFileAt(dir / "big.bin", program(70000), March5);
    // Taken once, after the disk is made and before any put, so every refusal below is held to the
    // same bytes.
    const Bytes before = readBytes(dir / "x.d88");
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // A put that the volume cannot take ends with status 1 and says the image is unchanged; a bad
    // option value ends with 2 and a pointer to the help.
    const Row rows[] = {
        {{"put", "x.d88", "FourteenBytes!.bin"},
         1,
         "d88: x.d88: 'FourteenBytes!.bin' is no Hu-BASIC name (more than 13 bytes before the "
         "extension); names are 13 bytes, a dot and 3; --rename cuts it to fit\n"
         "d88: x.d88: the image is unchanged\n"},
        {{"put", "x.d88", "big.bin"},
         1,
         "d88: x.d88: big.bin: file too large; a binary or BASIC file holds 65535 bytes at most\n"
         "d88: x.d88: the image is unchanged\n"},
        {{"put", "--type", "exe", "x.d88", "big.bin"},
         2,
         "d88: put: unknown --type 'exe' (bin, bas or asc)\nTry 'd88 put --help'.\n"},
    };
    for (const Row& row : rows) {
        ToolResult r = d88(dir, row.args);
        EXPECT_EQ(r.status, row.status) << row.args[1];
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(readBytes(dir / "x.d88"), before);
    }
    // An ASCII file has no size limit but the disk.
    ToolResult r = d88(dir, {"put", "--type", "asc", "x.d88", "big.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = d88(dir, {"get", "x.d88", "big.bin", "back.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The pattern contains every byte value, so this also shows that no byte inside an asc file
    // ends it early.
    EXPECT_EQ(readBytes(dir / "back.bin"), program(70000));
}

TEST(D88HuBasic, TheX1SampleIsNamedListedAndExtracted) {
    TempDir dir;
    // The sample is unpacked into the temporary folder, so the forced put below changes only this
    // copy.
    writeBytes(dir / "x1.d88", gunzipFile(std::string(CORPUS_DIR) + "/d88/x1_hubasic_2d.d88.gz"));
    ToolResult r = d88(dir, {"info", "x1.d88"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  holds:          Hu-BASIC 2D volume (Sharp X1; 80 clusters of 4096 "
                         "bytes); d88 get extracts it\n"),
              std::string::npos)
        << r.out;
    r = d88(dir, {"ls", "-l", "x1.d88"});
    EXPECT_EQ(r.status, 0);
    // Each file fits in one cluster, leaving 76 of the 78 an empty 2d disk offers: 76 * 4096 =
    // 311296.
    EXPECT_EQ(r.out, "BAS ----       1346  2022-02-02 21:33  load 0000 exec 0000  cluster    2  "
                     "StopTheClock.Bas\n"
                     "ASC ----       1426  2022-02-02 21:42  load 0000 exec 0000  cluster    3  "
                     "StopTheClock.Asc\n"
                     "2 files, 2772 bytes; 311296 bytes free\n");
    r = d88(dir, {"get", "x1.d88", "StopTheClock.Bas", "StopTheClock.Asc", "out/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sha256Hex(readBytes(dir / "out/StopTheClock.Bas")),
              "9327d9ce1ad1750a0c9af15268b97cea25fdbb95a2d4bddc3847108fc1d9e5c9");
    EXPECT_EQ(sha256Hex(readBytes(dir / "out/StopTheClock.Asc")),
              "b62796be3fcc8f18243e2c2ac6bbc760de16b49e4f5925f13cfdefd210f0fbcf");
    // A get and a put of the same file give the same bytes back.
    r = d88(dir, {"put", "-f", "--type", "bas", "x1.d88", "out/StopTheClock.Bas"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Saved under another name, so the first extraction, already checked by its digest, stays as
    // the reference.
    r = d88(dir, {"get", "x1.d88", "StopTheClock.Bas", "again.bas"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir / "again.bas"), readBytes(dir / "out/StopTheClock.Bas"));
}

}  // namespace
