#include "n88basic_type.h"

#include "le_bytes.h"

#include <algorithm>
#include <cstring>

namespace fs::n88basic {

namespace {

// --- The disk ------------------------------------------------------------------
constexpr std::size_t SectorBytes = 256;
constexpr int SizeCode = 1;                 // N of a 256-byte sector
constexpr std::size_t FmSectorBytes = 128;  // PC-98 2HD: C0 H0 in FM
constexpr int Pc98Cylinders = 77, Pc98Sectors = 26;
constexpr int Pc98Tracks = Pc98Cylinders * 2;  // 154

// --- The directory ---------------------------------------------------------------
constexpr std::size_t EntryBytes = 16;
constexpr int EntryName = 0;  // 6 bytes, space padded
constexpr int NameBytes = 6;
constexpr int EntryExtension = 6;  // 3 bytes, space padded
constexpr int ExtensionBytes = 3;
constexpr int EntryAttribute = 9;          // u8
constexpr int EntryCluster = 10;           // u8: first cluster
constexpr int EntryUnused = 11;            // bytes 11-15
constexpr std::uint8_t Deleted = 0x00;     // byte 0: a killed file
constexpr std::uint8_t EndOfTable = 0xFF;  // byte 0: never used; nothing after it counts
constexpr std::uint8_t Pad = 0x20;
static_assert(EntryUnused + 5 == EntryBytes);

constexpr std::uint8_t AttrMachineCode = 0x01;
constexpr std::uint8_t AttrInvalid = 0x04 | 0x08;  // no entry the system writes has them
constexpr std::uint8_t AttrProtected = 0x10;       // write-protected
constexpr std::uint8_t AttrEncrypted = 0x20;       // SAVE ,P: bytes obfuscated, kept as stored
constexpr std::uint8_t AttrVerify = 0x40;          // verify after write
constexpr std::uint8_t AttrBasic = 0x80;           // tokenized BASIC

// --- The FAT ---------------------------------------------------------------------
constexpr int FatCopies = 3;
constexpr std::uint8_t FatLast = 0xC0;      // 0xC0 + n: last cluster, n sectors used
constexpr std::uint8_t FatReserved = 0xFE;  // metadata and system tracks
constexpr std::uint8_t FatFree = 0xFF;
constexpr std::uint8_t EndOfText = 0x1A;     // ends an ASCII file
constexpr std::size_t AddressBytes = 4;      // machine code: start, end (u16 each)
constexpr std::uint8_t IdSectorFill = 0x00;  // format: the ID sector
constexpr std::uint8_t MetadataFill = 0xFF;  // format: every other metadata sector

constexpr int CleanScore = 80;    // three equal copies: below a FAT12 BPB, above a flat table
constexpr int DamagedScore = 60;  // the copies differ

struct Layout {
    const char* name;      // "2D": in `d88 info`
    const char* diskType;  // `d88 new --type`; null: not formatted
    int heads, sectors, minCylinders, maxCylinders;
    int clusters;          // 0: two per cylinder (1D, 35 or 40 cylinders)
    int metadataTrack;     // logical track: cylinder x heads + head
    int directorySectors;  // records 1..n
    int idSector;
    int fatSector;          // the first copy; the others follow
    int sectorsPerCluster;  // a cluster never crosses a track
    int systemClusters;     // clusters 0..n-1 reserved besides the metadata track's
    bool writable;
};

constexpr Layout Layouts[] = {
    {"1D", nullptr, 1, 16, 35, 40, 0, 18, 12, 13, 14, 8, 0, false},
    {"2D", "2d", 2, 16, 40, 42, 160, 37, 12, 13, 14, 8, 0, true},
    {"2DD", "2dd", 2, 16, 80, 84, 160, 80, 12, 13, 14, 16, 0, true},
    {"2HD", "2hd", 2, 26, 77, 77, 154, 70, 22, 23, 24, 26, 2, true},
};
static_assert(40 * 2 * 16 == 160 * 8 && 80 * 2 * 16 == 160 * 16 && 154 * 26 == 77 * 2 * 26);
static_assert(FatLast + 26 < FatReserved);

// Where a volume's sectors lie in its view.
struct Shape {
    const Layout* layout = nullptr;
    int clusters = 0;
    int clustersPerTrack = 0;
    std::size_t trackBytes = 0;
    bool fmTrackZero = false;  // the view holds C0 H0 as 26 x 128: its clusters are none

