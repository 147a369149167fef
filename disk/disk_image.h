// The in-memory model of one floppy disk, as every container reader fills it
// and every writer takes it, and the problems found on the way, as data.
//
// A disk is its header fields and up to 164 tracks, indexed cylinder x 2 +
// head, each with its sectors in the order they were stored (the physical,
// interleaved order). Every per-sector field of the richest container (D88)
// is kept as stored, so that a D88 disk read and written again comes out
// byte for byte; the poorer containers fill in what they cannot say.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace image {

using Bytes = std::vector<std::uint8_t>;

constexpr int MaxTracks = 164;     // track table entries of a D88 disk
constexpr int Heads = 2;           // table index = cylinder x Heads + head
constexpr int NameBytes = 17;      // D88 name field, 0x00-0x10, NUL-padded
constexpr int ReservedBytes = 9;   // D88 header 0x11-0x19, zero when written by most tools
constexpr int SectorReserved = 5;  // D88 sector header bytes 9-13
constexpr int MaxSizeCode = 7;     // N above 7 (16 KiB) never reaches a floppy controller

// D88 media bytes (header 0x1B).
constexpr std::uint8_t Media2D = 0x00;
constexpr std::uint8_t Media2DD = 0x10;
constexpr std::uint8_t Media2HD = 0x20;
constexpr std::uint8_t Media1D = 0x30;
constexpr std::uint8_t Media1DD = 0x40;

constexpr std::uint8_t ProtectedByte = 0x10;  // D88 0x1A: any non-zero value reads as protected
constexpr std::uint8_t DensityFm = 0x40;      // D88 sector byte 6: 0x00 MFM, 0x40 FM
constexpr std::uint8_t DeletedMark = 0x10;    // D88 sector byte 7: deleted-data address mark

// Sector data size that the size code N stands for: 128 << N. A code too
// large for any size (N > 56) stands for one no data can have.
inline std::size_t sizeForCode(int n) {
    constexpr int LargestShift = 56;  // 128 << 56 is 2^63
    int code = n & 0xFF;
    if (code > LargestShift) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(128) << code;
}

struct Sector {
    std::uint8_t c = 0, h = 0, r = 1, n = 3;  // the ID field as the controller reads it
    std::uint16_t countField = 0;             // "sectors in this track", as stored
    std::uint8_t density = 0;                 // 0x00 MFM, 0x40 FM (other values kept as stored)
    std::uint8_t deleted = 0;                 // 0x10 when the data has a deleted-data mark
    std::uint8_t status = 0;  // BIOS result code: 0x00 normal, 0xA0/0xB0 CRC errors...
    std::array<std::uint8_t, SectorReserved> reserved{};
    Bytes data;  // may be shorter or longer than 128 << n

    bool isFm() const { return (density & DensityFm) != 0; }
    bool isDeleted() const { return deleted != 0; }
};

struct Track {
    bool present = false;
    std::vector<Sector> sectors;  // stored order
};

// Sectors a reader set aside, with their data's memory, when a disk read
// again into a Disk had fewer of them than the one before: the next disk read
// into it takes them back before it allocates any. They are no part of the
// disk: a copy of a Disk has none (a move takes them along).
struct SpareSectors {
    std::vector<Sector> sectors;

    SpareSectors() = default;
    SpareSectors(const SpareSectors&) {}
    SpareSectors& operator=(const SpareSectors&) { return *this; }
    SpareSectors(SpareSectors&&) = default;
    SpareSectors& operator=(SpareSectors&&) = default;
    ~SpareSectors() = default;
};

struct Disk {
    std::array<std::uint8_t, NameBytes> name{};
    std::array<std::uint8_t, ReservedBytes> reserved{};
    std::uint8_t protect = 0;  // as stored; non-zero is protected
    std::uint8_t media = Media2HD;
    std::array<Track, MaxTracks> tracks;
    SpareSectors spare;  // readers' memory, see emptyKeepingMemory

    bool isProtected() const { return protect != 0; }
};

// Reading a disk into one read before keeps its sectors' memory, so that a
// reader going through disk after disk allocates nothing once it has held
// as many sectors as a disk has, whatever their tracks. emptyKeepingMemory
// sets every header field to a new Disk's value and marks every track
// absent; the reader then takes each sector it fills from reusedSector
// (which hands back the one left at that index, or a spare one, so the
// reader must set every field of it), trims each track it fills to the
// sectors it filled with keepSectors, and ends with dropAbsentTracks. What
// is trimmed or dropped goes to the disk's spares.
void emptyKeepingMemory(Disk& disk);
Sector& reusedSector(Disk& disk, Track& track, std::size_t index);
void keepSectors(Disk& disk, Track& track, std::size_t count);
void dropAbsentTracks(Disk& disk);

