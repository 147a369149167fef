// The file systems d88 knows, in one list, and the choice among them: every
// probe is asked, the best score wins, and two that score the same are
// reported, never guessed between.
#pragma once

#include "filesystem.h"

#include <string>
#include <vector>

namespace fs {

// Every registered file system, in the order of the list.
const std::vector<const FileSystemType*>& fileSystems();
// The file system of that name, or null.
const FileSystemType* findFileSystem(const std::string& name);
// "FAT12 volume or flat directory table": what a disk that none fits lacks.
std::string fileSystemList();

struct Choice {
    const FileSystemType* type = nullptr;  // null: none fits, or a tie
    ProbeResult probe;
    SectorView view;  // the winner's sectors, for mount (empty when regular was given)
    std::vector<const FileSystemType*> tied;  // two or more with the best score
    // Why nothing fits, for the message: a file system's own reason, or the
    // problem that kept the disk from the regular order.
    std::string whyNot;
    bool irregular = false;
    image::Problem viewProblem{};
};

// Probes disk for every file system (only forced, when given). regular,
// when given, is the disk's sectors in the regular order read straight from
// the image; disk may then be null, and only file systems that read the
// regular order are asked.
Choice choose(const image::Disk* disk, const SectorView* regular, const MountOptions& options,
              const FileSystemType* forced);

// What `d88 info` says a disk holds: the best probe that has words for it
// ("unknown" when none has).
ProbeResult describe(const image::Disk& disk);

}  // namespace fs
