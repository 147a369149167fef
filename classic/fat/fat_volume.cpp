#include "fat_volume.h"

#include <cstring>

void FatState::reset() {
    std::memset(fatBytes, 0, sizeof fatBytes);
    std::memset(rootDirectory, 0, sizeof rootDirectory);
    std::memset(clusterTable, 0, sizeof clusterTable);
    std::memset(diskBuffer, 0, sizeof diskBuffer);
}

void loadFatVolume(D88Image& image, FatState& state) {
    // A run goes on from R8 to R1 of the next track index: head 0 to head 1,
    // then head 1 to head 0 of the next cylinder.
    image.setSectorRange(1, SectorsPerTrack);

    // A run that stops early (an absent track, a missing sector, a sector of
    // another size) leaves the rest of its buffer as it was.
    image.readSectors(0, 0, 0, FatFirstRecord, SizeCode1024, state.fatBytes, FatBytesSize);
    image.readSectors(0, 0, 0, RootFirstRecord, SizeCode1024, state.rootDirectory,
                      RootDirectorySize);
    for (int t = 0; t < TrackCount; ++t) {
        image.readSectors(t, t / Heads, t % Heads, 1, SizeCode1024,
                          state.diskBuffer + t * TrackSize, TrackSize);
    }

    // Two 12-bit entries in every 3 bytes. Entries 0 and 1 are decoded like
    // the rest and never tested.
    for (int g = 0; g < FatGroups; ++g) {
        const std::uint8_t* group = state.fatBytes + FatGroupSize * g;
        unsigned b0 = group[0];
        unsigned b1 = group[1];
        unsigned b2 = group[2];
        state.clusterTable[2 * g] = static_cast<std::uint16_t>(b0 + (b1 & 0x0F) * 256);
        state.clusterTable[2 * g + 1] = static_cast<std::uint16_t>((b1 >> 4) + b2 * 16);
    }
}
