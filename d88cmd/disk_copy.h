// Moving whole disks from an image into D88 output: a D88 disk whose size
// field is right is copied byte for byte, so that split and merge give back
// the same bytes; any other disk is written from the model.
#pragma once

#include "image_disks.h"
#include "image_file.h"
#include "safe_output.h"

#include <cstdint>
#include <optional>
#include <vector>

using DiskRange = image::DiskSpan;

// The disks of a D88 file, found by their size fields as the reader finds
// them; those before a failed read only (source.readError() says so).
std::vector<DiskRange> d88Ranges(const image::ByteSource& source);

// Writes disk `range` of a D88 file into out as a D88 disk. False when a
// read or the write fails (source.readError() says when it is a read).
bool copyD88Disk(const image::ByteSource& source, const DiskRange& range, SafeOutput& out);

// What rewriteD88Disk keeps from one disk to the next, so that a run over
// many disks allocates for the first only.
struct D88Scratch {
    image::Bytes disk;     // the disk's bytes as read
    image::DiskRead read;  // the disk decoded, when it has to be
    image::Bytes encoded;  // and written again
};

// Writes disk `range` of a D88 file into out as convert writes every disk it
// reads: in the usual layout of appendD88, with the media byte replaced when
// media is set. A disk already in that layout is copied without decoding it.
// False when a read or the write fails (source.readError() says when it is a
// read).
bool rewriteD88Disk(const image::ByteSource& source, const DiskRange& range,
                    std::optional<std::uint8_t> media, SafeOutput& out, D88Scratch& scratch);
