// The packer in memory: every level gives back the data through both
// decoders, the longest matches are those a search of the whole window
// finds, the optimal parse is never larger than a greedy one, and the
// limits of the file are kept.
#include "decoder_cases.h"
#include "lzss_corpus.h"
#include "lzss_format.h"
#include "lzss_pack.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

const PackLevel Levels[] = {PackLevel::Greedy, PackLevel::Lazy, PackLevel::Optimal};

const char* levelName(PackLevel level) {
    return level == PackLevel::Greedy ? "greedy" : level == PackLevel::Lazy ? "lazy" : "optimal";
}

unsigned u16At(const Bytes& file, std::size_t at) {
    return file[at] | (file[at + 1] << 8);
}

// expandLzss, as both expanders run it: the file's first 65536 bytes in a
// zero-filled buffer, the output through a stream.
Bytes expandWithLibrary(const Bytes& file) {
    auto input = std::make_unique<InputBuffer>();
    std::copy(file.begin(), file.begin() + std::min<std::size_t>(file.size(), InputBufferSize),
              input->bytes);
    LzssHeader header = readLzssHeader(*input);
    return writtenToStream([&](std::FILE* out) { expandLzss(*input, header.originalSize, out); });
}

Bytes decodeInMemory(const Bytes& file, DecodeReport* report = nullptr) {
    DecodeReport local;
    unsigned originalSize = u16At(file, OriginalSizeOffset);
    Bytes out(originalSize);
    decodeLzss(file.data(), file.size(), originalSize, out.data(), report ? *report : local);
    return out;
}

struct Input {
    std::string name;
    Bytes data;
};

// The inputs every level must give back: the sizes around a flag group and
// the shortest reference, runs, the window's own start, and real kinds of data.
std::vector<Input> roundTripInputs() {
    std::vector<Input> inputs = {
        {"empty", {}},
        {"1 byte", textBytes("A")},
        {"2 bytes", textBytes("AB")},
        {"3 bytes", textBytes("ABA")},
        {"3 spaces", textBytes("   ")},
        {"17 bytes", corpusText(17, 1)},
        {"18 bytes", corpusText(18, 2)},
        {"19 bytes", corpusText(19, 3)},
        {"18 zeros", repeated(18, 0)},
        {"runs of every byte, 20 each", corpusRunsOfEveryByte(20)},
        {"runs of every byte, 3 each", corpusRunsOfEveryByte(3)},
        {"the prefill pattern", corpusPrefillPattern()},
        {"text", corpusText(20000, 4)},
        {"script", corpusScript(12000, 5)},
        {"x86 code", corpusX86Code(20000, 6)},
        {"bitmap", corpusBitmap(64000, 7)},
        {"records", corpusRecords(9000, 8)},
        {"random, near the size limit", corpusRandom(58000, 9)},
        {"65535 bytes of text", corpusText(65535, 10)},
    };
    return inputs;
}

TEST(LzssPackTest, EveryLevelGivesBackTheDataThroughBothDecoders) {
    for (const Input& input : roundTripInputs()) {
        for (PackLevel level : Levels) {
            SCOPED_TRACE(input.name + ", " + levelName(level));
            PackResult r = packLzss(input.data.data(), input.data.size(), level);
            ASSERT_EQ(r.status, PackStatus::Packed);
            ASSERT_EQ(r.file.size(), r.fileSize);
            ASSERT_LE(r.file.size(), 65536u);
            EXPECT_EQ(u16At(r.file, OriginalSizeOffset), input.data.size());
            EXPECT_EQ(u16At(r.file, CompressedSizeOffset), r.file.size() - HeaderSize);
            EXPECT_NE(u16At(r.file, CompressedSizeOffset), input.data.size())
                << "rv7d would take the file as stored";
            EXPECT_EQ(r.file[2] | r.file[3] | r.file[6] | r.file[7], 0);
            DecodeReport report;
            EXPECT_TRUE(decodeInMemory(r.file, &report) == input.data);
            EXPECT_TRUE(expandWithLibrary(r.file) == input.data);
            EXPECT_EQ(report.streamEnd, HeaderSize + r.streamSize);
            EXPECT_EQ(report.cutShort, 0u);
            EXPECT_EQ(report.literals, r.literals);
            EXPECT_EQ(report.references, r.references);
        }
    }
}

