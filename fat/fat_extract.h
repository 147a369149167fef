// d88fat's per-disk work: list the root directory and write every file.
#pragma once

#include "d88_image.h"

// Loads the selected disk, lists each root entry in use and writes each file
// entry into the current directory with its access and modification times.
// False (stop the run) when an output file cannot be created, written or
// closed; the message is already printed.
bool extractFatDisk(D88Image& image);
