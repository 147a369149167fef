// N88-BASIC disks built for the tests from the disk's own rules, apart
// from fs/n88basic: a formatted disk of any of the family's geometries,
// files placed in the clusters a test names, FAT copies made to disagree,
// and the disk as a D88 disk with its sectors in any order within a track
// (a PC-98 2HD disk with C0 H0 in FM). readN88 and checkN88 read such a
// disk back on their own, to check what the file system writes.
#pragma once

#include "d88_builder.h"
#include "run_tool.h"

#include <cstdint>
#include <string>
#include <vector>

enum class N88Kind { D1_35, D1_40, D2, DD2, HD2, HD2Pc98 };

struct N88Shape {
    const char* name;
    int cylinders, heads, sectors;
    int metadataTrack;  // logical track: cylinder x heads + head
    int directorySectors, idSector, fatSector;
    int sectorsPerCluster, clusters;
    std::vector<int> reserved;  // clusters format marks 0xFE
};

const N88Shape& n88Shape(N88Kind kind);

class N88Disk {
  public:
    explicit N88Disk(N88Kind kind);  // formatted, data sectors 0xE5

    const N88Shape& shape() const { return shape_; }
    // The 256 bytes of logical track t, record r.
    std::uint8_t* sector(int track, int r);
    std::uint8_t fat(int cluster, int copy = 0) const;
    void setFat(int cluster, std::uint8_t value);  // every copy
    void setFatCopy(int copy, int cluster, std::uint8_t value);
    std::uint8_t* entry(int slot);
    void setEntry(int slot, const std::string& name, const std::string& extension,
                  std::uint8_t attribute, std::uint8_t cluster);
    // A file in the clusters given, chained in that order, its entry at slot.
    void addFile(int slot, const std::string& name, const std::string& extension,
                 std::uint8_t attribute, const std::vector<int>& clusters, const Bytes& data);

    // The sectors in the regular order (every track of 256-byte sectors).
    const Bytes& regular() const { return bytes_; }
    Bytes& regular() { return bytes_; }
    // The disk as D88 tracks; within each track record r is stored at
    // position (r - 1) x interleave mod sectors (interleave 1: in order).
    DiskPlan d88(int interleave = 1) const;

  private:
    N88Shape shape_;
    bool fmTrackZero_;
    Bytes bytes_;
};

struct N88File {
    std::string name;  // NAME.EXT, or NAME
    std::uint8_t attribute = 0;
    int start = 0;
    Bytes bytes;  // ASCII cut at its 0x1A, the others whole sectors
};

// Lists a disk in the regular order as the machine reads it; false with
// why on anything it would refuse.
bool readN88(const Bytes& regular, N88Kind kind, std::vector<N88File>& files, std::string& why);
// The rules a disk written by the machine keeps: the copies equal, the
// metadata clusters reserved, every chain sound and owned once, no cluster
// used by no file, the directory ending in 0xFF unless full. "" or what
// breaks one.
std::string checkN88(const Bytes& regular, N88Kind kind);
