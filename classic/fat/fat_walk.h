// The walk over the root directory of the fixed FAT12 volume.
//
// One walk, many outputs: the walk decodes each entry in use, follows its
// cluster chain and reports what it finds, in order, to a sink. d88fat's sink
// prints the listing and writes the files; FatEventLog keeps the events in
// memory for the fuzz targets and the tests.
#pragma once

#include "fat_volume.h"

#include <cstdint>
#include <string>
#include <vector>

// --- FatDirEntry: 32 bytes of the root directory ----------------------------
constexpr int EntryNameOffset = 0;  // 8 bytes, space-filled
constexpr int EntryNameLength = 8;
constexpr int EntryExtOffset = 8;  // 3 bytes, space-filled
constexpr int EntryExtLength = 3;
constexpr int EntryAttrOffset = 11;         // u8: attribute bits
constexpr int EntryTimeOffset = 22;         // u16: seconds/2, minutes, hours
constexpr int EntryDateOffset = 24;         // u16: day, month, years since 1980
constexpr int EntryClusterOffset = 26;      // u16: first cluster of the chain
constexpr int EntrySizeOffset = 28;         // u32: bytes the file is to receive
constexpr std::uint8_t EntryUnused = 0x00;  // never used; does not end the walk
constexpr std::uint8_t EntryDeleted = 0xE5;
constexpr int MaxNameLength = EntryNameLength + 1 + EntryExtLength;  // 12

constexpr std::uint8_t AttrReadOnly = 0x01;
constexpr std::uint8_t AttrHidden = 0x02;
constexpr std::uint8_t AttrSystem = 0x04;
constexpr std::uint8_t AttrVolumeLabel = 0x08;
constexpr std::uint8_t AttrDirectory = 0x10;
constexpr std::uint8_t AttrArchive = 0x20;
constexpr int FatEpochYear = 1980;

// A chain that needs more whole clusters than there are cluster numbers in
// range (0 to 1222) runs in a loop.
constexpr int MaxWholeClusters = LastCluster + 1;  // 1223

// The entry's date and time fields, decoded without any range test: month 0
// or hour 31 stay as they are.
struct EntryTime {
    int year, month, day, hour, minute, second;
};

struct FatEntry {
    // Name bytes up to the first space, a "." when the extension does not
    // begin with a space, the extension up to its first space; untranslated
    // (Shift_JIS, a first byte 0x05, lower case), a byte 0 ends it as a
    // text, "/" becomes "_".
    char name[MaxNameLength + 1];
    std::uint32_t size;
    EntryTime time;
    std::uint8_t attributes;
    std::uint16_t firstCluster;

    // Labels and directories are listed, never written.
    bool isFile() const { return (attributes & (AttrVolumeLabel | AttrDirectory)) == 0; }
};

// What the walk reports. A file's events come in this order: entry, its
// extents and any damaged chain, lineEnd, the last piece (an extent, maybe
// cut at the disk's end), fileEnd. A label or directory has entry and
// lineEnd only; a file of size 0 entry, lineEnd, fileEnd. A sink stops the
// walk by answering false.
class FatSink {
  public:
    virtual ~FatSink() = default;
    virtual bool entry(const FatEntry& entry) = 0;
    // Bytes [offset, offset + length) of the disk buffer are the file's next bytes.
    virtual bool extent(std::int64_t offset, std::int64_t length) = 0;
    // The chain leaves the clusters in range or loops; the file ends here.
    virtual void damagedChain() = 0;
    // The last piece runs past the disk's end and is cut there.
    virtual void cutAtDiskEnd() = 0;
    // The listing line of the entry ends.
    virtual void lineEnd() = 0;
    virtual bool fileEnd() = 0;
};

// Walks every root entry in use. False when the sink stopped the walk.
bool walkFatRoot(const FatState& state, FatSink& sink);

// A sink that keeps every event as a line of text, answering true to all.
class FatEventLog : public FatSink {
  public:
    std::vector<std::string> events;
    std::int64_t fileBytes = 0;  // the sum of all extents

    bool entry(const FatEntry& entry) override;
    bool extent(std::int64_t offset, std::int64_t length) override;
    void damagedChain() override { events.push_back("damaged"); }
    void cutAtDiskEnd() override { events.push_back("cut"); }
    void lineEnd() override { events.push_back("eol"); }
    bool fileEnd() override;
};
