// Random disks for the round-trip tests: a fixed seed, and a failing case
// prints the seed and disk that repeat it.
#pragma once

#include "disk_image.h"

#include <algorithm>
#include <random>
#include <string>

// Makes model disks from a caller's generator and compares them field by field. randomDisk gives
// arbitrary tracks for testing what a container preserves, and regularDisk gives a uniform
// geometry that can be turned into logical sectors; diskDifference uses sameSector to name the
// first mismatch. The generator is the one state shared between calls, so adding, removing or
// reordering a draw changes the disks that follow. The standard leaves the results of std::shuffle
// and uniform_int_distribution to the library, so a seed repeats a disk only with the same one.
inline bool sameSector(const image::Sector& a, const image::Sector& b) {
    return a.c == b.c && a.h == b.h && a.r == b.r && a.n == b.n && a.countField == b.countField &&
           a.density == b.density && a.deleted == b.deleted && a.status == b.status &&
           a.reserved == b.reserved && a.data == b.data;
}

// Empty when equal, else where the first difference is.
inline std::string diskDifference(const image::Disk& a, const image::Disk& b) {
    if (a.name != b.name)
        return "name";
    if (a.reserved != b.reserved)
        return "header reserved bytes";
    if (a.protect != b.protect)
        return "protect";
    if (a.media != b.media)
        return "media";
    for (int t = 0; t < image::MaxTracks; ++t) {
        const image::Track& x = a.tracks[static_cast<std::size_t>(t)];
        const image::Track& y = b.tracks[static_cast<std::size_t>(t)];
        // Comparing the counts first keeps the index below valid for both tracks.
        if (x.present != y.present || x.sectors.size() != y.sectors.size()) {
            return "track " + std::to_string(t) + " presence or sector count";
        }
        for (std::size_t i = 0; i < x.sectors.size(); ++i) {
            if (!sameSector(x.sectors[i], y.sectors[i])) {
                return "track " + std::to_string(t) + " sector " + std::to_string(i);
            }
        }
    }
    return "";
}

// For sector contents randomDisk looks at nfdOnly alone; anyField decides whether a reserved
// header byte is drawn, and has no effect when nfdOnly is set. nfdOnly does not lower maxTracks,
// so a caller wanting an NFD disk sets both.
struct RandomDiskShape {
    bool anyField = true;  // every per-sector field random (D88 keeps them all)
    bool nfdOnly = false;  // only what NFD r0 holds
    int maxTracks = image::MaxTracks;
};

// A disk with random tracks: random IDs in random order, sizes that may
// differ from 128 << N, random marks and statuses.
inline image::Disk randomDisk(std::mt19937& rng, const RandomDiskShape& shape) {
    // Both ends are included: pick(0, 4) gives five values, so a test against 0 is true one time
    // in five.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    image::Disk d;
    int nameLength = pick(0, 16);
    for (int i = 0; i < nameLength; ++i) {
        // The range leaves out zero, so the drawn part of the name has no early end with bytes
        // behind it, which NFD could not keep.
        d.name[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(pick(0x21, 0xFC));
    }
    d.media = shape.nfdOnly ? (pick(0, 1) ? image::Media2HD : image::Media2DD)
                            : static_cast<std::uint8_t>(pick(0, 4) * 0x10);
    d.protect = pick(0, 1) ? image::ProtectedByte : 0;
    if (shape.anyField && !shape.nfdOnly) {
        d.reserved[static_cast<std::size_t>(pick(0, 8))] = static_cast<std::uint8_t>(pick(0, 255));
    }
    for (int t = 0; t < shape.maxTracks; ++t) {
        if (pick(0, 4) == 0) {
            continue;  // absent
        }
        image::Track& track = d.tracks[static_cast<std::size_t>(t)];
        track.present = true;
        int count = pick(1, shape.nfdOnly ? 26 : 30);
        for (int i = 0; i < count; ++i) {
            image::Sector s;
            s.c = static_cast<std::uint8_t>(pick(0, shape.nfdOnly ? 254 : 255));
            s.h = static_cast<std::uint8_t>(pick(0, 255));
            s.r = static_cast<std::uint8_t>(pick(0, 255));
            s.n = static_cast<std::uint8_t>(pick(0, 3));
            // The true count at first; the block for odd sizes may replace it.
            s.countField = static_cast<std::uint16_t>(count);
            s.density = pick(0, 3) == 0 ? image::DensityFm : 0;
            s.deleted = pick(0, 5) == 0 ? image::DeletedMark : 0;
            s.status = pick(0, 5) == 0 ? 0xB0 : 0;
            std::size_t size = image::sizeForCode(s.n);
            // About one sector in seven gets a size unrelated to n, possibly 0, and a random
            // reserved byte. The first sector keeps the true count even then, so the track's
            // length can still be read from it.
            if (!shape.nfdOnly && pick(0, 6) == 0) {
                size = static_cast<std::size_t>(pick(0, 2000));
                if (i > 0) {
                    s.countField = static_cast<std::uint16_t>(pick(1, 40));
                }
                s.reserved[static_cast<std::size_t>(pick(0, 4))] =
                    static_cast<std::uint8_t>(pick(0, 255));
            }
            s.data.resize(size);
            for (auto& b : s.data) {
                b = static_cast<std::uint8_t>(rng());
            }
            track.sectors.push_back(std::move(s));
        }
    }
    return d;
}

// A disk of one geometry, sectors stored in a random interleave.
inline image::Disk regularDisk(std::mt19937& rng, const image::Geometry& g) {
    image::Disk d;
    d.media = image::mediaForGeometry(g);
    for (int c = 0; c < g.cylinders; ++c) {
        for (int h = 0; h < g.heads; ++h) {
            // The stride is image::Heads, not g.heads, so a one-headed geometry leaves the other
            // head's tracks absent instead of packing the cylinders together.
            image::Track& track = d.tracks[static_cast<std::size_t>(c * image::Heads + h)];
            track.present = true;
            for (int r = 1; r <= g.sectors; ++r) {
                image::Sector s;
                s.c = static_cast<std::uint8_t>(c);
                s.h = static_cast<std::uint8_t>(h);
                s.r = static_cast<std::uint8_t>(r);
                s.n = static_cast<std::uint8_t>(g.sizeCode);
                s.countField = static_cast<std::uint16_t>(g.sectors);
                s.data.resize(g.sectorBytes());
                for (auto& b : s.data) {
                    b = static_cast<std::uint8_t>(rng());
                }
                track.sectors.push_back(std::move(s));
            }
            // Whole sectors move, so each r stays with its data and the logical order can be
            // recovered from the IDs but not from the positions.
            std::shuffle(track.sectors.begin(), track.sectors.end(), rng);
        }
    }
    return d;
}
