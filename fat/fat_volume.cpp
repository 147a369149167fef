#include "fat_volume.h"

std::uint8_t FatBytes[FatBytesSize];
std::uint8_t RootDirectory[RootDirectorySize];
std::uint16_t ClusterTable[ClusterTableEntries];
std::uint8_t DiskBuffer[DiskBytes];

void loadFatVolume(D88Image& image) {
    // A run goes on from R8 to R1 of the next track index: head 0 to head 1,
    // then head 1 to head 0 of the next cylinder.
    image.setSectorRange(1, SectorsPerTrack);

    // A run that stops early (an absent track, a missing sector, a sector of
    // another size) leaves the rest of its buffer as it was.
    image.readSectors(0, 0, 0, FatFirstRecord, SizeCode1024, FatBytes, FatBytesSize);
    image.readSectors(0, 0, 0, RootFirstRecord, SizeCode1024, RootDirectory, RootDirectorySize);
    for (int t = 0; t < TrackCount; ++t) {
        image.readSectors(t, t / Heads, t % Heads, 1, SizeCode1024, DiskBuffer + t * TrackSize,
                          TrackSize);
    }

    // Two 12-bit entries in every 3 bytes; the last two FAT bytes are not
    // decoded. Entries 0 and 1 are decoded like the rest and never tested.
    for (int g = 0; g < FatGroups; ++g) {
        unsigned b0 = FatBytes[3 * g];
        unsigned b1 = FatBytes[3 * g + 1];
        unsigned b2 = FatBytes[3 * g + 2];
        ClusterTable[2 * g] = static_cast<std::uint16_t>(b0 + (b1 & 0x0F) * 256);
        ClusterTable[2 * g + 1] = static_cast<std::uint16_t>((b1 >> 4) + b2 * 16);
    }
}
