/*
 * Examines a disk already read into tracks and sectors, without changing it. findAnomalies appends
 * irregularities to the caller's list, summarise condenses the geometry, and identifyContent names
 * the kind of volume. The three share no state and need no order of calls. identifyContent looks
 * for a plausible BPB first, then the opening bytes of a FAT in the fixed layout, then a flat
 * directory table, and leaves the kind Unknown when none fits.
 */
#include "disk_analysis.h"

#include "le_bytes.h"
#include "raw_container.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace image {

namespace {

// Matches the record number alone, not the rest of the ID, so the first of several sectors with
// the same r wins. The track must be a valid index; a track without sectors gives nullptr. The
// result points into disk and is not owned by the caller.
const Sector* findSector(const Disk& disk, int track, int r) {
    const Track& t = disk.tracks[static_cast<std::size_t>(track)];
    for (const Sector& s : t.sectors) {
        if (s.r == r) {
            return &s;
        }
    }
    return nullptr;
}

// Clearing the lowest set bit leaves 0 only for a power of two: 1024 & 1023 is 0, but 1000 & 999
// is 992. Zero would pass that test, hence v > 0.
bool powerOfTwo(int v) {
    return v > 0 && (v & (v - 1)) == 0;
}

// Flat directory tables: records 2 to 5 of track 0, a kind signature at
// their start (kinds 1 and 2), entries of 8 bytes from slot 2 on.
constexpr int FlatFirstRecord = 2, FlatRecords = 4;
// 4096 bytes make 512 slots, of which 2 to 511 are scanned; the first entry is at byte 16.
constexpr int FlatAreaBytes = FlatRecords * 1024;
constexpr int FlatSlot = 8;
constexpr int FlatFirstSlot = 2;
constexpr int FlatDiskSectors = 1232;  // 77 x 2 x 8
static_assert(fixedfat::Cylinders * 2 * fixedfat::Sectors == FlatDiskSectors, "the flat disk");

// Returns the kind, or -1 when the table is not recognised. The signatures are compared first,
// since kind 0 is only inferred from its entries.
int flatKind(const Disk& disk) {
    Bytes area;
    for (int r = FlatFirstRecord; r < FlatFirstRecord + FlatRecords; ++r) {
        const Sector* s = findSector(disk, 0, r);
        // The exact size makes area 4096 bytes long, which keeps the comparisons and the slot loop
        // below within it.
        if (s == nullptr || s->data.size() != 1024) {
            return -1;
        }
        area.insert(area.end(), s->data.begin(), s->data.end());
    }
    if (std::memcmp(area.data(), "MOKA", 4) == 0) {
        return 1;
    }
    if (std::memcmp(area.data(), "KOR-SYSTEM", 10) == 0 ||
        std::memcmp(area.data(), "GOR", 3) == 0) {
        return 2;
    }
    // Kind 0 carries no signature: taken for one when the table has entries
    // and every one of them names printable bytes and sectors on the disk.
    int entries = 0;
    for (int slot = FlatFirstSlot; slot < FlatAreaBytes / FlatSlot; ++slot) {
        const std::uint8_t* e = area.data() + slot * FlatSlot;
        if (e[0] == 0) {
            break;
        }
        // Skipped without being counted, so a table holding nothing else is not taken for kind 0.
        if (e[0] == '.' && e[1] == '.') {
            continue;
        }
        for (int i = 0; i < 4; ++i) {
            if (e[i] < 0x20 || e[i] == 0x7F) {
                return -1;
            }
        }
        int start = readU16le(e + 5);
        int length = e[7];
        // The sum is the sector after the last one used, so equality is allowed: 1230 + 2 fits,
        // 1231 + 2 does not.
        if (start + length > FlatDiskSectors) {
            return -1;
        }
        ++entries;
    }
    return entries > 0 ? 0 : -1;
}

}  // namespace

void findAnomalies(const Disk& disk, std::vector<Problem>& out) {
    if (std::any_of(disk.reserved.begin(), disk.reserved.end(),
                    [](std::uint8_t b) { return b != 0; })) {
        out.push_back(diskProblem(ProblemKind::HeaderReservedUsed));
    }
    // With no track present both stay -1, and the reporting loop, from 0 to -1, does not run.
    int first = -1, last = -1;
    // Set once a track with a nonzero head is present. Otherwise gaps on the other heads are
    // normal for a one-sided disk and are not reported.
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
            // Strictly greater, so on a tie the pair that reached the count first stays: tracks of
            // 8, 8, 9 and 9 sectors give 8.
            if (++votes[key] > usualVotes) {
                usualVotes = votes[key];
                usual = key;
            }
        }
    }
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
        // A track whose first sector has another size code is formatted differently, so the usual
        // sector count says nothing about what it lacks.
        if (track.sectors[0].n == usual.second) {
            for (int r = 1; r <= usual.first; ++r) {
                if (findSector(disk, t, r) == nullptr) {
                    Problem p = trackProblem(ProblemKind::MissingSector, t);
                    // No sector exists to copy an ID from, so it is built from the track's
                    // position and the usual size code.
                    p.hasId = true;
                    p.c = static_cast<std::uint8_t>(t / Heads);
                    p.h = static_cast<std::uint8_t>(t % Heads);
                    p.r = static_cast<std::uint8_t>(r);
                    p.n = static_cast<std::uint8_t>(usual.second);
                    out.push_back(p);
                }
            }
        }
        std::set<std::uint32_t> ids;
        bool countReported = false;
        bool elsewhereReported = false;
        const std::size_t stored = track.sectors.size();
        for (const Sector& s : track.sectors) {
            // The four ID bytes as one key: c 1, h 0, r 5, n 3 give 0x01000503. Three sectors with
            // the same ID yield two reports, as the first insertion succeeds.
            std::uint32_t id = static_cast<std::uint32_t>(s.c) << 24 | s.h << 16 | s.r << 8 | s.n;
            if (!ids.insert(id).second) {
                out.push_back(sectorProblem(ProblemKind::DuplicateSector, t, s));
            }
            // The range is tested first, so sizeForCode is asked only about codes up to
            // MaxSizeCode.
            if (s.n > MaxSizeCode || s.data.size() != sizeForCode(s.n)) {
                out.push_back(sectorProblem(ProblemKind::OddDataSize, t, s,
                                            static_cast<std::int64_t>(s.data.size())));
            }
            if (!countReported && s.countField != stored) {
                out.push_back(trackProblem(ProblemKind::CountDisagrees, t, s.countField,
                                           static_cast<std::int64_t>(stored)));
                countReported = true;
            }
            // Reported once per track, as a track with shifted IDs would otherwise repeat it for
            // every sector.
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
    // No present track means no shape, hence not uniform. The same sizes in another order count as
    // a different shape.
    sum.uniform = shapes.size() == 1;
    if (sum.uniform) {
        sum.sectorsPerTrack = static_cast<int>(shapes.begin()->size());
    }
    return sum;
}

