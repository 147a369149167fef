// Three PC-98 emulator containers: Anex86 FDI and DIM (a header, then raw
// sectors of one geometry) and T98-Next NFD r0 (a table of every sector's ID
// and status, then the data).
#pragma once

#include "byte_source.h"
#include "d88_container.h"
#include "disk_image.h"

#include <vector>

namespace image {

namespace fdi {
constexpr int Zero = 0x00;          // u32: 0
constexpr int FddType = 0x04;       // u32: 0x90 2HD 1.2 MB, 0x30 1.44 MB, 0x10 2DD 640 KB
constexpr int HeaderSizeAt = 0x08;  // u32: bytes before the first sector, 4096
constexpr int DataSize = 0x0C;      // u32: bytes of sector data
constexpr int SectorSize = 0x10;    // u32: bytes per sector
constexpr int Sectors = 0x14;       // u32: sectors per track
constexpr int Surfaces = 0x18;      // u32: heads
constexpr int Cylinders = 0x1C;     // u32
constexpr int HeaderSize = 4096;
constexpr std::uint32_t Type2HD = 0x90, Type144 = 0x30, Type2DD = 0x10;
}  // namespace fdi

namespace dim {
constexpr int MediaType = 0x00;   // u8: geometry of the tracks, see below
constexpr int TrackTable = 0x01;  // u8 x 170: 1 when the track is in the file
constexpr int TrackEntries = 170;
constexpr int Signature = 0xAB;  // "DIFC HEADER  ", 13 bytes
constexpr const char* SignatureText = "DIFC HEADER  ";
constexpr int SignatureLength = 13;
constexpr int HeaderSize = 256;
static_assert(TrackTable + TrackEntries == Signature, "the table ends where the signature starts");
// Media types and their tracks: 2HD 8 x 1024, 2HS 9 x 1024, 2HC 15 x 512,
// 2HQ 18 x 512.
constexpr std::uint8_t Type2HD = 0, Type2HS = 1, Type2HC = 2, Type2HQ = 9;
}  // namespace dim

namespace nfd {
constexpr const char* SignatureText = "T98FDDIMAGE.R0";  // then NULs to 0x10
constexpr int SignatureLength = 14;
constexpr int Comment = 0x010;  // 256 bytes: text, NUL-terminated
constexpr int CommentBytes = 0x100;
constexpr int HeaderSizeAt = 0x110;  // u32: bytes before the first sector's data
constexpr int Protect = 0x114;       // u8: non-zero write-protected
constexpr int HeadCount = 0x115;     // u8
constexpr int SectorTable = 0x120;   // 163 x 26 entries of 16 bytes
constexpr int Tracks = 163;
constexpr int SectorsPerTrack = 26;
constexpr int EntrySize = 16;
constexpr int EntC = 0, EntH = 1, EntR = 2, EntN = 3;  // C 0xFF: no sector here
constexpr int EntMfm = 4;                              // u8: 1 MFM, 0 FM
constexpr int EntDdam = 5;                             // u8: 1 deleted-data mark
constexpr int EntStatus = 6;                           // u8: BIOS result code
constexpr int EntPda = 10;                             // u8: 0x90 1.2 MB, 0x30 1.44 MB, 0x10 640 KB
constexpr std::uint8_t NoSector = 0xFF;
constexpr int HeaderSize = 68112;
static_assert(SectorTable + Tracks * SectorsPerTrack * EntrySize + 16 == HeaderSize,
              "the table and 16 reserved bytes fill the header");
constexpr std::uint8_t Pda2HD = 0x90, Pda144 = 0x30, Pda2DD = 0x10;
}  // namespace nfd

bool looksLikeFdi(const ByteSource& source);
bool looksLikeDim(const ByteSource& source);
bool looksLikeNfd(const ByteSource& source);

// Each reads the one disk of its container; false when the header is not one
// this reader can follow (problems then says why where it can).
bool readFdi(const ByteSource& source, DiskRead& out);
bool readDim(const ByteSource& source, DiskRead& out);
bool readNfd(const ByteSource& source, DiskRead& out);

// Header bytes for a disk of regular geometry g; false when the container
// has no type for it (DIM: only 2HD, 2HS, 2HC and 2HQ tracks).
bool fdiHeader(const Geometry& g, Bytes& out);
bool dimHeader(const Geometry& g, Bytes& out);

// What NFD r0 cannot hold of a disk: per-sector data sizes other than
// 128 << N, count fields other than the track's sectors, reserved bytes,
// more than 26 sectors or 163 tracks, a media other than 2HD or 2DD, a name
// that is not plain text. Empty when the disk goes through unchanged.
void nfdMisfits(const Disk& disk, std::vector<Problem>& misfits);
// The NFD r0 file of a disk; what does not fit is written as near as it goes.
void writeNfd(const Disk& disk, Bytes& out);

}  // namespace image
