// Creating an output file without harm to the file the tool reads.
#pragma once

#include <sys/types.h>

#include <cstdio>

// Which file a tool reads, so that an output name leading back to it is
// found before a byte of it changes.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
};

// Creates name (or empties the file there) for writing raw bytes. Opened
// without O_TRUNC: when the name leads to input (same device and inode, be
// it the same name or a link) isInput is set and null returned, the input
// untouched. Opened without blocking, so that a FIFO with no reader fails as
// a file that cannot be created instead of holding the run for good. Null
// when the file cannot be created.
std::FILE* createOutputFile(const char* name, const FileId& input, bool& isInput);