Content identifyContent(const Disk& disk) {
    Content c;
    const Sector* boot = findSector(disk, 0, 1);
    Bytes volume;
    Geometry g;
    Problem why;
    bool regular = toLogicalSectors(disk, volume, g, why) == VolumeResult::Ok;
    // regular comes first because g is meaningful only when the conversion succeeded.
    bool fixedGeometry = regular && g.cylinders == fixedfat::Cylinders && g.heads == 2 &&
                         g.sectors == fixedfat::Sectors && g.sizeCode == fixedfat::SizeCode;

    if (boot != nullptr && boot->data.size() >= bpb::End) {
        // These fields are filled in even if the checks below reject the BPB, so hasBpb must be
        // consulted before using them.
        const std::uint8_t* b = boot->data.data();
        c.bytesPerSector = readU16le(b + bpb::BytesPerSector);
        c.sectorsPerCluster = b[bpb::SectorsPerCluster];
        c.reservedSectors = readU16le(b + bpb::ReservedSectors);
        c.fats = b[bpb::FatCount];
        c.rootEntries = readU16le(b + bpb::RootEntries);
        c.totalSectors = readU16le(b + bpb::TotalSectors);
        c.media = b[bpb::Media];
        c.sectorsPerFat = readU16le(b + bpb::SectorsPerFat);
        c.sectorsPerTrack = readU16le(b + bpb::SectorsPerTrack);
        c.heads = readU16le(b + bpb::HeadCount);
        c.hasBpb = powerOfTwo(c.bytesPerSector) && c.bytesPerSector >= 128 &&
                   c.bytesPerSector <= 4096 && powerOfTwo(c.sectorsPerCluster) &&
                   c.reservedSectors >= 1 && c.fats >= 1 && c.fats <= 2 && c.rootEntries > 0 &&
                   c.totalSectors > 0 && c.media >= 0xF0 && c.sectorsPerFat > 0;
        // The FAT's first byte repeats the media byte on every volume made
        // by a FAT formatter; a disk of random bytes rarely does.
        if (c.hasBpb && regular && static_cast<std::size_t>(c.bytesPerSector) == g.sectorBytes()) {
            // One reserved sector of 1024 bytes puts the FAT at byte 1024. When the disk is
            // irregular or the sector sizes differ, this test is skipped and the field ranges
            // alone decide.
            std::size_t fatAt = static_cast<std::size_t>(c.reservedSectors) * g.sectorBytes();
            c.hasBpb = fatAt < volume.size() && volume[fatAt] == c.media;
        }
    }
    if (c.hasBpb) {
        bool fixedLayout = fixedGeometry && c.bytesPerSector == fixedfat::BytesPerSector &&
                           c.reservedSectors == fixedfat::Reserved && c.fats == fixedfat::Fats &&
                           c.sectorsPerFat == fixedfat::SectorsPerFat && c.sectorsPerCluster == 1;
        // Tested before the fixed layout, so 384 root entries decide the kind whatever the other
        // fields say.
        if (c.rootEntries == fixedfat::WideRootEntries) {
            c.kind = ContentKind::FatWideRoot;
        } else if (fixedLayout && c.rootEntries == fixedfat::RootEntries) {
            c.kind = ContentKind::FatFixed;
        } else {
            c.kind = ContentKind::FatOther;
        }
        return c;
    }
    if (fixedGeometry) {
        // Logical sector 1 is record 2 of track 0, where a flat table would also start, so the FAT
        // bytes are tried before flatKind.
        const std::size_t fatAt = fixedfat::Reserved * fixedfat::BytesPerSector;
        if (volume[fatAt] == fixedfat::FatMedia && volume[fatAt + 1] == 0xFF &&
            volume[fatAt + 2] == 0xFF) {
            c.kind = ContentKind::FatFixed;
            return c;
        }
        c.flatKind = flatKind(disk);
        if (c.flatKind >= 0) {
            c.kind = ContentKind::Flat;
        }
    }
    return c;
}

}  // namespace image
