// d88flat's per-disk work: disks that carry a flat directory table instead
// of a file system.
#pragma once

#include "disk_loop.h"
#include "flat_table.h"

#include <memory>

class FlatTool : public DiskWork {
  public:
    FlatTool();
    // Loads the selected disk, prints the header line, lists and writes every
    // file of the table into the current directory. A file that cannot be
    // created, written or closed is named in a message and the walk goes on:
    // ContinueFailed. Stop only when the image could not be read.
    DiskOutcome workOnDisk(D88Image& image) override;

  private:
    std::unique_ptr<FlatState> state_;  // carried from disk to disk
};
