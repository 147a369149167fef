// Builds Hu-BASIC volumes (Sharp X1) in LBA order and reads them back, each
// written from the disk's own rules, apart from d88's file system:
//
//   cluster n     LBA 16n .. 16n+15 (4096 bytes)
//   FAT           LBA 14 (2D), 14-15 (2DD), 28-29 (2HD); per FAT sector,
//                 byte i the low 7 bits of cluster 128s + i, byte 128 + i
//                 the high part; 00/00 free, 0x80 + k the last cluster with
//                 k + 1 sectors used, else the next cluster
//   directory     LBA 16-31 (2HD: 32-47), 32-byte entries: mode, name (13),
//                 extension (3), password, size, load, exec (u16 each), 5
//                 BCD date bytes, first cluster at 30-31
//
// Files are given bytes the builder lays in the next free clusters; every
// field can be set or broken afterwards.
#pragma once

#include "run_tool.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

enum class HuType { D2, DD2, HD2 };

struct HuGeometry {
    int cylinders, heads, sectors;
    unsigned clusters, fatLba, fatSectors, rootCluster, reserved;
};
const HuGeometry& huGeometry(HuType type);

struct HuFilePlan {
    std::string name;          // up to 13 bytes
    std::string ext;           // up to 3 bytes
    std::uint8_t mode = 0x01;  // binary
    Bytes data;
    int sizeField = -1;    // -1: the data's length
    bool textEnd = false;  // a 0x1A after the data, in the same sector
    std::uint16_t load = 0, exec = 0;
    std::array<std::uint8_t, 5> date{{0x22, 0x23, 0x02, 0x21, 0x33}};  // 2022-02-02 21:33
    std::uint8_t password = 0x20;
};

class HuBasicDisk {
  public:
    // A formatted, empty volume; data sectors hold 0xE5 as a formatter
    // leaves them.
    explicit HuBasicDisk(HuType type = HuType::D2);

    // A file in the directory whose cluster is dir (0: the root); its first
    // cluster. The entry takes the directory's first unused slot.
    unsigned addFile(const HuFilePlan& plan, unsigned dir = 0);
    // A subdirectory: one cluster of unused entries; its cluster.
    unsigned addDirectory(const std::string& name, unsigned dir = 0);

    // The FAT slot of a cluster, raw; a link; an end marker.
    void setSlot(unsigned cluster, std::uint8_t low, std::uint8_t high);
    void setLink(unsigned cluster, unsigned next);
    void setEnd(unsigned cluster, unsigned sectorsUsed);
    // Entry i of the directory in cluster dir (0: the root), for breaking.
    std::uint8_t* entry(unsigned index, unsigned dir = 0);

    Bytes& bytes() { return bytes_; }
    const Bytes& bytes() const { return bytes_; }
    HuType type() const { return type_; }
    const HuGeometry& geometry() const { return huGeometry(type_); }

  private:
    unsigned nextFree(unsigned after) const;
    unsigned entrySlot(unsigned dir);

    HuType type_;
    Bytes bytes_;
};

// One entry as read back: the path from the root ("SUB/NAME.EXT"), its mode,
// fields and bytes (files), or what stopped its chain.
struct HuListed {
    std::string path;
    std::uint8_t mode = 0;
    bool directory = false;
    unsigned sizeField = 0, load = 0, exec = 0, cluster = 0;
    std::array<std::uint8_t, 5> date{};
    Bytes data;
    std::string damage;  // "" when the chain and the size agree
};

// Every entry of a volume, depth first; false with why when the volume
// itself cannot be read (a directory's cluster broken, a directory twice).
bool readHuBasic(const Bytes& volume, HuType type, std::vector<HuListed>& out, std::string& why);
