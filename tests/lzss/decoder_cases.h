// The decoder's behaviour as a table: one compressed file per row and the
// exact bytes its expansion holds. The library test decodes each row in
// memory; the unlzss and rv7d tests run each row through the built programs.
#pragma once

#include "lzss_encoder.h"

#include <string>
#include <vector>

struct DecoderCase {
    std::string name;
    Bytes file;
    Bytes expected;
};

inline Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

inline Bytes repeated(std::size_t count, std::uint8_t value) {
    return Bytes(count, value);
}

inline Bytes textBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes repeatedText(const std::string& text, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) {
        out.insert(out.end(), text.begin(), text.end());
    }
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline Bytes ascending(int first, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        out.push_back(static_cast<std::uint8_t>(first + i));
    }
    return out;
}

// Header and raw stream bytes.
inline Bytes lzssFile(unsigned compressedSize, unsigned originalSize, const Bytes& stream) {
    return concat({lzssHeader(compressedSize, originalSize), stream});
}

// 58248 literals 'x' in groups of a flag 0xFF and eight bytes: the last
// group's eighth literal would be the file's byte 65536, one past the
// InputBuffer. The file goes on with 0x55 to 70000 bytes, none of which may
// be read: the missing literal reads as 0x00, the next flag byte as 0x00 (a
// group of references), whose first reference 00 00 copies window positions
// 0 to 2, last written with 'x'.
inline DecoderCase streamPastInputBuffer() {
    const unsigned literalCount = 7281 * 8;  // 58248
    Bytes file = LzssStreamBuilder().literals(std::string(literalCount, 'x')).file(0xFFFF, 58251);
    file.resize(65536);  // drops the literal that lies past the buffer
    file.resize(70000, 0x55);
    return {"StreamPastInputBufferReadsZero", file,
            concat({repeated(literalCount - 1, 'x'), bytesOf({0x00}), textBytes("xxx")})};
}

inline std::vector<DecoderCase> decoderCases() {
    return {
        {"SixBytes41", bytesOf({0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2}),
         repeated(6, 0x41)},
        {"ReferenceCutShortByOriginalSize",
         bytesOf({0x04, 0, 0, 0, 0x03, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2}), repeated(3, 0x41)},
        {"Reference80F0ThreeSpaces", lzssFile(11, 3, bytesOf({0x00, 0x80, 0xF0})),
         textBytes("   ")},
        {"Reference00DFAscendingRamp", lzssFile(11, 18, bytesOf({0x00, 0x00, 0xDF})),
         ascending(0x00, 18)},
        {"Reference5B0AThirteenSevens", lzssFile(11, 13, bytesOf({0x00, 0x5B, 0x0A})),
         repeated(13, 0x07)},
        {"UnwrittenWindowTailReadsZero",
         LzssStreamBuilder().literal('A').reference(4080, 10).file(12, 11),
         concat({textBytes("A"), repeated(10, 0x00)})},
        {"OriginalSizeZero", lzssFile(5, 0, bytesOf({0xFF, 0x41, 0x42, 0x43, 0x44})), {}},
        {"EmptyFile", {}, {}},
        {"FlagFFStopsAfterTwoLiterals",
         lzssFile(9, 2, bytesOf({0xFF, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68})),
         textBytes("ab")},
        {"Flag01LiteralThenSevenReferences",
         lzssFile(18, 48,
                  bytesOf({0x01, 0x41, 0x80, 0xF0, 0x00, 0xDF, 0x5B, 0x0A, 0x80, 0xF0, 0x80, 0xF0,
                           0x80, 0xF0, 0x80, 0xF0, 0xFF, 0x5A})),
         concat({textBytes("A   "), ascending(0x00, 18), repeated(13, 0x07),
                 textBytes("            Z")})},
        // Five literals in the last group, then the file ends: its other
        // items and every later group read 00 bytes, references to
        // positions 0 to 2, which now hold "STU".
        {"StreamRunsPastShortFile",
         LzssStreamBuilder().literals("ABCDEFGHIJKLMNOPQRSTU").file(24, 51),
         concat({textBytes("ABCDEFGHIJKLMNOPQRSTU"), repeatedText("STU", 10)})},
        // After ten literals the write position is 4088; a reference from
        // 4094 reads 4094, 4095 (not yet written: 0), then 0 to 15 of the
        // prefill (thirteen 00, three 01), while its writes pass 4095 at its
        // ninth byte. Positions 0 to 9 then hold seven 00 and three 01.
        {"WriteAndSourceWrapInOneReference",
         LzssStreamBuilder()
             .literals("0123456789")
             .reference(4094, 18)
             .reference(0, 10)
             .file(16, 38),
         concat({textBytes("0123456789"), repeated(15, 0x00), repeated(3, 0x01), repeated(7, 0x00),
                 repeated(3, 0x01)})},
        {"HeaderBytes2367Ignored",
         bytesOf({0x04, 0, 0xAA, 0xBB, 0x06, 0, 0xCC, 0xDD, 0x01, 0x41, 0xEE, 0xF2}),
         repeated(6, 0x41)},
        {"FileLongerThanInputBuffer",
         [] {
             Bytes f = LzssStreamBuilder().literals("long").file(5, 4);
             f.resize(70000, 0xFF);
             return f;
         }(),
         textBytes("long")},
        streamPastInputBuffer(),
    };
}