    std::size_t trackOffset(int track) const {
        return fmTrackZero ? Pc98Sectors * FmSectorBytes + std::size_t(track - 1) * trackBytes
                           : std::size_t(track) * trackBytes;
    }
    std::size_t sectorOffset(int track, int r) const {
        return trackOffset(track) + std::size_t(r - 1) * SectorBytes;
    }
    std::size_t clusterBytes() const {
        return std::size_t(layout->sectorsPerCluster) * SectorBytes;
    }
    std::size_t clusterOffset(int n) const {
        return trackOffset(n / clustersPerTrack) +
               std::size_t(n % clustersPerTrack) * clusterBytes();
    }
    bool metadata(int n) const { return n / clustersPerTrack == layout->metadataTrack; }
    // A cluster a chain may hold: on the disk, outside the metadata track,
    // on a track of 256-byte sectors.
    bool dataCluster(int n) const {
        return n >= 0 && n < clusters && !metadata(n) && !(fmTrackZero && n < clustersPerTrack);
    }
    std::size_t fatOffset(int copy) const {
        return sectorOffset(layout->metadataTrack, layout->fatSector + copy);
    }
    int entries() const { return layout->directorySectors * int(SectorBytes / EntryBytes); }
    std::size_t entryOffset(int i) const {
        return sectorOffset(layout->metadataTrack, 1) + std::size_t(i) * EntryBytes;
    }
    std::uint8_t lastMarker(int sectors) const { return std::uint8_t(FatLast + sectors); }
    bool isLastMarker(std::uint8_t v) const {
        return v > FatLast && v <= FatLast + layout->sectorsPerCluster;
    }
};

// The shape a view has, or false.
bool shapeOf(const SectorView& view, Shape& s) {
    const Layout* found = nullptr;
    int cylinders = 0;
    if (view.regular) {
        const image::Geometry& g = view.geometry;
        if (g.sizeCode != SizeCode) {
            return false;
        }
        for (const Layout& l : Layouts) {
            if (g.heads == l.heads && g.sectors == l.sectors && g.cylinders >= l.minCylinders &&
                g.cylinders <= l.maxCylinders) {
                found = &l;
                cylinders = g.cylinders;
            }
        }
    } else if (view.places.size() == std::size_t(Pc98Tracks) * Pc98Sectors &&
               view.places.front().bytes == FmSectorBytes) {
        found = &Layouts[3];
        cylinders = Pc98Cylinders;
        s.fmTrackZero = true;
    }
    if (found == nullptr) {
        return false;
    }
    s.layout = found;
    s.trackBytes = std::size_t(found->sectors) * SectorBytes;
    s.clustersPerTrack = found->sectors / found->sectorsPerCluster;
    s.clusters = found->clusters != 0 ? found->clusters : cylinders * s.clustersPerTrack;
    const std::size_t need = s.trackOffset(cylinders * found->heads);
    return view.bytes.size() >= need;
}

// The disk as the regular order, or a PC-98 2HD disk whose C0 H0 is FM.
bool n88View(const image::Disk& disk, SectorView& out, image::Problem& why) {
    if (regularView(disk, out, why)) {
        return true;
    }
    const image::Track& first = disk.tracks[0];
    if (first.sectors.empty() || !first.sectors[0].isFm() || first.sectors[0].n != 0 ||
        !disk.tracks[Pc98Tracks - 1].present) {
        return false;
    }
    SectorView mixed;
    for (int t = 0; t < Pc98Tracks; ++t) {
        for (int r = 1; r <= Pc98Sectors; ++r) {
            mixed.places.push_back({t, std::uint8_t(r), t == 0 ? FmSectorBytes : SectorBytes});
        }
    }
    image::Problem placedWhy{};
    if (image::toPlacedSectors(disk, mixed.places, mixed.bytes, placedWhy) !=
        image::VolumeResult::Ok) {
        return false;  // why: the regular order's first misfit
    }
    mixed.geometry = {Pc98Cylinders, 2, Pc98Sectors, SizeCode};
    out = std::move(mixed);
    return true;
}

// --- Reading ---------------------------------------------------------------------

struct File {
    std::string name;  // NAME.EXT, or NAME where the extension is blank
    std::uint8_t attribute = 0;
    int slot = 0;   // directory entry
    int start = 0;  // first cluster
    std::vector<int> chain;
    int lastSectors = 0;
    Error fault = Error::None;
    std::uint64_t size = 0;
};

// Follows a chain, each cluster once; a chain is never longer than the disk.
Error follow(const Shape& s, const std::uint8_t* fat, int start, std::vector<int>& chain,
             int& lastSectors) {
    std::vector<bool> seen(std::size_t(s.clusters), false);
    int c = start;
    while (true) {
        if (!s.dataCluster(c)) {
            return Error::ClusterOutOfRange;
        }
        if (seen[std::size_t(c)]) {
            return Error::ChainLoop;
        }
        seen[std::size_t(c)] = true;
        chain.push_back(c);
        const std::uint8_t v = fat[c];
        if (v < s.clusters) {
            c = v;
        } else if (s.isLastMarker(v)) {
            lastSectors = v - FatLast;
            return Error::None;
        } else if (v == FatFree) {
            return Error::FreeInChain;
        } else {
            return Error::ClusterOutOfRange;  // reserved, or a value no link or end takes
        }
    }
}

std::string trimmed(const std::uint8_t* p, int n) {
    while (n > 0 && p[n - 1] == Pad) {
        --n;
    }
    return std::string(reinterpret_cast<const char*>(p), std::size_t(n));
}

bool ascii(std::uint8_t attribute) {
    return (attribute & (AttrBasic | AttrMachineCode)) == 0;
}

char foldAscii(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return foldAscii(x) == foldAscii(y);
           });
}

