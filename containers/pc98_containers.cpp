/*
 * Turns FDI, DIM and NFD sources into a DiskRead, and builds FDI and DIM headers from a geometry
 * and whole NFD files from a disk. The looksLike tests only judge a source; the read functions do
 * not rely on a caller having asked them first. FDI states one geometry and leaves its sector data
 * to readRawDisk, while DIM and NFD are walked by a table that stores no positions, with a running
 * file offset. nfdMisfits reports what writeNfd would change or leave out, and writeNfd does not
 * ask for that report itself.
 */
#include "pc98_containers.h"

#include "le_bytes.h"
#include "raw_container.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace image {

namespace {

// Low byte first: 4096 becomes 00 10 00 00. The four bytes must already exist in b, so callers
// size it beforehand.
void putU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Size code of a sector size that is 128 << N, or -1.
int sizeCodeOf(std::uint32_t bytes) {
    // Sizes between the codes are refused: 512 gives 2 and 1024 gives 3, but 500 gives -1.
    for (int n = 0; n <= MaxSizeCode; ++n) {
        if (sizeForCode(n) == bytes) {
            return n;
        }
    }
    return -1;
}

struct FdiFields {
    std::uint32_t type, headerSize, dataSize;
    Geometry g;
};

// The type word and DataSize are handed on unchecked: looksLikeFdi compares DataSize with the
// geometry, while readFdi goes by the geometry alone.
bool fdiFields(const ByteSource& source, FdiFields& f) {
    std::uint8_t h[32];
    if (!source.read(0, h, sizeof h) || readU32le(h + fdi::Zero) != 0) {
        return false;
    }
    f.type = readU32le(h + fdi::FddType);
    f.headerSize = readU32le(h + fdi::HeaderSizeAt);
    f.dataSize = readU32le(h + fdi::DataSize);
    int n = sizeCodeOf(readU32le(h + fdi::SectorSize));
    std::uint32_t sectors = readU32le(h + fdi::Sectors);
    std::uint32_t heads = readU32le(h + fdi::Surfaces);
    std::uint32_t cylinders = readU32le(h + fdi::Cylinders);
    // Sectors stop at 255 because R is one byte, and cylinders at MaxTracks / Heads so that track
    // numbers fit the disk. A header size under 32 would put sector data on top of the fields just
    // read.
    if (n < 0 || sectors < 1 || sectors > 255 || heads < 1 || heads > 2 || cylinders < 1 ||
        cylinders > MaxTracks / Heads || f.headerSize < sizeof h) {
        return false;
    }
    f.g = Geometry{static_cast<int>(cylinders), static_cast<int>(heads), static_cast<int>(sectors),
                   n};
    return true;
}

struct DimType {
    std::uint8_t type;
    int sectors;
    int sizeCode;
};
// Searched by type byte in readDim and by sectors and size code in dimHeader; both keys are
// unique, so at most one row matches either way.
constexpr DimType DimTypes[] = {
    {dim::Type2HD, 8, 3}, {dim::Type2HS, 9, 3}, {dim::Type2HC, 15, 2}, {dim::Type2HQ, 18, 2}};

}  // namespace

// Stricter than readFdi: the data size must equal the geometry's, and header plus data must fill
// the file exactly. 77 x 2 x 8 x 1024 is 1,261,568 bytes, so with a header of 4096 only a file of
// 1,265,664 passes. The sum is made in 64 bits so that large fields cannot wrap round to the
// file's size.
bool looksLikeFdi(const ByteSource& source) {
    FdiFields f;
    return fdiFields(source, f) && f.dataSize == f.g.totalBytes() &&
           static_cast<std::uint64_t>(f.headerSize) + f.dataSize == source.size();
}

