// D88 disk image access.
//
// A D88 image holds one or more floppy disks back to back. Each disk begins
// with a 688-byte header (name, media byte, size, 164 track offsets); each
// track is a sequence of sectors, every one a 16-byte sector header followed
// by its data. Sectors are found by their ID (C, H, R, N) inside a track, the
// way a floppy controller addresses them, never by a position in the file.
//
// D88Image only reads; it never writes to the image. It reports by bool and
// byte counts and prints nothing: the tools word every message.
#pragma once

#include "file_id.h"

#include <cstdint>
#include <vector>

// --- DiskHeader: 688 bytes at the start of every disk ----------------------
constexpr int DiskNameOffset = 0x00;    // 16 bytes: disk name, NUL-padded
constexpr int DiskNameLength = 16;      // bytes of the name field
constexpr int MediaTypeOffset = 0x1B;   // u8: media byte, not interpreted
constexpr int DiskSizeOffset = 0x1C;    // u32: bytes from this header to the next disk's
constexpr int TrackTableOffset = 0x20;  // 164 x u32: track offsets from this header, 0 = absent
constexpr int TrackTableEntries = 164;  // entries of the track offset table
constexpr int DiskHeaderSize = 688;     // bytes of the whole header
static_assert(TrackTableOffset + TrackTableEntries * 4 == DiskHeaderSize);

constexpr int MaxDisks = 64;  // the scan stops after this many disks

// --- SectorHeader: 16 bytes in front of every sector's data ----------------
constexpr int SectorCylinderOffset = 0;   // u8: C
constexpr int SectorHeadOffset = 1;       // u8: H
constexpr int SectorRecordOffset = 2;     // u8: R
constexpr int SectorSizeCodeOffset = 3;   // u8: N, 128 << N bytes; does not size the data
constexpr int SectorCountOffset = 4;      // u16: sectors in this track, bounds the walk
constexpr int SectorDataSizeOffset = 14;  // u16: data bytes that follow this header
constexpr int SectorHeaderSize = 16;

constexpr int SectorIdSize = 4;  // C, H, R, N as listed by listSectorIds

// --- The geometry of every disk the tools understand ------------------------
constexpr int Cylinders = 77;
constexpr int Heads = 2;
constexpr int SectorsPerTrack = 8;  // records 1 to 8
constexpr int SectorSize = 1024;    // size code 3
constexpr int SizeCode1024 = 3;
constexpr int TrackCount = Cylinders * Heads;              // 154 track indexes
constexpr int TrackSize = SectorsPerTrack * SectorSize;    // 8192 bytes
constexpr int DiskBytes = TrackCount * TrackSize;          // 1,261,568 bytes
constexpr int DiskSectors = TrackCount * SectorsPerTrack;  // 1232 sectors
static_assert(DiskBytes == 1261568);
static_assert(128 << SizeCode1024 == SectorSize);

class D88Image {
  public:
    D88Image();
    ~D88Image();
    D88Image(const D88Image&) = delete;
    D88Image& operator=(const D88Image&) = delete;

    // Opens the image and records where each disk begins. False when the file
    // cannot be opened or cannot be read at all (a directory, an I/O error
    // while the disks are counted). A null path acts as close() and returns
    // true.
    bool open(const char* path);
    void close();

    int diskCount() const { return diskCount_; }
    bool selectDisk(int index);
    const char* diskName() const { return name_; }
    int mediaType() const { return mediaType_; }

    // The open image's device and inode: an output file must never be it.
    FileId fileId() const { return imageId_; }

    // True once the system failed a read of the open image (EIO on a
    // failing disk or network file system). A read that ends at the end of
    // the file is no failure: it is a short or missing sector, as always.
    // Whatever the reads delivered since is not to be trusted.
    bool readFailed() const { return readFailed_; }

    // The read system calls made since the image was opened.
    long readCalls() const { return readCalls_; }

    void setSectorRange(int first, int last);
    int readSector(int track, int c, int h, int r, int n, std::uint8_t* dest, int maxLen);
    int readSectors(int track, int c, int h, int r, int n, std::uint8_t* dest, int length);
    int listSectorIds(int track, std::uint8_t* dest, int capacity);

  private:
    // A sector header that a lookup compares, in the order of its track.
    struct ChainEntry {
        std::uint32_t id;  // C, H, R, N
        std::uint16_t dataSize;
        std::int64_t dataPos;
    };
    // What a walk from one track start compares: every header up to the one
    // where the walk ends, read once per disk however often it is asked.
    // The entries of all chains lie back to back in chainEntries_; a long
    // chain also has its entry indexes sorted by ID in chainById_.
    struct HeaderChain {
        std::int64_t start;
        std::uint32_t first;  // index in chainEntries_
        std::uint32_t count;
        std::uint32_t byIdFirst;  // index in chainById_, for a long chain
    };
    static constexpr std::uint32_t ShortChain = 16;  // up to this long: searched in order

    bool trackStart(int track, std::int64_t& pos) const;
    void forgetChains();
    const HeaderChain* chainAt(int track, std::int64_t start);
    const ChainEntry* findInChain(const HeaderChain& chain, std::uint32_t id) const;
    int readSectorUncached(std::int64_t pos, std::uint32_t id, std::uint8_t* dest, int maxLen);
    int readHeader(std::int64_t pos, std::uint8_t* header);
    int readAt(std::int64_t pos, std::uint8_t* dest, int length);
    int readDirect(std::int64_t pos, std::uint8_t* dest, int length);
    bool fillWindow(std::int64_t pos, int length);

    int fd_ = -1;
    FileId imageId_;
    int diskCount_ = 0;
    int firstSector_ = 1;
    int lastSector_ = 16;
    // Positions are the sum of u32 size fields: held in 64 bits so that a
    // size of 2^31 or more never turns negative.
    std::int64_t diskStarts_[MaxDisks] = {};
    std::int64_t diskSize_ = 0;
    std::int64_t diskPosition_ = -1;
    std::int64_t trackOffsets_[TrackTableEntries] = {};
    int mediaType_ = -1;
    char name_[DiskNameLength + 1] = {};

    // A window of the file kept in memory, so that the walks over the
    // sector headers of a track cost no system call each.
    static constexpr int WindowSize = 64 * 1024;
    std::uint8_t window_[WindowSize];
    std::int64_t windowStart_ = 0;
    int windowLength_ = 0;
    std::int64_t lastHeaderPos_ = -1;  // where the last sector header was read

    // The header chains of the selected disk. A crafted disk can make one
    // chain 65535 headers long and point many tracks into it; past this many
    // remembered headers a disk's further chains are walked afresh for each
    // lookup instead, so memory stays bounded whatever the image.
    static constexpr std::size_t MaxChainEntries = 1u << 20;
    std::vector<HeaderChain> chains_;
    static constexpr int NoChain = -1;
    int trackChain_[TrackTableEntries];  // index in chains_, or NoChain
    std::vector<ChainEntry> chainEntries_;
    std::vector<std::uint32_t> chainById_;
    bool chainsFull_ = false;

    bool readFailed_ = false;
    long readCalls_ = 0;
};
