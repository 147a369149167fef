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

// The FAT boot sector's BIOS parameter block, as far as the geometry goes:
// a raw image of a size two geometries share may say which it is there.
namespace bpb {
constexpr int Jump = 0x00;               // u8: 0xEB (short jump) or 0xE9 (near jump) to the loader
constexpr int BytesPerSector = 0x0B;     // u16: 128, 256, 512 or 1024
constexpr int SectorsPerCluster = 0x0D;  // u8: a power of two
constexpr int ReservedSectors = 0x0E;    // u16: sectors before the first FAT, at least 1
constexpr int FatCount = 0x10;           // u8: 1 or 2
constexpr int RootEntries = 0x11;        // u16: entries of the root directory
constexpr int TotalSectors = 0x13;       // u16: sectors of the volume (0: the u32 at 0x20)
constexpr int Media = 0x15;              // u8: the media descriptor, 0xF0 to 0xFF
constexpr int SectorsPerTrack = 0x18;    // u16
constexpr int Heads = 0x1A;              // u16
constexpr int TotalSectors32 = 0x20;     // u32: sectors of the volume when 0x13 holds 0
constexpr int Size = 0x24;               // bytes of the BPB with the jump and OEM name before it
constexpr std::uint8_t ShortJump = 0xEB;
constexpr std::uint8_t NearJump = 0xE9;
constexpr std::uint8_t LowestMedia = 0xF0;
}  // namespace bpb

// The geometry of a raw image of a size two usual geometries share, from
// the BPB of the FAT boot sector at its start: the one of those geometries
// the BPB states, when the BPB is sound (a jump, a sector size, cluster,
// FAT, root and media fields a FAT volume can have) and its sectors fill
// the image exactly. Nothing when the size is no shared one, or the BPB is
// missing, unsound or states another geometry.
std::optional<Geometry> geometryFromBootSector(const ByteSource& source);

// Builds the disk of a raw image of geometry g whose data starts at offset:
// sectors in record order, status 0, counts S, MFM, or FM for 128-byte
// sectors when fm is set. The media byte comes from the geometry. False when
// the source holds fewer bytes than the geometry needs.
bool readRawDisk(const ByteSource& source, std::uint64_t offset, const Geometry& g, bool fm,
                 Disk& disk);

}  // namespace image
