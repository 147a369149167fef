#include "fat_builder.h"

#include "d88_builder.h"

namespace {
constexpr std::size_t Fat1 = 1024;
constexpr std::size_t Fat2 = 3 * 1024;
constexpr std::size_t Root = 5 * 1024;
}  // namespace

FatVolume::FatVolume() : bytes_(RawDiskBytes, 0) {
    // Boot sector bytes are never read by the tools; give it a recognisable
    // jump and OEM name anyway. Media 0xFE in FAT entry 0, end mark in 1.
    bytes_[0] = 0xEB;
    bytes_[1] = 0x3C;
    bytes_[2] = 0x90;
    setFat(0, 0xFFE);
    setFat(1, 0xFFF);
}

void FatVolume::setFat(int n, std::uint16_t value) {
    for (std::size_t base : {Fat1, Fat2}) {
        std::size_t at = base + static_cast<std::size_t>(n / 2) * 3;
        if (n % 2 == 0) {
            bytes_[at] = static_cast<std::uint8_t>(value & 0xFF);
            bytes_[at + 1] =
                static_cast<std::uint8_t>((bytes_[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
        } else {
            bytes_[at + 1] =
                static_cast<std::uint8_t>((bytes_[at + 1] & 0x0F) | ((value & 0x0F) << 4));
            bytes_[at + 2] = static_cast<std::uint8_t>(value >> 4);
        }
    }
}

std::uint16_t FatVolume::fat(int n) const {
    std::size_t at = Fat1 + static_cast<std::size_t>(n / 2) * 3;
    if (n % 2 == 0) {
        return static_cast<std::uint16_t>(bytes_[at] | ((bytes_[at + 1] & 0x0F) << 8));
    }
    return static_cast<std::uint16_t>((bytes_[at + 1] >> 4) | (bytes_[at + 2] << 4));
}

void FatVolume::setEntry(int index, const FatEntryPlan& e) {
    Bytes raw(32, 0);
    for (int i = 0; i < 8; ++i) {
        raw[i] = i < static_cast<int>(e.name.size()) ? static_cast<std::uint8_t>(e.name[i]) : ' ';
    }
    for (int i = 0; i < 3; ++i) {
        raw[8 + i] = i < static_cast<int>(e.ext.size()) ? static_cast<std::uint8_t>(e.ext[i]) : ' ';
    }
    raw[11] = e.attributes;
    raw[22] = static_cast<std::uint8_t>(e.time);
    raw[23] = static_cast<std::uint8_t>(e.time >> 8);
    raw[24] = static_cast<std::uint8_t>(e.date);
    raw[25] = static_cast<std::uint8_t>(e.date >> 8);
    raw[26] = static_cast<std::uint8_t>(e.firstCluster);
    raw[27] = static_cast<std::uint8_t>(e.firstCluster >> 8);
    for (int i = 0; i < 4; ++i) {
        raw[28 + i] = static_cast<std::uint8_t>(e.size >> (8 * i));
    }
    setEntryBytes(index, raw);
}

void FatVolume::setEntryBytes(int index, const Bytes& raw) {
    std::size_t at = Root + static_cast<std::size_t>(index) * 32;
    for (std::size_t i = 0; i < raw.size() && i < 32; ++i) {
        bytes_[at + i] = raw[i];
    }
}

void FatVolume::setClusterData(int n, const Bytes& data) {
    std::size_t at = clusterOffset(n);
    for (std::size_t i = 0; i < data.size() && at + i < bytes_.size(); ++i) {
        bytes_[at + i] = data[i];
    }
}

int FatVolume::addFile(int index, const std::string& name, const std::string& ext,
                       const Bytes& data, int firstCluster, std::uint16_t date, std::uint16_t time,
                       std::uint8_t attributes) {
    int clusters = static_cast<int>((data.size() + 1023) / 1024);
    FatEntryPlan e{name,
                   ext,
                   attributes,
                   time,
                   date,
                   static_cast<std::uint16_t>(clusters ? firstCluster : 0),
                   static_cast<std::uint32_t>(data.size())};
    setEntry(index, e);
    setClusterData(firstCluster, data);
    for (int i = 0; i < clusters; ++i) {
        setFat(firstCluster + i,
               i + 1 == clusters ? 0xFFF : static_cast<std::uint16_t>(firstCluster + i + 1));
    }
    return firstCluster + clusters;
}

Bytes patternBytes(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<std::uint8_t>(x);
    }
    return out;
}

std::uint16_t fatDate(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::uint16_t fatTime(int hour, int minute, int second) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}
