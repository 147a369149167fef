#include "hubasic_builder.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr std::size_t Sector = 256;
constexpr std::size_t Cluster = 16 * Sector;
constexpr std::size_t Entry = 32;
constexpr unsigned Entries = Cluster / Entry;

const HuGeometry Geometries[] = {
    {40, 2, 16, 80, 14, 1, 1, 2},   // 2D
    {80, 2, 16, 160, 14, 2, 1, 2},  // 2DD
    {77, 2, 26, 250, 28, 2, 2, 3},  // 2HD
};

std::size_t fatLow(const HuGeometry& g, unsigned c) {
    return (g.fatLba + c / 128) * Sector + c % 128;
}

}  // namespace

const HuGeometry& huGeometry(HuType type) {
    return Geometries[static_cast<int>(type)];
}

HuBasicDisk::HuBasicDisk(HuType type) : type_(type) {
    const HuGeometry& g = geometry();
    bytes_.assign(std::size_t(g.cylinders) * g.heads * g.sectors * Sector, 0xE5);
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(g.fatLba * Sector),
                g.fatSectors * Sector, 0);
    // Cluster 0 links to 1; the other system clusters end there; the slots
    // past the last cluster hold 0x8F.
    setSlot(0, 0x01, 0);
    for (unsigned c = 1; c < g.reserved; ++c) {
        setSlot(c, 0x8F, 0);
    }
    for (unsigned c = g.clusters; c < g.fatSectors * 128; ++c) {
        setSlot(c, 0x8F, 0);
    }
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(g.rootCluster * Cluster), Cluster,
                0xFF);
}

void HuBasicDisk::setSlot(unsigned cluster, std::uint8_t low, std::uint8_t high) {
    bytes_[fatLow(geometry(), cluster)] = low;
    bytes_[fatLow(geometry(), cluster) + 128] = high;
}

void HuBasicDisk::setLink(unsigned cluster, unsigned next) {
    setSlot(cluster, static_cast<std::uint8_t>(next % 128), static_cast<std::uint8_t>(next / 128));
}

void HuBasicDisk::setEnd(unsigned cluster, unsigned sectorsUsed) {
    setSlot(cluster, static_cast<std::uint8_t>(0x80 + sectorsUsed - 1), 0);
}

std::uint8_t* HuBasicDisk::entry(unsigned index, unsigned dir) {
    if (dir == 0) {
        dir = geometry().rootCluster;
    }
    return bytes_.data() + dir * Cluster + index * Entry;
}

unsigned HuBasicDisk::nextFree(unsigned after) const {
    const HuGeometry& g = geometry();
    for (unsigned c = std::max(after, g.reserved); c < g.clusters; ++c) {
        std::size_t at = fatLow(g, c);
        if (bytes_[at] == 0 && bytes_[at + 128] == 0) {
            return c;
        }
    }
    throw std::runtime_error("HuBasicDisk: the disk is full");
}

unsigned HuBasicDisk::entrySlot(unsigned dir) {
    for (unsigned i = 0; i < Entries; ++i) {
        if (entry(i, dir)[0] == 0xFF || entry(i, dir)[0] == 0x00) {
            return i;
        }
    }
    throw std::runtime_error("HuBasicDisk: the directory is full");
}

unsigned HuBasicDisk::addFile(const HuFilePlan& plan, unsigned dir) {
    Bytes body = plan.data;
    if (plan.textEnd) {
        body.push_back(0x1A);
    }
    const std::size_t sectors = std::max<std::size_t>(1, (body.size() + Sector - 1) / Sector);
    body.resize(sectors * Sector, 0);
    std::vector<unsigned> clusters;
    unsigned c = 0;
    for (std::size_t s = 0; s < sectors; s += 16) {
        c = nextFree(c);
        clusters.push_back(c);
        setEnd(c, 16);  // taken, so that the next search passes it
        ++c;
    }
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        std::size_t n = std::min(Cluster, body.size() - i * Cluster);
        std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(i * Cluster), n,
                    bytes_.begin() + static_cast<std::ptrdiff_t>(clusters[i] * Cluster));
        if (i + 1 < clusters.size()) {
            setLink(clusters[i], clusters[i + 1]);
        } else {
            setEnd(clusters[i], static_cast<unsigned>(sectors - i * 16));
        }
    }
    std::uint8_t* e = entry(entrySlot(dir), dir);
    std::fill(e, e + Entry, 0);
    e[0] = plan.mode;
    std::fill(e + 1, e + 17, 0x20);
    std::copy(plan.name.begin(), plan.name.end(), e + 1);
    std::copy(plan.ext.begin(), plan.ext.end(), e + 14);
    e[17] = plan.password;
    const unsigned size = plan.sizeField < 0 ? static_cast<unsigned>(plan.data.size())
                                             : static_cast<unsigned>(plan.sizeField);
    e[18] = static_cast<std::uint8_t>(size);
    e[19] = static_cast<std::uint8_t>(size >> 8);
    e[20] = static_cast<std::uint8_t>(plan.load);
    e[21] = static_cast<std::uint8_t>(plan.load >> 8);
    e[22] = static_cast<std::uint8_t>(plan.exec);
    e[23] = static_cast<std::uint8_t>(plan.exec >> 8);
    std::copy(plan.date.begin(), plan.date.end(), e + 24);
    e[30] = static_cast<std::uint8_t>(clusters.front());
    e[31] = static_cast<std::uint8_t>(clusters.front() >> 8);
    return clusters.front();
}

