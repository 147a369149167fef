// The compressed file read by unlzss and rv7d: an 8-byte header and an LZSS
// stream over a 4096-byte window whose first 4078 bytes start out holding a
// fixed pattern. The window and the decoder are shared by both programs.
// This unit works on memory only (lzss_load reads the file into it); it
// reports by its results and prints nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// --- The compressed file ------------------------------------------------------
constexpr int CompressedSizeOffset = 0;   // u16: printed by unlzss; rv7d: equal sizes = stored
constexpr int OriginalSizeOffset = 4;     // u16: bytes the expansion has, exactly
constexpr int HeaderSize = 8;             // bytes 2, 3, 6 and 7 are never read
constexpr int StreamOffset = HeaderSize;  // first flag byte, or a stored file's data

// The whole file is held here; a byte at or past the end of a shorter file
// reads as 0, and the file's bytes after the first 65536 are never read.
constexpr int InputBufferSize = 65536;
constexpr int MaxStoredBytes = InputBufferSize - HeaderSize;  // 65528
static_assert(MaxStoredBytes == 65528, "a stored file's data fills the rest of the buffer");

// --- The window ---------------------------------------------------------------
constexpr int RingSize = 4096;  // window bytes; positions are taken modulo this
constexpr int RingMask = RingSize - 1;
constexpr int RingStart = 0xFEE;  // 4078: first write position, also the prefill length
constexpr int MinMatch = 3;       // a reference's length is (b1 & 0x0F) + MinMatch
constexpr int MaxMatch = 18;
constexpr int ItemsPerGroup = 8;  // one flag byte, bit 0 first; 1 = literal, 0 = reference
static_assert((RingSize & RingMask) == 0, "positions wrap by masking");
static_assert(RingStart == 4078 && RingSize - RingStart == MaxMatch,
              "the prefill leaves the last 18 window bytes at 0");

// The prefill, from position 0 on: each byte value 13 times, an ascending and
// a descending ramp, zeros, spaces.
constexpr int PrefillRunLength = 13;                             // position p < 3328 holds p / 13
constexpr int PrefillRunsEnd = 256 * PrefillRunLength;           // 3328
constexpr int PrefillAscendingEnd = PrefillRunsEnd + 256;        // 3584: p holds p - 3328
constexpr int PrefillDescendingEnd = PrefillAscendingEnd + 256;  // 3840: p holds 3839 - p
constexpr int PrefillZerosEnd = PrefillDescendingEnd + 128;      // 3968: 0x00
constexpr int PrefillSpacesEnd = PrefillZerosEnd + 110;          // 4078: 0x20
constexpr std::uint8_t PrefillSpace = 0x20;
static_assert(PrefillSpacesEnd == RingStart, "the prefill ends where writing starts");

struct InputBuffer {
    std::uint8_t bytes[InputBufferSize];
};

struct LzssHeader {
    unsigned compressedSize;  // 0..65535
    unsigned originalSize;    // 0..65535
};

struct RingBuffer {
    std::uint8_t bytes[RingSize];  // zero when made
    // Writes positions 0 to 4077; positions 4078 to 4095 keep their 0.
    void prefill();
};

LzssHeader readLzssHeader(const InputBuffer& input);

// --- The window laid out in a line ------------------------------------------
//
// The decoder's ring is unrolled into one array: 4096 bytes holding the
// window as decoding starts, then the data. Index q of the line sits at ring
// position (q + RingStart) mod 4096, so the data's byte i lands where the
// decoder writes it, at (4078 + i) mod 4096. When the decoder is about to
// write byte i, line indices i to 4095 + i are exactly what its window holds,
// and a reference from a source d bytes back (1 to 4096) reads line index
// 4096 + i - d onward: where that runs into the data, it reads bytes the same
// reference has just produced, as a byte-by-byte copy does. The packer
// searches this line; the decoder writes into it.
constexpr std::size_t LineStart = RingSize;    // line index of the data's first byte
constexpr std::size_t LinePadding = MaxMatch;  // zeros after the data, so a key is always 18 bytes

unsigned ringPosition(std::size_t lineIndex);
// The line of the window as decoding starts, then size bytes of data, then
// LinePadding zeros.
std::vector<std::uint8_t> windowLine(const std::uint8_t* data, std::size_t size);
// The same into line, whose memory is reused.
void windowLine(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& line);

// --- Decoding ----------------------------------------------------------------
//
// The one decoder: unlzss, rv7d and lzss unpack expand through it.

// --- Decoding in memory -------------------------------------------------------

// What decoding a stream used and how it ended.
struct DecodeReport {
    std::size_t streamEnd = StreamOffset;  // offset one past the last byte decoding read
    unsigned literals = 0;
    unsigned references = 0;
    // Bytes of the last reference not produced, because originalSize came
    // first: 0 when the expansion ends exactly with its last item.
    unsigned cutShort = 0;
};

// Decodes the stream at offset 8 of a file of which the first `available`
// bytes are given; bytes past them read as 0, as the expanders read a short
// file or one past its first 65536 bytes (give at most 65536 to decode as
// they do). Writes exactly originalSize bytes to out.
void decodeLzss(const std::uint8_t* file, std::size_t available, unsigned originalSize,
                std::uint8_t* out, DecodeReport& report);

// A stored file's data as rv7d copies it: originalSize bytes from offset 8,
// those past `available` (or past 65536) as 0x00.
void copyStoredData(const std::uint8_t* file, std::size_t available, unsigned originalSize,
                    std::uint8_t* out);

// Decodes the stream at offset 8 and writes exactly originalSize bytes to out.
// Stream bytes past the end of the buffer read as 0. The write results are
// left to the caller, who looks at the stream when closing it.
void expandLzss(const InputBuffer& input, unsigned originalSize, std::FILE* out);

// rv7d's stored file: originalSize bytes from offset 8, those past the buffer
// written as 0x00, so the output always has originalSize bytes.
void copyStored(const InputBuffer& input, unsigned originalSize, std::FILE* out);