bool readFdi(const ByteSource& source, DiskRead& out) {
    emptyKeepingMemory(out);
    FdiFields f;
    if (!fdiFields(source, f)) {
        return false;
    }
    // The shortage is measured from the geometry, not from DataSize. A cut FDI file is refused,
    // where readDim and readNfd keep the sectors before the cut.
    std::uint64_t have = source.remaining(f.headerSize);
    if (have < f.g.totalBytes()) {
        out.problems.push_back(diskProblem(ProblemKind::ContainerCutShort,
                                           static_cast<std::int64_t>(f.g.totalBytes() - have)));
        return false;
    }
    if (!readRawDisk(source, f.headerSize, f.g, false, out.disk)) {
        return false;
    }
    // readRawDisk has set the media from the geometry; a type word known here overrules it, an
    // unknown one leaves it. This must therefore follow that call.
    if (f.type == fdi::Type2DD) {
        out.disk.media = Media2DD;
    } else if (f.type == fdi::Type2HD || f.type == fdi::Type144) {
        out.disk.media = Media2HD;
    }
    out.layout.headerSize = static_cast<int>(std::min<std::uint32_t>(f.headerSize, 1u << 30));
    out.layout.sizePresent = source.size();
    // Track numbers count two heads per cylinder, but the file holds only the heads it has. With
    // one head, cylinder 5 is track 10 and lies 5 tracks into the data; with two, track 11 lies 11
    // tracks in.
    for (int t = 0; t < f.g.cylinders * Heads; ++t) {
        if (t % Heads < f.g.heads) {
            out.layout.trackOffsets[static_cast<std::size_t>(t)] =
                f.headerSize +
                static_cast<std::uint64_t>(t / Heads * f.g.heads + t % Heads) * f.g.trackBytes();
        }
    }
    return true;
}

bool fdiHeader(const Geometry& g, Bytes& out) {
    out.assign(fdi::HeaderSize, 0);
    std::uint32_t type = fdi::Type2HD;
    if (mediaForGeometry(g) != Media2HD) {
        type = fdi::Type2DD;
    } else if (g.sectors == 18 && g.sizeCode == 2) {
        type = fdi::Type144;
    }
    putU32(out, fdi::FddType, type);
    putU32(out, fdi::HeaderSizeAt, fdi::HeaderSize);
    putU32(out, fdi::DataSize, static_cast<std::uint32_t>(g.totalBytes()));
    putU32(out, fdi::SectorSize, static_cast<std::uint32_t>(g.sectorBytes()));
    putU32(out, fdi::Sectors, static_cast<std::uint32_t>(g.sectors));
    putU32(out, fdi::Surfaces, static_cast<std::uint32_t>(g.heads));
    putU32(out, fdi::Cylinders, static_cast<std::uint32_t>(g.cylinders));
    return true;
}

// Compares 11 of the 13 signature bytes, so the two trailing spaces may differ. All 13 must still
// be there to read: at least 184 bytes of file.
bool looksLikeDim(const ByteSource& source) {
    char sig[dim::SignatureLength];
    return source.read(dim::Signature, sig, sizeof sig) &&
           std::memcmp(sig, dim::SignatureText, dim::SignatureLength - 2) == 0;
}

