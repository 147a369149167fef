// FAT12 as one of d88's file systems: the probe that tells its layouts
// apart, and the mounted volume over fatfs::Volume.
#pragma once

#include "fat_layout.h"
#include "filesystem.h"

namespace fs::fat12 {

extern const FileSystemType Type;

// A volume over view's sectors in the layout detect finds, for every type
// that reads FAT12; null (why filled) when none fits.
std::unique_ptr<Volume> mountFat(SectorView&& view, const fatfs::DetectOptions& detect,
                                 Result& why);

}  // namespace fs::fat12
