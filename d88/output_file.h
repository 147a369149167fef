// Output files of the disk tools: names that come from the disk, and files
// that must never be the image being read.
#pragma once

#include "d88_image.h"

#include <cstdio>

// Names are taken from the disk byte for byte. A "/" would reach outside the
// disk's output directory (a leading one even makes an absolute path), so
// each is replaced by "_". Every other byte stays untranslated.
void replaceSlashes(char* name);

// Creates the named file in the current directory for writing raw bytes,
// emptying a file of that name. Returns null when it cannot be created, and
// also when the name leads to the open image itself: creating that file would
// truncate the input in the middle of the run.
std::FILE* createOutputFile(const D88Image& image, const char* name);
