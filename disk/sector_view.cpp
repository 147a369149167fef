#include "sector_view.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace image {

namespace {

// The sector of track t holding record r, or null.
const Sector* findRecord(const Track& track, int r) {
    for (const Sector& s : track.sectors) {
        if (s.r == r) {
            return &s;
        }
    }
    return nullptr;
}

constexpr int Records = 256;  // an ID's R is one byte

// The first sector of a track holding each record number, or null: one pass
// over the track, where a search for every record would pass over it once
// per record (a damaged track may list hundreds of sectors).
using RecordIndex = std::array<const Sector*, Records>;

void indexRecords(const Track& track, RecordIndex& index) {
    index.fill(nullptr);
    for (const Sector& s : track.sectors) {
        if (index[s.r] == nullptr) {
            index[s.r] = &s;
        }
    }
}

// The sector holding record r (any int) in an index, or null.
const Sector* findRecord(const RecordIndex& index, int r) {
    return r >= 0 && r < Records ? index[static_cast<std::size_t>(r)] : nullptr;
}

}  // namespace

bool regularGeometry(const Disk& disk, Geometry& g, std::vector<Problem>& misfits,
                     bool stopAtFirst) {
    g = Geometry();
    // The (sectors, N) pair most tracks have; ties go to the earlier track.
    // A disk has few pairs, at most one a track: a short list, looked up
    // from its start.
    struct Vote {
        std::pair<int, int> key;
        int count = 0;
    };
    std::array<Vote, MaxTracks> votes;
    std::size_t pairs = 0;
    std::pair<int, int> best{0, 0};
    int bestVotes = 0;
    int lastTrack = -1;
    bool oddTrack = false;
    for (int t = 0; t < MaxTracks; ++t) {
        const Track& track = disk.tracks[static_cast<std::size_t>(t)];
        if (!track.present || track.sectors.empty()) {
            continue;
        }
        lastTrack = t;
        oddTrack = oddTrack || (t % Heads) != 0;
        if (track.sectors[0].n > MaxSizeCode) {
            continue;  // no raw image holds such sectors: a misfit, never the geometry
        }
        std::pair<int, int> key{static_cast<int>(track.sectors.size()), track.sectors[0].n};
        std::size_t k = 0;
        while (k < pairs && votes[k].key != key) {
            ++k;
        }
        if (k == pairs) {
            votes[pairs++].key = key;
        }
        int v = ++votes[k].count;
        if (v > bestVotes) {
            bestVotes = v;
            best = key;
        }
    }
    if (lastTrack < 0 || bestVotes == 0) {
        return false;
    }
    g.heads = oddTrack ? 2 : 1;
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
            RecordIndex records;
            indexRecords(track, records);
            for (int r = 1; r <= g.sectors; ++r) {
                if (findRecord(records, r) == nullptr) {
                    Problem p = trackProblem(ProblemKind::MissingSector, t);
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
            // A sector's misfits go out in this order; the first ends a
            // stopAtFirst search.
            std::array<bool, Records> seen{};
            bool countReported = false;
            for (const Sector& s : track.sectors) {
                if (s.r < 1 || s.r > g.sectors) {
                    if (add(sectorProblem(ProblemKind::NotRegular, t, s))) {
                        return true;
                    }
                } else if (seen[s.r]) {
                    if (add(sectorProblem(ProblemKind::DuplicateSector, t, s))) {
                        return true;
                    }
                }
                seen[s.r] = true;
                if (s.n != g.sizeCode) {
                    if (add(sectorProblem(ProblemKind::NotRegular, t, s))) {
                        return true;
                    }
                } else if (s.data.size() != g.sectorBytes()) {
                    if (add(sectorProblem(ProblemKind::OddDataSize, t, s,
                                          static_cast<std::int64_t>(s.data.size())))) {
                        return true;
                    }
                }
                if (s.c != c || s.h != h) {
                    if (add(sectorProblem(ProblemKind::IdElsewhere, t, s))) {
                        return true;
                    }
                }
                if (s.isDeleted()) {
                    if (add(sectorProblem(ProblemKind::DeletedData, t, s))) {
                        return true;
                    }
                }
                if (s.status != 0) {
                    if (add(sectorProblem(ProblemKind::ErrorStatus, t, s, s.status))) {
                        return true;
                    }
                }
                if (s.density != 0) {
                    if (add(sectorProblem(ProblemKind::DensityNotKept, t, s, s.density))) {
                        return true;
                    }
                }
                // A raw image's counts are rewritten from the geometry: only a
                // count that was wrong in the first place is lost.
                if (s.countField != track.sectors.size() && !countReported) {
                    countReported = true;
                    if (add(sectorProblem(ProblemKind::CountDisagrees, t, s, s.countField,
                                          static_cast<std::int64_t>(track.sectors.size())))) {
                        return true;
                    }
                }
                if (std::any_of(s.reserved.begin(), s.reserved.end(),
                                [](std::uint8_t b) { return b != 0; })) {
                    if (add(sectorProblem(ProblemKind::SectorReservedUsed, t, s))) {
                        return true;
                    }
                }
            }
        }
    }
    return true;
}

