// Builds F-BASIC volumes (FM-7, FM-77, FM77AV) as their logical sectors of
// 256 bytes, from the facts of the disk alone: the ID sector, one FAT sector
// (cluster i at byte 5 + i), 32-byte directory entries and chains of
// clusters. It reads them back the same way, apart from d88's own reader,
// so that a test can hold the two against each other.
#pragma once

#include "d88_builder.h"
#include "run_tool.h"

#include <cstdint>
#include <string>
#include <vector>

enum class FbDensity { D2, DD2, HD2 };

struct FbGeometry {
    int cylinders, heads, sectors;
    unsigned clusterSectors, clusters;
    unsigned idSector, fatSector, dirSector, dirSectors, dataSector;  // logical sectors
    char idMark;
};
const FbGeometry& fbGeometry(FbDensity density);

// One file as the disk keeps it.
struct FbFile {
    std::string name;            // up to 8 bytes; padded with spaces
    std::uint8_t type = 2;       // 0 BASIC, 1 data, 2 machine code
    std::uint8_t ascii = 0x00;   // 0xFF: ASCII
    std::uint8_t random = 0x00;  // 0xFF: random access
    Bytes stored;                // the bytes in its sectors (the last one padded with 0xFF)
};

class FbasicDisk {
  public:
    // A freshly formatted volume: ID sector, FAT header 00 FF FF FF FF and
    // every cluster free, directory 0xFF, data sectors 0xE5.
    explicit FbasicDisk(FbDensity density = FbDensity::D2);

    // The file in the lowest free clusters and the first unused entry; its
    // first cluster. skip leaves that many free clusters between each two
    // of its clusters, for chains that do not run in order.
    unsigned add(const FbFile& file, unsigned skip = 0);

    void setFat(unsigned cluster, std::uint8_t value);
    std::uint8_t fat(unsigned cluster) const;
    void setEntryByte(unsigned slot, std::size_t offset, std::uint8_t value);

    Bytes& bytes() { return bytes_; }
    const Bytes& bytes() const { return bytes_; }
    const FbGeometry& geometry() const { return g_; }

  private:
    const FbGeometry& g_;
    Bytes bytes_;
};

// A machine-code file as stored: 0x00, length, load address, the program,
// 0xFF 0x00 0x00, exec address, 0x1A (big-endian 16-bit fields).
Bytes fbMachineCode(unsigned load, unsigned exec, const Bytes& program);

// A file as read back: its entry and the bytes of the sectors its chain uses.
struct FbListed {
    std::string name;  // padding dropped
    std::uint8_t type = 0, ascii = 0, random = 0, first = 0;
    Bytes sectors;
};

// Reads every entry up to the first unused one and follows each chain,
// checking the whole volume as it goes: the FAT header, every chain ending
// in a marker whose sector count fits its cluster, no cluster in two chains
// and every cluster no chain holds free. "" when all holds, else what does not.
std::string fbRead(const Bytes& volume, FbDensity density, std::vector<FbListed>& files);

// The bytes `d88 get` gives of a file read back: ASCII up to its first
// 0x1A, tokenized BASIC up to and with the 0x1A that ends it, machine code
// its whole stored body, anything else (or what does not fit) whole sectors.
Bytes fbContent(const FbListed& file);

// A D88 disk of 256-byte sectors R1.. in every track, holding the volume.
DiskPlan fbDiskPlan(const std::string& name, const Bytes& volume, FbDensity density);
