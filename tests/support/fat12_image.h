// Builds raw FAT12 volumes of any layout, with or without a boot sector BPB,
// byte by byte, for the tests of the FAT12 file system. Independent of the
// library it tests: every field is written here from its offset.
#pragma once

#include "run_tool.h"

#include <cstdint>
#include <string>

struct Fat12Geometry {
    unsigned sectorSize = 1024;
    unsigned totalSectors = 1232;
    unsigned sectorsPerCluster = 1;
    unsigned reservedSectors = 1;
    unsigned fatCount = 2;
    unsigned sectorsPerFat = 2;
    unsigned rootEntries = 192;
    std::uint8_t media = 0xFE;
    bool bpb = true;  // write a BPB into the boot sector
    // Written into the BPB when not 0 (the fixed layout's volumes leave them 0).
    unsigned sectorsPerTrack = 0;
    unsigned heads = 0;
};

struct Fat12Entry {
    std::string name;  // 11 bytes, space-padded ("HELLO   TXT")
    std::uint8_t attributes = 0x20;
    std::uint16_t time = 0;
    std::uint16_t date = 0x0021;
    std::uint16_t cluster = 0;
    std::uint32_t size = 0;
};

class Fat12Image {
  public:
    explicit Fat12Image(const Fat12Geometry& g = Fat12Geometry());
    // FAT entry n, in every copy.
    void setFat(unsigned n, std::uint16_t value);
    // Entry slot in the root directory, or in the directory starting at cluster.
    void setRootEntry(unsigned slot, const Fat12Entry& e);
    void setDirEntry(unsigned cluster, unsigned slot, const Fat12Entry& e);
    // A subdirectory in cluster with its "." and ".." entries.
    void makeDirCluster(unsigned cluster, unsigned parent);
    void setClusterData(unsigned cluster, const Bytes& data);
    // Chains clusters first..first+count-1 and stores data there.
    void addChain(unsigned first, const Bytes& data);
    std::size_t clusterOffset(unsigned cluster) const;
    std::size_t rootOffset() const;
    unsigned clusterBytes() const { return g_.sectorSize * g_.sectorsPerCluster; }
    const Fat12Geometry& geometry() const { return g_; }
    Bytes& bytes() { return bytes_; }
    const Bytes& bytes() const { return bytes_; }

  private:
    void writeEntry(std::size_t offset, const Fat12Entry& e);
    Fat12Geometry g_;
    Bytes bytes_;
};
