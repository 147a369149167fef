#include "d88_container.h"

#include "host_system.h"
#include "le_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace image {

namespace {

using namespace d88;

void putU16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void putU32(Bytes& b, std::size_t at, std::uint32_t v) {
    putU16(b, at, v & 0xFFFF);
    putU16(b, at + 2, v >> 16);
}

// The table has 160 entries when the first track starts right after them.
int headerSizeOf(const std::uint8_t* header) {
    std::uint32_t smallest = 0;
    for (int t = 0; t < OldTrackEntries; ++t) {
        std::uint32_t o = readU32le(header + TrackTableOffset + 4 * t);
        if (o != 0 && (smallest == 0 || o < smallest)) {
            smallest = o;
        }
    }
    return smallest == OldHeaderSize ? OldHeaderSize : HeaderSize;
}

// Reads the sectors of one track between its offset and bound (the next
// track's offset or the disk's end). The first header's count says how many
// there are; a count of 0 says nothing, so the walk goes on to the bound.
// Returns the number of sectors read.
std::size_t walkTrack(const ByteSource& src, std::uint64_t base, int t, std::uint64_t offset,
                      std::uint64_t bound, int nextTrack, std::uint64_t& dataHeld, DiskRead& out) {
    Track& track = out.disk.tracks[static_cast<std::size_t>(t)];
    std::uint64_t pos = offset;
    int expected = -1;
    int i = 0;
    for (; i < MaxSectorsPerTrack && (expected < 0 || i < expected); ++i) {
        const auto index = static_cast<std::size_t>(i);
        std::uint8_t h[SectorHeaderSize];
        if (pos + SectorHeaderSize > bound || !src.read(base + pos, h, sizeof h)) {
            if (expected > 0 || pos < bound) {
                out.problems.push_back(
                    nextTrack >= 0 ? trackProblem(ProblemKind::TrackOverlap, t, i, nextTrack)
                                   : trackProblem(ProblemKind::SectorCutShort, t, i));
            }
            return index;
        }
        std::uint16_t countField = readU16le(h + SecCount);
        std::uint16_t dataSize = readU16le(h + SecDataSize);
        if (expected < 0) {
            expected = countField;  // 0: until the bound
        }
        std::uint64_t dataAt = pos + SectorHeaderSize;
        if (dataAt + dataSize > bound || dataHeld + dataSize > MaxDiskData) {
            out.problems.push_back(nextTrack >= 0 && dataAt + dataSize > bound
                                       ? trackProblem(ProblemKind::TrackOverlap, t, i, nextTrack)
                                       : trackProblem(ProblemKind::SectorCutShort, t, i));
            return index;
        }
        Sector& s = reusedSector(out.disk, track, index);
        s.c = h[SecC];
        s.h = h[SecH];
        s.r = h[SecR];
        s.n = h[SecN];
        s.countField = countField;
        s.density = h[SecDensity];
        s.deleted = h[SecDeleted];
        s.status = h[SecStatus];
        std::memcpy(s.reserved.data(), h + SecReserved, SectorReserved);
        s.data.resize(dataSize);
        if (!src.read(base + dataAt, s.data.data(), dataSize)) {
            out.problems.push_back(trackProblem(ProblemKind::SectorCutShort, t, i));
            return index;
        }
        dataHeld += dataSize;
        pos = dataAt + dataSize;
        if (expected == 0 && pos >= bound) {
            return index + 1;
        }
    }
    return static_cast<std::size_t>(i);
}

void readTrack(const ByteSource& src, std::uint64_t base, int t, std::uint64_t offset,
               std::uint64_t bound, int nextTrack, std::uint64_t& dataHeld, DiskRead& out) {
    Track& track = out.disk.tracks[static_cast<std::size_t>(t)];
    track.present = true;
    keepSectors(out.disk, track, walkTrack(src, base, t, offset, bound, nextTrack, dataHeld, out));
}

// False when a read of source failed: what a failed read leaves would be
// taken for a disk cut short.
bool readDisk(const ByteSource& source, std::uint64_t start, std::uint64_t length, DiskRead& out,
              Bytes& buffer) {
    emptyKeepingMemory(out);
    std::uint8_t h[HeaderSize] = {};
    // A disk shorter than a header has zeros where its header ends early.
    source.read(start, h, static_cast<std::size_t>(std::min<std::uint64_t>(length, HeaderSize)));
    if (source.readError() != 0) {
        return false;
    }
    Disk& disk = out.disk;
    std::memcpy(disk.name.data(), h + NameOffset, NameBytes);
    std::memcpy(disk.reserved.data(), h + ReservedOffset, ReservedBytes);
    disk.protect = h[ProtectOffset];
    disk.media = h[MediaOffset];
    out.layout.start = start;
    out.layout.sizePresent = length;
    out.layout.sizeField = readU32le(h + SizeOffset);
    int headerSize = headerSizeOf(h);
    out.layout.headerSize = headerSize;
    int entries = headerSize == OldHeaderSize ? OldTrackEntries : MaxTracks;

    // The disk in memory when it is of a floppy's size, so that the walk
    // below is reads from a buffer rather than a system call per header; a
    // source in memory already is read where it lies.
    std::optional<MemorySource> memory;
    const ByteSource* src = &source;
    std::uint64_t base = start;
    if (source.bytes() != nullptr && length <= source.remaining(start)) {
        memory.emplace(source.bytes() + start, static_cast<std::size_t>(length));
        src = &*memory;
        base = 0;
    } else if (length <= BufferedDiskLimit) {
        buffer.resize(static_cast<std::size_t>(length));
        if (source.read(start, buffer.data(), buffer.size())) {
            memory.emplace(buffer.data(), buffer.size());
            src = &*memory;
            base = 0;
        } else if (source.readError() != 0) {
            return false;
        }
    }

    // Valid track offsets, sorted, so that each track's walk ends where the
    // next one begins.
    std::vector<std::pair<std::uint64_t, int>> starts;
    for (int t = 0; t < entries; ++t) {
        std::uint32_t o = readU32le(h + TrackTableOffset + 4 * t);
        if (o == 0) {
            continue;
        }
        if (o < static_cast<std::uint32_t>(headerSize)) {
            out.problems.push_back(trackProblem(ProblemKind::TrackInHeader, t, o));
            continue;
        }
        if (o >= length) {
            // Some writers point unused entries at the disk's end.
            if (!(o == length && o == out.layout.sizeField)) {
                out.problems.push_back(trackProblem(ProblemKind::TrackPastEnd, t, o, length));
            }
            continue;
        }
        starts.emplace_back(o, t);
        out.layout.trackOffsets[static_cast<std::size_t>(t)] = o;
    }
    std::sort(starts.begin(), starts.end());
    std::uint64_t dataHeld = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        auto [offset, t] = starts[i];
        std::uint64_t bound = length;
        int nextTrack = -1;
        for (std::size_t j = i + 1; j < starts.size(); ++j) {
            if (starts[j].first > offset) {
                bound = starts[j].first;
                nextTrack = starts[j].second;
                break;
            }
        }
        if (i + 1 < starts.size() && starts[i + 1].first == offset) {
            out.problems.push_back(
                trackProblem(ProblemKind::TrackOverlap, starts[i + 1].second, 0, t));
        }
        readTrack(*src, base, t, offset, bound, nextTrack, dataHeld, out);
    }
    dropAbsentTracks(disk);
    return source.readError() == 0;
}

}  // namespace

