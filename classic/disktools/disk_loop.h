// The command-line frame shared by the disk tools: arguments, the image, one
// output directory per disk, and the tool's own per-disk work.
#pragma once

#include "d88_image.h"

// What a disk's work answers.
enum class DiskOutcome {
    Continue,        // go on with the next disk
    ContinueFailed,  // go on, but the run ends with status 1
    Stop,            // stop the run now, status 1 (the message is printed)
};

// The per-disk work a tool plugs in. Called with one disk selected and the
// disk's output directory current; it never closes the image nor changes
// directory. A work that finds image.readFailed() after its reads answers
// Stop without writing anything: the frame words the message.
class DiskWork {
  public:
    virtual ~DiskWork() = default;
    virtual DiskOutcome workOnDisk(D88Image& image) = 0;
};

// Runs a disk tool; usageLine is a format with one %s for the program name,
// toolName the tool's own name for --version. Returns the process exit status.
int DiskLoop(int argc, char** argv, const char* toolName, const char* usageLine, DiskWork& work);
