// Which file a tool reads, so that an output name leading back to it is
// found before a byte of it changes.
#pragma once

#include <sys/types.h>

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
};