bool looksLikeD88(const ByteSource& source) {
    std::uint8_t h[HeaderSize];
    if (!source.read(0, h, sizeof h)) {
        return false;
    }
    std::uint32_t size = readU32le(h + SizeOffset);
    int headerSize = headerSizeOf(h);
    int entries = headerSize == OldHeaderSize ? OldTrackEntries : MaxTracks;
    bool anyTrack = false;
    for (int t = 0; t < entries; ++t) {
        std::uint32_t o = readU32le(h + TrackTableOffset + 4 * t);
        if (o == 0 || o == size) {
            continue;
        }
        if (o < static_cast<std::uint32_t>(headerSize) || o > source.size()) {
            return false;
        }
        anyTrack = true;
    }
    return anyTrack && size >= static_cast<std::uint32_t>(headerSize) && h[MediaOffset] <= Media1DD;
}

D88HeaderCheck checkD88Header(const ByteSource& source) {
    D88HeaderCheck c;
    std::uint8_t h[HeaderSize] = {};
    const std::size_t have =
        static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), HeaderSize));
    if (have < static_cast<std::size_t>(OldHeaderSize) || !source.read(0, h, have)) {
        return c;
    }
    c.wholeHeader = true;
    c.sizeField = readU32le(h + SizeOffset);
    c.sizePastFile = c.sizeField > source.size();
    const int headerSize = headerSizeOf(h);
    const int entries = headerSize == OldHeaderSize ? OldTrackEntries : MaxTracks;
    for (int t = 0; t < entries; ++t) {
        const std::uint32_t o = readU32le(h + TrackTableOffset + 4 * t);
        if (o == 0 || o == c.sizeField) {
            continue;  // no track, or one of none written as the disk's end
        }
        c.anyTrack = true;
        if (o >= static_cast<std::uint32_t>(headerSize) && o < source.size()) {
            c.trackInside = true;
        }
    }
    c.plausible = c.trackInside || (!c.anyTrack && !c.sizePastFile &&
                                    c.sizeField >= static_cast<std::uint32_t>(headerSize));
    return c;
}

