// Packing data into the compressed file that unlzss and rv7d expand, and
// decoding such a file in memory with an account of what the decoding used.
// The packer searches the window as the decoder will see it: the prefilled
// pattern, the 18 zero bytes not yet written, and matches that run over the
// write position. The library reports by its results and prints nothing.
#pragma once

#include "lzss_format.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// --- Limits of the file -------------------------------------------------------
constexpr std::size_t MaxOriginalSize = 0xFFFF;  // originalSize is a u16 field
// The expanders read only the file's first 65536 bytes: a packed file is never longer.
constexpr std::size_t MaxPackedFileSize = InputBufferSize;
static_assert(HeaderSize + MaxStoredBytes == MaxPackedFileSize,
              "a stored file's data fills what the expanders read");

// Item sizes in bits, the flag bit included: the costs the parses weigh.
constexpr int LiteralBits = 1 + 8;
constexpr int ReferenceBits = 1 + 16;
constexpr int ReferenceBytes = 2;  // b0: position bits 7-0; b1: position bits 11-8, length - 3

enum class PackLevel {
    Greedy,   // the longest match at every step
    Lazy,     // a literal first when the next byte starts a longer match
    Optimal,  // the fewest bits over every choice of literal and length 3 to 18
};

enum class PackStatus {
    Packed,
    InputTooLarge,   // over 65535 bytes: originalSize cannot hold it
    OutputTooLarge,  // the file would be over the 65536 bytes the expanders read
};

struct PackResult {
    PackStatus status = PackStatus::Packed;
    std::vector<std::uint8_t> file;  // header, stream and any pad byte; empty unless Packed
    std::size_t fileSize = 0;        // the file's size, also when it is too large
    std::size_t streamSize = 0;      // stream bytes that decoding reads
    bool padded = false;             // one ignored byte after the stream (see packLzss)
    unsigned literals = 0;
    unsigned references = 0;
};

// Packs data (at most 65535 bytes) as an LZSS stream. A stream whose length
// equals the data's size would make compressedSize equal originalSize, which
// rv7d takes for a stored file: one byte is then added after the stream,
// which both expanders ignore, and padded is set. Never chooses the stored
// form, which unlzss would decode as a stream.
PackResult packLzss(const std::uint8_t* data, std::size_t size, PackLevel level);

// The stored form: compressedSize = originalSize, the data after the header.
// Only rv7d reads it as such; at most 65528 bytes fit.
PackResult packStored(const std::uint8_t* data, std::size_t size);

// The longest match at each position of data, as the decoder's window holds
// it then: length 0 when under 3 bytes, else 3 to 18 (never past the data's
// end), and the absolute window position to copy from. Exposed for the tests
// and the benchmark; the parses of packLzss are made from it.
struct MatchTable {
    std::vector<std::uint8_t> length;
    std::vector<std::uint16_t> source;
};
MatchTable findLongestMatches(const std::uint8_t* data, std::size_t size);
// The working memory of a search: the line and the tree's links. A caller
// that searches many inputs in turn keeps one, so that each search does not
// allocate and fault in its own (some 50 KB even for a short input). What it
// holds from one search never reaches the next one's result: every search
// lays out its line and its links afresh.
struct MatchLinks {
    std::vector<int> left, right, parent;
};
struct MatchSearch {
    std::vector<std::uint8_t> line;
    MatchLinks links;
};
MatchTable findLongestMatches(const std::uint8_t* data, std::size_t size, MatchSearch& work);
// packLzss from the matches findLongestMatches found in data: the levels of
// one data share one search. InputTooLarge also when matches is not data's.
PackResult packLzss(const MatchTable& matches, const std::uint8_t* data, std::size_t size,
                    PackLevel level);
