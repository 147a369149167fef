// Writes a small sample D88 image of two FAT12 disks, for trying the tools
// out: `make_sample_image sample.d88`.
#include "d88_builder.h"
#include "fat_builder.h"

#include <cstdio>
#include <string>

namespace {

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s OUTPUT.d88\n", argv[0]);
        return 1;
    }
    FatVolume first;
    first.setEntry(0, {"SAMPLE", "", 0x08, fatTime(9, 0, 0), fatDate(1994, 4, 1), 0, 0});
    int next =
        first.addFile(1, "README", "TXT", text("This disk was made by make_sample_image.\r\n"), 2,
                      fatDate(1994, 4, 1), fatTime(9, 30, 0));
    next = first.addFile(2, "DATA", "BIN", patternBytes(3000, 1), next, fatDate(1995, 12, 24),
                         fatTime(18, 45, 10));
    first.setEntry(3, {"GAMES", "", 0x10, fatTime(10, 0, 0), fatDate(1994, 4, 2), 0, 0});
    first.addFile(4, "EMPTY", "", Bytes(), next);

    FatVolume second;
    second.addFile(0, "SAVE", "DAT", patternBytes(2048, 2), 2, fatDate(1996, 7, 7),
                   fatTime(7, 7, 8), 0x21);

    Bytes image = buildImage({standardDisk("SAMPLE DISK 1", first.bytes()),
                              standardDisk("SAMPLE DISK 2", second.bytes())});
    writeBytes(argv[1], image);
    return 0;
}
