// The D88 container (also .d77, .88d, .d98, .1dd): disks back to back, each a
// header with a table of track offsets and then its tracks, every sector a
// 16-byte header followed by its data.
#pragma once

#include "byte_source.h"
#include "disk_image.h"

#include <cstdint>
#include <vector>

namespace image {

namespace d88 {
constexpr int NameOffset = 0x00;        // 17 bytes: name, NUL-padded
constexpr int ReservedOffset = 0x11;    // 9 bytes
constexpr int ProtectOffset = 0x1A;     // u8: 0x10 write-protected
constexpr int MediaOffset = 0x1B;       // u8: media type
constexpr int SizeOffset = 0x1C;        // u32: bytes from this header to the next disk's
constexpr int TrackTableOffset = 0x20;  // u32 x 164 (or 160): track offsets, 0 = none
constexpr int HeaderSize = 0x2B0;       // 688 bytes
constexpr int OldTrackEntries = 160;    // the older writers' table
constexpr int OldHeaderSize = 0x2A0;    // 672 bytes
constexpr int SectorHeaderSize = 16;
constexpr int SecC = 0, SecH = 1, SecR = 2, SecN = 3;  // u8 each: the sector's ID
constexpr int SecCount = 4;                            // u16: sectors in this track
constexpr int SecDensity = 6;                          // u8: 0x00 MFM, 0x40 FM
constexpr int SecDeleted = 7;                          // u8: 0x10 deleted-data mark
constexpr int SecStatus = 8;                           // u8: BIOS result code
constexpr int SecReserved = 9;                         // 5 bytes
constexpr int SecDataSize = 14;                        // u16: data bytes that follow
static_assert(TrackTableOffset + MaxTracks * 4 == HeaderSize, "688-byte header");
static_assert(TrackTableOffset + OldTrackEntries * 4 == OldHeaderSize, "672-byte header");
static_assert(NameOffset + NameBytes == ReservedOffset, "name then reserved bytes");
static_assert(ReservedOffset + ReservedBytes == ProtectOffset, "reserved then protect");
static_assert(SecReserved + SectorReserved == SecDataSize, "sector header layout");

// Bounds on what one disk may make us hold, whatever its header says: no
// real floppy track has more sectors, no real disk more data.
constexpr int MaxSectorsPerTrack = 256;
constexpr std::uint64_t MaxDiskData = 32u << 20;  // 32 MiB of sector data
// A disk this size or smaller is read into memory in one piece.
constexpr std::uint64_t BufferedDiskLimit = 16u << 20;
}  // namespace d88

struct DiskRead {
    Disk disk;
    DiskLayout layout;
    std::vector<Problem> problems;
};

// Empties out for the next disk read into it, keeping its sectors' memory
// (see emptyKeepingMemory of a Disk).
void emptyKeepingMemory(DiskRead& out);

// True when the bytes at the start of a file look like a D88 disk header.
bool looksLikeD88(const ByteSource& source);

// The looser test of a file whose name says D88: its first disk header is
// plausible when the file holds a whole header and a track of the table
// starts inside the file after it, or the table is empty and the size field
// fits the file (a disk with no tracks). A damaged header passes as long as
// some track can be read; bytes that are no D88 at all fail, and what
// failed is told.
struct D88HeaderCheck {
    bool plausible = false;
    bool wholeHeader = false;  // the file holds at least a 672-byte header
    std::uint32_t sizeField = 0;
    bool sizePastFile = false;  // the size field runs past the end of the file
    bool anyTrack = false;      // the table names a track at all
    bool trackInside = false;   // a track offset points inside the file, after the header
};
D88HeaderCheck checkD88Header(const ByteSource& source);

// Reads the disks of a D88 file one at a time, so that what is held does not
// grow with their number. The disks are found by their size fields; a size
// field past the file's end, or too small to hold a header, makes that disk
// run to the end of the file.
class D88Reader {
  public:
    explicit D88Reader(const ByteSource& source) : source_(source) {}
    // Fills out with the next disk; false when none is left (trailing bytes
    // too short for a header are reported with the last disk), or when a
    // read of the source failed: the source's readError says so, and out
    // is then no disk to use.
    bool next(DiskRead& out);
    // File offset where the next disk would start.
    std::uint64_t position() const { return position_; }

  private:
    const ByteSource& source_;
    std::uint64_t position_ = 0;
    Bytes buffer_;  // the disk being read, kept from disk to disk
};

// Reads the one disk whose header is at start and whose bytes run for length.
// False when a read of source has failed (its readError says why): out is
// then no disk to use.
bool readD88Disk(const ByteSource& source, std::uint64_t start, std::uint64_t length,
                 DiskRead& out);

// True when the len bytes of one disk, header first, are already what
// appendD88 writes of the disk readD88Disk reads from them: a 688-byte header
// whose size field is len, every present track in table order right after
// the header and after one another, each read to the next one's start
// without a problem. Such a disk is copied as it is, with nothing decoded.
bool isCanonicalD88(const std::uint8_t* disk, std::size_t len);

// Reads the disk whose header is at start and whose bytes run for length
// straight into volume as its logical sectors (see raw_container.h), when the
// disk is stored the plain way a regular disk is: a 688-byte header whose
// size field is length, then both sides of every cylinder from 0 up, each
// track right after the one before, records 1..S in order, all of one size
// and with nothing marked (no deleted data, error status, FM, other ID,
// wrong count or reserved byte in use). The volume and geometry are then the
// ones toLogicalSectors gives of the disk readD88Disk reads. False, with
// volume unspecified, for any other disk or a failed read: the caller reads
// it through the model.
bool readD88LogicalSectors(const ByteSource& source, std::uint64_t start, std::uint64_t length,
                           Bytes& volume, Geometry& g);

// Appends one disk in the usual layout: a 688-byte header, the tracks in
// table order right after it, absent (and empty) tracks at offset 0, the size
// field the disk's length. Every sector field is written as the model holds it.
void appendD88(const Disk& disk, Bytes& out);

}  // namespace image