// What the media byte means, or null for a value no writer uses.
const char* mediaName(std::uint8_t media);

// Where a disk lay in its file, for the reports: D88 offsets are from the
// disk's header, the others' from the start of the file.
struct DiskLayout {
    std::uint64_t start = 0;        // file offset of the disk
    std::uint64_t sizePresent = 0;  // bytes of the disk really in the file
    std::uint32_t sizeField = 0;    // D88 size field (0 for the other containers)
    int headerSize = 0;             // 688 or 672 for D88; the container's header otherwise
    std::array<std::uint64_t, MaxTracks> trackOffsets{};  // 0: no track
};

// Everything a reader, the analyser or a writer finds worth telling. The
// library only records them; the program words them.
enum class ProblemKind {
    // Found while reading a container.
    SizeFieldPastEnd,   // value: size field, other: bytes present
    SizeFieldTooSmall,  // value: size field, other: bytes taken (to the file's end)
    TrailingBytes,      // value: bytes after the last disk
    TrackInHeader,      // track, value: offset
    TrackPastEnd,       // track, value: offset, other: disk size
    TrackOverlap,       // track runs into track `other`
    SectorCutShort,     // track, sector: its header or data runs past the end
    ContainerCutShort,  // value: bytes missing at the end of the file
    // Found by the analyser.
    MissingTrack,        // track
    MissingSector,       // track, id (R)
    DuplicateSector,     // track, id
    OddDataSize,         // track, id, value: data size
    CountDisagrees,      // track, value: count field, other: sectors stored
    DeletedData,         // track, id
    ErrorStatus,         // track, id, value: status
    IdElsewhere,         // track, id: C or H of the ID is not the track's
    HeaderReservedUsed,  // header bytes 0x11-0x19 not zero
    // Things a target container cannot hold.
    NotRegular,          // track, id?: the disk is not one geometry
    DensityNotKept,      // track, id: FM
    SectorReservedUsed,  // track, id: sector header bytes 9-13 not zero
    NameNotKept,         // the name (or bytes beyond its end) has no place
    MediaNotKept,        // value: media byte
    ProtectNotKept,      // value: protect byte
    TooManyTracks,       // track
    TooManySectors,      // track, value: sectors, other: room
    SizeCodeTooLarge,    // track, id
    NoSuchGeometry,      // the container has no type for this geometry
    EmptyTrack,          // track: present but with no sectors
};

struct Problem {
    ProblemKind kind;
    int track = -1;  // -1: the whole disk
    bool hasId = false;
    std::uint8_t c = 0, h = 0, r = 0, n = 0;  // the sector's ID when hasId
    std::int64_t value = 0;
    std::int64_t other = 0;
};

Problem diskProblem(ProblemKind kind, std::int64_t value = 0, std::int64_t other = 0);
Problem trackProblem(ProblemKind kind, int track, std::int64_t value = 0, std::int64_t other = 0);
Problem sectorProblem(ProblemKind kind, int track, const Sector& s, std::int64_t value = 0,
                      std::int64_t other = 0);

// A regular geometry: every track alike, records 1..sectors, one size code.
struct Geometry {
    int cylinders = 0;
    int heads = 0;
    int sectors = 0;   // per track, records 1..sectors
    int sizeCode = 0;  // N

    std::size_t sectorBytes() const { return sizeForCode(sizeCode); }
    std::size_t trackBytes() const { return sectorBytes() * static_cast<std::size_t>(sectors); }
    std::size_t totalBytes() const {
        return trackBytes() * static_cast<std::size_t>(cylinders) * static_cast<std::size_t>(heads);
    }
    bool operator==(const Geometry& o) const {
        return cylinders == o.cylinders && heads == o.heads && sectors == o.sectors &&
               sizeCode == o.sizeCode;
    }
};

// The media byte a disk of this geometry is written with when nothing says
// otherwise: 2HD from 15 sectors of 512 bytes a track up, 2D for 42
// cylinders or fewer, 2DD between.
std::uint8_t mediaForGeometry(const Geometry& g);

}  // namespace image
