// CP/M 2.2 disks built byte by byte for the tests, from the layout's facts
// alone: a data area of blocks after the boot tracks, the directory in its
// first blocks, 32-byte entries. Also the same layouts as a diskdefs file,
// for cpmtools to read and write the disks the tests make.
#pragma once

#include "run_tool.h"

#include <string>
#include <vector>

struct CpmLayout {
    const char* name;  // as --cpm-format and diskdefs name it
    unsigned sectorBytes, sectorsPerTrack, tracks, heads, bootTracks, blockBytes, directoryEntries;
    bool widePointers;  // 16-bit block pointers

    int cylinders() const { return static_cast<int>(tracks / heads); }
    int sizeCode() const;
    std::size_t diskBytes() const { return std::size_t{sectorBytes} * sectorsPerTrack * tracks; }
    unsigned blocks() const {
        return (tracks - bootTracks) * sectorsPerTrack * sectorBytes / blockBytes;
    }
    unsigned directoryBlocks() const { return directoryEntries * 32 / blockBytes; }
    unsigned pointersPerEntry() const { return widePointers ? 8 : 16; }
};

const CpmLayout& cpmLayout(const std::string& name);
// Every layout the tests write, as diskdefs entries.
std::string cpmDiskdefs();

class CpmDisk {
  public:
    explicit CpmDisk(const CpmLayout& layout, std::uint8_t fill = 0xE5);
    Bytes& bytes() { return bytes_; }
    const CpmLayout& layout() const { return layout_; }

    std::size_t blockOffset(unsigned block) const;
    std::size_t entryOffset(unsigned slot) const { return blockOffset(0) + slot * 32u; }
    // An entry: user, "NAME.EXT", its extent number (EX and S2), RC, block
    // pointers, S1.
    void setEntry(unsigned slot, std::uint8_t user, const std::string& name, unsigned extent,
                  unsigned records, const std::vector<unsigned>& blocks,
                  std::uint8_t lastBytes = 0);
    void fillBlock(unsigned block, std::uint8_t value);

  private:
    const CpmLayout& layout_;
    Bytes bytes_;
};
