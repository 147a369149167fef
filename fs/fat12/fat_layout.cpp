#include "fat_layout.h"

#include "le_bytes.h"

namespace fatfs {

namespace {

bool isPowerOfTwo(unsigned v) {
    return v != 0 && (v & (v - 1)) == 0;
}

bool isMediaByte(std::uint8_t m) {
    return m == 0xF0 || m >= 0xF8;
}

// The usual DOS floppy layouts, told by the media byte when the boot sector
// holds no BPB. Values from the table of default BPBs of MS-DOS (MS-DOS
// Programmer's Reference, "Media descriptor"; the same table is in the
// "Design of the FAT file system" article of Wikipedia, BPB section). One
// media byte may name several layouts (0xF9: 720K and 1.2M); the largest
// that the volume holds is taken.
struct MediaLayout {
    std::uint8_t media;
    unsigned sectorSize;
    unsigned sectorsPerCluster;
    unsigned rootEntries;
    unsigned totalSectors;
    unsigned sectorsPerFat;
};

constexpr MediaLayout MediaLayouts[] = {
    {0xFF, 512, 2, 112, 640, 1},   // 320K: 40 x 2 x 8
    {0xFE, 512, 1, 64, 320, 1},    // 160K: 40 x 1 x 8
    {0xFD, 512, 2, 112, 720, 2},   // 360K: 40 x 2 x 9
    {0xFC, 512, 1, 64, 360, 2},    // 180K: 40 x 1 x 9
    {0xFB, 512, 2, 112, 1280, 2},  // 640K: 80 x 2 x 8
    {0xF9, 512, 2, 112, 1440, 3},  // 720K: 80 x 2 x 9
    {0xF9, 512, 1, 224, 2400, 7},  // 1.2M: 80 x 2 x 15
    {0xF0, 512, 1, 224, 2880, 9},  // 1.44M: 80 x 2 x 18
    {0xF0, 512, 2, 240, 5760, 9},  // 2.88M: 80 x 2 x 36
};
constexpr unsigned MediaReservedSectors = 1;  // every layout of the table
constexpr unsigned MediaFatCount = 2;

Layout fixedLayout(unsigned rootEntries) {
    Layout l;
    l.sectorSize = FixedSectorSize;
    l.sectorsPerCluster = 1;
    l.reservedSectors = FixedReservedSectors;
    l.fatCount = FixedFatCount;
    l.sectorsPerFat = FixedSectorsPerFat;
    l.rootEntries = rootEntries;
    l.totalSectors = FixedTotalSectors;
    l.media = FixedMedia;
    l.source = LayoutSource::Fixed2hd;
    return l;
}

// FAT byte 0 repeats the media byte; bytes 1 and 2 are 0xFF on every
// formatted FAT12 volume (the end mark of the reserved entry 1).
bool fatStartLooksFormatted(const std::uint8_t* fat) {
    return isMediaByte(fat[0]) && fat[1] == 0xFF && fat[2] == 0xFF;
}

// The MSX-DOS layout of a volume whose FAT starts with one of MSX-DOS's
// media bytes: the row whose size the volume has, else the media byte's row
// when the volume holds it. A disk copied onto one of another size keeps the
// first disk's media byte, so the size is the better witness.
bool msxLayout(std::uint8_t media, std::size_t sectors, Layout& layout, DetectReport& report) {
    if (msxMediaLayout(media) == nullptr) {
        return false;
    }
    const MsxMediaLayout* row = nullptr;
    for (const MsxMediaLayout& m : MsxMediaLayouts) {
        if (m.totalSectors() == sectors) {
            row = &m;
        }
    }
    if (row == nullptr) {
        row = msxMediaLayout(media);
        if (row == nullptr || row->totalSectors() > sectors) {
            return false;
        }
    }
    report.sizeOverMedia = row->media != media;
    layout = Layout();
    layout.source = LayoutSource::MsxMedia;
    layout.sectorSize = MsxSectorSize;
    layout.sectorsPerCluster = MsxSectorsPerCluster;
    layout.reservedSectors = MsxReservedSectors;
    layout.fatCount = MsxFatCount;
    layout.sectorsPerFat = row->sectorsPerFat;
    layout.rootEntries = MsxRootEntries;
    layout.totalSectors = row->totalSectors();
    layout.media = row->media;
    return finishLayout(layout, sectors);
}

}  // namespace

const MsxMediaLayout* msxMediaLayout(std::uint8_t media) {
    for (const MsxMediaLayout& m : MsxMediaLayouts) {
        if (m.media == media) {
            return &m;
        }
    }
    return nullptr;
}

bool finishLayout(Layout& l, std::size_t volumeSectors) {
    if (l.sectorSize == 0 || l.sectorsPerCluster == 0 || l.totalSectors > volumeSectors) {
        return false;
    }
    l.fatStart = l.reservedSectors;
    l.rootStart = l.fatStart + l.fatCount * l.sectorsPerFat;
    l.rootSectors = (l.rootEntries * DirEntrySize + l.sectorSize - 1) / l.sectorSize;
    unsigned rootEnd = l.rootStart + l.rootSectors;
    if (l.source != LayoutSource::Fixed2hd) {
        l.dataStart = rootEnd;
    } else {
        // The 384-entry variant keeps the data area of the 192-entry layout.
        l.dataStart = FixedDataStart;
    }
    if (rootEnd > l.totalSectors || l.dataStart >= l.totalSectors) {
        return false;
    }
    l.clusterBytes = l.sectorSize * l.sectorsPerCluster;
    unsigned dataClusters = (l.totalSectors - l.dataStart) / l.sectorsPerCluster;
    // FAT12 packs two entries in three bytes; entries 0 and 1 are reserved.
    unsigned fatEntries = l.sectorsPerFat * l.sectorSize * 2 / 3;
    if (fatEntries <= FirstDataCluster) {
        return false;
    }
    if (dataClusters > fatEntries - FirstDataCluster) {
        dataClusters = fatEntries - FirstDataCluster;
    }
    if (dataClusters == 0 || dataClusters > MaxFat12Clusters) {
        return false;
    }
    l.clusterCount = dataClusters;
    l.firstAllocatable = FirstDataCluster;
    if (rootEnd > l.dataStart) {
        unsigned overlap = rootEnd - l.dataStart;
        l.firstAllocatable =
            FirstDataCluster + (overlap + l.sectorsPerCluster - 1) / l.sectorsPerCluster;
    }
    return true;
}

BpbFault checkBpb(const std::uint8_t* b, unsigned sectorSize, std::size_t volumeSectors,
                  Layout& l) {
    l = Layout();
    l.source = LayoutSource::Bpb;
    l.sectorSize = readU16le(b + BpbBytesPerSector);
    l.sectorsPerCluster = b[BpbSectorsPerCluster];
    l.reservedSectors = readU16le(b + BpbReservedSectors);
    l.fatCount = b[BpbFatCount];
    l.rootEntries = readU16le(b + BpbRootEntries);
    l.totalSectors = readU16le(b + BpbTotalSectors16);
    if (l.totalSectors == 0) {
        l.totalSectors = readU32le(b + BpbTotalSectors32);
    }
    l.media = b[BpbMedia];
    l.sectorsPerFat = readU16le(b + BpbSectorsPerFat);
    if (l.sectorSize != sectorSize) {
        return BpbFault::BytesPerSector;
    }
    if (!isPowerOfTwo(l.sectorsPerCluster)) {
        return BpbFault::SectorsPerCluster;
    }
    if (l.reservedSectors == 0) {
        return BpbFault::ReservedSectors;
    }
    if (l.fatCount < 1 || l.fatCount > 2) {
        return BpbFault::FatCount;
    }
    if (l.rootEntries == 0) {
        return BpbFault::RootEntries;
    }
    if (l.totalSectors == 0 || l.totalSectors > volumeSectors) {
        return BpbFault::TotalSectors;
    }
    if (!isMediaByte(l.media)) {
        return BpbFault::Media;
    }
    if (l.sectorsPerFat == 0) {
        return BpbFault::SectorsPerFat;
    }
    unsigned rootEnd = l.reservedSectors + l.fatCount * l.sectorsPerFat +
                       (l.rootEntries * DirEntrySize + sectorSize - 1) / sectorSize;
    if (rootEnd >= l.totalSectors) {
        return BpbFault::PastVolume;
    }
    unsigned dataClusters = (l.totalSectors - rootEnd) / l.sectorsPerCluster;
    if (dataClusters > MaxFat12Clusters) {
        return BpbFault::NotFat12;
    }
    if (l.sectorsPerFat * sectorSize * 2 / 3 < dataClusters + FirstDataCluster) {
        return BpbFault::SectorsPerFat;
    }
    if (!finishLayout(l, volumeSectors)) {
        return BpbFault::PastVolume;
    }
    return BpbFault::None;
}

bool detectLayout(const std::vector<std::uint8_t>& volume, unsigned sectorSize,
                  const DetectOptions& options, Layout& layout, DetectReport& report) {
    report = DetectReport();
    report.sectorSize = sectorSize;
    if (sectorSize != 256 && sectorSize != 512 && sectorSize != 1024) {
        return false;
    }
    std::size_t sectors = volume.size() / sectorSize;
    report.volumeSectors = sectors;
    if (sectors < 2) {
        return false;
    }
    if (options.fixedRootEntries != 0) {
        if (sectorSize != FixedSectorSize) {
            return false;
        }
        layout = fixedLayout(options.fixedRootEntries);
        return finishLayout(layout, sectors);
    }
    report.bpbFault = checkBpb(volume.data(), sectorSize, sectors, layout);
    // MSX-DOS 1 never reads the BPB, so a disk it wrote may carry one from
    // another disk: the FAT's media byte has the last word.
    if (report.bpbFault == BpbFault::None && options.msx &&
        volume[layout.sectorOffset(layout.fatStart)] != layout.media) {
        report.bpbFault = BpbFault::MediaNotFat;
    }
    if (report.bpbFault == BpbFault::None) {
        return true;
    }
    // Without a BPB the FAT begins right after the one reserved sector.
    const std::uint8_t* fat = volume.data() + sectorSize;
    for (int i = 0; i < 3; ++i) {
        report.fatBytes[i] = fat[i];
    }
    if (!fatStartLooksFormatted(fat)) {
        return false;
    }
    if (options.msx) {
        return sectorSize == MsxSectorSize && msxLayout(fat[0], sectors, layout, report);
    }
    if (sectorSize == FixedSectorSize && fat[0] == FixedMedia) {
        layout = fixedLayout(FixedRootEntries);
        return finishLayout(layout, sectors);
    }
    const MediaLayout* best = nullptr;
    for (const MediaLayout& m : MediaLayouts) {
        if (m.media == fat[0] && m.sectorSize == sectorSize && m.totalSectors <= sectors &&
            (best == nullptr || m.totalSectors > best->totalSectors)) {
            best = &m;
        }
    }
    if (best == nullptr) {
        return false;
    }
    layout = Layout();
    layout.source = LayoutSource::MediaByte;
    layout.sectorSize = sectorSize;
    layout.sectorsPerCluster = best->sectorsPerCluster;
    layout.reservedSectors = MediaReservedSectors;
    layout.fatCount = MediaFatCount;
    layout.sectorsPerFat = best->sectorsPerFat;
    layout.rootEntries = best->rootEntries;
    layout.totalSectors = best->totalSectors;
    layout.media = best->media;
    return finishLayout(layout, sectors);
}

const char* bpbFaultText(BpbFault fault) {
    switch (fault) {
    case BpbFault::None:
        return "valid";
    case BpbFault::BytesPerSector:
        return "bytes per sector not the disk's sector size";
    case BpbFault::SectorsPerCluster:
        return "sectors per cluster not a power of two";
    case BpbFault::ReservedSectors:
        return "no reserved sector";
    case BpbFault::FatCount:
        return "FAT count not 1 or 2";
    case BpbFault::RootEntries:
        return "no root directory entries";
    case BpbFault::TotalSectors:
        return "total sectors 0 or past the disk";
    case BpbFault::SectorsPerFat:
        return "FAT too small for the clusters";
    case BpbFault::Media:
        return "media byte not 0xF0 or 0xF8-0xFF";
    case BpbFault::MediaNotFat:
        return "media byte not the FAT's";
    case BpbFault::PastVolume:
        return "FATs or root directory past the end";
    case BpbFault::NotFat12:
        return "too many clusters for FAT12";
    }
    return "unknown";
}

}  // namespace fatfs
