#include "lzss_format.h"

#include "le_bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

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
    std::vector<std::uint8_t> bytes(originalSize);
    DecodeReport report;
    decodeLzss(input.bytes, InputBufferSize, originalSize, bytes.data(), report);
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
    }
}

void copyStored(const InputBuffer& input, unsigned originalSize, std::FILE* out) {
    std::vector<std::uint8_t> bytes(originalSize);
    copyStoredData(input.bytes, InputBufferSize, originalSize, bytes.data());
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
    }
}

unsigned ringPosition(std::size_t lineIndex) {
    return static_cast<unsigned>((lineIndex + RingStart) & RingMask);
}

namespace {

// The starting window as the line holds it, laid out once.
const std::uint8_t* startingWindow() {
    static const std::vector<std::uint8_t> window = [] {
        RingBuffer start{};
        start.prefill();
        std::vector<std::uint8_t> w(LineStart);
        for (std::size_t q = 0; q < LineStart; ++q) {
            w[q] = start.bytes[ringPosition(q)];
        }
        return w;
    }();
    return window.data();
}

}  // namespace

std::vector<std::uint8_t> windowLine(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> line;
    windowLine(data, size, line);
    return line;
}

void windowLine(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& line) {
    line.resize(LineStart + size + LinePadding);
    std::memcpy(line.data(), startingWindow(), LineStart);
    if (size != 0) {
        std::memcpy(line.data() + LineStart, data, size);
    }
    std::memset(line.data() + LineStart + size, 0, LinePadding);
}

void decodeLzss(const std::uint8_t* file, std::size_t available, unsigned originalSize,
                std::uint8_t* out, DecodeReport& report) {
    report = DecodeReport();
    available = std::min<std::size_t>(available, InputBufferSize);
    // The window as decoding starts, laid out as the line before the output:
    // with the output after it, the window at any time is the 4096 bytes
    // before the write position, and no ring is kept.
    static const std::vector<std::uint8_t> start = windowLine(nullptr, 0);

    std::size_t in = StreamOffset;
    unsigned produced = 0;
    auto next = [&]() -> unsigned { return in < available ? file[in++] : (++in, 0u); };

    constexpr unsigned AllLiterals = 0xFF;  // a group of eight literals
    while (produced < originalSize) {
        unsigned flags = next();
        if (flags == AllLiterals && in + ItemsPerGroup <= available &&
            originalSize - produced >= ItemsPerGroup) {
            // Data that did not compress: the group's bytes as they are.
            std::memcpy(out + produced, file + in, ItemsPerGroup);
            in += ItemsPerGroup;
            produced += ItemsPerGroup;
            report.literals += ItemsPerGroup;
            continue;
        }
        for (int item = 0; item < ItemsPerGroup && produced < originalSize; ++item, flags >>= 1) {
            if (flags & 1) {
                out[produced++] = static_cast<std::uint8_t>(next());
                ++report.literals;
                continue;
            }
            unsigned b0 = next();
            unsigned b1 = next();
            unsigned source = b0 | ((b1 & 0xF0) << 4);
            unsigned length = (b1 & 0x0F) + MinMatch;
            ++report.references;
            if (length > originalSize - produced) {
                report.cutShort = length - (originalSize - produced);
                length = originalSize - produced;
            }
            // How far back the source lies from the write position, 1 to
            // 4096 (the write position itself is the byte written 4096 ago).
            unsigned w = ringPosition(LineStart + produced);
            long from =
                static_cast<long>(produced) - static_cast<long>(((w - source - 1) & RingMask) + 1);
            std::uint8_t* to = out + produced;
            // Byte by byte: a source just behind the write position repeats
            // what this reference has just stored.
            if (from >= 0 && produced - static_cast<unsigned>(from) >= length) {
                std::memcpy(to, out + from, length);  // source and copy do not meet
            } else if (from >= 0) {
                const std::uint8_t* src = out + from;
                for (unsigned k = 0; k < length; ++k) {
                    to[k] = src[k];
                }
            } else {
                for (unsigned k = 0; k < length; ++k) {
                    long at = from + static_cast<long>(k);
                    to[k] = at < 0
                                ? start[static_cast<std::size_t>(static_cast<long>(LineStart) + at)]
                                : out[at];
                }
            }
            produced += length;
        }
    }
    report.streamEnd = in;
}

void copyStoredData(const std::uint8_t* file, std::size_t available, unsigned originalSize,
                    std::uint8_t* out) {
    available = std::min<std::size_t>(available, InputBufferSize);
    std::size_t present = available > HeaderSize ? available - HeaderSize : 0;
    present = std::min<std::size_t>(present, originalSize);
    if (present != 0) {
        std::memcpy(out, file + StreamOffset, present);
    }
    if (originalSize > present) {
        std::memset(out + present, 0, originalSize - present);
    }
}