// The media byte fixes the geometry of all tracks, and the table says which are in the file. The
// signature is not looked at here.
bool readDim(const ByteSource& source, DiskRead& out) {
    emptyKeepingMemory(out);
    std::uint8_t h[dim::HeaderSize];
    if (!source.read(0, h, sizeof h)) {
        return false;
    }
    const DimType* type = nullptr;
    for (const DimType& d : DimTypes) {
        if (d.type == h[dim::MediaType]) {
            type = &d;
        }
    }
    if (type == nullptr) {
        out.problems.push_back(diskProblem(ProblemKind::NoSuchGeometry, h[dim::MediaType]));
        return false;
    }
    out.disk.media = Media2HD;
    out.layout.headerSize = dim::HeaderSize;
    const std::size_t sectorBytes = sizeForCode(type->sizeCode);
    // Moves on only past tracks that are in the file. With 2HD tracks of 8192 bytes and track 1
    // absent, track 0 starts at 256 and track 2 at 8448.
    std::uint64_t at = dim::HeaderSize;
    for (int t = 0; t < dim::TrackEntries; ++t) {
        if (h[dim::TrackTable + t] == 0) {
            continue;
        }
        if (t >= MaxTracks) {
            out.problems.push_back(trackProblem(ProblemKind::TooManyTracks, t));
            continue;
        }
        Track& track = out.disk.tracks[static_cast<std::size_t>(t)];
        out.layout.trackOffsets[static_cast<std::size_t>(t)] = at;
        track.present = true;
        for (int r = 1; r <= type->sectors; ++r, at += sectorBytes) {
            // The sector may be one kept from an earlier disk, so its fields are all set, zeros
            // included.
            Sector& s = reusedSector(out.disk, track, static_cast<std::size_t>(r - 1));
            s.c = static_cast<std::uint8_t>(t / Heads);
            s.h = static_cast<std::uint8_t>(t % Heads);
            s.r = static_cast<std::uint8_t>(r);
            s.n = static_cast<std::uint8_t>(type->sizeCode);
            s.countField = static_cast<std::uint16_t>(type->sectors);
            s.density = 0;
            s.deleted = 0;
            s.status = 0;
            s.reserved = {};
            s.data.resize(sectorBytes);
            // The first sector that cannot be read ends the disk. The sectors before it stay: a
            // cut in R 5 leaves four in the track.
            if (!source.read(at, s.data.data(), sectorBytes)) {
                out.problems.push_back(
                    diskProblem(ProblemKind::ContainerCutShort,
                                static_cast<std::int64_t>(at + sectorBytes - source.size())));
                out.layout.sizePresent = source.size();
                keepSectors(out.disk, track, static_cast<std::size_t>(r - 1));
                dropAbsentTracks(out.disk);
                return true;  // the tracks read so far are the disk
            }
        }
        keepSectors(out.disk, track, static_cast<std::size_t>(type->sectors));
    }
    out.layout.sizePresent = source.size();
    dropAbsentTracks(out.disk);
    return true;
}

// Refuses a track format not in DimTypes, a single head, and more than 85 cylinders (170 entries
// over two heads). On refusal out has already been overwritten with zeros, so it is no header.
bool dimHeader(const Geometry& g, Bytes& out) {
    out.assign(dim::HeaderSize, 0);
    const DimType* type = nullptr;
    for (const DimType& d : DimTypes) {
        if (d.sectors == g.sectors && d.sizeCode == g.sizeCode) {
            type = &d;
        }
    }
    if (type == nullptr || g.heads != 2 || g.cylinders * Heads > dim::TrackEntries) {
        return false;
    }
    out[dim::MediaType] = type->type;
    for (int t = 0; t < g.cylinders * Heads; ++t) {
        out[static_cast<std::size_t>(dim::TrackTable + t)] = 1;
    }
    std::memcpy(out.data() + dim::Signature, dim::SignatureText, dim::SignatureLength);
    return true;
}

bool looksLikeNfd(const ByteSource& source) {
    char sig[nfd::SignatureLength];
    return source.read(0, sig, sizeof sig) &&
           std::memcmp(sig, nfd::SignatureText, nfd::SignatureLength) == 0;
}

namespace {

// 26 entries of 16 bytes make a row of 416, so track t has its row at 288 + 416 t, and the 163
// rows end at 68,096.
constexpr std::size_t NfdRowBytes = nfd::SectorsPerTrack * nfd::EntrySize;
using NfdRow = std::array<std::uint8_t, NfdRowBytes>;

// The table's row of a track without sectors, as written: every entry
// marked empty, the rest zero.
const NfdRow& emptyNfdRow() {
    static const NfdRow row = [] {
        NfdRow r{};
        for (int i = 0; i < nfd::SectorsPerTrack; ++i) {
            r[static_cast<std::size_t>(i * nfd::EntrySize + nfd::EntC)] = nfd::NoSector;
        }
        return r;
    }();
    return row;
}

// NFD stores no sector count: each sector's is the number its track holds.
void countSectors(Track& track) {
    // Has to run after keepSectors, when the number of sectors in the track is final.
    for (Sector& s : track.sectors) {
        s.countField = static_cast<std::uint16_t>(track.sectors.size());
    }
}

}  // namespace

