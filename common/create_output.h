// Creating an output file without harm to the file the tool reads.
#pragma once

#include "file_id.h"

#include <sys/stat.h>

#include <cstdio>

// Creates name (or empties the file there) for writing raw bytes; the open
// descriptor, or -1 when the file cannot be created. Opened without O_TRUNC:
// when the name leads to input (same device and inode, be it the same name
// or a link) isInput is set and -1 returned, the input untouched. Opened
// without blocking, so that a FIFO with no reader fails as a file that
// cannot be created instead of holding the run for good. st receives the
// file's status as it was opened (before any emptying).
int openOutputSparingInput(const char* name, const FileId& input, bool& isInput, struct stat& st);

// The same as a stream for raw bytes. Null when the file cannot be created.
std::FILE* createOutputSparingInput(const char* name, const FileId& input, bool& isInput);
