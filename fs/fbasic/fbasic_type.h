// F-BASIC, the disk BASIC of the Fujitsu FM-7, FM-77 and FM77AV, as one of
// d88's file systems. A 2D disk (40 x 2 x 16 x 256) keeps its IPL in C0 H0
// R1-2, an ID sector ("S") in R3, one FAT sector at C1 H0 R1 (cluster i at
// byte 5 + i, one byte each) and 232 directory entries of 32 bytes in the
// rest of cylinder 1; files are chains of 8-sector clusters from C2 H0.
//
// The disk keeps no byte length: a file's length comes from its bytes (an
// ASCII file ends before its 0x1A, tokenized BASIC at its 0x1A, a
// machine-code file by the length in its header). 2D disks are read and
// written; 2DD (16-sector clusters) and 2HD (26-sector clusters) are read.
#pragma once

#include "filesystem.h"

namespace fs::fbasic {

extern const FileSystemType Type;

}  // namespace fs::fbasic
