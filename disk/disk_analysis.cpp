#include "disk_analysis.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>

namespace image {

namespace {

constexpr int Records = 256;  // an ID's R is one byte

// Which sectors of a track repeat an ID that an earlier sector of the track
// has, as flags in the track's order; order, a scratch list kept by the
// caller.
void markRepeatedIds(const Track& track, std::vector<std::pair<std::uint32_t, std::size_t>>& order,
                     std::vector<bool>& repeated) {
    order.clear();
    for (std::size_t i = 0; i < track.sectors.size(); ++i) {
        const Sector& s = track.sectors[i];
        order.emplace_back(static_cast<std::uint32_t>(s.c) << 24 | s.h << 16 | s.r << 8 | s.n, i);
    }
    // By ID, then by position: every entry after the first of its ID repeats it.
    std::sort(order.begin(), order.end());
    repeated.assign(track.sectors.size(), false);
    for (std::size_t k = 1; k < order.size(); ++k) {
        if (order[k].first == order[k - 1].first) {
            repeated[order[k].second] = true;
        }
    }
}

}  // namespace

void findAnomalies(const Disk& disk, std::vector<Problem>& out) {
    if (std::any_of(disk.reserved.begin(), disk.reserved.end(),
                    [](std::uint8_t b) { return b != 0; })) {
        out.push_back(diskProblem(ProblemKind::HeaderReservedUsed));
    }
    int first = -1, last = -1;
    bool odd = false;
    for (int t = 0; t < MaxTracks; ++t) {
        if (disk.tracks[static_cast<std::size_t>(t)].present) {
            first = first < 0 ? t : first;
            last = t;
            odd = odd || t % Heads != 0;
        }
    }
    // The usual track: the sector count and size code most tracks have.
    std::map<std::pair<int, int>, int> votes;
    std::pair<int, int> usual{0, 0};
    int usualVotes = 0;
    for (const Track& track : disk.tracks) {
        if (track.present && !track.sectors.empty()) {
            std::pair<int, int> key{static_cast<int>(track.sectors.size()), track.sectors[0].n};
            if (++votes[key] > usualVotes) {
                usualVotes = votes[key];
                usual = key;
            }
        }
    }
    std::vector<std::pair<std::uint32_t, std::size_t>> order;
    std::vector<bool> repeated;
    for (int t = std::max(first, 0); t <= last; ++t) {
        const Track& track = disk.tracks[static_cast<std::size_t>(t)];
        if (!track.present) {
            if (odd || t % Heads == 0) {
                out.push_back(trackProblem(ProblemKind::MissingTrack, t));
            }
            continue;
        }
        if (track.sectors.empty()) {
            out.push_back(trackProblem(ProblemKind::EmptyTrack, t));
            continue;
        }
        if (track.sectors[0].n == usual.second) {
            // The records the track holds, marked in one pass over it.
            std::array<bool, Records> held{};
            for (const Sector& s : track.sectors) {
                held[s.r] = true;
            }
            for (int r = 1; r <= usual.first; ++r) {
                if (r >= Records || !held[static_cast<std::size_t>(r)]) {
                    Problem p = trackProblem(ProblemKind::MissingSector, t);
                    p.hasId = true;
                    p.c = static_cast<std::uint8_t>(t / Heads);
                    p.h = static_cast<std::uint8_t>(t % Heads);
                    p.r = static_cast<std::uint8_t>(r);
                    p.n = static_cast<std::uint8_t>(usual.second);
                    out.push_back(p);
                }
            }
        }
        markRepeatedIds(track, order, repeated);
        bool countReported = false;
        bool elsewhereReported = false;
        const std::size_t stored = track.sectors.size();
        for (std::size_t i = 0; i < stored; ++i) {
            const Sector& s = track.sectors[i];
            if (repeated[i]) {
                out.push_back(sectorProblem(ProblemKind::DuplicateSector, t, s));
            }
            if (s.n > MaxSizeCode || s.data.size() != sizeForCode(s.n)) {
                out.push_back(sectorProblem(ProblemKind::OddDataSize, t, s,
                                            static_cast<std::int64_t>(s.data.size())));
            }
            if (!countReported && s.countField != stored) {
                out.push_back(trackProblem(ProblemKind::CountDisagrees, t, s.countField,
                                           static_cast<std::int64_t>(stored)));
                countReported = true;
            }
            if (!elsewhereReported && (s.c != t / Heads || s.h != t % Heads)) {
                out.push_back(sectorProblem(ProblemKind::IdElsewhere, t, s));
                elsewhereReported = true;
            }
            if (s.isDeleted()) {
                out.push_back(sectorProblem(ProblemKind::DeletedData, t, s, s.deleted));
            }
            if (s.status != 0) {
                out.push_back(sectorProblem(ProblemKind::ErrorStatus, t, s, s.status));
            }
        }
    }
}

DiskSummary summarise(const Disk& disk) {
    DiskSummary sum;
    std::set<std::size_t> sizes;
    std::set<std::vector<std::size_t>> shapes;  // each track's data sizes in record order
    for (int t = 0; t < MaxTracks; ++t) {
        const Track& track = disk.tracks[static_cast<std::size_t>(t)];
        if (!track.present) {
            continue;
        }
        ++sum.tracksPresent;
        sum.firstTrack = sum.firstTrack < 0 ? t : sum.firstTrack;
        sum.lastTrack = t;
        sum.sectors += static_cast<int>(track.sectors.size());
        std::vector<std::size_t> shape;
        for (const Sector& s : track.sectors) {
            sizes.insert(s.data.size());
            shape.push_back(s.data.size());
        }
        shapes.insert(shape);
    }
    sum.sizes.assign(sizes.begin(), sizes.end());
    sum.uniform = shapes.size() == 1;
    if (sum.uniform) {
        sum.sectorsPerTrack = static_cast<int>(shapes.begin()->size());
    }
    return sum;
}

}  // namespace image
