// Hu-BASIC volumes (Sharp X1, X1turbo; the same layout as S-OS SWORD and
// the MZ-2500's Hu-BASIC) over the disk's sectors in LBA order, where LBA =
// (cylinder x heads + head) x sectors-per-track + record - 1.
//
// A cluster is 16 sectors (cluster n = LBA 16n .. 16n+15, across track ends
// on 2HD). The FAT keeps one slot per cluster split in two halves per FAT
// sector: byte i the low 7 bits, byte 128 + i the high part. A slot of 0x00
// with high part 0 is free; 0x80 + k ends a chain whose last cluster uses
// k + 1 sectors; anything else below 0x80 links to cluster high x 128 + low.
// The directory is one cluster of 32-byte entries; a subdirectory is one more
// such cluster.
#pragma once

#include "filesystem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fs::hubasic {

// --- The disk -------------------------------------------------------------------
constexpr int SizeCode = 1;                 // N = 1: 256-byte sectors
constexpr std::size_t SectorBytes = 256;    // bytes per sector
constexpr unsigned SectorsPerCluster = 16;  // sectors per cluster
constexpr std::size_t ClusterBytes = SectorBytes * SectorsPerCluster;
static_assert(ClusterBytes == 4096);

// --- The FAT ----------------------------------------------------------------------
constexpr unsigned FatSlotsPerSector = 128;  // clusters one FAT sector covers
constexpr unsigned FatHighOffset = 128;      // the high parts follow the 128 low bytes
static_assert(FatHighOffset + FatSlotsPerSector == SectorBytes);
constexpr std::uint8_t FatFree = 0x00;     // low and high 0: a free cluster
constexpr std::uint8_t FatLastMin = 0x80;  // 0x80 + (sectors used - 1): a chain's end
constexpr std::uint8_t FatLastMax = 0x8F;
constexpr std::uint8_t FatUsedMask = 0x0F;    // the sectors used less one, in an end marker
constexpr std::uint8_t FatLinkLimit = 0x80;   // low parts below it link on
constexpr std::uint8_t FatPastEnd = 0x8F;     // slots past the disk's last cluster
constexpr std::uint8_t FatSystemLink = 0x01;  // cluster 0 links to cluster 1

// --- Directory entries ------------------------------------------------------------
constexpr std::size_t EntryBytes = 32;
constexpr unsigned EntriesPerDirectory = ClusterBytes / EntryBytes;  // 128
constexpr int EntryMode = 0;                                         // u8: mode bits
constexpr int EntryName = 1;                                         // 13 bytes, space padded
constexpr int NameBytes = 13;
constexpr int EntryExtension = 14;  // 3 bytes, space padded
constexpr int ExtensionBytes = 3;
constexpr int EntryPassword = 17;  // u8: 0x20 when none
constexpr int EntrySize = 18;      // u16: the length in bytes
constexpr int EntryLoad = 20;      // u16: load address
constexpr int EntryExec = 22;      // u16: exec address
constexpr int EntryDate = 24;      // 5 BCD bytes: year, month x 16 + weekday, day, hour, minute
constexpr int DateBytes = 5;
constexpr int EntryClusterHigh = 29;  // u8: the first cluster's bits above 16
constexpr int EntryCluster = 30;      // u16: the first cluster (the boot entry: first sector)
static_assert(EntryCluster + 2 == EntryBytes);
static_assert(EntryName + NameBytes == EntryExtension);
static_assert(EntryExtension + ExtensionBytes == EntryPassword);

constexpr std::uint8_t ModeDeleted = 0x00;
constexpr std::uint8_t ModeEnd = 0xFF;  // never used: no entry here or after
constexpr std::uint8_t ModeBinary = 0x01;
constexpr std::uint8_t ModeBasic = 0x02;
constexpr std::uint8_t ModeAscii = 0x04;
constexpr std::uint8_t ModeInvalid = 0x08;  // set on no entry the BASIC writes
constexpr std::uint8_t ModeHidden = 0x10;
constexpr std::uint8_t ModeVerify = 0x20;
constexpr std::uint8_t ModeReadOnly = 0x40;
constexpr std::uint8_t ModeDirectory = 0x80;
constexpr std::uint8_t NoPassword = 0x20;
constexpr std::uint8_t Padding = 0x20;
constexpr std::uint8_t TextEnd = 0x1A;         // ends an ASCII file whose size field is 0
constexpr unsigned MaxSizeField = 0xFFFF;      // the size field is 16 bits
constexpr int CenturyPivot = 80;               // two-digit years below it are 20xx
constexpr std::uint8_t EmptyDirectory = 0xFF;  // a new directory's bytes: every entry unused

// The boot entry: the first 32 bytes of LBA 0, shaped like a directory
// entry, its cluster field the program's first sector.
constexpr std::size_t BootEntryOffset = 0;
constexpr std::uint8_t BootMode = 0x01;
constexpr char BootExtension[] = "Sys";

// One disk type and where its FAT and root directory lie.
struct Layout {
    const char* name;   // `d88 new --type`: "2d"
    const char* label;  // in words: "2D"
    int cylinders, heads, sectors;
    unsigned clusters;          // clusters numbered 0 .. clusters - 1
    unsigned fatLba;            // the first FAT sector
    unsigned fatSectors;        // each covering 128 clusters
    unsigned directoryCluster;  // the root directory
    unsigned reserved;          // clusters 0 .. reserved - 1 hold the system
};

// The layout whose geometry the view has, or null.
const Layout* layoutOf(const SectorView& view);
// The layout of `d88 new --type` NAME, or null.
const Layout* layoutNamed(const std::string& diskType);
// The FAT's first slots as every formatter leaves them (01 8F, 2HD 01 8F 8F),
// every value a slot may hold, and every root entry's mode one the BASIC
// writes.
bool looksLikeHuBasic(const Layout& layout, const Bytes& sectors);
// An empty file system on sectors of the layout's geometry.
bool formatVolume(const Layout& layout, Bytes& sectors);

std::unique_ptr<Volume> openVolume(SectorView view, const Layout& layout);

// What a check of the whole volume finds: each chain ends with a marker
// whose sector count fits the entry, no cluster is in two chains, every
// cluster no chain holds is free, and the system's slots are as formatted.
struct CheckReport {
    std::vector<Result> faults;  // with the path of the entry concerned
    std::vector<unsigned> lost;  // clusters no entry holds that are not free
    bool systemSlotsChanged = false;
    bool clean() const { return faults.empty() && lost.empty() && !systemSlotsChanged; }
};
CheckReport checkVolume(const Layout& layout, const Bytes& sectors);

}  // namespace fs::hubasic
