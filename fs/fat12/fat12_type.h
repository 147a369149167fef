// FAT12 as one of d88's file systems: the probe that tells its layouts
// apart, and the mounted volume over fatfs::Volume.
#pragma once

#include "filesystem.h"

namespace fs::fat12 {

extern const FileSystemType Type;

}  // namespace fs::fat12
