// Where the parts of a FAT12 volume lie, and how a volume's layout is found.
//
// The volume is a flat run of logical sectors (256, 512 or 1024 bytes each);
// it knows nothing of tracks or of the container the sectors came from.
//
//   reserved sectors    the boot sector (with or without a BPB) first
//   FAT copies          fatCount copies of sectorsPerFat sectors each
//   root directory      rootEntries entries of 32 bytes
//   data area           cluster 2 at dataStart, clusters of sectorsPerCluster
//
// The layout comes from, in this order: a boot sector BPB that passes every
// sanity test; the fixed 77 x 2 x 8 x 1024 layout of the classic PC-98 2HD
// disk (or, when asked, its 384-entry variant); the usual DOS layout named
// by the media byte in the first FAT byte.
//
// MSX-DOS reads the same FAT12, but MSX-DOS 1 takes its layout from the
// media byte alone and ignores the boot sector: its own table (below) stands
// in for the DOS one when asked, and the volume's size outweighs a media byte
// that contradicts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fatfs {

// Boot sector BPB fields (byte offsets into logical sector 0).
constexpr int BpbJump = 0x00;               // 3 bytes: x86 jump (EB xx 90 or E9 xx xx)
constexpr int BpbOemName = 0x03;            // 8 bytes: formatting system's name
constexpr int BpbBytesPerSector = 0x0B;     // u16: bytes per logical sector
constexpr int BpbSectorsPerCluster = 0x0D;  // u8: a power of two
constexpr int BpbReservedSectors = 0x0E;  // u16: sectors before the first FAT, boot sector included
constexpr int BpbFatCount = 0x10;         // u8: FAT copies
constexpr int BpbRootEntries = 0x11;      // u16: root directory entries
constexpr int BpbTotalSectors16 = 0x13;   // u16: sectors in the volume, 0 when above 65535
constexpr int BpbMedia = 0x15;            // u8: media descriptor, repeated in FAT byte 0
constexpr int BpbSectorsPerFat = 0x16;    // u16: sectors of one FAT copy
constexpr int BpbSectorsPerTrack = 0x18;  // u16: geometry for the BIOS
constexpr int BpbHeads = 0x1A;            // u16
constexpr int BpbHiddenSectors = 0x1C;    // u32: sectors before the volume
constexpr int BpbTotalSectors32 = 0x20;   // u32: sectors in the volume when the u16 is 0
constexpr int BsDriveNumber = 0x24;       // u8: BIOS drive
constexpr int BsBootSignature = 0x26;     // u8: 0x29 when the next three fields are present
constexpr int BsVolumeId = 0x27;          // u32: serial number
constexpr int BsVolumeLabel = 0x2B;       // 11 bytes
constexpr int BsFileSystemType = 0x36;    // 8 bytes: "FAT12   "
constexpr int BsBootCode = 0x3E;          // boot code up to the signature
constexpr int BsSignature = 0x1FE;        // u16 0xAA55, in sectors of 512 bytes or more
constexpr int BpbEnd = 0x3E;              // bytes a BPB occupies, boot code excluded
constexpr std::uint8_t ExtendedBootSignature = 0x29;

// MSX boot sectors. The Disk ROM loads the first 256 bytes of the sector to
// 0xC000 and calls 0xC01E, once with carry clear and, to start MSX-DOS, once
// with carry set; a return starts Disk BASIC. The sector is run only when
// its first byte is 0xEB or 0xE9. MSX-DOS 1's BPB ends with a u16 of hidden
// sectors at 0x1C, so the code begins at 0x1E; MSX-DOS 2 puts a Z80 jump
// there over "VOL_ID", an undelete flag and a u32 volume id.
constexpr std::uint8_t MsxDos1Jump[] = {0xEB, 0xFE, 0x90};  // at BpbJump
constexpr int MsxBootEntry = 0x1E;                          // called at 0xC01E
constexpr int MsxVolIdText = 0x20;                          // 6 bytes: "VOL_ID"
constexpr int MsxVolumeId = 0x27;                           // u32: MSX-DOS 2's volume id
constexpr char MsxVolIdSign[] = "VOL_ID";
constexpr std::uint8_t Z80Ret = 0xC9;
static_assert(BpbHiddenSectors + 2 == MsxBootEntry && MsxVolIdText + 6 + 1 == MsxVolumeId);
constexpr std::uint16_t BootSectorSignature = 0xAA55;