void rawSectors(const Disk& disk, const Geometry& g, std::uint8_t fill, Bytes& out) {
    out.clear();
    appendRawSectors(disk, g, fill, out);
}

void appendRawSectors(const Disk& disk, const Geometry& g, std::uint8_t fill, Bytes& out) {
    std::size_t at = out.size();
    out.resize(at + g.totalBytes(), fill);
    const std::size_t bytes = g.sectorBytes();
    for (int c = 0; c < g.cylinders; ++c) {
        for (int h = 0; h < g.heads; ++h) {
            RecordIndex records;
            indexRecords(disk.tracks[static_cast<std::size_t>(c * Heads + h)], records);
            for (int r = 1; r <= g.sectors; ++r, at += bytes) {
                const Sector* s = findRecord(records, r);
                if (s != nullptr && !s->data.empty()) {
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

namespace {

// The first sector of the track whose record is r, checked against what
// the place expects; null (why filled) when there is none that fits.
const Sector* placedSector(const Disk& disk, const SectorPlace& place, Problem& why) {
    if (place.track < 0 || place.track >= MaxTracks) {
        why = trackProblem(ProblemKind::MissingTrack, place.track);
        return nullptr;
    }
    const Track& track = disk.tracks[static_cast<std::size_t>(place.track)];
    const Sector* s = findRecord(track, place.r);
    if (!track.present || s == nullptr) {
        why = trackProblem(ProblemKind::MissingSector, place.track);
        why.hasId = true;
        why.c = static_cast<std::uint8_t>(place.track / Heads);
        why.h = static_cast<std::uint8_t>(place.track % Heads);
        why.r = place.r;
        return nullptr;
    }
    if (s->data.size() != place.bytes) {
        why = sectorProblem(ProblemKind::OddDataSize, place.track, *s,
                            static_cast<std::int64_t>(s->data.size()));
        return nullptr;
    }
    if (s->isDeleted()) {
        why = sectorProblem(ProblemKind::DeletedData, place.track, *s);
        return nullptr;
    }
    if (s->status != 0) {
        why = sectorProblem(ProblemKind::ErrorStatus, place.track, *s, s->status);
        return nullptr;
    }
    return s;
}

}  // namespace

VolumeResult toPlacedSectors(const Disk& disk, const std::vector<SectorPlace>& places,
                             Bytes& volume, Problem& why) {
    volume.clear();
    if (places.empty()) {
        return VolumeResult::NoSectors;
    }
    for (const SectorPlace& place : places) {
        const Sector* s = placedSector(disk, place, why);
        if (s == nullptr) {
            return VolumeResult::Irregular;
        }
        volume.insert(volume.end(), s->data.begin(), s->data.end());
    }
    return VolumeResult::Ok;
}

VolumeResult fromPlacedSectors(Disk& disk, const std::vector<SectorPlace>& places,
                               const Bytes& volume, std::size_t& changed, Problem& why) {
    changed = 0;
    std::size_t total = 0;
    for (const SectorPlace& place : places) {
        if (placedSector(disk, place, why) == nullptr) {
            return VolumeResult::Irregular;
        }
        total += place.bytes;
    }
    if (volume.size() != total) {
        why = diskProblem(ProblemKind::NotRegular, static_cast<std::int64_t>(volume.size()),
                          static_cast<std::int64_t>(total));
        return VolumeResult::WrongLength;
    }
    std::size_t at = 0;
    for (const SectorPlace& place : places) {
        Track& track = disk.tracks[static_cast<std::size_t>(place.track)];
        Sector* s = const_cast<Sector*>(findRecord(track, place.r));
        if (place.bytes != 0 && std::memcmp(s->data.data(), volume.data() + at, place.bytes) != 0) {
            std::memcpy(s->data.data(), volume.data() + at, place.bytes);
            ++changed;
        }
        at += place.bytes;
    }
    return VolumeResult::Ok;
}

}  // namespace image
