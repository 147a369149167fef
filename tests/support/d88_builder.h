// Builds D88 images in memory for the tests: disks of sectors with any IDs,
// sizes and damage, and the standard 77 x 2 x 8 x 1024 disk from a raw volume.
#pragma once

#include "run_tool.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SectorPlan {
    std::uint8_t c = 0, h = 0, r = 1, n = 3;
    std::optional<std::uint16_t> count;     // stated sectors in track; default: the track's size
    std::optional<std::uint16_t> dataSize;  // stated data size; default: data.size()
    std::uint8_t density = 0;               // 0x00 MFM, 0x40 FM
    std::uint8_t deleted = 0;               // 0x10: deleted-data mark
    std::uint8_t status = 0;                // BIOS result code
    Bytes data;
};

struct TrackPlan {
    std::vector<SectorPlan> sectors;
};

struct DiskPlan {
    std::string name;  // up to 16 bytes go into the name field
    std::uint8_t media = 0x20;
    // Up to 164 tracks; an absent one (nullopt) gets offset 0.
    std::vector<std::optional<TrackPlan>> tracks;
    std::optional<std::uint32_t> sizeField;  // default: the real size
    // Replaces a track offset after layout, keyed by track index.
    std::vector<std::pair<int, std::uint32_t>> offsetOverrides;
    Bytes extraBytes;          // appended after the tracks, counted in the size
    std::uint8_t protect = 0;  // 0x1A: 0x10 write-protected
};

// One disk as bytes (header and tracks).
Bytes buildDisk(const DiskPlan& disk);
// Disks back to back.
Bytes buildImage(const std::vector<DiskPlan>& disks);

// A disk of 154 tracks of 8 sectors R1..R8, N = 3, holding the raw volume
// (1,261,568 bytes; shorter input is zero-padded) in track order.
DiskPlan standardDisk(const std::string& name, const Bytes& volume);

// A track of eight 1024-byte sectors of track index t, filled from data at
// offset t * 8192 of volume.
TrackPlan standardTrack(int t, const Bytes& volume);

constexpr std::size_t RawDiskBytes = 1261568;
