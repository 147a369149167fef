// Raw sector images (.hdm .xdf .2hd .tfd .img .ima .dsk .144 .2d) and the
// logical-sector view of a disk that the file-system code works on.
//
// A raw image is the data of every sector and nothing else: tracks in the
// order cylinder x heads + head, within a track records 1, 2, ... S, all of
// one size. Its geometry comes from its size where that is unambiguous, and
// from the user otherwise.
#pragma once

#include "byte_source.h"
#include "disk_image.h"

#include <optional>
#include <vector>

namespace image {

// The geometry a raw image of this many bytes has, when only one is usual:
// 1,261,568 (77 x 2 x 8 x 1024), 1,474,560 (80 x 2 x 18 x 512), 1,228,800
// (80 x 2 x 15 x 512), 737,280 (80 x 2 x 9 x 512), 327,680 (40 x 2 x 16 x
// 256). 655,360 is both 80 x 2 x 8 x 512 and 80 x 2 x 16 x 256: no guess.
std::optional<Geometry> geometryForSize(std::uint64_t size);
// True for a size that two usual geometries share.
bool ambiguousSize(std::uint64_t size);

// Builds the disk of a raw image of geometry g whose data starts at offset:
// sectors in record order, status 0, counts S, MFM, or FM for 128-byte
// sectors when fm is set. The media byte comes from the geometry. False when
// the source holds fewer bytes than the geometry needs.
bool readRawDisk(const ByteSource& source, std::uint64_t offset, const Geometry& g, bool fm,
                 Disk& disk);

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

}  // namespace image
