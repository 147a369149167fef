#include "n88_builder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t Sector = 256;
constexpr std::size_t FmSector = 128;  // PC-98 2HD: C0 H0, 26 sectors in FM
constexpr std::size_t Entry = 16;
constexpr std::uint8_t Free = 0xFF, Reserved = 0xFE, Last = 0xC0, EndMark = 0xFF, Killed = 0x00;
constexpr std::uint8_t Binary = 0x01 | 0x80;  // machine code or tokenized BASIC: whole sectors
constexpr std::uint8_t Invalid = 0x04 | 0x08;
constexpr std::uint8_t TextEnd = 0x1A;

// The family's table: geometry, metadata track, the sectors on it,
// clusters and what format reserves.
const N88Shape Shapes[] = {
    {"1D", 35, 1, 16, 18, 12, 13, 14, 8, 70, {36, 37}},
    {"1D", 40, 1, 16, 18, 12, 13, 14, 8, 80, {36, 37}},
    {"2D", 40, 2, 16, 37, 12, 13, 14, 8, 160, {74, 75}},
    {"2DD", 80, 2, 16, 80, 12, 13, 14, 16, 160, {80}},
    {"2HD", 77, 2, 26, 70, 22, 23, 24, 26, 154, {0, 1, 70}},
    {"2HD", 77, 2, 26, 70, 22, 23, 24, 26, 154, {0, 1, 70}},
};

std::size_t trackBytes(const N88Shape& s) {
    return std::size_t(s.sectors) * Sector;
}

// Cluster n: 1D and 2D split a track in two halves of 8 records, 2DD and
// 2HD take a whole track.
void clusterPlace(const N88Shape& s, int n, int& track, int& r) {
    const int perTrack = s.sectors / s.sectorsPerCluster;
    track = n / perTrack;
    r = (n % perTrack) * s.sectorsPerCluster + 1;
}

std::size_t offset(const N88Shape& s, int track, int r) {
    return std::size_t(track) * trackBytes(s) + std::size_t(r - 1) * Sector;
}

std::size_t fatAt(const N88Shape& s, int copy) {
    return offset(s, s.metadataTrack, s.fatSector + copy);
}

std::string trim(const std::uint8_t* p, int n) {
    while (n > 0 && p[n - 1] == ' ') {
        --n;
    }
    return std::string(reinterpret_cast<const char*>(p), std::size_t(n));
}

// A chain's clusters and the sectors used in its last; "" or what is wrong.
std::string chainOf(const N88Shape& s, const std::uint8_t* fat, int start, std::vector<int>& out,
                    int& lastUsed) {
    int c = start;
    for (int steps = 0; steps <= s.clusters; ++steps) {
        if (c >= s.clusters) {
            return "cluster " + std::to_string(c) + " past the disk";
        }
        if (std::find(out.begin(), out.end(), c) != out.end()) {
            return "chain loops at " + std::to_string(c);
        }
        out.push_back(c);
        const int v = fat[c];
        if (v < s.clusters) {
            c = v;
            continue;
        }
        if (v > Last && v <= Last + s.sectorsPerCluster) {
            lastUsed = v - Last;
            return "";
        }
        return "cluster " + std::to_string(c) + " holds " + std::to_string(v) + " in a chain";
    }
    return "chain longer than the disk";
}

}  // namespace

const N88Shape& n88Shape(N88Kind kind) {
    return Shapes[static_cast<int>(kind)];
}

N88Disk::N88Disk(N88Kind kind)
    : shape_(n88Shape(kind)), fmTrackZero_(kind == N88Kind::HD2Pc98),
      bytes_(std::size_t(shape_.cylinders * shape_.heads) * trackBytes(shape_), 0xE5) {
    std::fill_n(bytes_.begin() + std::ptrdiff_t(offset(shape_, shape_.metadataTrack, 1)),
                trackBytes(shape_), 0xFF);
    std::fill_n(sector(shape_.metadataTrack, shape_.idSector), Sector, 0x00);
    for (int c : shape_.reserved) {
        setFat(c, Reserved);
    }
}

std::uint8_t* N88Disk::sector(int track, int r) {
    return bytes_.data() + offset(shape_, track, r);
}

