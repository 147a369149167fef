// Builds raw FAT12 volumes of the fixed layout (1024-byte sectors, one
// reserved sector, two FATs of two sectors, 192 root entries, one-sector
// clusters, 1232 sectors) for the tests.
#pragma once

#include "run_tool.h"

#include <cstdint>
#include <string>
#include <vector>

struct FatEntryPlan {
    std::string name;  // 8 bytes, space-padded (raw bytes, may hold anything)
    std::string ext;   // 3 bytes, space-padded
    std::uint8_t attributes = 0x20;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint16_t firstCluster = 0;
    std::uint32_t size = 0;
};

class FatVolume {
  public:
    FatVolume();
    // Sets FAT entry n in both copies.
    void setFat(int n, std::uint16_t value);
    std::uint16_t fat(int n) const;
    // Writes a root directory entry (index 0..191, or beyond into the data
    // area, as d88fat384 reads it).
    void setEntry(int index, const FatEntryPlan& entry);
    // Raw 32 bytes at a root entry slot.
    void setEntryBytes(int index, const Bytes& bytes);
    // Writes data into cluster n onward (may run past one cluster).
    void setClusterData(int n, const Bytes& data);
    // A consistent file: data in clusters first.., chained, ending in 0xFFF.
    // Returns the next free cluster.
    int addFile(int index, const std::string& name, const std::string& ext, const Bytes& data,
                int firstCluster, std::uint16_t date = 0x1E21, std::uint16_t time = 0x645C,
                std::uint8_t attributes = 0x20);
    Bytes& bytes() { return bytes_; }
    const Bytes& bytes() const { return bytes_; }

    static std::size_t clusterOffset(int n) { return static_cast<std::size_t>(n + 9) * 1024; }

  private:
    Bytes bytes_;
};

// Deterministic pattern bytes for file contents.
Bytes patternBytes(std::size_t size, std::uint32_t seed);

// FAT date and time fields.
std::uint16_t fatDate(int year, int month, int day);
std::uint16_t fatTime(int hour, int minute, int second);
