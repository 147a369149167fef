// The compressed file read by unlzss and rv7d: an 8-byte header and an LZSS
// stream over a 4096-byte window whose first 4078 bytes start out holding a
// fixed pattern. The window and the decoder are shared by both programs.
// This unit works on memory only (lzss_load reads the file into it); it
// reports by its results and prints nothing.
#pragma once

#include <cstdint>
#include <cstdio>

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

// Decodes the stream at offset 8 and writes exactly originalSize bytes to out,
// one at a time. Stream bytes past the end of the buffer read as 0. The write
// results are left to the caller, who looks at the stream when closing it.
void expandLzss(const InputBuffer& input, unsigned originalSize, std::FILE* out);

// rv7d's stored file: originalSize bytes from offset 8, those past the buffer
// written as 0x00, so the output always has originalSize bytes.
void copyStored(const InputBuffer& input, unsigned originalSize, std::FILE* out);
