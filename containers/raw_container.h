// Raw sector images (.hdm .xdf .2hd .tfd .img .ima .dsk .144 .2d).
//
// A raw image is the data of every sector and nothing else: tracks in the
// order cylinder x heads + head, within a track records 1, 2, ... S, all of
// one size. Its geometry comes from its size where that is unambiguous, and
// from the user otherwise.
#pragma once

#include "byte_source.h"
#include "disk_image.h"
#include "sector_view.h"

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

}  // namespace image