// Everything the volume lists, read from its bytes.
struct Catalog {
    std::vector<File> files;
    bool copiesDiffer = false;
    int invalidEntries = 0;
};

void readCatalog(const Shape& s, const Bytes& bytes, Catalog& out) {
    out = Catalog();
    const std::uint8_t* fat = bytes.data() + s.fatOffset(0);
    for (int k = 1; k < FatCopies; ++k) {
        if (std::memcmp(fat, bytes.data() + s.fatOffset(k), std::size_t(s.clusters)) != 0) {
            out.copiesDiffer = true;
        }
    }
    std::vector<int> owner(std::size_t(s.clusters), -1);
    for (int i = 0; i < s.entries(); ++i) {
        const std::uint8_t* e = bytes.data() + s.entryOffset(i);
        if (e[0] == EndOfTable) {
            break;
        }
        if (e[0] == Deleted) {
            continue;
        }
        if ((e[EntryAttribute] & AttrInvalid) != 0) {
            ++out.invalidEntries;
            continue;
        }
        File f;
        f.name = trimmed(e + EntryName, NameBytes);
        std::string extension = trimmed(e + EntryExtension, ExtensionBytes);
        if (!extension.empty()) {
            f.name += "." + extension;
        }
        f.attribute = e[EntryAttribute];
        f.slot = i;
        f.start = e[EntryCluster];
        f.fault = follow(s, fat, f.start, f.chain, f.lastSectors);
        const int index = int(out.files.size());
        for (int c : f.chain) {
            int& o = owner[std::size_t(c)];
            if (o >= 0 && o != index) {
                if (f.fault == Error::None) {
                    f.fault = Error::CrossLinked;
                }
                if (out.files[std::size_t(o)].fault == Error::None) {
                    out.files[std::size_t(o)].fault = Error::CrossLinked;
                }
            }
            o = index;
        }
        if (f.fault == Error::None) {
            const std::size_t sectors =
                (f.chain.size() - 1) * std::size_t(s.layout->sectorsPerCluster) +
                std::size_t(f.lastSectors);
            f.size = sectors * SectorBytes;
            if (ascii(f.attribute)) {
                const int lastCluster = f.chain.back();
                const std::uint8_t* last = bytes.data() + s.clusterOffset(lastCluster) +
                                           std::size_t(f.lastSectors - 1) * SectorBytes;
                const std::uint8_t* end =
                    static_cast<const std::uint8_t*>(std::memchr(last, EndOfText, SectorBytes));
                if (end != nullptr) {
                    f.size -= SectorBytes - std::size_t(end - last);
                }
            }
        }
        out.files.push_back(std::move(f));
    }
    // A cross link found late leaves sizes of the earlier file counted; a
    // damaged file lists no length at all.
    for (File& f : out.files) {
        if (f.fault != Error::None) {
            f.size = 0;
        }
    }
}

