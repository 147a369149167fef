// The flat directory table that some disks carry instead of a file system.
//
// The table lies in records 2 to 5 of track 0 and names each file by a start
// sector and a length in whole 1024-byte sectors. Three disk kinds are told
// apart by a signature at the start of the table:
//
//   kind 1  "MOKA"                16-byte entries, 4 name bytes
//   kind 2  "KOR-SYSTEM" or "GOR"  8-byte entries, 2 name bytes
//   kind 0  none so far in the run  8-byte entries, 4 name bytes
//
// A disk without a signature is walked as the last disk that had one.
//
// One walk, many outputs: the walk reports the table's header line and each
// file to a sink. d88flat's sink prints the listing and writes the files;
// FlatEventLog keeps the events in memory for the fuzz targets and the tests.
#pragma once

#include "d88_image.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int DirectoryFirstRecord = 2;                           // track 0, R2: sector 1
constexpr int DirectorySectors = 4;                               // records 2 to 5
constexpr int FlatDirectorySize = DirectorySectors * SectorSize;  // 4096 bytes
static_assert(FlatDirectorySize == 4096);
static_assert(DirectoryFirstRecord + DirectorySectors - 1 <= SectorsPerTrack);

constexpr int KindNoSignature = 0;
constexpr int KindMoka = 1;
constexpr int KindKor = 2;

// "%03X_" of the slot number less 2, then the name bytes.
constexpr int FlatPrefixLength = 4;
constexpr int FlatMaxNameBytes = 4;  // the longer name field, kinds 0 and 1
constexpr int FlatMaxFileName = FlatPrefixLength + FlatMaxNameBytes;

// What d88flat carries from one disk to the next. The buffers are refilled
// for every disk and never cleared, so whatever a disk's reads do not
// deliver keeps what the disk before left there; the kind is changed only
// by a disk that carries a signature. reset() gives a run's start.
struct FlatState {
    std::uint8_t directory[FlatDirectorySize];
    std::uint8_t diskBuffer[DiskBytes];
    int diskKind;

    void reset();
};

// Reads the table and the whole selected disk. How much each read delivers
// is deliberately not examined; whether the system failed a read the image
// tells by readFailed().
void loadFlatDisk(D88Image& image, FlatState& state);

struct FlatEntry {
    // The slot prefix, then the name bytes untranslated (Shift_JIS
    // included), "/" replaced by "_". The prefix keeps it unique and never
    // empty.
    char name[FlatMaxFileName + 1];
    unsigned start;   // first sector, counted over the whole disk
    unsigned length;  // 1024-byte sectors
};

class FlatSink {
  public:
    virtual ~FlatSink() = default;
    // The disk's header line: the title (bytes 0 to 11 of the table, up to
    // a byte 0) and the kind the table is walked as.
    virtual void header(const char* title, int kind) = 0;
    // One listing line per file, before its bytes.
    virtual void entry(const FlatEntry& entry) = 0;
    // Bytes [offset, offset + count) of the disk buffer are the whole file,
    // already cut at the disk's end. False when the file failed; the walk
    // goes on either way.
    virtual bool file(const FlatEntry& entry, std::int64_t offset, std::int64_t count) = 0;
    // The entry's sectors ran past the disk's end; said only of a file that
    // did not fail.
    virtual void cutAtDiskEnd(const FlatEntry& entry) = 0;
};

// Settles the disk's kind, then walks the table. A disk never stops the walk.
void walkFlatTable(FlatState& state, FlatSink& sink);

// A sink that keeps every event as a line of text.
class FlatEventLog : public FlatSink {
  public:
    std::vector<std::string> events;

    void header(const char* title, int kind) override;
    void entry(const FlatEntry& entry) override;
    bool file(const FlatEntry& entry, std::int64_t offset, std::int64_t count) override;
    void cutAtDiskEnd(const FlatEntry& entry) override;
};
