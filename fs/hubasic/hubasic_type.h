// Hu-BASIC volumes as one of d88's file systems: probed by the FAT's first
// slots, read and written on 2D, 2DD and 2HD disks of 256-byte sectors, and
// made empty by `d88 new --fs hubasic`.
#pragma once

#include "filesystem.h"

namespace fs::hubasic {

extern const FileSystemType Type;

}  // namespace fs::hubasic