std::string attributeLetters(std::uint8_t a) {
    std::string out;
    out += (a & AttrProtected) != 0 ? 'W' : '-';
    out += (a & AttrEncrypted) != 0 ? 'P' : '-';
    out += (a & AttrVerify) != 0 ? 'V' : '-';
    return out;
}

const char* kindWord(std::uint8_t a) {
    if ((a & AttrBasic) != 0) {
        return "BAS";
    }
    return (a & AttrMachineCode) != 0 ? "BIN" : "ASC";
}

// --- Probing ---------------------------------------------------------------------

bool legalFat(const Shape& s, const std::uint8_t* fat) {
    for (int c = 0; c < s.clusters; ++c) {
        const std::uint8_t v = fat[c];
        if (s.metadata(c)
                ? v != FatReserved
                : !(v < s.clusters || s.isLastMarker(v) || v == FatReserved || v == FatFree)) {
            return false;
        }
    }
    return true;
}

bool legalDirectory(const Shape& s, const Bytes& bytes) {
    for (int i = 0; i < s.entries(); ++i) {
        const std::uint8_t* e = bytes.data() + s.entryOffset(i);
        if (e[0] == EndOfTable) {
            break;
        }
        if (e[0] == Deleted) {
            continue;
        }
        if ((e[EntryAttribute] & AttrInvalid) != 0 || !s.dataCluster(e[EntryCluster])) {
            return false;
        }
    }
    return true;
}

ProbeResult probe(const image::Disk*, const SectorView* view, const MountOptions&) {
    ProbeResult p;
    Shape s;
    if (view == nullptr || !shapeOf(*view, s)) {
        return p;
    }
    const Bytes& b = view->bytes;
    if (!legalFat(s, b.data() + s.fatOffset(0)) || !legalDirectory(s, b)) {
        return p;
    }
    bool differ = false;
    for (int k = 1; k < FatCopies; ++k) {
        differ = differ || std::memcmp(b.data() + s.fatOffset(0), b.data() + s.fatOffset(k),
                                       std::size_t(s.clusters)) != 0;
    }
    p.score = differ ? DamagedScore : CleanScore;
    p.text = std::string("N88-BASIC ") + s.layout->name;
    if (s.fmTrackZero) {
        p.text += " (C0 H0 in FM)";
    }
    if (differ) {
        p.text += "; its FAT copies differ (the first is read)";
    }
    p.text += "; d88 get extracts it";
    p.tag = "n88basic";
    p.tool = "d88 get";
    return p;
}

// --- Names -----------------------------------------------------------------------

bool nameByte(char c) {
    const auto b = static_cast<std::uint8_t>(c);
    return b >= 0x20 && b != 0x7F && b != 0xFF && c != '.' && c != '/' && c != '"' && c != ':';
}

// The name and extension fields of a host name, space padded; false when
// it does not fit (with rename: made to fit where it can be).
bool makeFields(const std::string& given, bool rename, std::uint8_t* field, bool& changed) {
    changed = false;
    // Stored in capitals, as the machine's keyboard types names.
    std::string host = given;
    std::transform(host.begin(), host.end(), host.begin(), foldAscii);
    std::size_t dot = host.find('.');
    std::string name = host.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : host.substr(dot + 1);
    if (rename) {
        std::size_t last = host.rfind('.');
        extension = last == std::string::npos ? "" : host.substr(last + 1);
        for (std::string* part : {&name, &extension}) {
            for (char& c : *part) {
                if (!nameByte(c)) {
                    c = '_';
                }
            }
        }
        if (name.size() > std::size_t(NameBytes)) {
            name.resize(NameBytes);
        }
        if (extension.size() > std::size_t(ExtensionBytes)) {
            extension.resize(ExtensionBytes);
        }
        while (!name.empty() && name.back() == ' ') {
            name.pop_back();
        }
        while (!extension.empty() && extension.back() == ' ') {
            extension.pop_back();
        }
        changed = name + (extension.empty() ? "" : "." + extension) != host;
    }
    auto fits = [](const std::string& part, int room) {
        return part.size() <= std::size_t(room) &&
               std::all_of(part.begin(), part.end(), nameByte) &&
               (part.empty() || part.back() != ' ');
    };
    if (name.empty() || name[0] == ' ' || !fits(name, NameBytes) ||
        !fits(extension, ExtensionBytes)) {
        return false;
    }
    std::memset(field, Pad, NameBytes + ExtensionBytes);
    std::memcpy(field, name.data(), name.size());
    std::memcpy(field + NameBytes, extension.data(), extension.size());
    return true;
}

