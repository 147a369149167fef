// The sectors of a disk in the order a file system reads them.
//
// A file system never sees tracks or containers: it asks for its sectors as
// one run of bytes, in its own order, and hands the run back changed. The
// usual order is the regular one (every track alike, records 1..S); a
// file system whose disks are laid out otherwise (boot tracks of another
// density, a skew table, a first track of other sector sizes) names each
// sector's place in turn.
#pragma once

#include "disk_image.h"

#include <cstdint>
#include <vector>

namespace image {

// The geometry most of a disk's tracks have (records 1..S of one size code),
// and every place where the disk does not fit it: a missing track or sector,
// a duplicated, odd-sized, deleted, error, FM or foreign-ID sector, a count
// field other than S, reserved sector bytes in use, a sector outside 1..S.
// With stopAtFirst only the first misfit is listed. False when the disk has
// no sector at all (g is then left zero).
bool regularGeometry(const Disk& disk, Geometry& g, std::vector<Problem>& misfits,
                     bool stopAtFirst);

// The sector data of a disk laid out as geometry g: for each track, records
// 1..S; a missing sector or the missing part of a short one is fill, a longer
// one is cut to 128 << N. The first sector of a record wins over duplicates.
void rawSectors(const Disk& disk, const Geometry& g, std::uint8_t fill, Bytes& out);
// The same appended to out, after what it holds (a container's header).
void appendRawSectors(const Disk& disk, const Geometry& g, std::uint8_t fill, Bytes& out);

// ---------------------------------------------------------------------------
// Logical sectors: a disk of regular geometry as one flat byte vector.
//
// Logical sector k lies at byte k x (128 << N); tracks follow one another in
// the order cylinder x heads + head, and within a track the sectors in
// ascending R (1..S), whatever order they are stored in. This is the view a
// FAT12 volume is addressed in.
//
//   Geometry g; Problem why;
//   if (toLogicalSectors(disk, volume, g, why) != VolumeResult::Ok) ... why
//   ... change volume ...
//   std::size_t changed;
//   fromLogicalSectors(disk, volume, changed, why);
//
// Both refuse a disk that is not regular (see regularGeometry: any misfit,
// even a deleted or error sector, since writing it back would lose the mark)
// and name the first place that does not fit in why.

enum class VolumeResult {
    Ok,
    Irregular,    // why: the first misfit
    NoSectors,    // the disk has no sector at all
    WrongLength,  // fromLogicalSectors: volume is not the disk's size (why.value: its size)
};

VolumeResult toLogicalSectors(const Disk& disk, Bytes& volume, Geometry& g, Problem& why);

// Writes volume back into the disk: only the sectors whose bytes changed are
// touched (their data replaced, every other field kept); changed counts them.
VolumeResult fromLogicalSectors(Disk& disk, const Bytes& volume, std::size_t& changed,
                                Problem& why);

// ---------------------------------------------------------------------------
// Sectors in an order of the file system's own: each named by its track and
// record, of the size the file system expects there. This takes the disks
// whose tracks are not alike (a first track of FM sectors of 128 bytes on an
// MFM disk of 256, boot tracks before a data area) and skewed orders (the
// places listed in the skew's order).

struct SectorPlace {
    int track = 0;          // cylinder x Heads + head
    std::uint8_t r = 1;     // record number of the ID
    std::size_t bytes = 0;  // the data the file system reads there
};

// The data of the sectors at places, back to back. Refuses (why) a place
// with no sector, or one whose data is not `bytes` long, or one marked
// deleted or with an error status (writing it back would lose the mark).
VolumeResult toPlacedSectors(const Disk& disk, const std::vector<SectorPlace>& places,
                             Bytes& volume, Problem& why);
// Writes volume back to the sectors at places: only those whose bytes
// changed are touched; changed counts them.
VolumeResult fromPlacedSectors(Disk& disk, const std::vector<SectorPlace>& places,
                               const Bytes& volume, std::size_t& changed, Problem& why);

}  // namespace image
