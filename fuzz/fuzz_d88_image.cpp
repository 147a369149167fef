// D88Image over arbitrary bytes: open, select every disk, list the IDs of
// every track and read what they name, singly and in runs.
#include "d88_image.h"
#include "fuzz_input_file.h"

#include <cstdint>
#include <cstring>

namespace {
std::uint8_t Dest[TrackSize + 1];
std::uint8_t Ids[256];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path = writeInputFile(data, size);
    D88Image image;
    if (!image.open(path.c_str())) {
        return 0;
    }
    image.selectDisk(-1);
    image.selectDisk(image.diskCount());
    for (int disk = 0; disk < image.diskCount(); ++disk) {
        if (!image.selectDisk(disk)) {
            __builtin_trap();  // a disk the scan found always selects
        }
        if (std::strlen(image.diskName()) > DiskNameLength) {
            __builtin_trap();
        }
        image.setSectorRange(1, SectorsPerTrack);
        for (int t = -1; t <= TrackTableEntries; ++t) {
            int listed = image.listSectorIds(t, Ids, sizeof Ids);
            if (listed < 0 || listed > static_cast<int>(sizeof Ids) || listed % SectorIdSize) {
                __builtin_trap();
            }
            for (int i = 0; i < listed; i += SectorIdSize) {
                int got = image.readSector(t, Ids[i], Ids[i + 1], Ids[i + 2], Ids[i + 3], Dest,
                                           SectorSize);
                if (got < 0 || got > SectorSize) {
                    __builtin_trap();
                }
            }
            int run = image.readSectors(t, t / Heads, t % Heads, 1, SizeCode1024, Dest, TrackSize);
            if (run < 0 || run > TrackSize) {
                __builtin_trap();
            }
            if (listed >= SectorIdSize) {
                image.readSectors(t, Ids[0], Ids[1], Ids[2], Ids[3] & 7, Dest, TrackSize);
            }
        }
    }
    image.close();
    return 0;
}