Result badName(const std::string& name, bool putting) {
    Result r{Error::BadName, name};
    r.detail = "is no N88-BASIC name (up to 6 bytes, then a dot and up to 3)";
    if (putting) {
        r.note = "--rename cuts it to 6 and 3";
    }
    return r;
}

// Where to take free clusters: the nearest the metadata track first,
// alternating below and above it, as N88-BASIC itself does.
std::vector<int> allocationOrder(const Shape& s) {
    const int low = s.layout->metadataTrack * s.clustersPerTrack;
    const int high = low + s.clustersPerTrack - 1;
    std::vector<int> order;
    for (int d = 1; d < s.clusters; ++d) {
        if (low - d >= 0) {
            order.push_back(low - d);
        }
        if (high + d < s.clusters) {
            order.push_back(high + d);
        }
    }
    return order;
}

void writeFats(const Shape& s, Bytes& bytes, const std::uint8_t* fat) {
    for (int k = 0; k < FatCopies; ++k) {
        std::memcpy(bytes.data() + s.fatOffset(k), fat, std::size_t(s.clusters));
    }
}

std::string stripSlashes(const std::string& path) {
    std::size_t a = path.find_first_not_of('/');
    if (a == std::string::npos) {
        return "";
    }
    std::size_t b = path.find_last_not_of('/');
    return path.substr(a, b - a + 1);
}

// --- The volume ------------------------------------------------------------------

class N88Volume : public Volume {
  public:
    N88Volume(SectorView view, const Shape& shape) : view_(std::move(view)), shape_(shape) {
        readCatalog(shape_, view_.bytes, catalog_);
    }

    VolumeInfo info() const override {
        VolumeInfo i;
        const std::uint8_t* fat = view_.bytes.data() + shape_.fatOffset(0);
        for (int c = 0; c < shape_.clusters; ++c) {
            if (fat[c] == FatFree && shape_.dataCluster(c)) {
                i.freeBytes += shape_.clusterBytes();
            }
        }
        return i;
    }

    Result find(const std::string& path, Entry& entry) const override {
        const int i = index(stripSlashes(path));
        if (i < 0) {
            return {Error::NotFound, path};
        }
        entry = toEntry(i);
        return {};
    }

    Result walk(const std::string& dirPath, const WalkEntry& onEntry,
                const WalkFault& onFault) const override {
        if (!stripSlashes(dirPath).empty()) {
            return {index(stripSlashes(dirPath)) < 0 ? Error::NotFound : Error::NotADirectory,
                    dirPath};
        }
        for (std::size_t i = 0; i < catalog_.files.size(); ++i) {
            if (!onEntry(catalog_.files[i].name, toEntry(int(i)))) {
                return {};
            }
        }
        if (catalog_.copiesDiffer) {
            onFault(Result(Error::CopiesDiffer, ""));
        }
        return {};
    }

