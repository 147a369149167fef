#include "lzss_encoder.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr unsigned WindowSize = 4096;
constexpr unsigned WindowMask = WindowSize - 1;
constexpr unsigned FirstWrite = 4078;
constexpr unsigned MinLength = 3;
constexpr unsigned MaxLength = 18;
constexpr std::size_t HeaderBytes = 8;

void putU16le(Bytes& out, std::size_t at, unsigned value) {
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

Bytes lzssHeader(unsigned compressedSize, unsigned originalSize, std::uint8_t byte2,
                 std::uint8_t byte3, std::uint8_t byte6, std::uint8_t byte7) {
    Bytes header(HeaderBytes, 0);
    putU16le(header, 0, compressedSize);
    header[2] = byte2;
    header[3] = byte3;
    putU16le(header, 4, originalSize);
    header[6] = byte6;
    header[7] = byte7;
    return header;
}

Bytes lzssStartWindow() {
    // Written from the table of the format, position by position.
    Bytes window(WindowSize, 0);
    for (unsigned p = 0; p < FirstWrite; ++p) {
        if (p < 3328) {
            window[p] = static_cast<std::uint8_t>(p / 13);
        } else if (p < 3584) {
            window[p] = static_cast<std::uint8_t>(p - 3328);
        } else if (p < 3840) {
            window[p] = static_cast<std::uint8_t>(3839 - p);
        } else if (p < 3968) {
            window[p] = 0x00;
        } else {
            window[p] = 0x20;
        }
    }
    return window;
}

Bytes encodeLzss(const Bytes& data, LzssEncodeStats* stats) {
    LzssEncodeStats local;
    LzssEncodeStats& s = stats ? *stats : local;
    s = LzssEncodeStats();

    Bytes window = lzssStartWindow();
    std::vector<bool> written(WindowSize, false);
    LzssStreamBuilder builder;
    unsigned w = FirstWrite;
    std::size_t i = 0;

    // The byte a reference from source reads at its step k, when the write
    // position was w at its start: what the reference itself stored there at
    // step d < k, or else what the window held.
    auto readAt = [&](unsigned source, unsigned k, std::size_t at) -> std::uint8_t {
        unsigned pos = (source + k) & WindowMask;
        unsigned d = (pos - w) & WindowMask;
        return d < k ? data[at + d] : window[pos];
    };

    while (i < data.size()) {
        unsigned limit = static_cast<unsigned>(std::min<std::size_t>(MaxLength, data.size() - i));
        unsigned bestLength = 0;
        unsigned bestSource = 0;
        for (unsigned source = 0; source < WindowSize && bestLength < limit; ++source) {
            unsigned k = 0;
            while (k < limit && readAt(source, k, i) == data[i + k]) {
                ++k;
            }
            if (k > bestLength) {
                bestLength = k;
                bestSource = source;
            }
        }
        if (bestLength >= MinLength) {
            builder.reference(bestSource, bestLength);
            ++s.references;
            bool prefill = false;
            bool overlap = false;
            for (unsigned k = 0; k < bestLength; ++k) {
                unsigned pos = (bestSource + k) & WindowMask;
                unsigned d = (pos - w) & WindowMask;
                if (d < k) {
                    overlap = true;
                } else if (!written[pos]) {
                    prefill = true;
                }
            }
            s.prefillReferences += prefill;
            s.overlappingReferences += overlap;
            s.wrappingReferences +=
                (bestSource + bestLength > WindowSize || w + bestLength > WindowSize);
        } else {
            bestLength = 1;
            builder.literal(data[i]);
            ++s.literals;
        }
        for (unsigned k = 0; k < bestLength; ++k) {
            window[w] = data[i + k];
            written[w] = true;
            w = (w + 1) & WindowMask;
        }
        i += bestLength;
    }

    Bytes stream = builder.stream();
    if (!data.empty() && stream.size() == data.size()) {
        stream.push_back(0);  // ignored by decoding; keeps the sizes apart
    }
    unsigned compressedSize = static_cast<unsigned>(std::min<std::size_t>(stream.size(), 0xFFFF));
    if (!data.empty() && compressedSize == data.size()) {
        throw std::logic_error("compressedSize would mark the file as stored");
    }
    Bytes file = lzssHeader(compressedSize, static_cast<unsigned>(data.size()));
    file.insert(file.end(), stream.begin(), stream.end());
    return file;
}

Bytes storedLzssFile(const Bytes& data) {
    if (data.size() > 0xFFFF) {
        throw std::invalid_argument("a stored file holds at most 65535 bytes");
    }
    unsigned size = static_cast<unsigned>(data.size());
    Bytes file = lzssHeader(size, size);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

void LzssStreamBuilder::startItem(bool isLiteral) {
    if (itemsInGroup_ == 8) {
        flagIndex_ = stream_.size();
        stream_.push_back(0);
        itemsInGroup_ = 0;
    }
    if (isLiteral) {
        stream_[flagIndex_] =
            static_cast<std::uint8_t>(stream_[flagIndex_] | (1u << itemsInGroup_));
    }
    ++itemsInGroup_;
}

LzssStreamBuilder& LzssStreamBuilder::literal(std::uint8_t byte) {
    startItem(true);
    stream_.push_back(byte);
    return *this;
}

LzssStreamBuilder& LzssStreamBuilder::literals(const std::string& text) {
    for (char c : text) {
        literal(static_cast<std::uint8_t>(c));
    }
    return *this;
}

LzssStreamBuilder& LzssStreamBuilder::reference(unsigned source, unsigned length) {
    if (source >= WindowSize || length < MinLength || length > MaxLength) {
        throw std::invalid_argument("reference out of the format's range");
    }
    startItem(false);
    stream_.push_back(static_cast<std::uint8_t>(source & 0xFF));
    stream_.push_back(static_cast<std::uint8_t>(((source >> 8) << 4) | (length - MinLength)));
    return *this;
}

Bytes LzssStreamBuilder::file(unsigned compressedSize, unsigned originalSize) const {
    Bytes out = lzssHeader(compressedSize, originalSize);
    out.insert(out.end(), stream_.begin(), stream_.end());
    return out;
}
