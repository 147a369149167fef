// Data of several kinds and sizes, compressed by the test encoder and
// expanded by both programs: each must give back the data exactly.
#include "decoder_cases.h"
#include "tool_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

// Four generators build data from a size and a seed, the test encoder packs it, and the two
// programs unpack it in fresh directories. The results are read back from disk: unlzss replaces
// its input and keeps a .BAK, while rv7d writes a .DAT next to it. Two further tests cover what
// the main loop leaves out, files in stored form and streams longer than the programs read. The
// last test pins down one file that the two programs interpret differently.
const std::string Unlzss = UNLZSS_PATH;
const std::string Rv7d = RV7D_PATH;

// Words, spaces and line ends.
Bytes textData(std::size_t size, std::uint32_t seed) {
    static const char* const Words[] = {"the",  "disk",  "sector",  "track", "file", "window",
                                        "byte", "FAT12", "cluster", "of",    "and",  "D88"};
    // The C++ standard fixes the output of mt19937, and a plain % is used instead of a library
    // distribution, so one seed gives the same text with any standard library.
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < size) {
        text += Words[rng() % 12];
        text += (rng() % 9 == 0) ? "\r\n" : " ";
    }
    // The loop ends at or past size, so the last word may be cut in the middle. Size 0 never
    // enters the loop and gives empty data.
    text.resize(size);
    return textBytes(text);
}

// Records of a binary file: little-endian counters, small fields, zero
// padding, 0xFF fill and short names.
Bytes binaryData(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes data;
    for (std::uint32_t record = 0; data.size() < size; ++record) {
        for (int i = 0; i < 4; ++i) {
            // Record 0 gives 0x00001234, stored as 34 12 00 00; record 1 gives 0x01011335, stored
            // as 35 13 01 01.
            data.push_back(static_cast<std::uint8_t>((record * 0x01010101u + 0x1234) >> (8 * i)));
        }
        data.push_back(static_cast<std::uint8_t>(rng() % 4));
        data.insert(data.end(), 6, 0x00);
        // The 0 to 4 fill bytes make a record 20 to 24 bytes long, so equal fields do not recur at
        // one fixed distance.
        data.insert(data.end(), rng() % 5, 0xFF);
        const char* name = (rng() % 2) ? "SYSTEM  " : "CONFIG  ";
        // Both names have exactly eight characters, so the copy ends before the terminating zero.
        // A shorter name here would be read past its end.
        data.insert(data.end(), name, name + 8);
        data.push_back(static_cast<std::uint8_t>(rng()));
    }
    data.resize(size);
    return data;
}

// Runs of one byte, 1 to 300 long.
Bytes runData(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes data;
    while (data.size() < size) {
        data.insert(data.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng()));
    }
    data.resize(size);
    return data;
}

Bytes randomData(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes data(size);
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(rng() >> 24);
    }
    return data;
}

struct Kind {
    const char* name;
    Bytes (*make)(std::size_t, std::uint32_t);
};
const Kind Kinds[] = {
    {"text", textData}, {"binary", binaryData}, {"runs", runData}, {"random", randomData}};
const std::size_t Sizes[] = {0, 1, 18, 4096, 65000};