void emptyKeepingMemory(DiskRead& out) {
    emptyKeepingMemory(out.disk);
    out.layout = DiskLayout();
    out.problems.clear();
}

bool readD88Disk(const ByteSource& source, std::uint64_t start, std::uint64_t length,
                 DiskRead& out) {
    Bytes buffer;
    return readDisk(source, start, length, out, buffer);
}

bool isCanonicalD88(const std::uint8_t* disk, std::size_t len) {
    if (len < static_cast<std::size_t>(HeaderSize) || len > BufferedDiskLimit ||
        readU32le(disk + SizeOffset) != len) {
        return false;
    }
    // The reader walks a track to the next offset above it; here every
    // present track must start where the one before it ended, so that is the
    // next non-zero entry in table order.
    std::size_t pos = HeaderSize;
    auto nextEntry = [&](int from, std::size_t& offset) {
        for (int e = from; e < MaxTracks; ++e) {
            offset = readU32le(disk + TrackTableOffset + 4 * e);
            if (offset != 0) {
                return e;
            }
        }
        offset = len;
        return MaxTracks;
    };
    std::size_t offset;
    for (int t = nextEntry(0, offset); t < MaxTracks; t = nextEntry(t + 1, offset)) {
        if (offset != pos) {
            return false;
        }
        std::size_t bound;
        int next = nextEntry(t + 1, bound);
        if (next < MaxTracks && bound <= offset) {
            return false;
        }
        if (bound > len) {
            return false;
        }
        int expected = -1;
        for (int i = 0; i < MaxSectorsPerTrack && (expected < 0 || i < expected); ++i) {
            if (bound - pos < SectorHeaderSize) {
                if (i == 0) {
                    return false;  // a track of no sector is not written back
                }
                break;  // the reader stops here (and says so when the count wanted more)
            }
            const std::uint8_t* h = disk + pos;
            if (expected < 0) {
                expected = readU16le(h + SecCount);
            }
            std::size_t dataSize = readU16le(h + SecDataSize);
            if (bound - pos - SectorHeaderSize < dataSize) {
                return false;
            }
            pos += SectorHeaderSize + dataSize;
            if (expected == 0 && pos == bound) {
                break;
            }
        }
        if (pos != bound) {
            return false;  // bytes the reader leaves out before the next track
        }
    }
    return pos == len;
}

bool D88Reader::next(DiskRead& out) {
    std::uint64_t left = source_.remaining(position_);
    if (left == 0) {
        return false;
    }
    if (left < OldHeaderSize) {
        // Too short for a header: nothing more to read here.
        position_ = source_.size();
        return false;
    }
    std::uint8_t sizeBytes[4];
    if (!source_.read(position_ + SizeOffset, sizeBytes, sizeof sizeBytes)) {
        position_ = source_.size();  // inside the file: only a failed read gets here
        return false;
    }
    std::uint32_t sizeField = readU32le(sizeBytes);
    std::uint64_t length = sizeField;
    bool tooSmall = sizeField < OldHeaderSize;
    bool pastEnd = sizeField > left;
    if (tooSmall || pastEnd) {
        length = left;
    }
    if (!readDisk(source_, position_, length, out, buffer_)) {
        position_ = source_.size();
        return false;
    }
    if (tooSmall) {
        out.problems.insert(out.problems.begin(),
                            diskProblem(ProblemKind::SizeFieldTooSmall, sizeField, length));
    } else if (pastEnd) {
        out.problems.insert(out.problems.begin(),
                            diskProblem(ProblemKind::SizeFieldPastEnd, sizeField, length));
    }
    position_ += length;
    std::uint64_t after = source_.remaining(position_);
    if (after > 0 && after < OldHeaderSize) {
        out.problems.push_back(
            diskProblem(ProblemKind::TrailingBytes, static_cast<std::int64_t>(after)));
        position_ = source_.size();
    }
    return true;
}

namespace {

constexpr int MaxPlainSizeCode = 8;  // 32768-byte sectors: the largest a u16 data size holds

// Whether the header of record i + 1 of track t is what the plain layout of
// g puts there: nothing the model would keep apart from the data.
bool plainSectorHeader(const std::uint8_t* h, std::size_t t, int i, const Geometry& g) {
    const std::size_t heads = Heads;
    if (h[SecC] != t / heads || h[SecH] != t % heads || h[SecR] != i + 1 || h[SecN] != g.sizeCode ||
        readU16le(h + SecCount) != g.sectors || h[SecDensity] != 0 || h[SecDeleted] != 0 ||
        h[SecStatus] != 0 ||
        readU16le(h + SecDataSize) != static_cast<std::uint16_t>(g.sectorBytes())) {
        return false;
    }
    return std::all_of(h + SecReserved, h + SecReserved + SectorReserved,
                       [](std::uint8_t b) { return b == 0; });
}

}  // namespace

