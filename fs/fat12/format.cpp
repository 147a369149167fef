// New FAT12 volumes with a boot sector BPB.
#include "fatfs.h"

#include <cstring>

namespace fatfs {

namespace {

constexpr std::uint8_t JumpShort = 0xEB;  // jmp short to the boot code, then nop
constexpr std::uint8_t Nop = 0x90;
constexpr std::uint8_t DriveFloppy = 0x00;
// Boot code of a data disk: jmp $ (spin) so that a machine that boots it
// stops there instead of running into zeros.
constexpr std::uint8_t SpinCode[] = {0xEB, 0xFE};
constexpr char OemName[] = "D88TOOLS";
constexpr char NoLabel[] = "NO NAME    ";
constexpr char FileSystemType[] = "FAT12   ";
static_assert(sizeof OemName - 1 == 8 && sizeof NoLabel - 1 == 11 &&
              sizeof FileSystemType - 1 == 8);

void put16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

void writeFatStarts(std::uint8_t* volume, const Layout& layout) {
    for (unsigned copy = 0; copy < layout.fatCount; ++copy) {
        std::uint8_t* fat =
            volume + layout.sectorOffset(layout.fatStart + copy * layout.sectorsPerFat);
        // Entries 0 and 1: the media byte with the high bits set, and an end mark.
        fat[0] = layout.media;
        fat[1] = 0xFF;
        fat[2] = 0xFF;
    }
}

}  // namespace

// Sources of the values: the default BPBs of MS-DOS for 1.44M, 1.2M, 720K
// and 640K disks (the same as mkfs.fat makes for those sizes); for the
// PC-98 2HD disk the layout of its MS-DOS (1024-byte sectors, one reserved
// sector, two FATs of two sectors, 192 root entries, media 0xFE). DOS has
// no layout of its own for 256-byte sectors: the 2D disk gets 1024-byte
// clusters and the 112 root entries of the 320K disk, and its media byte.
FormatParams formatParams(DiskType type) {
    FormatParams p;
    p.reservedSectors = 1;
    p.fatCount = 2;
    switch (type) {
    case DiskType::Hd2:
        p.sectorSize = 1024;
        p.totalSectors = 1232;
        p.sectorsPerCluster = 1;
        p.sectorsPerFat = 2;
        p.rootEntries = 192;
        p.sectorsPerTrack = 8;
        p.media = 0xFE;
        break;
    case DiskType::Hd144:
        p.sectorSize = 512;
        p.totalSectors = 2880;
        p.sectorsPerCluster = 1;
        p.sectorsPerFat = 9;
        p.rootEntries = 224;
        p.sectorsPerTrack = 18;
        p.media = 0xF0;
        break;
    case DiskType::Hd12:
        p.sectorSize = 512;
        p.totalSectors = 2400;
        p.sectorsPerCluster = 1;
        p.sectorsPerFat = 7;
        p.rootEntries = 224;
        p.sectorsPerTrack = 15;
        p.media = 0xF9;
        break;
    case DiskType::Dd720:
        p.sectorSize = 512;
        p.totalSectors = 1440;
        p.sectorsPerCluster = 2;
        p.sectorsPerFat = 3;
        p.rootEntries = 112;
        p.sectorsPerTrack = 9;
        p.media = 0xF9;
        break;
    case DiskType::Dd640:
        p.sectorSize = 512;
        p.totalSectors = 1280;
        p.sectorsPerCluster = 2;
        p.sectorsPerFat = 2;
        p.rootEntries = 112;
        p.sectorsPerTrack = 8;
        p.media = 0xFB;
        break;
    case DiskType::D2:
        p.sectorSize = 256;
        p.totalSectors = 1280;
        p.sectorsPerCluster = 4;
        p.sectorsPerFat = 2;
        p.rootEntries = 112;
        p.sectorsPerTrack = 16;
        p.media = 0xFF;
        break;
    }
    p.heads = 2;
    return p;
}

bool format(const FormatParams& p, std::vector<std::uint8_t>& volume) {
    if (p.sectorSize != 256 && p.sectorSize != 512 && p.sectorSize != 1024) {
        return false;
    }
    if (p.totalSectors == 0 || p.totalSectors > 0xFFFF) {
        return false;
    }
    std::vector<std::uint8_t> v(static_cast<std::size_t>(p.totalSectors) * p.sectorSize, 0);
    std::uint8_t* b = v.data();
    b[BpbJump] = JumpShort;
    b[BpbJump + 1] = BsBootCode - 2;  // relative to the byte after the jump
    b[BpbJump + 2] = Nop;
    std::memcpy(b + BpbOemName, OemName, 8);
    put16(b + BpbBytesPerSector, p.sectorSize);
    b[BpbSectorsPerCluster] = static_cast<std::uint8_t>(p.sectorsPerCluster);
    put16(b + BpbReservedSectors, p.reservedSectors);
    b[BpbFatCount] = static_cast<std::uint8_t>(p.fatCount);
    put16(b + BpbRootEntries, p.rootEntries);
    put16(b + BpbTotalSectors16, p.totalSectors);
    b[BpbMedia] = p.media;
    put16(b + BpbSectorsPerFat, p.sectorsPerFat);
    put16(b + BpbSectorsPerTrack, p.sectorsPerTrack);
    put16(b + BpbHeads, p.heads);
    put32(b + BpbHiddenSectors, 0);
    b[BsDriveNumber] = DriveFloppy;
    b[BsBootSignature] = ExtendedBootSignature;
    put32(b + BsVolumeId, p.volumeId);
    std::memcpy(b + BsVolumeLabel, NoLabel, 11);
    std::memcpy(b + BsFileSystemType, FileSystemType, 8);
    std::memcpy(b + BsBootCode, SpinCode, sizeof SpinCode);
    if (p.sectorSize > BsSignature) {
        put16(b + BsSignature, BootSectorSignature);
    }
    Layout layout;
    if (checkBpb(b, p.sectorSize, p.totalSectors, layout) != BpbFault::None) {
        return false;
    }
    writeFatStarts(b, layout);
    volume.swap(v);
    return true;
}

// The boot sector MSX-DOS 1's FORMAT writes, with a BPB that PC tools read
// too, but with no code beyond one return: a data disk. A Disk ROM that
// finds the 0xEB calls 0xC01E and gets back at once, both times, and starts
// Disk BASIC. Nothing after the return is run; the PC boot signature costs
// the MSX nothing (it loads only the sector's first half).
bool formatMsx(std::uint8_t media, std::vector<std::uint8_t>& volume) {
    const MsxMediaLayout* row = msxMediaLayout(media);
    if (row == nullptr) {
        return false;
    }
    const unsigned total = row->totalSectors();
    std::vector<std::uint8_t> v(static_cast<std::size_t>(total) * MsxSectorSize, 0);
    std::uint8_t* b = v.data();
    std::memcpy(b + BpbJump, MsxDos1Jump, sizeof MsxDos1Jump);
    std::memcpy(b + BpbOemName, OemName, 8);
    put16(b + BpbBytesPerSector, MsxSectorSize);
    b[BpbSectorsPerCluster] = MsxSectorsPerCluster;
    put16(b + BpbReservedSectors, MsxReservedSectors);
    b[BpbFatCount] = MsxFatCount;
    put16(b + BpbRootEntries, MsxRootEntries);
    put16(b + BpbTotalSectors16, total);
    b[BpbMedia] = media;
    put16(b + BpbSectorsPerFat, row->sectorsPerFat);
    put16(b + BpbSectorsPerTrack, row->sectorsPerTrack);
    put16(b + BpbHeads, row->heads);
    put16(b + BpbHiddenSectors, 0);
    b[MsxBootEntry] = Z80Ret;
    put16(b + BsSignature, BootSectorSignature);
    Layout layout;
    if (checkBpb(b, MsxSectorSize, total, layout) != BpbFault::None) {
        return false;
    }
    writeFatStarts(b, layout);
    volume.swap(v);
    return true;
}

}  // namespace fatfs