std::uint8_t N88Disk::fat(int cluster, int copy) const {
    return bytes_[fatAt(shape_, copy) + std::size_t(cluster)];
}

void N88Disk::setFat(int cluster, std::uint8_t value) {
    for (int k = 0; k < 3; ++k) {
        setFatCopy(k, cluster, value);
    }
}

void N88Disk::setFatCopy(int copy, int cluster, std::uint8_t value) {
    bytes_[fatAt(shape_, copy) + std::size_t(cluster)] = value;
}

std::uint8_t* N88Disk::entry(int slot) {
    return sector(shape_.metadataTrack, 1) + std::size_t(slot) * Entry;
}

void N88Disk::setEntry(int slot, const std::string& name, const std::string& extension,
                       std::uint8_t attribute, std::uint8_t cluster) {
    std::uint8_t* e = entry(slot);
    std::memset(e, ' ', 9);
    std::memcpy(e, name.data(), std::min<std::size_t>(name.size(), 6));
    std::memcpy(e + 6, extension.data(), std::min<std::size_t>(extension.size(), 3));
    e[9] = attribute;
    e[10] = cluster;
    std::memset(e + 11, 0, 5);
}

void N88Disk::addFile(int slot, const std::string& name, const std::string& extension,
                      std::uint8_t attribute, const std::vector<int>& clusters, const Bytes& data) {
    std::size_t at = 0;
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        int track, r;
        clusterPlace(shape_, clusters[k], track, r);
        std::uint8_t* dst = sector(track, r);
        const std::size_t room = std::size_t(shape_.sectorsPerCluster) * Sector;
        const std::size_t n = std::min(room, data.size() - at);
        std::memset(dst, 0, room);
        std::memcpy(dst, data.data() + at, n);
        at += n;
        if (k + 1 < clusters.size()) {
            setFat(clusters[k], std::uint8_t(clusters[k + 1]));
        } else {
            setFat(clusters[k],
                   std::uint8_t(Last + std::max<std::size_t>(1, (n + Sector - 1) / Sector)));
        }
    }
    setEntry(slot, name, extension, attribute, std::uint8_t(clusters.front()));
}

DiskPlan N88Disk::d88(int interleave) const {
    DiskPlan d;
    d.name = shape_.name;
    d.media = shape_.heads == 1        ? 0x30
              : shape_.sectors == 26   ? 0x20
              : shape_.cylinders == 80 ? 0x10
                                       : 0x00;
    for (int c = 0; c < shape_.cylinders; ++c) {
        for (int h = 0; h < shape_.heads; ++h) {
            const int lt = c * shape_.heads + h;
            const bool fm = fmTrackZero_ && lt == 0;
            std::vector<SectorPlan> place(std::size_t(shape_.sectors));
            std::vector<bool> taken(place.size(), false);
            for (int r = 1; r <= shape_.sectors; ++r) {
                std::size_t p = std::size_t((r - 1) * interleave) % place.size();
                while (taken[p]) {
                    p = (p + 1) % place.size();
                }
                taken[p] = true;
                SectorPlan& s = place[p];
                s.c = std::uint8_t(c);
                s.h = std::uint8_t(h);
                s.r = std::uint8_t(r);
                s.n = fm ? 0 : 1;
                s.density = fm ? 0x40 : 0x00;
                const std::uint8_t* from = bytes_.data() + offset(shape_, lt, r);
                s.data.assign(from, from + (fm ? FmSector : Sector));
            }
            if (d.tracks.size() <= std::size_t(c * 2 + h)) {
                d.tracks.resize(std::size_t(c * 2 + h + 1));
            }
            d.tracks[std::size_t(c * 2 + h)] = TrackPlan{place};
        }
    }
    return d;
}

