#include "fat12_image.h"

#include <cstring>

namespace {

void put16(Bytes& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

Fat12Image::Fat12Image(const Fat12Geometry& g)
    : g_(g), bytes_(static_cast<std::size_t>(g.totalSectors) * g.sectorSize, 0) {
    if (g_.bpb) {
        bytes_[0] = 0xEB;
        bytes_[1] = 0x3C;
        bytes_[2] = 0x90;
        std::memcpy(&bytes_[3], "TESTFAT ", 8);
        put16(bytes_, 0x0B, g_.sectorSize);
        bytes_[0x0D] = static_cast<std::uint8_t>(g_.sectorsPerCluster);
        put16(bytes_, 0x0E, g_.reservedSectors);
        bytes_[0x10] = static_cast<std::uint8_t>(g_.fatCount);
        put16(bytes_, 0x11, g_.rootEntries);
        put16(bytes_, 0x13, g_.totalSectors);
        bytes_[0x15] = g_.media;
        put16(bytes_, 0x16, g_.sectorsPerFat);
        put16(bytes_, 0x18, g_.sectorsPerTrack);
        put16(bytes_, 0x1A, g_.heads);
    }
    setFat(0, static_cast<std::uint16_t>(0xF00 | g_.media));
    setFat(1, 0xFFF);
}

void Fat12Image::setFat(unsigned n, std::uint16_t value) {
    for (unsigned copy = 0; copy < g_.fatCount; ++copy) {
        std::size_t at =
            static_cast<std::size_t>(g_.reservedSectors + copy * g_.sectorsPerFat) * g_.sectorSize +
            n * 3 / 2;
        if (n % 2 == 0) {
            bytes_[at] = static_cast<std::uint8_t>(value);
            bytes_[at + 1] = static_cast<std::uint8_t>((bytes_[at + 1] & 0xF0) | (value >> 8));
        } else {
            bytes_[at] = static_cast<std::uint8_t>((bytes_[at] & 0x0F) | ((value & 0x0F) << 4));
            bytes_[at + 1] = static_cast<std::uint8_t>(value >> 4);
        }
    }
}

std::size_t Fat12Image::rootOffset() const {
    return static_cast<std::size_t>(g_.reservedSectors + g_.fatCount * g_.sectorsPerFat) *
           g_.sectorSize;
}

std::size_t Fat12Image::clusterOffset(unsigned cluster) const {
    std::size_t rootBytes = static_cast<std::size_t>(g_.rootEntries) * 32;
    std::size_t rootSectors = (rootBytes + g_.sectorSize - 1) / g_.sectorSize;
    return rootOffset() + rootSectors * g_.sectorSize +
           static_cast<std::size_t>(cluster - 2) * clusterBytes();
}

void Fat12Image::writeEntry(std::size_t at, const Fat12Entry& e) {
    std::string name = e.name;
    name.resize(11, ' ');
    std::memcpy(&bytes_[at], name.data(), 11);
    bytes_[at + 11] = e.attributes;
    put16(bytes_, at + 22, e.time);
    put16(bytes_, at + 24, e.date);
    put16(bytes_, at + 26, e.cluster);
    put16(bytes_, at + 28, e.size & 0xFFFF);
    put16(bytes_, at + 30, e.size >> 16);
}

void Fat12Image::setRootEntry(unsigned slot, const Fat12Entry& e) {
    writeEntry(rootOffset() + slot * 32, e);
}

void Fat12Image::setDirEntry(unsigned cluster, unsigned slot, const Fat12Entry& e) {
    writeEntry(clusterOffset(cluster) + slot * 32, e);
}

void Fat12Image::makeDirCluster(unsigned cluster, unsigned parent) {
    std::memset(&bytes_[clusterOffset(cluster)], 0, clusterBytes());
    setDirEntry(cluster, 0, {".", 0x10, 0, 0x0021, static_cast<std::uint16_t>(cluster), 0});
    setDirEntry(cluster, 1, {"..", 0x10, 0, 0x0021, static_cast<std::uint16_t>(parent), 0});
    setFat(cluster, 0xFFF);
}

void Fat12Image::setClusterData(unsigned cluster, const Bytes& data) {
    std::memcpy(&bytes_[clusterOffset(cluster)], data.data(), data.size());
}

void Fat12Image::addChain(unsigned first, const Bytes& data) {
    unsigned count = static_cast<unsigned>((data.size() + clusterBytes() - 1) / clusterBytes());
    for (unsigned i = 0; i < count; ++i) {
        setFat(first + i, i + 1 < count ? static_cast<std::uint16_t>(first + i + 1) : 0xFFF);
    }
    setClusterData(first, data);
}
