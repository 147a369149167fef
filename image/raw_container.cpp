/*
 * Converts between flat raw images, a disk of tracks and sectors, and one byte vector of logical
 * sectors. An image's size is looked up in a table of usual geometries, and readRawDisk cuts the
 * bytes into sectors. For the way back, regularGeometry derives a geometry from the tracks and
 * lists what does not fit it. toLogicalSectors and fromLogicalSectors go on only when that list is
 * empty, so their copying can rely on complete, equally sized sectors. No state is kept between
 * calls; the layout all of them share is cylinder, then head, then record.
 */
#include "raw_container.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace image {

namespace {

struct SizeGeometry {
    std::uint64_t size;
    // In the order cylinders, heads, sectors, size code: {77, 2, 8, 3} is 77 x 2 x 8 sectors of
    // 128 << 3 = 1024 bytes, 1,261,568 in all.
    Geometry geometry;
};

// The usual raw sizes; 655,360 appears twice and is therefore never guessed.
constexpr SizeGeometry UsualSizes[] = {
    {1261568, {77, 2, 8, 3}}, {1474560, {80, 2, 18, 2}}, {1228800, {80, 2, 15, 2}},
    {737280, {80, 2, 9, 2}},  {327680, {40, 2, 16, 1}},  {655360, {80, 2, 8, 2}},
    {655360, {80, 2, 16, 1}},
};
// These checks repeat the numbers rather than read the table, so a changed row needs its assert
// changed by hand.
static_assert(77 * 2 * 8 * 1024 == 1261568, "PC-98 2HD");
static_assert(80 * 2 * 18 * 512 == 1474560, "1.44 MB");
static_assert(80 * 2 * 15 * 512 == 1228800, "1.2 MB");
static_assert(80 * 2 * 9 * 512 == 737280, "720 KB");
static_assert(40 * 2 * 16 * 256 == 327680, "2D");
static_assert(80 * 2 * 8 * 512 == 80 * 2 * 16 * 256, "the size two geometries share");

// With no match, found is left as it was; with several it ends on the last one. 655,360 returns 2,
// so callers must look at the count before using found.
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

// The sector of track t holding record r, or null.
const Sector* findRecord(const Track& track, int r) {
    // Only R is compared, not C, H or N, and the first match in stored order wins.
    for (const Sector& s : track.sectors) {
        if (s.r == r) {
            return &s;
        }
    }
    return nullptr;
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

bool readRawDisk(const ByteSource& source, std::uint64_t offset, const Geometry& g, bool fm,
                 Disk& disk) {
    disk = Disk();
    // Checked before the buffer is allocated, so a geometry larger than the source costs no
    // memory. The track limit counts Heads slots per cylinder even for a one-sided geometry,
    // because that is how tracks are indexed below.
    if (source.remaining(offset) < g.totalBytes() || g.cylinders * Heads > MaxTracks) {
        return false;
    }
    disk.media = mediaForGeometry(g);
    Bytes data(g.totalBytes());
    if (!source.read(offset, data.data(), data.size())) {
        return false;
    }
    const std::size_t bytes = g.sectorBytes();
    // Runs on across tracks without a reset, so the loop nesting is the file order. With 8 sectors
    // of 1024 bytes and two heads, cylinder 1, head 0 begins at 16,384.
    std::size_t at = 0;
    for (int c = 0; c < g.cylinders; ++c) {
        for (int h = 0; h < g.heads; ++h) {
            Track& track = disk.tracks[static_cast<std::size_t>(c * Heads + h)];
            track.present = true;
            for (int r = 1; r <= g.sectors; ++r) {
                Sector s;
                s.c = static_cast<std::uint8_t>(c);
                s.h = static_cast<std::uint8_t>(h);
                s.r = static_cast<std::uint8_t>(r);
                s.n = static_cast<std::uint8_t>(g.sizeCode);
                s.countField = static_cast<std::uint16_t>(g.sectors);
                s.density = (fm && g.sizeCode == 0) ? DensityFm : 0;
                s.data.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                              data.begin() + static_cast<std::ptrdiff_t>(at + bytes));
                at += bytes;
                track.sectors.push_back(std::move(s));
            }
        }
    }
    return true;
}

// Works in two passes: the tracks vote for a geometry, then each sector is held against it. True
// means a geometry was found, not that the disk fits it; callers must also look at misfits, which
// is appended to and never cleared here.
bool regularGeometry(const Disk& disk, Geometry& g, std::vector<Problem>& misfits,
                     bool stopAtFirst) {
    g = Geometry();
    // The (sectors, N) pair most tracks have; ties go to the earlier track.
    std::map<std::pair<int, int>, int> votes;
    std::pair<int, int> best{0, 0};
    int bestVotes = 0;
    int lastTrack = -1;
    bool oddTrack = false;
    for (int t = 0; t < MaxTracks; ++t) {
        const Track& track = disk.tracks[static_cast<std::size_t>(t)];
        if (!track.present || track.sectors.empty()) {
            continue;
        }
        // Set before the size-code test, so a track that cannot vote still extends the disk and is
        // reported in the second pass.
        lastTrack = t;
        oddTrack = oddTrack || (t % Heads) != 0;
        if (track.sectors[0].n > MaxSizeCode) {
            continue;  // no raw image holds such sectors: a misfit, never the geometry
        }
        // A track votes with its sector count and the size code of its first sector only; mixed
        // sizes within it show up later as misfits.
        std::pair<int, int> key{static_cast<int>(track.sectors.size()), track.sectors[0].n};
        int v = ++votes[key];
        // Strictly greater, so on equal totals the pair that reached the total first stays.
        if (v > bestVotes) {
            bestVotes = v;
            best = key;
        }
    }
    // The second condition covers a disk whose only sectors have size codes above MaxSizeCode: no
    // track voted, so there is no geometry to test against.
    if (lastTrack < 0 || bestVotes == 0) {
        return false;
    }
    // A single head 1 track with sectors makes the disk two-sided, and each empty head 1 track is
    // then a missing track.
    g.heads = oddTrack ? 2 : 1;
    // Empty tracks after the last used one do not count, while gaps before it do. A last track of
    // 153 gives 153 / 2 + 1 = 77 cylinders.
    g.cylinders = lastTrack / Heads + 1;
    g.sectors = best.first;
    g.sizeCode = best.second;

    auto add = [&](const Problem& p) {
        misfits.push_back(p);
        return stopAtFirst;
    };
    for (int c = 0; c < g.cylinders; ++c) {
        for (int h = 0; h < Heads; ++h) {
            int t = c * Heads + h;
            const Track& track = disk.tracks[static_cast<std::size_t>(t)];
            bool wanted = h < g.heads;
            if (!wanted) {
                continue;  // a one-sided disk: the other head's entries are all absent
            }
            if (!track.present || track.sectors.empty()) {
                if (add(trackProblem(ProblemKind::MissingTrack, t))) {
                    return true;
                }
                continue;
            }
            for (int r = 1; r <= g.sectors; ++r) {
                if (findRecord(track, r) == nullptr) {
                    Problem p = trackProblem(ProblemKind::MissingSector, t);
                    // No sector exists to take an ID from, so the expected one is filled in.
                    p.hasId = true;
                    p.c = static_cast<std::uint8_t>(c);
                    p.h = static_cast<std::uint8_t>(h);
                    p.r = static_cast<std::uint8_t>(r);
                    p.n = static_cast<std::uint8_t>(g.sizeCode);
                    if (add(p)) {
                        return true;
                    }
                }
            }
            // One flag for each value a byte-sized R can have, since records outside 1..S are
            // marked too.
            std::vector<bool> seen(256, false);
            bool countReported = false;
            for (const Sector& s : track.sectors) {
                // One sector can have several misfits; the order of the tests decides which comes
                // first and so becomes why in the callers.
                std::vector<Problem> found;
                if (s.r < 1 || s.r > g.sectors) {
                    found.push_back(sectorProblem(ProblemKind::NotRegular, t, s));
                } else if (seen[s.r]) {
                    found.push_back(sectorProblem(ProblemKind::DuplicateSector, t, s));
                }
                seen[s.r] = true;
                if (s.n != g.sizeCode) {
                    found.push_back(sectorProblem(ProblemKind::NotRegular, t, s));
                } else if (s.data.size() != g.sectorBytes()) {
                    found.push_back(sectorProblem(ProblemKind::OddDataSize, t, s,
                                                  static_cast<std::int64_t>(s.data.size())));
                }
                if (s.c != c || s.h != h) {
                    found.push_back(sectorProblem(ProblemKind::IdElsewhere, t, s));
                }
                if (s.isDeleted()) {
                    found.push_back(sectorProblem(ProblemKind::DeletedData, t, s));
                }
                if (s.status != 0) {
                    found.push_back(sectorProblem(ProblemKind::ErrorStatus, t, s, s.status));
                }
                if (s.density != 0) {
                    found.push_back(sectorProblem(ProblemKind::DensityNotKept, t, s, s.density));
                }
                // A raw image's counts are rewritten from the geometry: only a
                // count that was wrong in the first place is lost.
                if (s.countField != track.sectors.size() && !countReported) {
                    found.push_back(sectorProblem(ProblemKind::CountDisagrees, t, s, s.countField,
                                                  static_cast<std::int64_t>(track.sectors.size())));
                    // One report per track is enough, as the sectors of a track normally repeat
                    // the same count.
                    countReported = true;
                }
                if (std::any_of(s.reserved.begin(), s.reserved.end(),
                                [](std::uint8_t b) { return b != 0; })) {
                    found.push_back(sectorProblem(ProblemKind::SectorReservedUsed, t, s));
                }
                for (const Problem& p : found) {
                    if (add(p)) {
                        return true;
                    }
                }
            }
        }
    }
    return true;
}

void rawSectors(const Disk& disk, const Geometry& g, std::uint8_t fill, Bytes& out) {
    out.assign(g.totalBytes(), fill);
    const std::size_t bytes = g.sectorBytes();
    std::size_t at = 0;
    for (int c = 0; c < g.cylinders; ++c) {
        for (int h = 0; h < g.heads; ++h) {
            const Track& track = disk.tracks[static_cast<std::size_t>(c * Heads + h)];
            // The offset advances in the loop header, so a missing sector still takes up its place
            // and later ones do not shift.
            for (int r = 1; r <= g.sectors; ++r, at += bytes) {
                const Sector* s = findRecord(track, r);
                if (s != nullptr && !s->data.empty()) {
                    // The smaller length leaves fill after a short sector and keeps a long one
                    // from running into the next.
                    std::memcpy(out.data() + at, s->data.data(), std::min(bytes, s->data.size()));
                }
            }
        }
    }
}

VolumeResult toLogicalSectors(const Disk& disk, Bytes& volume, Geometry& g, Problem& why) {
    std::vector<Problem> misfits;
    if (!regularGeometry(disk, g, misfits, true)) {
        return VolumeResult::NoSectors;
    }
    if (!misfits.empty()) {
        why = misfits.front();
        return VolumeResult::Irregular;
    }
    // The fill value never shows: with no misfits, each record is present at full length.
    rawSectors(disk, g, 0, volume);
    return VolumeResult::Ok;
}

VolumeResult fromLogicalSectors(Disk& disk, const Bytes& volume, std::size_t& changed,
                                Problem& why) {
    changed = 0;
    Geometry g;
    std::vector<Problem> misfits;
    if (!regularGeometry(disk, g, misfits, true)) {
        return VolumeResult::NoSectors;
    }
    if (!misfits.empty()) {
        why = misfits.front();
        return VolumeResult::Irregular;
    }
    // The last test before anything is written, so each refusal leaves the disk unchanged and
    // changed at 0.
    if (volume.size() != g.totalBytes()) {
        why = diskProblem(ProblemKind::NotRegular, static_cast<std::int64_t>(volume.size()),
                          static_cast<std::int64_t>(g.totalBytes()));
        return VolumeResult::WrongLength;
    }
    const std::size_t bytes = g.sectorBytes();
    std::size_t at = 0;
    for (int c = 0; c < g.cylinders; ++c) {
        for (int h = 0; h < g.heads; ++h) {
            Track& track = disk.tracks[static_cast<std::size_t>(c * Heads + h)];
            for (int r = 1; r <= g.sectors; ++r, at += bytes) {
                for (Sector& s : track.sectors) {
                    if (s.r == r) {
                        // Comparing bytes without a length test relies on regularGeometry having
                        // refused any sector whose data is not exactly that long.
                        if (std::memcmp(s.data.data(), volume.data() + at, bytes) != 0) {
                            std::memcpy(s.data.data(), volume.data() + at, bytes);
                            ++changed;
                        }
                        break;
                    }
                }
            }
        }
    }
    return VolumeResult::Ok;
}

}  // namespace image
