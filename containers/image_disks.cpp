#include "image_disks.h"

#include "d88_container.h"
#include "le_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace image {

namespace {

constexpr std::size_t CopyChunk = 1 << 20;  // bytes moved per read and write

// A file holding several disks one after another, each with its size field.
bool holdsManyDisks(Container c) {
    return c == Container::D88;
}

// Where the data of sector i of track t lies in the file the disk was read
// from: D88 tracks are sector headers each followed by its data; the other
// containers hold the data of a track's sectors back to back.
std::uint64_t sectorDataOffset(Container c, const DiskRead& read, int t, std::size_t i) {
    const bool d88 = c == Container::D88;
    const std::uint64_t header = d88 ? d88::SectorHeaderSize : 0;
    std::uint64_t at = (d88 ? read.layout.start : 0) + read.layout.trackOffsets[t];
    const auto& sectors = read.disk.tracks[static_cast<std::size_t>(t)].sectors;
    for (std::size_t j = 0; j < i; ++j) {
        at += header + sectors[j].data.size();
    }
    return at + header;
}

struct Patch {
    std::uint64_t offset;
    const Bytes* data;
};

}  // namespace

bool d88DiskSpans(const ByteSource& source, std::vector<DiskSpan>& spans) {
    spans.clear();
    std::uint64_t at = 0;
    const std::uint64_t size = source.size();
    while (size - at >= d88::OldHeaderSize) {
        std::uint8_t field[4];
        if (!source.read(at + d88::SizeOffset, field, sizeof field)) {
            return false;
        }
        std::uint64_t length = readU32le(field);
        DiskSpan s{at, length, true};
        if (length < d88::OldHeaderSize || length > size - at) {
            s.length = size - at;
            s.sizeFieldRight = false;
        }
        spans.push_back(s);
        at += s.length;
    }
    return true;
}

OpenResult ImageDisks::open(const std::string& path, const OpenOptions& options) {
    path_ = path;
    options_ = options;
    single_.reset();
    spans_.clear();
    return findDisks(reader_.open(path, options));
}

OpenResult ImageDisks::openStream(int fd, const OpenOptions& options) {
    path_.clear();
    options_ = options;
    single_.reset();
    spans_.clear();
    return findDisks(reader_.openStream(fd, options));
}

OpenResult ImageDisks::findDisks(OpenResult opened) {
    if (opened != OpenResult::Ok) {
        return opened;
    }
    if (holdsManyDisks(reader_.container())) {
        if (!d88DiskSpans(reader_.source(), spans_)) {
            return OpenResult::CannotRead;
        }
    } else {
        spans_.push_back(DiskSpan{0, reader_.fileSize(), true});
    }
    return OpenResult::Ok;
}

bool ImageDisks::readDisk(int index, DiskRead& out) {
    if (index < 0 || index >= diskCount()) {
        return false;
    }
    if (holdsManyDisks(reader_.container())) {
        // Straight to the disk by the size fields, as the reader finds it.
        const DiskSpan& s = spans_[static_cast<std::size_t>(index)];
        return readD88Disk(reader_.source(), s.start, s.length, out);
    }
    // A single-disk container hands its disk out once: keep it.
    if (!single_) {
        DiskRead d;
        if (!reader_.next(d)) {
            return false;
        }
        single_ = std::move(d);
    }
    out = *single_;
    return true;
}

bool ImageDisks::readRegular(int index, Bytes& volume, Geometry& g) {
    if (!holdsManyDisks(reader_.container()) || index < 0 || index >= diskCount()) {
        return false;
    }
    const DiskSpan& s = spans_[static_cast<std::size_t>(index)];
    return s.sizeFieldRight &&
           readD88LogicalSectors(reader_.source(), s.start, s.length, volume, g);
}

bool ImageDisks::writeChanged(int index, const DiskRead& before, const Disk& after,
                              const WriteBytes& write) {
    (void)index;  // the layout of before says where the disk lies
    std::vector<Patch> patches;
    for (int t = 0; t < MaxTracks; ++t) {
        const auto& was = before.disk.tracks[static_cast<std::size_t>(t)].sectors;
        const auto& now = after.tracks[static_cast<std::size_t>(t)].sectors;
        for (std::size_t i = 0; i < was.size() && i < now.size(); ++i) {
            if (was[i].data != now[i].data) {
                patches.push_back(
                    {sectorDataOffset(reader_.container(), before, t, i), &now[i].data});
            }
        }
    }
    const ByteSource& source = reader_.source();
    Bytes chunk;
    for (std::uint64_t at = 0; at < source.size();) {
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(CopyChunk, source.size() - at));
        chunk.resize(n);
        if (!source.read(at, chunk.data(), n)) {
            return false;
        }
        for (const Patch& p : patches) {
            std::uint64_t from = std::max(at, p.offset);
            std::uint64_t to = std::min(at + n, p.offset + p.data->size());
            if (from < to) {
                std::memcpy(chunk.data() + (from - at), p.data->data() + (from - p.offset),
                            static_cast<std::size_t>(to - from));
            }
        }
        if (!write(chunk.data(), n)) {
            return false;
        }
        at += n;
    }
    return true;
}

}  // namespace image