constexpr int DirEntrySize = 32;  // bytes of one directory entry
// The highest cluster count of FAT12: from 4085 clusters on a volume is FAT16.
constexpr unsigned MaxFat12Clusters = 4084;
// FAT12 values: 0 free, 0xFF7 bad cluster, 0xFF8 to 0xFFF end of chain.
constexpr std::uint16_t FatFree = 0x000;
constexpr std::uint16_t FatBad = 0xFF7;
constexpr std::uint16_t FatEndMin = 0xFF8;
constexpr std::uint16_t FatEndMark = 0xFFF;  // what this library writes at a chain's end
constexpr unsigned FirstDataCluster = 2;

// The classic PC-98 2HD layout: 77 x 2 x 8 sectors of 1024 bytes, one
// reserved sector, two FATs of two sectors, 192 root entries in six sectors,
// one-sector clusters, media byte 0xFE.
constexpr unsigned FixedSectorSize = 1024;
constexpr unsigned FixedTotalSectors = 77 * 2 * 8;  // 1232
constexpr unsigned FixedReservedSectors = 1;
constexpr unsigned FixedFatCount = 2;
constexpr unsigned FixedSectorsPerFat = 2;
constexpr unsigned FixedRootEntries = 192;
constexpr unsigned FixedRootEntries384 = 384;  // the variant's larger root directory
constexpr unsigned FixedDataStart = 11;        // cluster 2, in both variants
constexpr std::uint8_t FixedMedia = 0xFE;
static_assert(FixedTotalSectors == 1232);
static_assert(FixedReservedSectors + FixedFatCount * FixedSectorsPerFat +
                  FixedRootEntries * DirEntrySize / FixedSectorSize ==
              FixedDataStart);

// The MSX-DOS layouts: 80 cylinders of 512-byte sectors, one reserved
// sector, two FATs, 112 root entries in seven sectors, two-sector clusters.
constexpr unsigned MsxSectorSize = 512;
constexpr unsigned MsxCylinders = 80;
constexpr unsigned MsxReservedSectors = 1;
constexpr unsigned MsxFatCount = 2;
constexpr unsigned MsxRootEntries = 112;
constexpr unsigned MsxSectorsPerCluster = 2;
constexpr unsigned MsxRootSectors = MsxRootEntries * DirEntrySize / MsxSectorSize;
static_assert(MsxRootSectors == 7);

struct MsxMediaLayout {
    std::uint8_t media;
    unsigned heads;
    unsigned sectorsPerTrack;
    unsigned sectorsPerFat;
    constexpr unsigned totalSectors() const { return MsxCylinders * heads * sectorsPerTrack; }
};

// One row per media byte MSX-DOS knows, in media order.
constexpr MsxMediaLayout MsxMediaLayouts[] = {
    {0xF8, 1, 9, 2},  // 360K: 80 x 1 x 9
    {0xF9, 2, 9, 3},  // 720K: 80 x 2 x 9
    {0xFA, 1, 8, 1},  // 320K: 80 x 1 x 8
    {0xFB, 2, 8, 2},  // 640K: 80 x 2 x 8
};
// Each FAT holds an entry for every cluster of its layout: 1.5 bytes each,
// entries 0 and 1 reserved, data from after the root directory.
constexpr bool msxFatFits(const MsxMediaLayout& m) {
    return (m.totalSectors() - MsxReservedSectors - MsxFatCount * m.sectorsPerFat -
            MsxRootSectors) /
                   MsxSectorsPerCluster +
               FirstDataCluster <=
           m.sectorsPerFat * MsxSectorSize * 2 / 3;
}
static_assert(msxFatFits(MsxMediaLayouts[0]) && msxFatFits(MsxMediaLayouts[1]) &&
              msxFatFits(MsxMediaLayouts[2]) && msxFatFits(MsxMediaLayouts[3]));

