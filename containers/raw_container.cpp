/*
 * Tells a headerless image's geometry from its size, or from its boot sector where the size fits
 * two, and cuts sector data into the tracks of a disk. geometryForSize answers only for a size
 * with one usual geometry, ambiguousSize picks out those with more, and geometryFromBootSector
 * settles those alone. These three search one constant table. readRawDisk takes its geometry as
 * given, and its offset lets it read data that lies behind a header.
 */
#include "raw_container.h"

#include "le_bytes.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace image {

namespace {

constexpr unsigned MaxBpbSectorBytes = 1024;  // the largest sector a floppy FAT volume has
constexpr unsigned MaxSectorsPerTrack = 255;  // R is one byte

struct SizeGeometry {
    std::uint64_t size;
    Geometry geometry;
};

// The usual raw sizes; 655,360 appears twice and is therefore never guessed.
constexpr SizeGeometry UsualSizes[] = {
    {1261568, {77, 2, 8, 3}}, {1474560, {80, 2, 18, 2}}, {1228800, {80, 2, 15, 2}},
    {737280, {80, 2, 9, 2}},  {327680, {40, 2, 16, 1}},  {655360, {80, 2, 8, 2}},
    {655360, {80, 2, 16, 1}},
};
static_assert(77 * 2 * 8 * 1024 == 1261568, "PC-98 2HD");
static_assert(80 * 2 * 18 * 512 == 1474560, "1.44 MB");
static_assert(80 * 2 * 15 * 512 == 1228800, "1.2 MB");
static_assert(80 * 2 * 9 * 512 == 737280, "720 KB");
static_assert(40 * 2 * 16 * 256 == 327680, "2D");
static_assert(80 * 2 * 8 * 512 == 80 * 2 * 16 * 256, "the size two geometries share");

// Leaves found untouched when nothing matches and at the last match when several do, so the
// pointer is of use only for a count of 1.
int countUsual(std::uint64_t size, const Geometry** found) {
    int count = 0;
    for (const SizeGeometry& u : UsualSizes) {
        if (u.size == size) {
            *found = &u.geometry;
            ++count;
        }
    }
    return count;
}

}  // namespace

std::optional<Geometry> geometryForSize(std::uint64_t size) {
    const Geometry* g = nullptr;
    if (countUsual(size, &g) == 1) {
        return *g;
    }
    return std::nullopt;
}

bool ambiguousSize(std::uint64_t size) {
    const Geometry* g = nullptr;
    return countUsual(size, &g) > 1;
}

