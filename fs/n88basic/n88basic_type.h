// The N88-BASIC disk system as one of d88's file systems: the disks of the
// PC-8801's N88-BASIC and its relatives (PC-8001 N-BASIC, PC-6001 N60/N66,
// the PC-98's N88-BASIC(86)).
//
// One track of each disk holds everything the system keeps: the directory
// of 16-byte entries (name 6, extension 3, attribute, first cluster), an ID
// sector, and three copies of a FAT of one byte per cluster. A cluster is a
// half track (1D, 2D) or a whole track (2DD, 2HD); the FAT gives each one's
// successor, or an end marker 0xC0 + the sectors used in the last cluster.
// No byte length is kept: ASCII files end at the first 0x1A of their last
// sector, BASIC and machine code are whole sectors.
//
//              geometry               metadata track  sectors/cluster
//   1D   35 or 40 x 1 x 16 x 256      C18 H0          8
//   2D   40 x 2 x 16 x 256            C18 H1          8
//   2DD  80 x 2 x 16 x 256            C40 H0          16
//   2HD  77 x 2 x 26 x 256            C35 H0          26
//
// A PC-98 2HD disk has C0 H0 in FM with 26 sectors of 128 bytes; the view
// takes it, and the track's clusters are never read or allocated.
#pragma once

#include "filesystem.h"

namespace fs::n88basic {

extern const FileSystemType Type;

}  // namespace fs::n88basic