    Result extents(const Entry& entry, const std::string& path,
                   std::vector<Extent>& out) const override {
        out.clear();
        if (entry.handle >= catalog_.files.size()) {
            return {Error::NotFound, path};
        }
        const File& f = catalog_.files[entry.handle];
        if (f.fault != Error::None) {
            return {f.fault, path};
        }
        std::uint64_t left = f.size;
        for (int c : f.chain) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(left, shape_.clusterBytes()));
            if (n == 0) {
                break;
            }
            out.push_back({view_.bytes.data() + shape_.clusterOffset(c), n});
            left -= n;
        }
        return {};
    }

    Result put(const std::string& dirPath, const std::string& name, const Bytes& data,
               const PutOptions& options, std::string& stored, bool& renamed) override {
        if (!stripSlashes(dirPath).empty()) {
            return {Error::NotADirectory, dirPath};
        }
        if (!shape_.layout->writable) {
            Result r{Error::NotSupported, name};
            r.note = std::string("d88 reads ") + shape_.layout->name +
                     " disks only; it writes 2D, 2DD and 2HD";
            return r;
        }
        if (options.hasLoad || options.hasExec) {
            Result r{Error::NotSupported, name};
            r.note = "a machine-code file carries its start and end addresses in its first four "
                     "bytes: put them there";
            return r;
        }
        std::uint8_t field[NameBytes + ExtensionBytes];
        if (!makeFields(name, options.rename, field, renamed)) {
            return badName(name, true);
        }
        std::string shown = trimmed(field, NameBytes);
        const std::string extension = trimmed(field + NameBytes, ExtensionBytes);
        if (!extension.empty()) {
            shown += "." + extension;
        }

        Bytes work = view_.bytes;
        std::uint8_t fat[256];
        std::memcpy(fat, work.data() + shape_.fatOffset(0), std::size_t(shape_.clusters));
        const int old = index(shown);
        if (old >= 0) {
            const File& f = catalog_.files[std::size_t(old)];
            if (!options.replace) {
                return {Error::Exists, f.name};
            }
            if (f.fault != Error::None) {
                return {f.fault, f.name};
            }
            for (int c : f.chain) {
                fat[c] = FatFree;
            }
            work[shape_.entryOffset(f.slot)] = Deleted;
        }

        Bytes payload = data;
        std::uint8_t attribute = AttrMachineCode;
        if (options.kind == FileKind::Ascii) {
            attribute = 0;
            // The text's end, unless the data fills its last sector.
            if (payload.empty() || payload.size() % SectorBytes != 0) {
                payload.push_back(EndOfText);
            }
        } else if (options.kind == FileKind::Basic) {
            attribute = AttrBasic;
        }
        const std::size_t spc = std::size_t(shape_.layout->sectorsPerCluster);
        const std::size_t sectors =
            std::max<std::size_t>(1, (payload.size() + SectorBytes - 1) / SectorBytes);
        const std::size_t clusters = (sectors + spc - 1) / spc;

        int slot = -1;
        for (int i = 0; i < shape_.entries(); ++i) {
            const std::uint8_t first = work[shape_.entryOffset(i)];
            if (first == Deleted || first == EndOfTable) {
                slot = i;
                break;
            }
        }
        if (slot < 0) {
            return {Error::RootFull, shown};
        }
        std::vector<int> chain;
        for (int c : allocationOrder(shape_)) {
            if (chain.size() == clusters) {
                break;
            }
            if (fat[c] == FatFree && shape_.dataCluster(c)) {
                chain.push_back(c);
            }
        }
        if (chain.size() < clusters) {
            Result r{Error::DiskFull, shown};
            return r;
        }

        std::size_t at = 0;
        for (std::size_t k = 0; k < chain.size(); ++k) {
            const std::size_t used = k + 1 < chain.size() ? spc : sectors - k * spc;
            std::uint8_t* dst = work.data() + shape_.clusterOffset(chain[k]);
            std::memset(dst, 0, used * SectorBytes);  // the last sector's tail stays zero
            const std::size_t n = std::min(payload.size() - at, used * SectorBytes);
            std::memcpy(dst, payload.data() + at, n);
            at += n;
            fat[chain[k]] =
                k + 1 < chain.size() ? std::uint8_t(chain[k + 1]) : shape_.lastMarker(int(used));
        }
        writeFats(shape_, work, fat);

        std::uint8_t* e = work.data() + shape_.entryOffset(slot);
        const bool wasEnd = e[0] == EndOfTable;
        std::memcpy(e + EntryName, field, NameBytes + ExtensionBytes);
        e[EntryAttribute] = attribute;
        e[EntryCluster] = std::uint8_t(chain.front());
        std::memset(e + EntryUnused, 0, EntryBytes - EntryUnused);
        if (wasEnd && slot + 1 < shape_.entries()) {
            std::uint8_t* next = work.data() + shape_.entryOffset(slot + 1);
            if (next[0] != EndOfTable) {
                std::memset(next, EndOfTable, EntryBytes);
            }
        }
        commit(std::move(work));
        stored = shown;
        return {};
    }

    Result remove(const std::string& path, bool) override {
        const int i = index(stripSlashes(path));
        if (i < 0) {
            return {Error::NotFound, path};
        }
        const File& f = catalog_.files[std::size_t(i)];
        if (f.fault != Error::None) {
            return {f.fault, path};
        }
        Bytes work = view_.bytes;
        std::uint8_t fat[256];
        std::memcpy(fat, work.data() + shape_.fatOffset(0), std::size_t(shape_.clusters));
        for (int c : f.chain) {
            fat[c] = FatFree;
        }
        writeFats(shape_, work, fat);
        work[shape_.entryOffset(f.slot)] = Deleted;
        commit(std::move(work));
        return {};
    }

    Result makeDirectory(const std::string& path, std::time_t) override {
        Result r{Error::NotSupported, path};
        r.note = "N88-BASIC disks have no directories";
        return r;
    }

    const Bytes& sectors() const override { return view_.bytes; }
    Bytes releaseSectors() override { return std::move(view_.bytes); }

  private:
    int index(const std::string& name) const {
        for (std::size_t i = 0; i < catalog_.files.size(); ++i) {
            if (sameName(catalog_.files[i].name, name)) {
                return int(i);
            }
        }
        return -1;
    }

    Entry toEntry(int i) const {
        const File& f = catalog_.files[std::size_t(i)];
        Entry e;
        e.name = f.name;
        e.size = f.size;
        e.attributes = attributeLetters(f.attribute);
        e.start = unsigned(f.start);
        e.sectors =
            f.fault != Error::None
                ? 0
                : unsigned((f.chain.size() - 1) * std::size_t(shape_.layout->sectorsPerCluster) +
                           std::size_t(f.lastSectors));
        e.fault = f.fault;
        e.handle = std::size_t(i);
        e.kind = kindWord(f.attribute);
        e.sizeInSectors = !ascii(f.attribute);
        if ((f.attribute & AttrBasic) == 0 && (f.attribute & AttrMachineCode) != 0 &&
            f.fault == Error::None && f.size >= AddressBytes) {
            const std::uint8_t* head = view_.bytes.data() + shape_.clusterOffset(f.chain.front());
            e.hasAddresses = true;
            e.load = readU16le(head);
            e.exec = readU16le(head + 2);
        }
        return e;
    }

    void commit(Bytes work) {
        view_.bytes = std::move(work);
        readCatalog(shape_, view_.bytes, catalog_);
    }

    SectorView view_;
    Shape shape_;
    Catalog catalog_;
};