// A stream as long as the data: three spaces or zeros are one reference into
// the prefill, a flag byte and two bytes; an empty stream is as long as the
// empty data. One byte more keeps the sizes apart.
TEST(LzssPackTest, StreamAsLongAsTheDataGetsOnePadByte) {
    struct Row {
        const char* name;
        Bytes data;
        bool padded;
        Bytes header;
    } rows[] = {
        {"3 spaces", textBytes("   "), true, lzssHeader(4, 3)},
        {"3 zeros", repeated(3, 0), true, lzssHeader(4, 3)},
        {"empty", {}, true, lzssHeader(1, 0)},
        {"2 bytes", textBytes("AB"), false, lzssHeader(3, 2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PackResult r = packLzss(row.data.data(), row.data.size(), PackLevel::Optimal);
        EXPECT_EQ(r.padded, row.padded);
        EXPECT_EQ(Bytes(r.file.begin(), r.file.begin() + HeaderSize), row.header);
        EXPECT_EQ(r.file.size(), HeaderSize + r.streamSize + (row.padded ? 1 : 0));
        if (row.padded) {
            EXPECT_EQ(r.streamSize, row.data.size());
            EXPECT_EQ(r.file.back(), 0);
        }
        EXPECT_EQ(decodeInMemory(r.file), row.data);
    }
}

// References reach the corners of the window: the prefill, the 18 bytes not
// yet written, and the bytes the same reference produces.
TEST(LzssPackTest, ReferencesIntoThePrefillAndOverTheWritePosition) {
    struct Row {
        const char* name;
        Bytes data;
        Bytes stream;
    } rows[] = {
        // 0x07 is held 13 times from position 91: one reference 5B 0A.
        {"thirteen 0x07", repeated(13, 0x07), bytesOf({0x00, 0x5B, 0x0A})},
        // 0x00 to 0x11 from the ascending ramp at 3328: 00 DF.
        {"ramp 0 to 17", ascending(0, 18), bytesOf({0x00, 0x00, 0xDF})},
        // "AB" is nowhere in the window with a third byte after it: two
        // literals, then 16 bytes copied from the write position, 4078, onto
        // themselves: EE FD.
        {"AB nine times", repeatedText("AB", 9), bytesOf({0x03, 'A', 'B', 0xEE, 0xFD})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PackResult r = packLzss(row.data.data(), row.data.size(), PackLevel::Optimal);
        ASSERT_EQ(r.status, PackStatus::Packed);
        EXPECT_EQ(Bytes(r.file.begin() + HeaderSize, r.file.end()), row.stream);
    }
}

// The longest match at a position, by trying every window position as the
// decoder would read it: the simple model the match finder must agree with.
unsigned bruteForceLongest(const Bytes& window, unsigned w, const Bytes& data, std::size_t i) {
    unsigned limit = static_cast<unsigned>(std::min<std::size_t>(MaxMatch, data.size() - i));
    unsigned best = 0;
    for (unsigned source = 0; source < RingSize; ++source) {
        unsigned k = 0;
        for (; k < limit; ++k) {
            unsigned pos = (source + k) & RingMask;
            unsigned d = (pos - w) & RingMask;
            std::uint8_t b = d < k ? data[i + d] : window[pos];
            if (b != data[i + k]) {
                break;
            }
        }
        best = std::max(best, k);
    }
    return best < static_cast<unsigned>(MinMatch) ? 0 : best;
}

TEST(LzssPackTest, LongestMatchesAreThoseOfAWholeWindowSearch) {
    std::vector<Input> inputs = {
        {"text", corpusText(2500, 21)},
        {"x86 code", corpusX86Code(2500, 22)},
        {"records", corpusRecords(2500, 23)},
        {"bitmap rows", corpusBitmap(2500, 24)},
        {"runs of every byte", corpusRunsOfEveryByte(7)},
        {"window wraps", concat({corpusText(4100, 25), corpusText(600, 25)})},
    };
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        const Bytes& data = input.data;
        MatchTable table = findLongestMatches(data.data(), data.size());
        Bytes window = lzssStartWindow();
        unsigned w = RingStart;
        for (std::size_t i = 0; i < data.size(); ++i) {
            unsigned expected = bruteForceLongest(window, w, data, i);
            ASSERT_EQ(table.length[i], expected) << "at byte " << i;
            // The source really holds the match, as the decoder reads it.
            for (unsigned k = 0; k < table.length[i]; ++k) {
                unsigned pos = (table.source[i] + k) & RingMask;
                unsigned d = (pos - w) & RingMask;
                ASSERT_EQ(d < k ? data[i + d] : window[pos], data[i + k]) << "at byte " << i;
            }
            window[w] = data[i];
            w = (w + 1) & RingMask;
        }
    }
}

// The test encoder searches all 4096 positions for the longest match at
// every step: optimal is never larger, and greedy is the same parse.
TEST(LzssPackTest, OptimalIsNeverLargerThanGreedy) {
    for (const CorpusKind& kind : corpusKinds()) {
        for (std::size_t size : {100u, 3000u, 12000u}) {
            for (std::uint32_t seed : {1u, 2u}) {
                SCOPED_TRACE(std::string(kind.name) + " size " + std::to_string(size) + " seed " +
                             std::to_string(seed));
                Bytes data = kind.make(size, seed);
                Bytes model = encodeLzss(data);
                PackResult greedy = packLzss(data.data(), size, PackLevel::Greedy);
                PackResult lazy = packLzss(data.data(), size, PackLevel::Lazy);
                PackResult optimal = packLzss(data.data(), size, PackLevel::Optimal);
                EXPECT_EQ(greedy.fileSize, model.size());
                EXPECT_LE(optimal.fileSize, greedy.fileSize);
                EXPECT_LE(optimal.fileSize, lazy.fileSize);
                // In bits, the measure the parse minimises, too.
                auto bits = [](const PackResult& r) {
                    return r.literals * LiteralBits + r.references * ReferenceBits;
                };
                EXPECT_LE(bits(optimal), bits(greedy));
            }
        }
    }
}

// The matches of one search packed at each level give the files packLzss
// gives from the data; a table of other data is refused. The window's tree
// is shared by every search: a search after a larger one finds the same.
TEST(LzssPackTest, OneSearchServesEveryLevel) {
    const PackLevel levels[] = {PackLevel::Greedy, PackLevel::Lazy, PackLevel::Optimal};
    for (const CorpusKind& kind : corpusKinds()) {
        for (std::size_t size : {0u, 1u, 17u, 3000u}) {
            SCOPED_TRACE(std::string(kind.name) + " size " + std::to_string(size));
            Bytes data = kind.make(size, 7);
            const MatchTable matches = findLongestMatches(data.data(), size);
            for (PackLevel level : levels) {
                PackResult alone = packLzss(data.data(), size, level);
                PackResult shared = packLzss(matches, data.data(), size, level);
                EXPECT_EQ(shared.status, alone.status);
                EXPECT_EQ(shared.file, alone.file);
            }
            Bytes longer = kind.make(size + 1, 7);
            EXPECT_EQ(packLzss(matches, longer.data(), longer.size(), PackLevel::Greedy).status,
                      PackStatus::InputTooLarge);
        }
    }
}

// Random inputs of every kind, size and level against the simple model's
// decoder: a failure names the seed that repeats it.
TEST(LzssPackTest, RandomizedRoundTrip) {
    const std::uint32_t seed = 20261216;
    std::mt19937 rng(seed);
    const auto& kinds = corpusKinds();
    for (int round = 0; round < 150; ++round) {
        const CorpusKind& kind = kinds[rng() % kinds.size()];
        std::size_t size = rng() % 6000;
        std::uint32_t dataSeed = rng();
        Bytes data = kind.make(size, dataSeed);
        // Splice in a copy from far back, to reach the window's end.
        if (size > 200 && rng() % 2) {
            std::size_t from = rng() % (size / 2);
            std::size_t to = size / 2 + rng() % (size / 2 - 50);
            std::copy(data.begin() + from, data.begin() + from + 50, data.begin() + to);
        }
        PackLevel level = Levels[rng() % 3];
        std::string what = std::string(kind.name) + " size " + std::to_string(size) +
                           " data seed " + std::to_string(dataSeed) + " " + levelName(level) +
                           " (round " + std::to_string(round) + " of seed " + std::to_string(seed) +
                           ")";
        PackResult r = packLzss(data.data(), data.size(), level);
        ASSERT_EQ(r.status, PackStatus::Packed) << what;
        ASSERT_TRUE(expandWithLibrary(r.file) == data) << what;
        ASSERT_TRUE(decodeInMemory(r.file) == data) << what;
    }
}

TEST(LzssPackTest, LimitsOfTheFile) {
    struct Row {
        const char* name;
        Bytes data;
        bool stored;
        PackStatus status;
        std::size_t fileSize;  // also when too large
    } rows[] = {
        {"65535 zeros", repeated(65535, 0), false, PackStatus::Packed, 0},
        {"65536 zeros", repeated(65536, 0), false, PackStatus::InputTooLarge, 0},
        {"65535 random bytes", corpusRandom(65535, 3), false, PackStatus::OutputTooLarge, 0},
        {"stored, 65528 bytes", corpusRandom(65528, 3), true, PackStatus::Packed, 65536},
        {"stored, 65529 bytes", corpusRandom(65529, 3), true, PackStatus::OutputTooLarge, 65537},
        {"stored, 65536 bytes", repeated(65536, 0), true, PackStatus::InputTooLarge, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PackResult r = row.stored ? packStored(row.data.data(), row.data.size())
                                  : packLzss(row.data.data(), row.data.size(), PackLevel::Optimal);
        EXPECT_EQ(r.status, row.status);
        if (row.fileSize != 0) {
            EXPECT_EQ(r.fileSize, row.fileSize);
        }
        EXPECT_EQ(r.file.empty(), r.status != PackStatus::Packed);
        if (r.status == PackStatus::OutputTooLarge) {
            EXPECT_GT(r.fileSize, 65536u);
        }
    }
}

TEST(LzssPackTest, StoredFormHasEqualSizes) {
    Bytes data = textBytes("abc");
    PackResult r = packStored(data.data(), data.size());
    EXPECT_EQ(r.file, bytesOf({0x03, 0, 0, 0, 0x03, 0, 0, 0, 'a', 'b', 'c'}));
    Bytes out(3);
    copyStoredData(r.file.data(), r.file.size(), 3, out.data());
    EXPECT_EQ(out, data);
    // A short stored file reads as 0x00 past its end, as rv7d pads it.
    Bytes shortOut(5);
    copyStoredData(r.file.data(), r.file.size(), 5, shortOut.data());
    EXPECT_EQ(shortOut, bytesOf({'a', 'b', 'c', 0, 0}));
}

// The in-memory decoder gives what expandLzss gives on the decoder's own table.
TEST(LzssPackTest, DecodeAgreesWithTheDecoderCases) {
    for (const DecoderCase& c : decoderCases()) {
        SCOPED_TRACE(c.name);
        unsigned originalSize = c.file.size() >= 6 ? u16At(c.file, OriginalSizeOffset) : 0;
        Bytes out(originalSize);
        DecodeReport report;
        decodeLzss(c.file.data(), c.file.size(), originalSize, out.data(), report);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(LzssPackTest, DecodeReportsHowTheExpansionEnds) {
    struct Row {
        const char* name;
        Bytes file;
        std::size_t streamEnd;
        unsigned cutShort;
    } rows[] = {
        {"exact", bytesOf({0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2}), 12, 0},
        {"reference cut after two bytes",
         bytesOf({0x04, 0, 0, 0, 0x03, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2}), 12, 3},
        {"nothing to decode", bytesOf({0x04, 0, 0, 0, 0x00, 0, 0, 0, 0x01, 0x41}), 8, 0},
        {"stream past the file", bytesOf({0x00, 0, 0, 0, 0x06, 0, 0, 0}), 13, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DecodeReport report;
        decodeInMemory(row.file, &report);
        EXPECT_EQ(report.streamEnd, row.streamEnd);
        EXPECT_EQ(report.cutShort, row.cutShort);
    }
}

}  // namespace