bool readNfd(const ByteSource& source, DiskRead& out) {
    emptyKeepingMemory(out);
    // The signature and the size first: the header is 68 KB to hold, and
    // most files read as NFD are none.
    if (!looksLikeNfd(source) || source.size() < static_cast<std::uint64_t>(nfd::HeaderSize)) {
        return false;
    }
    // The header's fields, then the table a track at a time: the whole
    // header would be one more buffer of 68 KB to make and fill.
    std::uint8_t h[nfd::SectorTable];
    if (!source.read(0, h, sizeof h)) {
        return false;
    }
    // The comment is the disk's name, running on into the reserved bytes.
    std::size_t length = 0;
    while (length < nfd::CommentBytes && h[nfd::Comment + length] != 0) {
        ++length;
    }
    for (std::size_t i = 0; i < length && i < NameBytes + ReservedBytes; ++i) {
        (i < NameBytes ? out.disk.name[i] : out.disk.reserved[i - NameBytes]) = h[nfd::Comment + i];
    }
    out.disk.protect = h[nfd::Protect] != 0 ? ProtectedByte : 0;
    out.disk.media = Media2HD;
    // Data starts where the header says, and from there at moves only by the sectors' sizes, so
    // rows and entries must be taken in order. 26 sectors of 256 bytes on track 0 put the next
    // track's data 6656 bytes further on.
    std::uint64_t at = readU32le(h + nfd::HeaderSizeAt);
    out.layout.headerSize = static_cast<int>(std::min<std::uint64_t>(at, 1u << 30));
    bool mediaSet = false;
    constexpr std::size_t RowBytes = NfdRowBytes;
    std::uint8_t row[RowBytes];
    for (int t = 0; t < nfd::Tracks; ++t) {
        Track& track = out.disk.tracks[static_cast<std::size_t>(t)];
        const std::uint64_t rowAt = nfd::SectorTable + static_cast<std::uint64_t>(t) * RowBytes;
        // The header is inside the file (its size was checked above): a
        // source in memory is read where it lies, and a read that fails here
        // is a failed read.
        const std::uint8_t* table = source.bytes() != nullptr ? source.bytes() + rowAt : row;
        if (table == row && !source.read(rowAt, row, RowBytes)) {
            return false;
        }
        // Most rows of most files are the empty row as written: one
        // comparison rather than 26 entries looked at.
        if (std::memcmp(table, emptyNfdRow().data(), RowBytes) == 0) {
            continue;
        }
        std::size_t filled = 0;
        for (int i = 0; i < nfd::SectorsPerTrack; ++i) {
            const std::uint8_t* e = table + i * nfd::EntrySize;
            if (e[nfd::EntC] == nfd::NoSector) {
                continue;
            }
            // Entries carry a PDA byte each, but a disk has one media: the first sector found
            // decides it, and 1.44 MB counts as 2HD.
            if (!mediaSet) {
                out.disk.media = e[nfd::EntPda] == nfd::Pda2DD ? Media2DD : Media2HD;
                mediaSet = true;
            }
            if (!track.present) {
                out.layout.trackOffsets[static_cast<std::size_t>(t)] = at;
            }
            track.present = true;
            // Stored at filled, not at i, so unused entries leave no gap: entries 0 and 2 become
            // sectors 0 and 1.
            Sector& s = reusedSector(out.disk, track, filled);
            s.c = e[nfd::EntC];
            s.h = e[nfd::EntH];
            s.r = e[nfd::EntR];
            s.n = e[nfd::EntN];
            s.density = e[nfd::EntMfm] != 0 ? 0 : DensityFm;
            s.deleted = e[nfd::EntDdam] != 0 ? DeletedMark : 0;
            s.status = e[nfd::EntStatus];
            s.reserved = {};
            // N is kept as stored, but its masked value sets the size, so no code past MaxSizeCode
            // reaches sizeForCode. writeNfd masks the same way, which keeps offsets in step.
            std::size_t bytes = sizeForCode(s.n & MaxSizeCode);
            s.data.resize(bytes);
            if (!source.read(at, s.data.data(), bytes)) {
                // The min makes the missing count 0 when the read failed although the bytes lie
                // within the file's size.
                out.problems.push_back(diskProblem(
                    ProblemKind::ContainerCutShort,
                    static_cast<std::int64_t>(at + bytes - std::min(at + bytes, source.size()))));
                keepSectors(out.disk, track, filled);
                // The track was marked present before the read; if its first sector is the one
                // that failed, it goes back to absent.
                track.present = filled != 0;
                countSectors(track);
                out.layout.sizePresent = source.size();
                dropAbsentTracks(out.disk);
                return true;
            }
            at += bytes;
            ++filled;
        }
        keepSectors(out.disk, track, filled);
        countSectors(track);
    }
    out.layout.sizePresent = source.size();
    dropAbsentTracks(out.disk);
    return true;
}

