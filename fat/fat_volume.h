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
constexpr int FatGroups = 682;        // whole 3-byte groups in the first 2046 FAT bytes
constexpr int ClusterTableEntries = 2 * FatGroups;                // 1364 entries, two per group
constexpr int LastCluster = DiskSectors - 1 - ClusterSectorBias;  // 1222
constexpr std::uint16_t ChainEnd = 0xFFF;  // the only FAT value with a meaning of its own
static_assert(3 * FatGroups <= FatBytesSize);
static_assert(LastCluster == 1222);

// Buffers of static lifetime: zero when the program starts, refilled for
// every disk and never cleared, so whatever a disk's reads do not deliver
// keeps what the disk before left there.
extern std::uint8_t FatBytes[FatBytesSize];
extern std::uint8_t RootDirectory[RootDirectorySize];
extern std::uint16_t ClusterTable[ClusterTableEntries];
extern std::uint8_t DiskBuffer[DiskBytes];

// Reads the FAT, the root directory and the whole selected disk, and decodes
// the FAT. The results of the reads are deliberately not examined.
void loadFatVolume(D88Image& image);

// Byte at which cluster n begins in DiskBuffer.
inline std::int64_t clusterOffset(std::int64_t n) {
    return (n + ClusterSectorBias) * SectorSize;
}