TEST(RoundTripTest, BothProgramsGiveBackTheData) {
    const std::uint32_t seed = 1989;
    for (const Kind& kind : Kinds) {
        for (std::size_t size : Sizes) {
            // 65000 random bytes need more than 65536 compressed bytes: see
            // RandomDataTooLargeForTheBuffer.
            if (kind.make == randomData && size == 65000) {
                continue;
            }
            Bytes data = kind.make(size, seed);
            Bytes file = encodeLzss(data);
            // Both programs use only the first 65536 bytes of a file, so a longer one could not
            // come back whole. The assertion ends the whole test, not just this size.
            ASSERT_LE(file.size(), 65536u) << kind.name << " " << size;
            std::string what = std::string(kind.name) + " size " + std::to_string(size) + " seed " +
                               std::to_string(seed);

            TempDir inPlace;
            writeBytes(inPlace / "DATA.CMP", file);
            ToolResult u = runIn(inPlace, Unlzss, {"DATA.CMP"});
            EXPECT_EQ(u.status, 0) << what << ": " << commandLine(Unlzss, {"DATA.CMP"});
            EXPECT_EQ(u.err, "") << what;
            // Comparing inside EXPECT_TRUE keeps the data itself out of a failure message; the
            // kind, size and seed are enough to rebuild it.
            EXPECT_TRUE(readBytes(inPlace / "DATA.CMP") == data) << what << ": unlzss";
            EXPECT_TRUE(readBytes(inPlace / "DATA.CMP.BAK") == file) << what;

            TempDir toDat;
            writeBytes(toDat / "DATA.CMP", file);
            ToolResult v = runIn(toDat, Rv7d, {"DATA.CMP"});
            EXPECT_EQ(v.status, 0) << what << ": " << commandLine(Rv7d, {"DATA.CMP"});
            EXPECT_TRUE(readBytes(toDat / "DATA.DAT") == data) << what << ": rv7d";
        }
    }
}

// Only rv7d copies stored data; unlzss would decode the same bytes as a stream. Random data of
// 65000 bytes can stay in here, because 8 header bytes and 65000 data bytes make 65008, still
// below 65536.
TEST(RoundTripTest, StoredFilesThroughRv7d) {
    for (std::size_t size : Sizes) {
        Bytes data = randomData(size, 7);
        TempDir dir;
        writeBytes(dir / "DATA.RV7", storedLzssFile(data));
        ToolResult r = runIn(dir, Rv7d, {"DATA.RV7"});
        EXPECT_EQ(r.status, 0) << size;
        EXPECT_TRUE(readBytes(dir / "DATA.DAT") == data) << "stored size " << size;
    }
}

TEST(RoundTripTest, RandomDataTooLargeForTheBuffer) {
    // The stream runs past the file's first 65536 bytes; what lies beyond is
    // never read, the missing bytes read as 0, and the output still has
    // exactly originalSize bytes, the first 50000 of them right.
    Bytes data = randomData(65000, 1989);
    Bytes file = encodeLzss(data);
    ASSERT_GT(file.size(), 65536u);
    for (const std::string& tool : {Unlzss, Rv7d}) {
        SCOPED_TRACE(tool);
        TempDir dir;
        writeBytes(dir / "DATA.CMP", file);
        ToolResult r = runIn(dir, tool, {"DATA.CMP"});
        EXPECT_EQ(r.status, 0);
        // The loop variable refers to a copy in the initializer list, so the program is recognized
        // by its text and not by its address.
        Bytes out = readBytes(dir / (tool == Unlzss ? "DATA.CMP" : "DATA.DAT"));
        // This has to stop the test on a mismatch, since the comparison below reads 50000 bytes of
        // the output without checking its length.
        ASSERT_EQ(out.size(), 65000u);
        // With literals alone, 8 data bytes cost 9 stream bytes, so 50000 bytes end near 8 + 56250
        // = 56258, well before the cut at 65536.
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 50000, out.begin()));
    }
}

TEST(RoundTripTest, SameElevenByteFileStoredByRv7dDecodedByUnlzss) {
    // Both sizes are 3. rv7d takes equal sizes as stored data and copies "abc"; unlzss reads 0x61
    // as a flag byte, which leads to quite different output.
    const Bytes file = bytesOf({0x03, 0, 0, 0, 0x03, 0, 0, 0, 0x61, 0x62, 0x63});
    struct Row {
        const std::string* tool;
        const char* output;
        Bytes expected;
    } rows[] = {
        {&Rv7d, "DATA.DAT", textBytes("abc")},
        {&Unlzss, "DATA.CMP", bytesOf({0x62, 0x07, 0x07})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(*row.tool);
        TempDir dir;
        writeBytes(dir / "DATA.CMP", file);
        ToolResult r = runIn(dir, *row.tool, {"DATA.CMP"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(readBytes(dir / row.output), row.expected);
    }
}

}  // namespace