bool readD88LogicalSectors(const ByteSource& source, std::uint64_t start, std::uint64_t length,
                           Bytes& volume, Geometry& g) {
    if (length < static_cast<std::uint64_t>(HeaderSize + SectorHeaderSize) ||
        length > BufferedDiskLimit) {
        return false;
    }
    // The disk is read into the volume's own memory and its sector data
    // moved down over the headers: one copy out of the file, no model.
    // A buffer handed back from the disk before is reused as it is: its
    // pages are there already and its bytes are all overwritten.
    const auto len = static_cast<std::size_t>(length);
    if (volume.capacity() < len) {
        volume.clear();
        volume.reserve(len);
        host::populateMemory(volume.data(), len);
    }
    volume.resize(len);
    if (!source.read(start, volume.data(), len)) {
        return false;
    }
    const std::uint8_t* disk = volume.data();
    const std::uint8_t* first = disk + HeaderSize;
    if (readU32le(disk + SizeOffset) != len || first[SecN] > MaxPlainSizeCode) {
        return false;
    }
    g.heads = Heads;
    g.sectors = readU16le(first + SecCount);
    g.sizeCode = first[SecN];
    const std::size_t bytes = g.sectorBytes();
    const std::size_t stored = static_cast<std::size_t>(g.sectors) * (SectorHeaderSize + bytes);
    if (g.sectors < 1 || g.sectors > MaxSectorsPerTrack) {
        return false;
    }
    const std::size_t tracks = (len - HeaderSize) / stored;
    if (tracks == 0 || tracks % Heads != 0 || tracks > static_cast<std::size_t>(MaxTracks) ||
        HeaderSize + tracks * stored != len) {
        return false;
    }
    g.cylinders = static_cast<int>(tracks / Heads);
    for (std::size_t t = 0; t < static_cast<std::size_t>(MaxTracks); ++t) {
        std::uint32_t o = readU32le(disk + TrackTableOffset + 4 * t);
        // Past the last track an entry is absent, or points at the disk's end
        // as some writers leave unused ones.
        bool plain = t < tracks ? o == HeaderSize + t * stored : o == 0 || o == len;
        if (!plain) {
            return false;
        }
    }
    for (std::size_t t = 0; t < tracks; ++t) {
        for (int i = 0; i < g.sectors; ++i) {
            const std::size_t k =
                t * static_cast<std::size_t>(g.sectors) + static_cast<std::size_t>(i);
            if (!plainSectorHeader(first + k * (SectorHeaderSize + bytes), t, i, g)) {
                return false;
            }
        }
    }
    // Each sector's data lands below its own header and every later one, so
    // none is overwritten before it is moved.
    const std::size_t count = tracks * static_cast<std::size_t>(g.sectors);
    for (std::size_t k = 0; k < count; ++k) {
        std::memmove(volume.data() + k * bytes,
                     first + k * (SectorHeaderSize + bytes) + SectorHeaderSize, bytes);
    }
    volume.resize(count * bytes);
    return true;
}

void appendD88(const Disk& disk, Bytes& out) {
    const std::size_t start = out.size();
    out.resize(start + HeaderSize, 0);
    std::memcpy(out.data() + start + NameOffset, disk.name.data(), NameBytes);
    std::memcpy(out.data() + start + ReservedOffset, disk.reserved.data(), ReservedBytes);
    out[start + ProtectOffset] = disk.protect;
    out[start + MediaOffset] = disk.media;
    for (int t = 0; t < MaxTracks; ++t) {
        const Track& track = disk.tracks[static_cast<std::size_t>(t)];
        if (!track.present || track.sectors.empty()) {
            continue;
        }
        putU32(out, start + TrackTableOffset + 4 * static_cast<std::size_t>(t),
               static_cast<std::uint32_t>(out.size() - start));
        for (const Sector& s : track.sectors) {
            std::size_t at = out.size();
            out.resize(at + SectorHeaderSize, 0);
            out[at + SecC] = s.c;
            out[at + SecH] = s.h;
            out[at + SecR] = s.r;
            out[at + SecN] = s.n;
            putU16(out, at + SecCount, s.countField);
            out[at + SecDensity] = s.density;
            out[at + SecDeleted] = s.deleted;
            out[at + SecStatus] = s.status;
            std::memcpy(out.data() + at + SecReserved, s.reserved.data(), SectorReserved);
            putU16(out, at + SecDataSize, static_cast<std::uint32_t>(s.data.size()));
            out.insert(out.end(), s.data.begin(), s.data.end());
        }
    }
    putU32(out, start + SizeOffset, static_cast<std::uint32_t>(out.size() - start));
}

}  // namespace image