std::unique_ptr<Volume> mount(SectorView&& view, const MountOptions&, Result& why) {
    Shape s;
    if (!shapeOf(view, s)) {
        why = {Error::NoFileSystem, ""};
        return nullptr;
    }
    return std::make_unique<N88Volume>(std::move(view), s);
}

const Layout* layoutFor(const std::string& diskType) {
    for (const Layout& l : Layouts) {
        if (l.diskType != nullptr && diskType == l.diskType) {
            return &l;
        }
    }
    return nullptr;
}

bool geometry(const std::string& diskType, image::Geometry& out) {
    const Layout* l = layoutFor(diskType);
    if (l == nullptr) {
        return false;
    }
    out = {l->minCylinders, l->heads, l->sectors, SizeCode};
    return true;
}

bool format(const std::string& diskType, SectorView& blank) {
    const Layout* l = layoutFor(diskType);
    Shape s;
    if (l == nullptr || !shapeOf(blank, s) || s.layout != l) {
        return false;
    }
    std::uint8_t* track = blank.bytes.data() + s.trackOffset(l->metadataTrack);
    std::memset(track, MetadataFill, s.trackBytes);
    std::memset(blank.bytes.data() + s.sectorOffset(l->metadataTrack, l->idSector), IdSectorFill,
                SectorBytes);
    std::uint8_t fat[256];
    std::memset(fat, FatFree, sizeof fat);
    for (int c = 0; c < s.clusters; ++c) {
        if (s.metadata(c) || c < l->systemClusters) {
            fat[c] = FatReserved;
        }
    }
    writeFats(s, blank.bytes, fat);
    return true;
}

}  // namespace

const FileSystemType Type = {
    "n88basic",
    "N88-BASIC volume",
    "an N88-BASIC volume",
    {/*write*/ true, /*remove*/ true, /*directories*/ false,
     /*rootEntries*/ false, /*sectorUnits*/ false, /*knowsFree*/ true,
     /*byteLengths*/ false,
     /*fileTypes*/ true, /*boot*/ false, /*foldCase*/ true},
    &n88View,
    &probe,
    &mount,
    nullptr,
    &format,
    &geometry,
};

}  // namespace fs::n88basic
