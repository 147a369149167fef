// Builds MSX-DOS volumes byte by byte, from the layouts MSX-DOS names by the
// media byte (0xF8 to 0xFB), with the boot sector of MSX-DOS 1 or 2 or none
// at all. Independent of the library it tests.
#pragma once

#include "fat12_image.h"

#include <cstdint>

enum class MsxBoot {
    None,  // a boot sector of zeros: MSX-DOS 1 reads the FAT's media byte alone
    Dos1,  // EB FE 90, the BPB, a Z80 return at 0x1E
    Dos2,  // as Dos1, with a jump over "VOL_ID" and a volume id at 0x1E
};

// The geometry of the MSX-DOS layout of media (0xF8 to 0xFB).
Fat12Geometry msxGeometry(std::uint8_t media);
// An empty volume of that layout.
Fat12Image msxVolume(std::uint8_t media, MsxBoot boot);
