#include "msx_builder.h"

#include <cstring>

namespace {

struct Row {
    std::uint8_t media;
    unsigned heads, sectorsPerTrack, sectorsPerFat;
};

// 80 cylinders each; one reserved sector, two FATs, 112 root entries and
// two-sector clusters in every layout.
const Row Rows[] = {
    {0xF8, 1, 9, 2},
    {0xF9, 2, 9, 3},
    {0xFA, 1, 8, 1},
    {0xFB, 2, 8, 2},
};

const Row& rowOf(std::uint8_t media) {
    for (const Row& r : Rows) {
        if (r.media == media) {
            return r;
        }
    }
    return Rows[1];
}

}  // namespace

Fat12Geometry msxGeometry(std::uint8_t media) {
    const Row& r = rowOf(media);
    Fat12Geometry g;
    g.sectorSize = 512;
    g.totalSectors = 80 * r.heads * r.sectorsPerTrack;
    g.sectorsPerCluster = 2;
    g.reservedSectors = 1;
    g.fatCount = 2;
    g.sectorsPerFat = r.sectorsPerFat;
    g.rootEntries = 112;
    g.media = r.media;
    return g;
}

Fat12Image msxVolume(std::uint8_t media, MsxBoot boot) {
    Fat12Geometry g = msxGeometry(media);
    g.bpb = boot != MsxBoot::None;
    Fat12Image img(g);
    if (boot == MsxBoot::None) {
        return img;
    }
    const Row& r = rowOf(media);
    Bytes& b = img.bytes();
    b[0x00] = 0xEB;  // the Disk ROM runs a boot sector that starts 0xEB or 0xE9
    b[0x01] = 0xFE;
    b[0x02] = 0x90;
    b[0x18] = static_cast<std::uint8_t>(r.sectorsPerTrack);
    b[0x1A] = static_cast<std::uint8_t>(r.heads);
    if (boot == MsxBoot::Dos1) {
        b[0x1E] = 0xC9;  // ret: Disk BASIC starts
    } else {
        b[0x1E] = 0x18;  // jr over the volume id to 0x2B
        b[0x1F] = 0x0B;
        std::memcpy(&b[0x20], "VOL_ID", 6);
        b[0x26] = 0x00;  // no undeletion information
        const std::uint8_t id[] = {0x12, 0x34, 0x56, 0x78};
        std::memcpy(&b[0x27], id, sizeof id);
        b[0x2B] = 0xC9;
    }
    return img;
}
