// d88flat's per-disk work: disks that carry a flat directory table instead
// of a file system.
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
#pragma once

#include "d88_image.h"

#include <cstdint>

constexpr int DirectoryFirstRecord = 2;                           // track 0, R2: sector 1
constexpr int DirectorySectors = 4;                               // records 2 to 5
constexpr int FlatDirectorySize = DirectorySectors * SectorSize;  // 4096 bytes
static_assert(FlatDirectorySize == 4096);
static_assert(DirectoryFirstRecord + DirectorySectors - 1 <= SectorsPerTrack);

// Buffers of static lifetime: zero when the program starts, refilled for
// every disk and never cleared, so whatever a disk's reads do not deliver
// keeps what the disk before left there.
extern std::uint8_t FlatDirectory[FlatDirectorySize];
extern std::uint8_t DiskBuffer[DiskBytes];

// 0, 1 or 2; carried from one disk to the next for the whole run and changed
// only by a disk that carries a signature.
extern int DiskKind;

// Set when any output file of the run could not be created, written or
// closed. The walk never stops for it; the run ends with status 1.
extern bool WriteFailed;

// Loads the selected disk, prints the header line, lists and writes every
// file of the table into the current directory. Always true: a disk never
// stops the run.
bool extractFlatDisk(D88Image& image);

// Creates the named file (emptying an existing one) and writes count bytes
// from data into it. False when the file cannot be created, when it would be
// the open image itself, or when the write or the close fails; nothing is
// printed.
bool writeWholeFile(const D88Image& image, const char* name, const std::uint8_t* data, int count);
