#include "flat_builder.h"

#include "d88_builder.h"

#include <algorithm>

namespace {
constexpr std::size_t SectorBytes = 1024;
constexpr std::uint8_t Unread = 0xA5;
}  // namespace

FlatDisk::FlatDisk(FlatLayout layout, const std::string& title, std::uint8_t seed)
    : layout_(layout), bytes_(RawDiskBytes, 0) {
    // The sector number in the first two bytes makes every sector unique;
    // the rest is a pattern that shifts with the sector and the seed.
    for (std::size_t s = 0; s < RawDiskBytes / SectorBytes; ++s) {
        std::size_t at = s * SectorBytes;
        bytes_[at] = static_cast<std::uint8_t>(s);
        bytes_[at + 1] = static_cast<std::uint8_t>(s >> 8);
        for (std::size_t i = 2; i < SectorBytes; ++i) {
            bytes_[at + i] = static_cast<std::uint8_t>(i + 3 * s + 101 * seed);
        }
    }
    for (std::size_t i = 0; i < DirectorySize; ++i) {
        bytes_[DirectoryOffset + i] = 0;
    }
    setTitle(title);
}

void FlatDisk::setTitle(const std::string& title) {
    for (std::size_t i = 0; i < title.size() && i < 16; ++i) {
        bytes_[DirectoryOffset + i] = static_cast<std::uint8_t>(title[i]);
    }
}

void FlatDisk::setEntry(int slot, const std::string& name, std::uint16_t start,
                        std::uint8_t length) {
    bool twoByte = layout_ == FlatLayout::TwoByteNames;
    std::size_t nameLength = twoByte ? 2 : 4;
    std::size_t startAt = twoByte ? 3 : 5;
    std::size_t lengthAt = twoByte ? 5 : 7;
    Bytes raw(8, Unread);
    for (std::size_t i = 0; i < nameLength; ++i) {
        raw[i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ';
    }
    raw[startAt] = static_cast<std::uint8_t>(start);
    raw[startAt + 1] = static_cast<std::uint8_t>(start >> 8);
    raw[lengthAt] = length;
    setSlot(slot, raw);
}

void FlatDisk::setSlot(int slot, const Bytes& raw) {
    std::size_t at = DirectoryOffset + static_cast<std::size_t>(slot) * 8;
    for (std::size_t i = 0; i < raw.size() && i < 8; ++i) {
        bytes_[at + i] = raw[i];
    }
}

Bytes FlatDisk::sectors(int first, int count) const {
    std::size_t from = std::min(static_cast<std::size_t>(first) * SectorBytes, bytes_.size());
    std::size_t to = std::min(from + static_cast<std::size_t>(count) * SectorBytes, bytes_.size());
    return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(to));
}
