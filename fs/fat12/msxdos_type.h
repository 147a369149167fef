// MSX-DOS as one of d88's file systems: FAT12 read as MSX-DOS reads it (the
// media byte over a BPB that disagrees, the MSX-DOS layouts without one),
// and the data disks of an MSX.
#pragma once

#include "filesystem.h"

namespace fs::msxdos {

extern const FileSystemType Type;

}  // namespace fs::msxdos
