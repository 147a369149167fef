#include "fbasic_builder.h"

#include <algorithm>

namespace {

constexpr std::size_t Sector = 256;
constexpr std::size_t FatBase = 5;  // byte of cluster 0 in the FAT sector
constexpr std::size_t Entry = 32;
constexpr std::uint8_t Free = 0xFF, Last = 0xC0, LastNone = 0xFD;
constexpr std::uint8_t TextEnd = 0x1A;

const FbGeometry Geometries[] = {
    {40, 2, 16, 8, 152, 2, 32, 35, 29, 64, 'S'},
    {80, 2, 16, 16, 156, 2, 32, 35, 29, 64, 'E'},
    {77, 2, 26, 26, 152, 27, 26, 29, 23, 52, 'S'},
};

std::size_t diskBytes(const FbGeometry& g) {
    return static_cast<std::size_t>(g.cylinders * g.heads * g.sectors) * Sector;
}

std::size_t clusterAt(const FbGeometry& g, unsigned cluster) {
    return (g.dataSector + cluster * g.clusterSectors) * Sector;
}

}  // namespace

const FbGeometry& fbGeometry(FbDensity density) {
    return Geometries[static_cast<int>(density)];
}

FbasicDisk::FbasicDisk(FbDensity density) : g_(fbGeometry(density)), bytes_(diskBytes(g_), 0xE5) {
    std::fill(bytes_.begin(), bytes_.begin() + 3 * Sector, 0);
    bytes_[0] = 0x20;
    bytes_[1] = 0xFE;
    std::fill_n(bytes_.begin() + g_.idSector * Sector, Sector, 0);
    bytes_[g_.idSector * Sector] = static_cast<std::uint8_t>(g_.idMark);
    std::fill_n(bytes_.begin() + g_.fatSector * Sector, Sector, Free);
    bytes_[g_.fatSector * Sector] = 0x00;
    std::fill_n(bytes_.begin() + g_.dirSector * Sector, g_.dirSectors * Sector, 0xFF);
}

void FbasicDisk::setFat(unsigned cluster, std::uint8_t value) {
    bytes_[g_.fatSector * Sector + FatBase + cluster] = value;
}

std::uint8_t FbasicDisk::fat(unsigned cluster) const {
    return bytes_[g_.fatSector * Sector + FatBase + cluster];
}

void FbasicDisk::setEntryByte(unsigned slot, std::size_t offset, std::uint8_t value) {
    bytes_[g_.dirSector * Sector + slot * Entry + offset] = value;
}

unsigned FbasicDisk::add(const FbFile& file, unsigned skip) {
    const std::size_t sectors = (file.stored.size() + Sector - 1) / Sector;
    const std::size_t count =
        std::max<std::size_t>(1, (sectors + g_.clusterSectors - 1) / g_.clusterSectors);
    std::vector<unsigned> chain;
    unsigned gap = 0;
    for (unsigned c = 0; c < g_.clusters && chain.size() < count; ++c) {
        if (fat(c) != Free) {
            continue;
        }
        if (!chain.empty() && gap < skip) {
            ++gap;
            continue;
        }
        chain.push_back(c);
        gap = 0;
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        std::size_t at = clusterAt(g_, chain[i]);
        std::size_t from = i * g_.clusterSectors * Sector;
        std::size_t used = std::min<std::size_t>(
            g_.clusterSectors, sectors - std::min(sectors, i * g_.clusterSectors));
        for (std::size_t k = 0; k < used * Sector; ++k) {
            bytes_[at + k] = from + k < file.stored.size() ? file.stored[from + k] : 0xFF;
        }
        if (i + 1 < chain.size()) {
            setFat(chain[i], static_cast<std::uint8_t>(chain[i + 1]));
        } else {
            setFat(chain[i], used == 0 ? LastNone : static_cast<std::uint8_t>(Last + used - 1));
        }
    }
    for (unsigned slot = 0; slot < g_.dirSectors * Sector / Entry; ++slot) {
        std::size_t e = g_.dirSector * Sector + slot * Entry;
        if (bytes_[e] != 0xFF && bytes_[e] != 0x00) {
            continue;
        }
        std::fill_n(bytes_.begin() + e, Entry, 0xFF);
        for (std::size_t i = 0; i < 8; ++i) {
            bytes_[e + i] = i < file.name.size() ? static_cast<std::uint8_t>(file.name[i]) : ' ';
        }
        bytes_[e + 8] = bytes_[e + 9] = bytes_[e + 10] = 0;
        bytes_[e + 11] = file.type;
        bytes_[e + 12] = file.ascii;
        bytes_[e + 13] = file.random;
        bytes_[e + 14] = static_cast<std::uint8_t>(chain.empty() ? 0 : chain[0]);
        bytes_[e + 15] = 0;
        break;
    }
    return chain.empty() ? 0 : chain[0];
}

