// The command-line frame shared by the disk tools: arguments, the image, one
// output directory per disk, and the tool's own per-disk work.
#pragma once

#include "d88_image.h"

// The per-disk work a tool plugs in. Called with one disk selected and the
// disk's output directory current; returns false to stop the run (after
// printing its own message). It never closes the image nor changes directory.
using DiskWork = bool (*)(D88Image& image);

// Runs a disk tool; usageLine is a format with one %s for the program name,
// toolName the tool's own name for --version. Returns the process exit status.
int DiskLoop(int argc, char** argv, const char* toolName, const char* usageLine, DiskWork work);