bool readN88(const Bytes& regular, N88Kind kind, std::vector<N88File>& files, std::string& why) {
    const N88Shape& s = n88Shape(kind);
    files.clear();
    if (regular.size() < std::size_t(s.cylinders * s.heads) * trackBytes(s)) {
        why = "short disk";
        return false;
    }
    const std::uint8_t* fat = regular.data() + fatAt(s, 0);
    const std::uint8_t* dir = regular.data() + offset(s, s.metadataTrack, 1);
    const int entries = s.directorySectors * int(Sector / Entry);
    for (int i = 0; i < entries; ++i) {
        const std::uint8_t* e = dir + std::size_t(i) * Entry;
        if (e[0] == EndMark) {
            break;
        }
        if (e[0] == Killed) {
            continue;
        }
        if ((e[9] & Invalid) != 0) {
            why = "entry " + std::to_string(i) + " has attribute bits 0x04 or 0x08";
            return false;
        }
        N88File f;
        f.name = trim(e, 6);
        const std::string extension = trim(e + 6, 3);
        if (!extension.empty()) {
            f.name += "." + extension;
        }
        f.attribute = e[9];
        f.start = e[10];
        std::vector<int> chain;
        int lastUsed = 0;
        why = chainOf(s, fat, f.start, chain, lastUsed);
        if (!why.empty()) {
            why = f.name + ": " + why;
            return false;
        }
        for (std::size_t k = 0; k < chain.size(); ++k) {
            int track, r;
            clusterPlace(s, chain[k], track, r);
            const int used = k + 1 < chain.size() ? s.sectorsPerCluster : lastUsed;
            const std::uint8_t* from = regular.data() + offset(s, track, r);
            f.bytes.insert(f.bytes.end(), from, from + std::size_t(used) * Sector);
        }
        if ((f.attribute & Binary) == 0) {
            // Text ends at the first 0x1A of its last sector.
            const std::size_t lastSector = f.bytes.size() - Sector;
            for (std::size_t j = lastSector; j < f.bytes.size(); ++j) {
                if (f.bytes[j] == TextEnd) {
                    f.bytes.resize(j);
                    break;
                }
            }
        }
        files.push_back(std::move(f));
    }
    return true;
}

std::string checkN88(const Bytes& regular, N88Kind kind) {
    const N88Shape& s = n88Shape(kind);
    std::vector<N88File> files;
    std::string why;
    if (!readN88(regular, kind, files, why)) {
        return why;
    }
    const std::uint8_t* fat = regular.data() + fatAt(s, 0);
    for (int k = 1; k < 3; ++k) {
        if (std::memcmp(fat, regular.data() + fatAt(s, k), std::size_t(s.clusters)) != 0) {
            return "FAT copy " + std::to_string(k + 1) + " differs from the first";
        }
    }
    for (int c : s.reserved) {
        if (c != 0 && c != 1 && fat[c] != Reserved) {
            return "metadata cluster " + std::to_string(c) + " not reserved";
        }
    }
    std::vector<int> owners(std::size_t(s.clusters), 0);
    for (const N88File& f : files) {
        std::vector<int> chain;
        int lastUsed = 0;
        chainOf(s, fat, f.start, chain, lastUsed);
        for (int c : chain) {
            if (std::find(s.reserved.begin(), s.reserved.end(), c) != s.reserved.end()) {
                return f.name + " holds reserved cluster " + std::to_string(c);
            }
            if (++owners[std::size_t(c)] > 1) {
                return "cluster " + std::to_string(c) + " in two files";
            }
        }
        for (const N88File& g : files) {
            if (&g != &f && g.name == f.name) {
                return "two entries named " + f.name;
            }
        }
    }
    for (int c = 0; c < s.clusters; ++c) {
        if (fat[c] != Free && fat[c] != Reserved && owners[std::size_t(c)] == 0) {
            return "cluster " + std::to_string(c) + " used by no file";
        }
    }
    const std::uint8_t* dir = regular.data() + offset(s, s.metadataTrack, 1);
    const int entries = s.directorySectors * int(Sector / Entry);
    for (int i = 0; i < entries; ++i) {
        if (dir[std::size_t(i) * Entry] == EndMark) {
            return "";
        }
    }
    for (int i = 0; i < entries; ++i) {
        if (dir[std::size_t(i) * Entry] == Killed) {
            return "";  // a killed entry keeps the table open
        }
    }
    return files.size() == std::size_t(entries) ? "" : "directory has no end";
}
