// The FAT12 volume of the 77 x 2 x 8 x 1024 disk, in memory.
//
// The layout is fixed: nothing in the boot sector is interpreted. Logical
// sector s is record (s mod 8) + 1 of track index s / 8.
//
//   sector 0          boot sector (not read)
//   sectors 1-2       first FAT copy, decoded
//   sectors 3-4       second FAT copy (not used)
//   sectors 5-10      root directory, 192 entries (5-16 in d88fat384)
//   sectors 11-1231   data area: cluster n is logical sector n + 9
#pragma once

#include "d88_image.h"

#include <cstdint>

#ifndef FAT_ROOT_ENTRY_COUNT
#define FAT_ROOT_ENTRY_COUNT 192
#endif

// Root directory entries read: 192 in d88fat, 384 in d88fat384. The data area
// stays where it is, so d88fat384 reads clusters 2 to 7 as entries 192 to 383.
constexpr int RootEntryCount = FAT_ROOT_ENTRY_COUNT;

constexpr int FatDirEntrySize = 32;
constexpr int FatFirstRecord = 2;             // track 0, R2: logical sector 1
constexpr int FatBytesSize = 2 * SectorSize;  // the first FAT copy, two sectors
constexpr int RootFirstRecord = 6;            // track 0, R6: logical sector 5
constexpr int RootDirectorySize = RootEntryCount * FatDirEntrySize;
constexpr int ClusterSectorBias = 9;  // cluster n lies in logical sector n + 9
constexpr int FatGroupSize = 3;       // bytes holding two 12-bit entries
// Whole 3-byte groups in the FAT copy: the last two bytes of 2048 are not decoded.
constexpr int FatGroups = FatBytesSize / FatGroupSize;            // 682
constexpr int ClusterTableEntries = 2 * FatGroups;                // 1364 entries, two per group
constexpr int LastCluster = DiskSectors - 1 - ClusterSectorBias;  // 1222
constexpr std::uint16_t ChainEnd = 0xFFF;  // the only FAT value with a meaning of its own
static_assert(FatGroups == 682 && FatBytesSize - FatGroupSize * FatGroups == 2);
static_assert(LastCluster == 1222);

// What a FAT tool carries from one disk to the next. Every buffer is refilled
// for each disk and never cleared, so whatever a disk's reads do not deliver
// keeps what the disk before left there; reset() gives the zeros a run
// starts with.
struct FatState {
    std::uint8_t fatBytes[FatBytesSize];
    std::uint8_t rootDirectory[RootDirectorySize];
    std::uint16_t clusterTable[ClusterTableEntries];
    std::uint8_t diskBuffer[DiskBytes];

    void reset();
};

// Reads the FAT, the root directory and the whole selected disk, and decodes
// the FAT. How much each read delivers is deliberately not examined; whether
// the system failed a read the image tells by readFailed().
void loadFatVolume(D88Image& image, FatState& state);

// Byte at which cluster n begins in the disk buffer.
inline std::int64_t clusterOffset(std::int64_t n) {
    return (n + ClusterSectorBias) * SectorSize;
}
