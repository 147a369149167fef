// d88fat's per-disk work: list the root directory and write every file.
#pragma once

#include "disk_loop.h"
#include "fat_volume.h"

#include <memory>

class FatTool : public DiskWork {
  public:
    FatTool();
    // Loads the selected disk, lists each root entry in use and writes each
    // file entry into the current directory with its access and modification
    // times. Stop when an output file cannot be created, written or closed
    // (the message is printed), or when the image could not be read.
    DiskOutcome workOnDisk(D88Image& image) override;

  private:
    std::unique_ptr<FatState> state_;  // carried from disk to disk
};