// The MSX-DOS row of a media byte, or null.
const MsxMediaLayout* msxMediaLayout(std::uint8_t media);

enum class LayoutSource {
    Bpb,        // the boot sector's BPB
    Fixed2hd,   // the fixed 77 x 2 x 8 x 1024 layout
    MediaByte,  // the DOS layout told by FAT byte 0
    MsxMedia,   // the MSX-DOS layout told by FAT byte 0, or by the volume's size
};

struct Layout {
    unsigned sectorSize = 0;
    unsigned sectorsPerCluster = 0;
    unsigned reservedSectors = 0;
    unsigned fatCount = 0;
    unsigned sectorsPerFat = 0;
    unsigned rootEntries = 0;
    unsigned totalSectors = 0;  // sectors the volume uses (may be fewer than given)
    std::uint8_t media = 0;
    LayoutSource source = LayoutSource::Bpb;
    // Derived once by finishLayout():
    unsigned fatStart = 0;      // first sector of the first FAT copy
    unsigned rootStart = 0;     // first sector of the root directory
    unsigned rootSectors = 0;   // sectors the root entries occupy
    unsigned dataStart = 0;     // first sector of cluster 2
    unsigned clusterCount = 0;  // data clusters: 2 to clusterCount + 1
    unsigned clusterBytes = 0;
    // Clusters below this one overlap the root directory (only in the
    // 384-entry variant, whose root runs over clusters 2 to 7): they are read
    // but never allocated.
    unsigned firstAllocatable = FirstDataCluster;

    unsigned maxCluster() const { return clusterCount + 1; }
    std::size_t sectorOffset(unsigned sector) const {
        return static_cast<std::size_t>(sector) * sectorSize;
    }
    std::size_t clusterOffset(unsigned cluster) const {
        return sectorOffset(dataStart + (cluster - FirstDataCluster) * sectorsPerCluster);
    }
};

// Why a boot sector's BPB was not taken.
enum class BpbFault {
    None,
    BytesPerSector,     // not the volume's sector size
    SectorsPerCluster,  // 0 or not a power of two
    ReservedSectors,    // 0
    FatCount,           // not 1 or 2
    RootEntries,        // 0
    TotalSectors,       // 0, or more than the volume holds
    SectorsPerFat,      // 0, or too small for the clusters
    Media,              // not 0xF0 or 0xF8 to 0xFF
    MediaNotFat,        // not the FAT's first byte (asked only for MSX-DOS)
    PastVolume,         // FATs or root directory past the end
    NotFat12,           // 4085 clusters or more
};

// What detection saw, for a message when nothing fits.
struct DetectReport {
    BpbFault bpbFault = BpbFault::None;
    std::uint8_t fatBytes[3] = {0, 0, 0};  // the first three bytes of the first FAT
    std::size_t volumeSectors = 0;
    unsigned sectorSize = 0;
    // MsxMedia: the volume's size chose another layout than FAT byte 0 names.
    bool sizeOverMedia = false;
};

struct DetectOptions {
    // 0: find the layout. 192 or 384: take the fixed 77 x 2 x 8 x 1024 layout
    // with that many root entries, whatever the boot sector holds.
    unsigned fixedRootEntries = 0;
    // The MSX-DOS reading: a BPB only when its media byte is the FAT's too,
    // else the MSX-DOS table in place of the DOS one.
    bool msx = false;
};

// Fills the derived fields; false when the layout does not fit the volume.
bool finishLayout(Layout& layout, std::size_t volumeSectors);

// Checks a boot sector's BPB. None when it is sane and fits the volume.
BpbFault checkBpb(const std::uint8_t* bootSector, unsigned sectorSize, std::size_t volumeSectors,
                  Layout& layout);

// Finds the layout of a volume of sectors of sectorSize bytes.
bool detectLayout(const std::vector<std::uint8_t>& volume, unsigned sectorSize,
                  const DetectOptions& options, Layout& layout, DetectReport& report);

// A short English phrase for a BPB fault ("sectors per cluster not a power of two").
const char* bpbFaultText(BpbFault fault);

}  // namespace fatfs