// Problems are appended, so misfits must come in empty if an empty list is to mean that nothing is
// lost.
void nfdMisfits(const Disk& disk, std::vector<Problem>& misfits) {
    // The name and the reserved bytes after it go into the comment as text:
    // nothing may follow the first NUL.
    std::size_t end = 0;
    bool gap = false;
    for (std::size_t i = 0; i < NameBytes + ReservedBytes; ++i) {
        std::uint8_t b = i < NameBytes ? disk.name[i] : disk.reserved[i - NameBytes];
        if (b == 0) {
            gap = true;
        } else if (gap) {
            misfits.push_back(diskProblem(ProblemKind::NameNotKept));
            break;
        } else {
            end = i + 1;
        }
    }
    (void)end;
    if (disk.media != Media2HD && disk.media != Media2DD) {
        misfits.push_back(diskProblem(ProblemKind::MediaNotKept, disk.media));
    }
    if (disk.protect != 0 && disk.protect != ProtectedByte) {
        misfits.push_back(diskProblem(ProblemKind::ProtectNotKept, disk.protect));
    }
    for (int t = 0; t < MaxTracks; ++t) {
        const Track& track = disk.tracks[static_cast<std::size_t>(t)];
        if (!track.present) {
            continue;
        }
        // Such a track gets the same table row as an absent one, so it would be read back as
        // absent.
        if (track.sectors.empty()) {
            misfits.push_back(trackProblem(ProblemKind::EmptyTrack, t));
            continue;
        }
        if (t >= nfd::Tracks) {
            misfits.push_back(trackProblem(ProblemKind::TooManyTracks, t));
            continue;
        }
        if (track.sectors.size() > nfd::SectorsPerTrack) {
            misfits.push_back(trackProblem(ProblemKind::TooManySectors, t,
                                           static_cast<std::int64_t>(track.sectors.size()),
                                           nfd::SectorsPerTrack));
        }
        for (const Sector& s : track.sectors) {
            // The reader takes this C for an empty entry: it would skip the sector and give its
            // data to the next one.
            if (s.c == nfd::NoSector) {
                misfits.push_back(sectorProblem(ProblemKind::NotRegular, t, s));
            }
            if (s.n > MaxSizeCode) {
                misfits.push_back(sectorProblem(ProblemKind::SizeCodeTooLarge, t, s));
            } else if (s.data.size() != sizeForCode(s.n)) {
                misfits.push_back(sectorProblem(ProblemKind::OddDataSize, t, s,
                                                static_cast<std::int64_t>(s.data.size())));
            }
            // The count is not stored: a field of 16 in a track of 15 sectors would come back as
            // 15.
            if (s.countField != track.sectors.size()) {
                misfits.push_back(sectorProblem(ProblemKind::CountDisagrees, t, s, s.countField,
                                                static_cast<std::int64_t>(track.sectors.size())));
            }
            if (s.density != 0 && s.density != DensityFm) {
                misfits.push_back(sectorProblem(ProblemKind::DensityNotKept, t, s, s.density));
            }
            if (s.deleted != 0 && s.deleted != DeletedMark) {
                misfits.push_back(sectorProblem(ProblemKind::DeletedData, t, s, s.deleted));
            }
            if (std::any_of(s.reserved.begin(), s.reserved.end(),
                            [](std::uint8_t b) { return b != 0; })) {
                misfits.push_back(sectorProblem(ProblemKind::SectorReservedUsed, t, s));
            }
        }
    }
}

namespace {

// The sectors writeNfd writes of a track: those the table has room for.
std::size_t nfdSectors(const Track& track) {
    // The size pass, the table and the data pass all ask this, so they agree: 30 sectors give 26.
    return track.present ? std::min<std::size_t>(track.sectors.size(), nfd::SectorsPerTrack) : 0;
}

}  // namespace

