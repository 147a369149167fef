// Builds raw disks (1,261,568 bytes, for standardDisk) that carry a flat
// directory table in sectors 1 to 4: a title at the start of the area, which
// holds the kind signature when there is one, and entries by 8-byte slot.
// Every other sector holds a pattern of its own, so a file's bytes show which
// sectors they came from.
#pragma once

#include "run_tool.h"

#include <cstdint>
#include <string>

// Entry layouts: name bytes, start sector (u16) and length in sectors (u8).
enum class FlatLayout {
    FourByteNames,  // disks without a signature and "MOKA" disks: name 0-3, start 5, length 7
    TwoByteNames,   // "KOR-SYSTEM" and "GOR" disks: name 0-1, start 3, length 5
};

class FlatDisk {
  public:
    // seed varies the sector pattern, so that two disks never hold the same
    // bytes in the same sector.
    explicit FlatDisk(FlatLayout layout, const std::string& title = "", std::uint8_t seed = 0);

    // Raw bytes from offset 0 of the directory area (at most 16: the title,
    // bytes 12 to 15 included).
    void setTitle(const std::string& bytes);
    // An entry at a slot (8-byte units from the start of the area; entries
    // begin at slot 2). The name is padded with spaces to its field; bytes
    // the tool must not read are filled with 0xA5.
    void setEntry(int slot, const std::string& name, std::uint16_t start, std::uint8_t length);
    // Exactly the given bytes at a slot, up to 8.
    void setSlot(int slot, const Bytes& raw);

    // The stored bytes of sectors first to first + count - 1, cut at the
    // disk's end (empty when first lies beyond it).
    Bytes sectors(int first, int count) const;
    const Bytes& bytes() const { return bytes_; }

    static constexpr std::size_t DirectoryOffset = 1024;  // sector 1
    static constexpr std::size_t DirectorySize = 4096;    // sectors 1 to 4

  private:
    FlatLayout layout_;
    Bytes bytes_;
};
