// The packer and the in-memory decoder over arbitrary bytes. As data: every
// level packs it into a file that both decoders give back exactly, with
// sizes that rv7d never takes for a stored file, and the optimal parse is
// never larger than the greedy one. As a compressed file: the in-memory
// decoder that lzss unpack and info use gives what expandLzss gives.
//
// The match search, by far the dearest step under the sanitizers, runs once
// per input, and every level is packed from its table (packLzss from the
// data alone is that search and that packing, as the test suite shows).
#include "lzss_format.h"
#include "lzss_pack.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::uint8_t Expanded[InputBufferSize + 1];
std::uint8_t Decoded[InputBufferSize];
InputBuffer Input;
std::size_t InputUsed = 0;  // Input's bytes past these are 0
// The search's memory, kept from input to input (it lays out every search
// afresh).
MatchSearch Search;

// expandLzss, as the expanders run it, into Expanded.
void expandAsTheExpanders(const std::uint8_t* file, std::size_t size, unsigned originalSize) {
    // The file, then zeros: only what an earlier file left is cleared.
    const std::size_t n = std::min(size, sizeof Input.bytes);
    std::memcpy(Input.bytes, file, n);
    if (InputUsed > n) {
        std::memset(Input.bytes + n, 0, InputUsed - n);
    }
    InputUsed = n;
    std::FILE* out = fmemopen(Expanded, sizeof Expanded, "wb");
    if (out == nullptr) {
        __builtin_trap();
    }
    expandLzss(Input, originalSize, out);
    std::fclose(out);
}

void checkRoundTrip(const std::uint8_t* data, std::size_t size, const PackResult& r) {
    if (r.status == PackStatus::OutputTooLarge) {
        if (r.fileSize <= MaxPackedFileSize) {
            __builtin_trap();
        }
        return;
    }
    const std::vector<std::uint8_t>& file = r.file;
    unsigned compressedSize = file[0] | (file[1] << 8);
    unsigned originalSize = file[4] | (file[5] << 8);
    if (r.status != PackStatus::Packed || file.size() > MaxPackedFileSize || originalSize != size ||
        compressedSize == originalSize || compressedSize != file.size() - HeaderSize) {
        __builtin_trap();
    }
    DecodeReport report;
    decodeLzss(file.data(), file.size(), originalSize, Decoded, report);
    if (std::memcmp(Decoded, data, size) != 0 || report.cutShort != 0 ||
        report.streamEnd != HeaderSize + r.streamSize) {
        __builtin_trap();
    }
    expandAsTheExpanders(file.data(), file.size(), originalSize);
    if (std::memcmp(Expanded, data, size) != 0) {
        __builtin_trap();
    }
}

#ifdef FUZZ_REPLAY
// A sum of what the decoders gave (FNV-1a): the replay build prints it, so
// that a test can compare an input run alone with the same input run after
// another.
void printSum(const char* what, const std::uint8_t* bytes, std::size_t n) {
    std::uint32_t sum = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        sum = (sum ^ bytes[i]) * 16777619u;
    }
    std::printf("%s %zu %08x\n", what, n, static_cast<unsigned>(sum));
}
#endif

bool sameFile(const PackResult& a, const PackResult& b) {
    return a.status == b.status && a.fileSize == b.fileSize && a.streamSize == b.streamSize &&
           a.file == b.file;
}

// Output after which a stream of size bytes has certainly been read to its
// end (a group of 17 bytes gives at most 144), and a window's worth more.
unsigned tailBound(std::size_t size) {
    const std::size_t bound = (size / 17 + 1) * 144 + RingSize;
    return static_cast<unsigned>(std::min<std::size_t>(bound, 0xFFFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size <= MaxOriginalSize) {
        const MatchTable matches = findLongestMatches(data, size, Search);
        PackResult greedy = packLzss(matches, data, size, PackLevel::Greedy);
        PackResult lazy = packLzss(matches, data, size, PackLevel::Lazy);
        PackResult optimal = packLzss(matches, data, size, PackLevel::Optimal);
        // The levels often make the same file: the same bytes decode alike,
        // so each file is decoded once.
        checkRoundTrip(data, size, greedy);
        if (!sameFile(lazy, greedy)) {
            checkRoundTrip(data, size, lazy);
        }
        if (!sameFile(optimal, greedy) && !sameFile(optimal, lazy)) {
            checkRoundTrip(data, size, optimal);
        }
        if (optimal.fileSize > greedy.fileSize) {
            __builtin_trap();
        }
        PackResult stored = packStored(data, size);
        if (stored.status == PackStatus::Packed) {
            copyStoredData(stored.file.data(), stored.file.size(), static_cast<unsigned>(size),
                           Decoded);
            if (std::memcmp(Decoded, data, size) != 0) {
                __builtin_trap();
            }
        }
    }

    // The input as a compressed file.
    unsigned originalSize = 0;
    if (size >= 6) {
        originalSize = data[4] | (data[5] << 8);
    } else if (size == 5) {
        originalSize = data[4];
    }
    // Past the input's end both decoders read zeros: a flag byte of 0 and
    // eight references of three bytes to ring position 0, group after group.
    // A whole window of that tail (the ring wraps within it) shows all it
    // can; the rest of up to 64 KiB repeats it and cost most of a run.
    originalSize = std::min<unsigned>(originalSize, tailBound(size));
    DecodeReport report;
    decodeLzss(data, size, originalSize, Decoded, report);
    expandAsTheExpanders(data, size, originalSize);
    if (std::memcmp(Decoded, Expanded, originalSize) != 0 || report.streamEnd < StreamOffset) {
        __builtin_trap();
    }
#ifdef FUZZ_REPLAY
    printSum("decoded", Decoded, originalSize);
    printSum("expanded", Expanded, originalSize);
#endif
    return 0;
}
