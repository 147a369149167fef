// What a disk looks like and what it holds: the anomalies of its tracks and
// sectors, a summary of its geometry, and the kind of volume on it with the
// tool of ours that extracts it.
#pragma once

#include "disk_image.h"

#include <cstdint>
#include <vector>

namespace image {

// Every anomaly of the disk's tracks and sectors: missing tracks (between
// the first and the last present one) and missing records, duplicate IDs in
// a track, data sizes other than 128 << N, count fields that disagree with
// one another or with the sectors stored, deleted-data marks, error
// statuses, IDs naming another cylinder or head, reserved header bytes in
// use. The reader's own problems (offsets, sizes) are not repeated here.
void findAnomalies(const Disk& disk, std::vector<Problem>& out);

struct DiskSummary {
    int tracksPresent = 0;
    int firstTrack = -1, lastTrack = -1;
    int sectors = 0;                 // all tracks together
    bool uniform = false;            // every present track alike
    int sectorsPerTrack = 0;         // when uniform
    std::vector<std::size_t> sizes;  // distinct data sizes, ascending
};

DiskSummary summarise(const Disk& disk);

// FAT boot sector fields (BPB), at their byte offsets in the boot sector.
namespace bpb {
constexpr int BytesPerSector = 11;     // u16
constexpr int SectorsPerCluster = 13;  // u8
constexpr int ReservedSectors = 14;    // u16
constexpr int FatCount = 16;           // u8
constexpr int RootEntries = 17;        // u16
constexpr int TotalSectors = 19;       // u16
constexpr int Media = 21;              // u8
constexpr int SectorsPerFat = 22;      // u16
constexpr int SectorsPerTrack = 24;    // u16
constexpr int HeadCount = 26;          // u16
constexpr int End = 28;
}  // namespace bpb

// The fixed layout d88fat reads: 77 x 2 x 8 x 1024, one reserved sector, two
// FATs of two sectors, 192 root entries in sectors 5-10, one-sector
// clusters, cluster 2 at logical sector 11; the FAT begins with media 0xFE.
namespace fixedfat {
constexpr int Cylinders = 77, Sectors = 8, SizeCode = 3;
constexpr int BytesPerSector = 1024, Reserved = 1, Fats = 2, SectorsPerFat = 2;
constexpr int RootEntries = 192;
constexpr int WideRootEntries = 384;  // what d88fat384 lists; its data area stays the 192 layout's
constexpr std::uint8_t FatMedia = 0xFE;
}  // namespace fixedfat

enum class ContentKind {
    Unknown,
    FatFixed,     // the fixed layout, whether or not its boot sector has a BPB
    FatWideRoot,  // a BPB with 384 root entries: d88fat384 lists it but reads other bytes
    FatOther,     // a FAT volume with a BPB of another layout
    Flat,         // a flat directory table (kind 0, 1 or 2)
};

struct Content {
    ContentKind kind = ContentKind::Unknown;
    bool hasBpb = false;
    // From the BPB when hasBpb.
    int bytesPerSector = 0, sectorsPerCluster = 0, reservedSectors = 0, fats = 0;
    int rootEntries = 0, totalSectors = 0, sectorsPerFat = 0, sectorsPerTrack = 0, heads = 0;
    int media = 0;
    int flatKind = -1;  // Flat: 0, 1 or 2
};

Content identifyContent(const Disk& disk);

}  // namespace image
