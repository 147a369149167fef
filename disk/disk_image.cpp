#include "disk_image.h"

#include <utility>

namespace image {

const char* mediaName(std::uint8_t media) {
    switch (media) {
    case Media2D:
        return "2D";
    case Media2DD:
        return "2DD";
    case Media2HD:
        return "2HD";
    case Media1D:
        return "1D";
    case Media1DD:
        return "1DD";
    default:
        return nullptr;
    }
}

Problem diskProblem(ProblemKind kind, std::int64_t value, std::int64_t other) {
    Problem p{kind};
    p.value = value;
    p.other = other;
    return p;
}

Problem trackProblem(ProblemKind kind, int track, std::int64_t value, std::int64_t other) {
    Problem p = diskProblem(kind, value, other);
    p.track = track;
    return p;
}

Problem sectorProblem(ProblemKind kind, int track, const Sector& s, std::int64_t value,
                      std::int64_t other) {
    Problem p = trackProblem(kind, track, value, other);
    p.hasId = true;
    p.c = s.c;
    p.h = s.h;
    p.r = s.r;
    p.n = s.n;
    return p;
}

std::uint8_t mediaForGeometry(const Geometry& g) {
    constexpr std::size_t HighDensityTrack = 15 * 512;  // the smallest 2HD track: 1.2 MB, 15 x 512
    constexpr int MaxCylinders2D = 42;                  // 40 cylinders and the spare ones
    if (g.trackBytes() >= HighDensityTrack) {
        return Media2HD;
    }
    return g.cylinders <= MaxCylinders2D ? Media2D : Media2DD;
}

void emptyKeepingMemory(Disk& disk) {
    static const Disk defaults{};
    disk.name = defaults.name;
    disk.reserved = defaults.reserved;
    disk.protect = defaults.protect;
    disk.media = defaults.media;
    for (Track& track : disk.tracks) {
        track.present = false;  // its sectors go at dropAbsentTracks, unless filled again
    }
}

Sector& reusedSector(Disk& disk, Track& track, std::size_t index) {
    if (index == track.sectors.size()) {
        std::vector<Sector>& spare = disk.spare.sectors;
        if (spare.empty()) {
            track.sectors.emplace_back();
        } else {
            track.sectors.push_back(std::move(spare.back()));
            spare.pop_back();
        }
    }
    return track.sectors[index];
}

void keepSectors(Disk& disk, Track& track, std::size_t count) {
    // A damaged image may list thousands of sectors of any size: what is set
    // aside is bounded by 64 sectors a track, more than any real disk has,
    // of the largest size a controller writes.
    constexpr std::size_t MaxSpare = MaxTracks * 64;
    const std::size_t MaxSpareBytes = sizeForCode(MaxSizeCode);
    std::vector<Sector>& spare = disk.spare.sectors;
    for (std::size_t i = count; i < track.sectors.size(); ++i) {
        Sector& s = track.sectors[i];
        // A sector that never held data has no memory to keep.
        const std::size_t held = s.data.capacity();
        if (held != 0 && held <= MaxSpareBytes && spare.size() < MaxSpare) {
            spare.push_back(std::move(s));
        }
    }
    if (count < track.sectors.size()) {
        track.sectors.resize(count);
    }
}

void dropAbsentTracks(Disk& disk) {
    for (Track& track : disk.tracks) {
        if (!track.present && !track.sectors.empty()) {
            keepSectors(disk, track, 0);
        }
    }
}

}  // namespace image
