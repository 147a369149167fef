// Compressed files for the expander tests: a greedy LZSS encoder over the
// same prefilled 4096-byte window, a builder for hand-made streams, and the
// stored form that rv7d copies.
#pragma once

#include "run_tool.h"

#include <cstdint>

// What the encoder's references did, to show that a test's data reaches the
// corners of the format.
struct LzssEncodeStats {
    int literals = 0;
    int references = 0;
    int prefillReferences = 0;      // read a window byte that decoding had not yet written
    int overlappingReferences = 0;  // read a byte produced by the same reference
    int wrappingReferences = 0;     // source or write position passed from 4095 to 0
};

// The 8-byte header; bytes 2, 3, 6 and 7 are given (never read by the tools).
Bytes lzssHeader(unsigned compressedSize, unsigned originalSize, std::uint8_t byte2 = 0,
                 std::uint8_t byte3 = 0, std::uint8_t byte6 = 0, std::uint8_t byte7 = 0);

// The window as decoding starts: positions 0 to 4077 prefilled, 4078 to 4095 zero.
Bytes lzssStartWindow();

// A valid compressed file for data: header and stream, greedy longest
// matches searched at all 4096 window positions. compressedSize is the
// stream's length; should it equal the data's size (which would make rv7d
// take the file as stored) one ignored byte is added after the stream.
Bytes encodeLzss(const Bytes& data, LzssEncodeStats* stats = nullptr);

// A stored file: header with both sizes data.size(), then the data.
Bytes storedLzssFile(const Bytes& data);

// A stream written item by item, for fixtures that need a particular one:
//   LzssStreamBuilder().literal('A').reference(4078, 5).file(4, 6)
class LzssStreamBuilder {
  public:
    LzssStreamBuilder& literal(std::uint8_t byte);
    LzssStreamBuilder& literals(const std::string& text);
    // A reference to an absolute window position (0..4095), length 3..18.
    LzssStreamBuilder& reference(unsigned source, unsigned length);
    // The stream as it stands; the last group's unused flag bits are 0.
    Bytes stream() const { return stream_; }
    // Header followed by the stream.
    Bytes file(unsigned compressedSize, unsigned originalSize) const;

  private:
    void startItem(bool isLiteral);
    Bytes stream_;
    std::size_t flagIndex_ = 0;
    int itemsInGroup_ = 8;  // full: the next item starts a group
};
