// Which file a tool reads, so that an output name leading back to it is
// found before a byte of it changes.
#pragma once

#include <cstdint>

// A file's identity on the host: on Linux its device and inode, on Windows
// its volume serial number and file index (host::fileIdOf gives one).
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId& other) const {
        return device == other.device && inode == other.inode;
    }
};
