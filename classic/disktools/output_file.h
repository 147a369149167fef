// Output files of the disk tools: files that must never be the image being
// read.
#pragma once

#include "d88_image.h"

#include <cstdint>
#include <cstdio>

// Creates the named file in the current directory for writing raw bytes,
// emptying a file of that name. Returns null when it cannot be created, and
// also when the name leads to the open image itself: creating that file would
// truncate the input in the middle of the run.
std::FILE* createDiskOutputFile(const D88Image& image, const char* name);

// Creates the named file (emptying an existing one) and writes count bytes
// from data into it. False when the file cannot be created, when it would be
// the open image itself, or when the write or the close fails; nothing is
// printed.
bool writeWholeFile(const D88Image& image, const char* name, const std::uint8_t* data,
                    std::int64_t count);