namespace {

// Taking away the lowest set bit leaves 0 only for a power of two: 8 & 7 is 0, 6 & 5 is 4.
bool powerOfTwo(unsigned v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// The geometry a sound BPB states, its sector count checked against size.
std::optional<Geometry> bpbGeometry(const std::uint8_t* b, std::uint64_t size) {
    const unsigned bytes = readU16le(b + bpb::BytesPerSector);
    const unsigned perTrack = readU16le(b + bpb::SectorsPerTrack);
    const unsigned heads = readU16le(b + bpb::Heads);
    std::uint64_t total = readU16le(b + bpb::TotalSectors);
    // A volume may leave the 16-bit count at 0 and give its total in the 32-bit field.
    if (total == 0) {
        total = readU32le(b + bpb::TotalSectors32);
    }
    int code = -1;
    for (int n = 0; n <= MaxSizeCode; ++n) {
        if (sizeForCode(n) == bytes) {
            code = n;
        }
    }
    const bool sound =
        (b[bpb::Jump] == bpb::ShortJump || b[bpb::Jump] == bpb::NearJump) && code >= 0 &&
        bytes <= MaxBpbSectorBytes && powerOfTwo(b[bpb::SectorsPerCluster]) &&
        readU16le(b + bpb::ReservedSectors) >= 1 && b[bpb::FatCount] >= 1 &&
        b[bpb::FatCount] <= 2 && readU16le(b + bpb::RootEntries) > 0 &&
        b[bpb::Media] >= bpb::LowestMedia && perTrack >= 1 && perTrack <= MaxSectorsPerTrack &&
        heads >= 1 && heads <= static_cast<unsigned>(Heads);
    // Sound is tested first, so perTrack and heads are not 0 when they divide. For 655,360 bytes
    // in sectors of 512 the total must be 1280; 8 a track on 2 heads give 80 cylinders.
    if (!sound || total * bytes != size || total % (perTrack * heads) != 0) {
        return std::nullopt;
    }
    const std::uint64_t cylinders = total / (perTrack * heads);
    if (cylinders < 1 || cylinders > static_cast<std::uint64_t>(MaxTracks / Heads)) {
        return std::nullopt;
    }
    return Geometry{static_cast<int>(cylinders), static_cast<int>(heads),
                    static_cast<int>(perTrack), code};
}

}  // namespace

std::optional<Geometry> geometryFromBootSector(const ByteSource& source) {
    std::uint8_t boot[bpb::Size];
    if (!ambiguousSize(source.size()) || !source.read(0, boot, sizeof boot)) {
        return std::nullopt;
    }
    std::optional<Geometry> stated = bpbGeometry(boot, source.size());
    if (!stated) {
        return std::nullopt;
    }
    // A sound BPB is not enough: 16 sectors of 512 bytes on one head also make 655,360 bytes with
    // 80 cylinders, but that is no usual geometry and is refused.
    for (const SizeGeometry& u : UsualSizes) {
        if (u.size == source.size() && u.geometry == *stated) {
            return stated;
        }
    }
    return std::nullopt;
}

bool readRawDisk(const ByteSource& source, std::uint64_t offset, const Geometry& g, bool fm,
                 Disk& disk) {
    emptyKeepingMemory(disk);
    // Checked before any sector is read, so an image too short for its geometry is refused whole
    // rather than read as far as it goes.
    if (source.remaining(offset) < g.totalBytes() || g.cylinders * Heads > MaxTracks) {
        dropAbsentTracks(disk);
        return false;
    }
    disk.media = mediaForGeometry(g);
    // A track at a time: the sectors are copied out of it, and a buffer of
    // the whole disk would be one more copy of the disk to make and free. A
    // source in memory is copied from where it lies.
    Bytes buffer;
    const std::uint8_t* memory = source.bytes();
    if (memory == nullptr) {
        buffer.resize(g.trackBytes());
    }
    const std::size_t bytes = g.sectorBytes();
    std::uint64_t from = offset;
    for (int c = 0; c < g.cylinders; ++c) {
        for (int h = 0; h < g.heads; ++h, from += g.trackBytes()) {
            const std::uint8_t* data = memory != nullptr ? memory + from : buffer.data();
            // A read that fails here gives false although earlier tracks are already in the disk,
            // so callers must go by the result.
            if (memory == nullptr && !source.read(from, buffer.data(), buffer.size())) {
                dropAbsentTracks(disk);
                return false;
            }
            // The index counts Heads per cylinder even for a one-head geometry, whose cylinder 5
            // goes to track 10, while from moves only by tracks the file holds.
            Track& track = disk.tracks[static_cast<std::size_t>(c * Heads + h)];
            track.present = true;
            for (int r = 1; r <= g.sectors; ++r, data += bytes) {
                Sector& s = reusedSector(disk, track, static_cast<std::size_t>(r - 1));
                s.c = static_cast<std::uint8_t>(c);
                s.h = static_cast<std::uint8_t>(h);
                s.r = static_cast<std::uint8_t>(r);
                s.n = static_cast<std::uint8_t>(g.sizeCode);
                s.countField = static_cast<std::uint16_t>(g.sectors);
                // The fm flag counts for 128-byte sectors only; larger ones get density 0 whatever
                // the caller asks.
                s.density = (fm && g.sizeCode == 0) ? DensityFm : 0;
                s.deleted = 0;
                s.status = 0;
                s.reserved = {};
                s.data.assign(data, data + bytes);
            }
            keepSectors(disk, track, static_cast<std::size_t>(g.sectors));
        }
    }
    dropAbsentTracks(disk);
    return true;
}

}  // namespace image