Bytes fbMachineCode(unsigned load, unsigned exec, const Bytes& program) {
    Bytes b = {0x00, static_cast<std::uint8_t>(program.size() >> 8),
               static_cast<std::uint8_t>(program.size()), static_cast<std::uint8_t>(load >> 8),
               static_cast<std::uint8_t>(load)};
    b.insert(b.end(), program.begin(), program.end());
    Bytes tail = {
        0xFF,   0x00, 0x00, static_cast<std::uint8_t>(exec >> 8), static_cast<std::uint8_t>(exec),
        TextEnd};
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

std::string fbRead(const Bytes& volume, FbDensity density, std::vector<FbListed>& files) {
    const FbGeometry& g = fbGeometry(density);
    files.clear();
    if (volume.size() != diskBytes(g)) {
        return "the volume is not of the geometry's size";
    }
    const std::size_t fat = g.fatSector * Sector;
    if (volume[fat] != 0 || volume[fat + 1] != 0xFF || volume[fat + 2] != 0xFF ||
        volume[fat + 3] != 0xFF || volume[fat + 4] != 0xFF) {
        return "FAT header is not 00 FF FF FF FF";
    }
    std::vector<int> owner(g.clusters, -1);
    for (unsigned slot = 0; slot < g.dirSectors * Sector / Entry; ++slot) {
        const std::size_t e = g.dirSector * Sector + slot * Entry;
        if (volume[e] == 0xFF) {
            break;
        }
        if (volume[e] == 0x00) {
            continue;
        }
        FbListed f;
        std::size_t n = 8;
        while (n > 0 && volume[e + n - 1] == ' ') {
            --n;
        }
        f.name.assign(volume.begin() + static_cast<std::ptrdiff_t>(e),
                      volume.begin() + static_cast<std::ptrdiff_t>(e + n));
        f.type = volume[e + 11];
        f.ascii = volume[e + 12];
        f.random = volume[e + 13];
        f.first = volume[e + 14];
        unsigned c = f.first;
        for (unsigned steps = 0;; ++steps) {
            if (steps > g.clusters || c >= g.clusters) {
                return f.name + ": chain leaves the disk or loops";
            }
            if (owner[c] >= 0) {
                return f.name + ": cluster " + std::to_string(c) + " in two chains";
            }
            owner[c] = static_cast<int>(slot);
            const std::uint8_t v = volume[fat + FatBase + c];
            const std::size_t at = clusterAt(g, c);
            if (v < g.clusters) {
                f.sectors.insert(f.sectors.end(), volume.begin() + static_cast<std::ptrdiff_t>(at),
                                 volume.begin() +
                                     static_cast<std::ptrdiff_t>(at + g.clusterSectors * Sector));
                c = v;
                continue;
            }
            if (v >= Last && v < Last + g.clusterSectors) {
                const std::size_t used = v - Last + 1u;
                f.sectors.insert(f.sectors.end(), volume.begin() + static_cast<std::ptrdiff_t>(at),
                                 volume.begin() + static_cast<std::ptrdiff_t>(at + used * Sector));
                break;
            }
            if (v == LastNone) {
                break;
            }
            return f.name + ": chain ends without a marker that fits (value " + std::to_string(v) +
                   ")";
        }
        files.push_back(f);
    }
    for (unsigned c = 0; c < g.clusters; ++c) {
        if (owner[c] < 0 && volume[fat + FatBase + c] != Free) {
            return "cluster " + std::to_string(c) + " is in no chain but not free";
        }
    }
    return "";
}

Bytes fbContent(const FbListed& f) {
    const Bytes& s = f.sectors;
    if (f.ascii == 0xFF) {
        auto end = std::find(s.begin(), s.end(), TextEnd);
        return end == s.end() ? s : Bytes(s.begin(), end);
    }
    if (f.type == 0 && s.size() > 4) {
        auto end = std::find(s.begin() + 4, s.end(), TextEnd);
        return end == s.end() ? s : Bytes(s.begin(), end + 1);
    }
    if (f.type == 2 && s.size() >= 11 && s[0] == 0x00) {
        const std::size_t length = (std::size_t{s[1]} << 8) | s[2];
        if (length + 11 <= s.size() && s[length + 5] == 0xFF && s[length + 6] == 0 &&
            s[length + 7] == 0 && s[length + 10] == TextEnd) {
            return Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(length + 11));
        }
    }
    return s;
}

DiskPlan fbDiskPlan(const std::string& name, const Bytes& volume, FbDensity density) {
    const FbGeometry& g = fbGeometry(density);
    DiskPlan d;
    d.name = name;
    d.media = density == FbDensity::HD2 ? 0x20 : density == FbDensity::DD2 ? 0x10 : 0x00;
    for (int t = 0; t < g.cylinders * g.heads; ++t) {
        TrackPlan track;
        for (int r = 1; r <= g.sectors; ++r) {
            SectorPlan s;
            s.c = static_cast<std::uint8_t>(t / g.heads);
            s.h = static_cast<std::uint8_t>(t % g.heads);
            s.r = static_cast<std::uint8_t>(r);
            s.n = 1;
            const std::size_t at = (static_cast<std::size_t>(t) * g.sectors + r - 1) * Sector;
            s.data.assign(volume.begin() + static_cast<std::ptrdiff_t>(at),
                          volume.begin() + static_cast<std::ptrdiff_t>(at + Sector));
            track.sectors.push_back(s);
        }
        d.tracks.push_back(track);
    }
    return d;
}