unsigned HuBasicDisk::addDirectory(const std::string& name, unsigned dir) {
    HuFilePlan plan;
    plan.name = name;
    plan.mode = 0x80;
    plan.data.assign(Cluster, 0xFF);
    plan.sizeField = 0;
    return addFile(plan, dir);
}

namespace {

struct Reader {
    const Bytes& v;
    const HuGeometry& g;
    std::vector<bool> dirSeen;
    std::vector<HuListed>& out;

    // The clusters of a chain and the sectors the last one uses; "" or what
    // is wrong with it.
    std::string chain(unsigned start, std::vector<unsigned>& clusters, unsigned& last) const {
        clusters.clear();
        std::vector<bool> seen(g.clusters, false);
        unsigned c = start;
        while (true) {
            if (c < g.reserved || c >= g.clusters) {
                return "cluster out of range";
            }
            if (seen[c]) {
                return "loop";
            }
            seen[c] = true;
            clusters.push_back(c);
            std::uint8_t low = v[fatLow(g, c)], high = v[fatLow(g, c) + 128];
            if (low == 0 && high == 0) {
                return "free cluster in chain";
            }
            if (low >= 0x80 && low <= 0x8F) {
                last = (low & 0x0F) + 1u;
                return "";
            }
            if (low > 0x8F) {
                return "bad FAT value";
            }
            c = high * 128u + low;
        }
    }

    bool directory(unsigned cluster, const std::string& prefix, std::string& why) {
        if (dirSeen[cluster]) {
            why = prefix + ": directory met twice";
            return false;
        }
        dirSeen[cluster] = true;
        for (unsigned i = 0; i < Entries; ++i) {
            const std::uint8_t* e = v.data() + cluster * Cluster + i * Entry;
            if (e[0] == 0xFF) {
                break;
            }
            if (e[0] == 0x00 || (e[0] & 0x08) != 0) {
                continue;
            }
            HuListed l;
            int n = 13, x = 3;
            while (n > 0 && (e[n] == 0x20 || e[n] == 0)) {
                --n;
            }
            while (x > 0 && (e[13 + x] == 0x20 || e[13 + x] == 0)) {
                --x;
            }
            std::string name(reinterpret_cast<const char*>(e + 1), static_cast<std::size_t>(n));
            if (x > 0) {
                name += "." + std::string(reinterpret_cast<const char*>(e + 14),
                                          static_cast<std::size_t>(x));
            }
            l.path = prefix + name;
            l.mode = e[0];
            l.directory = (e[0] & 0x80) != 0;
            l.sizeField = e[18] | e[19] << 8;
            l.load = e[20] | e[21] << 8;
            l.exec = e[22] | e[23] << 8;
            std::copy(e + 24, e + 29, l.date.begin());
            l.cluster = e[30] | e[31] << 8;
            std::vector<unsigned> clusters;
            unsigned last = 0;
            l.damage = chain(l.cluster, clusters, last);
            if (l.damage.empty() && !l.directory) {
                for (unsigned c : clusters) {
                    l.data.insert(l.data.end(),
                                  v.begin() + static_cast<std::ptrdiff_t>(c * Cluster),
                                  v.begin() + static_cast<std::ptrdiff_t>((c + 1) * Cluster));
                }
                l.data.resize((clusters.size() - 1) * Cluster + last * Sector);
                if ((l.mode & 0x04) != 0 && l.sizeField == 0) {
                    std::size_t lastSector = l.data.size() - Sector;
                    auto end = std::find(l.data.begin() + static_cast<std::ptrdiff_t>(lastSector),
                                         l.data.end(), 0x1A);
                    l.data.erase(end, l.data.end());
                } else if (l.sizeField > l.data.size()) {
                    l.damage = "chain shorter than the size";
                    l.data.clear();
                } else {
                    l.data.resize(l.sizeField);
                }
            }
            out.push_back(l);
            if (l.directory && l.damage.empty()) {
                if (!directory(clusters.front(), l.path + "/", why)) {
                    return false;
                }
            }
        }
        return true;
    }
};

}  // namespace

bool readHuBasic(const Bytes& volume, HuType type, std::vector<HuListed>& out, std::string& why) {
    const HuGeometry& g = huGeometry(type);
    out.clear();
    if (volume.size() != std::size_t(g.cylinders) * g.heads * g.sectors * Sector) {
        why = "not the size of the disk type";
        return false;
    }
    Reader r{volume, g, std::vector<bool>(g.clusters, false), out};
    return r.directory(g.rootCluster, "", why);
}
