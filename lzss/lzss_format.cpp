#include "lzss_format.h"

#include "le_bytes.h"

#include <cstddef>

void RingBuffer::prefill() {
    int p = 0;
    for (int v = 0; v < 256; ++v) {  // every byte value, 13 times
        for (int i = 0; i < PrefillRunLength; ++i) {
            bytes[p++] = static_cast<std::uint8_t>(v);
        }
    }
    for (int i = 0; i < 256; ++i) {  // ascending ramp
        bytes[p++] = static_cast<std::uint8_t>(i);
    }
    for (int i = 0; i < 256; ++i) {  // descending ramp
        bytes[p++] = static_cast<std::uint8_t>(255 - i);
    }
    while (p < PrefillZerosEnd) {
        bytes[p++] = 0;
    }
    while (p < PrefillSpacesEnd) {
        bytes[p++] = PrefillSpace;
    }
}

LzssHeader readLzssHeader(const InputBuffer& input) {
    LzssHeader header;
    header.compressedSize = readU16le(input.bytes + CompressedSizeOffset);
    header.originalSize = readU16le(input.bytes + OriginalSizeOffset);
    return header;
}

void expandLzss(const InputBuffer& input, unsigned originalSize, std::FILE* out) {
    RingBuffer ring{};
    ring.prefill();

    std::size_t in = StreamOffset;  // grows past the buffer only on a damaged or short file
    unsigned w = RingStart;
    unsigned remaining = originalSize;
    // Stream bytes past the buffer read as 0, as those past a short file do.
    auto next = [&input, &in]() -> unsigned {
        unsigned b = in < static_cast<std::size_t>(InputBufferSize) ? input.bytes[in] : 0;
        ++in;
        return b;
    };
    // Stores and writes one byte; false once originalSize bytes are out, and
    // decoding ends there, in the middle of a reference or a group.
    auto produce = [&](unsigned b) -> bool {
        ring.bytes[w] = static_cast<std::uint8_t>(b);
        putc_unlocked(static_cast<int>(b), out);
        w = (w + 1) & RingMask;
        return --remaining != 0;
    };

    while (remaining != 0) {
        unsigned flags = next();
        for (int item = 0; item < ItemsPerGroup; ++item, flags >>= 1) {
            if (flags & 1) {  // literal
                if (!produce(next())) {
                    return;
                }
                continue;
            }
            // Reference: an absolute window position of 12 bits, low byte
            // first, and the length less 3 in the low nibble of b1.
            unsigned b0 = next();
            unsigned b1 = next();
            unsigned source = b0 | ((b1 & 0xF0) << 4);
            unsigned length = (b1 & 0x0F) + MinMatch;
            // Byte by byte, each read after the one before was stored, so a
            // source just behind the write position repeats what it produced.
            for (unsigned k = 0; k < length; ++k) {
                unsigned b = ring.bytes[source];
                source = (source + 1) & RingMask;
                if (!produce(b)) {
                    return;
                }
            }
        }
    }
}

void copyStored(const InputBuffer& input, unsigned originalSize, std::FILE* out) {
    std::size_t present =
        originalSize < static_cast<unsigned>(MaxStoredBytes) ? originalSize : MaxStoredBytes;
    std::fwrite(input.bytes + StreamOffset, 1, present, out);
    for (std::size_t i = present; i < originalSize; ++i) {  // past the buffer: 0x00
        putc_unlocked(0, out);
    }
}