void writeNfd(const Disk& disk, Bytes& out) {
    // The file's size first, so that it is made in one piece rather than
    // grown sector by sector past the header.
    std::size_t size = nfd::HeaderSize;
    for (int t = 0; t < nfd::Tracks; ++t) {
        const Track& track = disk.tracks[static_cast<std::size_t>(t)];
        for (std::size_t i = 0; i < nfdSectors(track); ++i) {
            size += sizeForCode(track.sectors[i].n & MaxSizeCode);
        }
    }
    // The zeros matter: the NUL after the comment and the tails of short sectors are not written
    // below.
    out.assign(size, 0);
    std::memcpy(out.data(), nfd::SignatureText, nfd::SignatureLength);
    for (std::size_t i = 0; i < NameBytes + ReservedBytes; ++i) {
        std::uint8_t b = i < NameBytes ? disk.name[i] : disk.reserved[i - NameBytes];
        if (b == 0) {
            break;
        }
        out[nfd::Comment + i] = b;
    }
    putU32(out, nfd::HeaderSizeAt, nfd::HeaderSize);
    out[nfd::Protect] = disk.isProtected() ? 1 : 0;
    out[nfd::HeadCount] = Heads;
    // The PDA byte: 1.44 MB disks have 18 sectors of 512 bytes a track.
    std::uint8_t pda = disk.media == Media2DD ? nfd::Pda2DD : nfd::Pda2HD;
    for (int t = 0; t < nfd::Tracks; ++t) {
        const Track& track = disk.tracks[static_cast<std::size_t>(t)];
        // One PDA value serves all entries, settled by the first track that fits. The size test
        // must precede sectors[0], which an empty track lacks.
        if (track.present && track.sectors.size() == 18 && track.sectors[0].n == 2 &&
            disk.media == Media2HD) {
            pda = nfd::Pda144;
            break;
        }
    }
    // Most of the 163 rows of most disks are the empty row, copied whole.
    const NfdRow& emptyRow = emptyNfdRow();
    for (int t = 0; t < nfd::Tracks; ++t) {
        const Track& track = disk.tracks[static_cast<std::size_t>(t)];
        std::uint8_t* row =
            out.data() + nfd::SectorTable + t * nfd::SectorsPerTrack * nfd::EntrySize;
        const std::size_t held = nfdSectors(track);
        // The entries of the empty row are alike, so its start can fill any tail: 8 sectors leave
        // 18 entries, 288 bytes, to mark empty.
        std::memcpy(row + held * nfd::EntrySize, emptyRow.data(),
                    (nfd::SectorsPerTrack - held) * nfd::EntrySize);
        for (std::size_t i = 0; i < held; ++i) {
            std::uint8_t* e = row + i * nfd::EntrySize;
            const Sector& s = track.sectors[i];
            e[nfd::EntC] = s.c;
            e[nfd::EntH] = s.h;
            e[nfd::EntR] = s.r;
            e[nfd::EntN] = s.n;
            e[nfd::EntMfm] = s.isFm() ? 0 : 1;
            e[nfd::EntDdam] = s.isDeleted() ? 1 : 0;
            e[nfd::EntStatus] = s.status;
            e[nfd::EntPda] = pda;
        }
    }
    // Same track and sector order as the table, since a reader finds data only by adding up sizes.
    std::size_t at = nfd::HeaderSize;
    for (int t = 0; t < nfd::Tracks; ++t) {
        const Track& track = disk.tracks[static_cast<std::size_t>(t)];
        for (std::size_t i = 0; i < nfdSectors(track); ++i) {
            const Sector& s = track.sectors[i];
            std::size_t bytes = sizeForCode(s.n & MaxSizeCode);
            if (!s.data.empty()) {  // a sector without data reads as zeros
                std::memcpy(out.data() + at, s.data.data(), std::min(bytes, s.data.size()));
            }
            // Moves by the coded size, not by the bytes copied; otherwise one short sector would
            // shift the data of those after it.
            at += bytes;
        }
    }
}

}  // namespace image
