#include "fbasic_type.h"

#include <algorithm>
#include <cstring>

namespace fs::fbasic {

namespace {

// --- The disk -------------------------------------------------------------------
constexpr int SizeCode = 1;  // N = 1: 256-byte sectors on every F-BASIC disk
constexpr unsigned SectorBytes = 256;

// Where a disk of each density keeps its system sectors, as logical sector
// numbers (LBA = (C x heads + H) x sectors + R - 1).
struct Layout {
    const char* name;  // "2D": `d88 info`'s words
    int cylinders, heads, sectors;
    unsigned clusterSectors;  // sectors per cluster
    unsigned clusters;        // clusters 0 .. clusters - 1
    unsigned idSector;        // the ID sector: its first byte is idMark
    std::uint8_t idMark;
    unsigned fatSector;   // the one FAT sector
    unsigned dirSector;   // the first directory sector
    unsigned dirSectors;  // directory sectors, back to back
    unsigned dataSector;  // cluster 0
    bool writable;        // d88 writes it (the 2DD and 2HD layouts are read only)
};

constexpr Layout Layouts[] = {
    // C0 H0 R3; C1 H0 R1; C1 H0 R4 to C1 H1 R16; C2 H0 R1.
    {"2D", 40, 2, 16, 8, 152, 2, 'S', 32, 35, 29, 64, true},
    // The same system track, clusters of a whole track.
    {"2DD", 80, 2, 16, 16, 156, 2, 'E', 32, 35, 29, 64, false},
    // C0 H1 R2; C0 H1 R1; C0 H1 R4 to R26; C1 H0 R1.
    {"2HD", 77, 2, 26, 26, 152, 27, 'S', 26, 29, 23, 52, false},
};
static_assert(64 + 8 * 152 == 40 * 2 * 16, "2D: the clusters fill the disk after cylinder 1");
static_assert(64 + 16 * 156 == 80 * 2 * 16, "2DD: the clusters fill the disk after cylinder 1");
static_assert(52 + 26 * 152 == 77 * 2 * 26, "2HD: the clusters fill the disk after cylinder 0");
static_assert(35 + 29 == 64 && 29 + 23 == 52, "the directory ends where the clusters begin");

// --- The FAT sector ---------------------------------------------------------------
constexpr std::size_t FatClusterZero = 5;  // byte of cluster 0; bytes 0-4 are the header
constexpr std::uint8_t FatHeader[FatClusterZero] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::uint8_t LastCluster = 0xC0;  // + sectors used - 1: the chain's last cluster
constexpr std::uint8_t LastEmpty = 0xFD;    // the chain's last cluster, no sector of it used
constexpr std::uint8_t ReservedCluster = 0xFE;
constexpr std::uint8_t FreeCluster = 0xFF;
static_assert(FatClusterZero + 156 <= SectorBytes, "every layout's FAT fits its sector");
static_assert(LastCluster + 26 - 1 < LastEmpty, "no end marker is taken for 0xFD");

// --- Directory entries (32 bytes) ---------------------------------------------------
constexpr std::size_t EntryBytes = 32;
constexpr std::size_t EntryName = 0;  // 8 bytes, space padded
constexpr std::size_t NameBytes = 8;
constexpr std::size_t EntryZeros = 8;        // 3 bytes 0x00
constexpr std::size_t EntryType = 11;        // u8: 0 BASIC, 1 data, 2 machine code
constexpr std::size_t EntryAscii = 12;       // u8: 0x00 binary, 0xFF ASCII
constexpr std::size_t EntryRandom = 13;      // u8: 0x00 sequential, 0xFF random access
constexpr std::size_t EntryCluster = 14;     // u8: first cluster
constexpr std::size_t EntryReserved = 15;    // 17 bytes; byte 15 is 0x00 on disks F-BASIC wrote
constexpr std::uint8_t EntryDeleted = 0x00;  // first name byte of a removed file
constexpr std::uint8_t EntryUnused = 0xFF;   // first name byte: never used, nor any after it
constexpr std::uint8_t FlagOff = 0x00, FlagOn = 0xFF;
constexpr std::uint8_t NamePad = 0x20;
constexpr std::uint8_t TypeBasic = 0, TypeData = 1, TypeMachine = 2;
static_assert(EntryReserved + 17 == EntryBytes);
constexpr unsigned EntriesPerSector = SectorBytes / EntryBytes;

// --- What a file's bytes hold ----------------------------------------------------------
constexpr std::uint8_t TextEnd = 0x1A;         // ends ASCII text and tokenized BASIC
constexpr std::size_t BasicEndSearchFrom = 4;  // tokenized BASIC ends at its first 0x1A after
                                               // byte 3 (byte 0 0xFF, 1-2 the UNLIST line)
constexpr std::uint8_t BasicPlain = 0xFF, BasicProtected = 0xFE;  // tokenized BASIC's byte 0
// A machine-code file: 0x00, u16be length L, u16be load address, L bytes,
// 0xFF 0x00 0x00, u16be exec address, 0x1A.
constexpr std::size_t BodyLength = 1, BodyLoad = 3, BodyData = 5;
constexpr std::size_t BodyTrailerBytes = 6;  // after the data
constexpr std::size_t BodyOverhead = BodyData + BodyTrailerBytes;
static_assert(BodyOverhead == 11);
constexpr std::uint8_t BodyBlock = 0x00, BodyEnd = 0xFF;
constexpr std::size_t MaxBodyData = 0xFFFF;

// --- Format ---------------------------------------------------------------------------
constexpr std::uint8_t IplLoop[] = {0x20, 0xFE};  // 6809 BRA to itself: a disk that boots nothing
constexpr char IdText[] = "S  ";                  // the ID sector F-BASIC writes on a 2D disk
constexpr std::uint8_t TextPad = 0xFF;            // after the last byte of a file with an end
constexpr std::uint8_t DataPad = 0x00;  // after a data file, which is read in whole sectors

constexpr int ProbedScore = 90;  // the ID, the FAT header and legal values: less than a BPB

std::uint16_t readU16be(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void writeU16be(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

const Layout* layoutOf(const SectorView* view) {
    if (view == nullptr || !view->regular || view->geometry.sizeCode != SizeCode) {
        return nullptr;
    }
    for (const Layout& l : Layouts) {
        const image::Geometry& g = view->geometry;
        if (g.cylinders == l.cylinders && g.heads == l.heads && g.sectors == l.sectors &&
            view->bytes.size() ==
                std::size_t{static_cast<unsigned>(l.cylinders * l.heads * l.sectors)} *
                    SectorBytes) {
            return &l;
        }
    }
    return nullptr;
}

std::size_t sectorOffset(unsigned lba) {
    return std::size_t{lba} * SectorBytes;
}

std::size_t fatOffset(const Layout& l, unsigned cluster) {
    return sectorOffset(l.fatSector) + FatClusterZero + cluster;
}

std::size_t entryOffset(const Layout& l, unsigned slot) {
    return sectorOffset(l.dirSector) + std::size_t{slot} * EntryBytes;
}

unsigned slotCount(const Layout& l) {
    return l.dirSectors * EntriesPerSector;
}

// A FAT value that may stand for a cluster at all.
bool legalValue(const Layout& l, std::uint8_t v) {
    return v < l.clusters || (v >= LastCluster && v < LastCluster + l.clusterSectors) ||
           v == LastEmpty || v == ReservedCluster || v == FreeCluster;
}

// One cluster of a chain and the sectors of it the file uses.
struct Run {
    unsigned cluster;
    unsigned sectors;
};

// Follows a chain from first. touched gets every cluster the chain reaches
// inside the disk, a free one it runs into included. Bounded by the
// cluster count: a chain longer than that has come back on itself.
Error followChain(const Bytes& b, const Layout& l, unsigned first, std::vector<Run>& runs,
                  std::vector<unsigned>& touched) {
    runs.clear();
    touched.clear();
    std::vector<bool> seen(l.clusters, false);
    unsigned c = first;
    for (unsigned step = 0; step <= l.clusters; ++step) {
        if (c >= l.clusters) {
            return Error::ClusterOutOfRange;
        }
        if (seen[c]) {
            return Error::ChainLoop;
        }
        seen[c] = true;
        touched.push_back(c);
        const std::uint8_t v = b[fatOffset(l, c)];
        if (v < l.clusters) {
            runs.push_back({c, l.clusterSectors});
            c = v;
            continue;
        }
        if (v >= LastCluster && v < LastCluster + l.clusterSectors) {
            runs.push_back({c, static_cast<unsigned>(v - LastCluster) + 1});
            return Error::None;
        }
        if (v == LastEmpty) {
            return Error::None;
        }
        if (v == FreeCluster) {
            return Error::FreeInChain;
        }
        if (v == ReservedCluster) {
            return Error::ClusterOutOfRange;
        }
        return Error::BadCluster;  // a value no cluster holds
    }
    return Error::ChainLoop;
}

// The bytes of a chain's sectors, read in place.
class Stored {
  public:
    Stored(const Bytes& b, const Layout& l, const std::vector<Run>& runs)
        : b_(b), l_(l), runs_(runs) {
        for (const Run& r : runs) {
            total_ += std::uint64_t{r.sectors} * SectorBytes;
        }
    }

    std::uint64_t total() const { return total_; }

    std::uint8_t at(std::uint64_t i) const {
        for (const Run& r : runs_) {
            const std::uint64_t n = std::uint64_t{r.sectors} * SectorBytes;
            if (i < n) {
                return b_[start(r) + static_cast<std::size_t>(i)];
            }
            i -= n;
        }
        return 0;
    }

    // The offset of the first `value` at or after from; total() if none.
    std::uint64_t find(std::uint8_t value, std::uint64_t from) const {
        std::uint64_t base = 0;
        for (const Run& r : runs_) {
            const std::uint64_t n = std::uint64_t{r.sectors} * SectorBytes;
            if (from < base + n) {
                const std::uint8_t* p = b_.data() + start(r);
                const std::uint8_t* q =
                    std::find(p + (from > base ? from - base : 0), p + n, value);
                if (q != p + n) {
                    return base + static_cast<std::uint64_t>(q - p);
                }
            }
            base += n;
        }
        return total_;
    }

    std::size_t start(const Run& r) const {
        return sectorOffset(l_.dataSector + r.cluster * l_.clusterSectors);
    }

  private:
    const Bytes& b_;
    const Layout& l_;
    const std::vector<Run>& runs_;
    std::uint64_t total_ = 0;
};

// One directory entry as read.
struct FileRec {
    unsigned slot = 0;
    std::string name;  // the name bytes, padding dropped
    std::uint8_t type = 0, ascii = 0, random = 0, first = 0;
    std::vector<Run> runs;
    std::vector<unsigned> touched;
    Error fault = Error::None;
    std::uint64_t size = 0;
    bool inSectors = false;
    bool hasAddresses = false;
    unsigned load = 0, exec = 0;
    std::uint64_t bareSize = 0;
};

// The byte length of a file from what it holds, as each kind of file ends.
void measure(const Stored& s, FileRec& f) {
    const std::uint64_t total = s.total();
    f.size = total;
    f.inSectors = true;
    if (f.ascii == FlagOn) {
        const std::uint64_t end = s.find(TextEnd, 0);
        if (end < total) {
            f.size = end;
            f.inSectors = false;
        }
        return;
    }
    if (f.type == TypeBasic) {
        const std::uint64_t end = s.find(TextEnd, BasicEndSearchFrom);
        if (end < total) {
            f.size = end + 1;
            f.inSectors = false;
        }
        return;
    }
    if (f.type == TypeMachine && total >= BodyOverhead && s.at(0) == BodyBlock) {
        const std::uint64_t length = (unsigned{s.at(BodyLength)} << 8) | s.at(BodyLength + 1);
        const std::uint64_t trailer = BodyData + length;
        if (trailer + BodyTrailerBytes <= total && s.at(trailer) == BodyEnd &&
            s.at(trailer + 1) == 0 && s.at(trailer + 2) == 0 && s.at(trailer + 5) == TextEnd) {
            f.size = length + BodyOverhead;
            f.inSectors = false;
            f.hasAddresses = true;
            f.load = (unsigned{s.at(BodyLoad)} << 8) | s.at(BodyLoad + 1);
            f.exec = (unsigned{s.at(trailer + 3)} << 8) | s.at(trailer + 4);
            f.bareSize = length;
        }
    }
}

// Every file the directory names, up to its first unused entry, with the
// damage of each chain; a cluster that two chains reach is the later one's
// damage.
std::vector<FileRec> scan(const Bytes& b, const Layout& l) {
    std::vector<FileRec> files;
    std::vector<bool> owned(l.clusters, false);
    for (unsigned slot = 0; slot < slotCount(l); ++slot) {
        const std::uint8_t* e = b.data() + entryOffset(l, slot);
        if (e[EntryName] == EntryUnused) {
            break;
        }
        if (e[EntryName] == EntryDeleted) {
            continue;
        }
        FileRec f;
        f.slot = slot;
        std::size_t n = NameBytes;
        while (n > 0 && e[EntryName + n - 1] == NamePad) {
            --n;
        }
        f.name.assign(reinterpret_cast<const char*>(e + EntryName), n);
        f.type = e[EntryType];
        f.ascii = e[EntryAscii];
        f.random = e[EntryRandom];
        f.first = e[EntryCluster];
        f.fault = followChain(b, l, f.first, f.runs, f.touched);
        for (unsigned c : f.touched) {
            if (owned[c] && f.fault == Error::None) {
                f.fault = Error::CrossLinked;
            }
            owned[c] = true;
        }
        if (f.fault == Error::None) {
            measure(Stored(b, l, f.runs), f);
        }
        files.push_back(std::move(f));
    }
    return files;
}

const char* kindWord(std::uint8_t type) {
    switch (type) {
    case TypeBasic:
        return "BAS";
    case TypeData:
        return "DAT";
    case TypeMachine:
        return "BIN";
    default:
        return "???";
    }
}

Entry toEntry(const FileRec& f) {
    Entry e;
    e.name = f.name;
    e.size = f.size;
    e.kind = kindWord(f.type);
    e.attributes = std::string(1, f.ascii == FlagOn ? 'A' : '-') + (f.random == FlagOn ? 'R' : '-');
    e.start = f.first;
    unsigned sectors = 0;
    for (const Run& r : f.runs) {
        sectors += r.sectors;
    }
    e.sectors = sectors;
    e.fault = f.fault;
    e.handle = f.slot;
    e.sizeInSectors = f.inSectors;
    e.hasAddresses = f.hasAddresses;
    e.load = f.load;
    e.exec = f.exec;
    if (f.bareSize != 0) {
        e.bareOffset = BodyData;
        e.bareSize = f.bareSize;
    }
    return e;
}

bool isRoot(const std::string& dir) {
    return dir.empty() || dir == "/";
}

// The name as a path names it: one component, a leading "/" allowed.
std::string pathName(const std::string& path) {
    return !path.empty() && path[0] == '/' ? path.substr(1) : path;
}

// A name fits when it is 1 to 8 bytes that F-BASIC can type and that read
// back the same: no control bytes, no quote or colon (they end a name in
// a BASIC statement), no "/", no trailing space (it is padding).
bool nameByteFits(std::uint8_t c) {
    return c >= 0x20 && c != 0x7F && c != '"' && c != ':' && c != '/';
}

Result fitName(const std::string& name, bool rename, std::string& field, bool& renamed) {
    renamed = false;
    bool fits = !name.empty() && name.size() <= NameBytes && name.back() != ' ' &&
                static_cast<std::uint8_t>(name[0]) != EntryUnused;
    for (char c : name) {
        fits = fits && nameByteFits(static_cast<std::uint8_t>(c));
    }
    if (fits) {
        field = name;
        return {};
    }
    if (rename) {
        field.clear();
        for (char c : name) {
            if (field.size() == NameBytes) {
                break;
            }
            field += nameByteFits(static_cast<std::uint8_t>(c)) ? c : '_';
        }
        while (!field.empty() && field.back() == ' ') {
            field.pop_back();
        }
        if (field.empty() || static_cast<std::uint8_t>(field[0]) == EntryUnused) {
            field.insert(field.begin(), '_');
            field.resize(std::min(field.size(), NameBytes));
        }
        renamed = true;
        return {};
    }
    Result r{Error::BadName, name};
    r.detail = name.size() > NameBytes ? "is no F-BASIC name (8 bytes at most)"
                                       : "is no F-BASIC name (no control bytes, '\"', ':', '/' "
                                         "or trailing space)";
    r.note = "--rename stores it under a name that fits";
    return r;
}

// What a put stores: the file's bytes as F-BASIC keeps them and its entry's flags.
struct Body {
    Bytes bytes;
    std::uint8_t type = TypeData, ascii = FlagOff, random = FlagOff;
    std::uint8_t pad = TextPad;
};

// The bytes already are a machine-code file as the disk stores it: its
// length field, end mark and final 0x1A agree with its size.
bool isMachineBody(const Bytes& d) {
    if (d.size() < BodyOverhead || d[0] != BodyBlock) {
        return false;
    }
    const std::size_t length = readU16be(d.data() + BodyLength);
    const std::size_t trailer = BodyData + length;
    return length + BodyOverhead == d.size() && d[trailer] == BodyEnd && d[trailer + 1] == 0 &&
           d[trailer + 2] == 0 && d[trailer + 5] == TextEnd;
}

Result contentError(const std::string& name, const char* detail, const char* note) {
    Result r{Error::NotSupported, name};
    r.detail = detail;
    r.note = note;
    return r;
}

// Text as F-BASIC keeps it: ending in one 0x1A, which put adds when the
// host file does not end in it already.
Result textBody(const std::string& name, const Bytes& data, Body& body) {
    const auto end = std::find(data.begin(), data.end(), TextEnd);
    if (end != data.end() && end + 1 != data.end()) {
        return contentError(name, "holds a 0x1A byte before its end, where its text would end",
                            "without --type, and under a name not ending .txt or .asc, it is "
                            "stored whole as a data file");
    }
    body.bytes = data;
    if (end == data.end()) {
        body.bytes.push_back(TextEnd);
    }
    body.ascii = FlagOn;
    return {};
}

Result makeBody(const std::string& name, const Bytes& data, const PutOptions& o, Body& body) {
    if (o.hasExec && !o.hasLoad) {
        return contentError(name, "has an exec address but no load address",
                            "--load ADDR makes it a machine-code file");
    }
    if (o.hasLoad) {
        if (data.size() > MaxBodyData) {
            Result r{Error::TooLarge, name};
            r.detail = "is larger than a machine-code file holds (65535 bytes)";
            return r;
        }
        body.type = TypeMachine;
        body.bytes.assign(BodyData, 0);
        body.bytes[0] = BodyBlock;
        writeU16be(&body.bytes[BodyLength], static_cast<unsigned>(data.size()));
        writeU16be(&body.bytes[BodyLoad], o.load);
        body.bytes.insert(body.bytes.end(), data.begin(), data.end());
        const std::uint8_t trailer[BodyTrailerBytes] = {
            BodyEnd,
            0,
            0,
            static_cast<std::uint8_t>((o.hasExec ? o.exec : o.load) >> 8),
            static_cast<std::uint8_t>(o.hasExec ? o.exec : o.load),
            TextEnd};
        body.bytes.insert(body.bytes.end(), std::begin(trailer), std::end(trailer));
        return {};
    }
    switch (o.kind) {
    case FileKind::Ascii:
        body.type = TypeData;
        return textBody(name, data, body);
    case FileKind::Basic:
        body.type = TypeBasic;
        // A program saved tokenized starts with its mark; anything else is
        // its listing, kept as ASCII BASIC.
        if (!data.empty() && (data[0] == BasicPlain || data[0] == BasicProtected)) {
            body.bytes = data;
            return {};
        }
        return textBody(name, data, body);
    case FileKind::Binary:
        break;
    }
    if (isMachineBody(data)) {
        body.type = TypeMachine;
        body.bytes = data;
        return {};
    }
    if (o.typeGiven) {
        return contentError(name, "is no machine-code file as F-BASIC stores it",
                            "--load ADDR (and --exec ADDR) wrap it into one");
    }
    // Anything else is a data file, read back in whole sectors.
    body.type = TypeData;
    body.random = FlagOn;
    body.pad = DataPad;
    body.bytes = data;
    return {};
}

class FbasicVolume : public Volume {
  public:
    FbasicVolume(SectorView view, const Layout& l) : view_(std::move(view)), l_(l) { rescan(); }

    VolumeInfo info() const override {
        VolumeInfo i;
        i.freeBytes = std::uint64_t{freeClusters(view_.bytes, files_, nullptr).size()} *
                      l_.clusterSectors * SectorBytes;
        return i;
    }

    Result find(const std::string& path, Entry& entry) const override {
        const FileRec* f = nullptr;
        Result r = findRec(path, f);
        if (r.ok()) {
            entry = toEntry(*f);
        }
        return r;
    }

    Result walk(const std::string& dirPath, const WalkEntry& onEntry,
                const WalkFault&) const override {
        if (!isRoot(dirPath)) {
            const FileRec* f = nullptr;
            return findRec(dirPath, f).ok() ? Result{Error::NotADirectory, dirPath}
                                            : Result{Error::NotFound, dirPath};
        }
        for (const FileRec& f : files_) {
            if (!onEntry(f.name, toEntry(f))) {
                break;
            }
        }
        return {};
    }

    Result extents(const Entry& entry, const std::string& path,
                   std::vector<Extent>& out) const override {
        out.clear();
        const FileRec* f = nullptr;
        for (const FileRec& x : files_) {
            if (x.slot == entry.handle) {
                f = &x;
            }
        }
        if (f == nullptr) {
            return {Error::NotFound, path};
        }
        if (f->fault != Error::None) {
            return {f->fault, path};
        }
        Stored s(view_.bytes, l_, f->runs);
        std::uint64_t left = f->size;
        for (const Run& r : f->runs) {
            if (left == 0) {
                break;
            }
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(left, std::uint64_t{r.sectors} * SectorBytes));
            out.push_back({view_.bytes.data() + s.start(r), n});
            left -= n;
        }
        return {};
    }

    Result put(const std::string& dirPath, const std::string& name, const Bytes& data,
               const PutOptions& options, std::string& stored, bool& renamed) override {
        renamed = false;
        if (!isRoot(dirPath)) {
            return {Error::NotADirectory, dirPath};
        }
        if (!l_.writable) {
            Result r{Error::NotSupported, name};
            r.note = std::string("d88 writes F-BASIC 2D disks; this one is ") + l_.name;
            return r;
        }
        std::string field;
        Result r = fitName(name, options.rename, field, renamed);
        if (!r.ok()) {
            return r;
        }
        Body body;
        r = makeBody(name, data, options, body);
        if (!r.ok()) {
            return r;
        }
        // Every change on a copy, taken only when the whole put succeeded.
        Bytes work = view_.bytes;
        const FileRec* old = nullptr;
        r = findRec(field, old);
        if (r.error == Error::Ambiguous) {
            return r;
        }
        if (old != nullptr) {
            if (!options.replace) {
                return {Error::Exists, field};
            }
            if (old->fault != Error::None) {
                return {old->fault, field};
            }
            release(work, *old);
        }
        std::vector<unsigned> free = freeClusters(work, files_, old);
        const std::size_t sectors = (body.bytes.size() + SectorBytes - 1) / SectorBytes;
        const std::size_t clusters =
            sectors == 0 ? 1 : (sectors + l_.clusterSectors - 1) / l_.clusterSectors;
        if (clusters > free.size()) {
            Result full{Error::DiskFull, field};
            return full;
        }
        unsigned slot = slotCount(l_);
        for (unsigned s = 0; s < slotCount(l_); ++s) {
            const std::uint8_t b = work[entryOffset(l_, s)];
            if (b == EntryDeleted || b == EntryUnused) {
                slot = s;
                break;
            }
        }
        if (slot == slotCount(l_)) {
            return {Error::RootFull, field};
        }
        writeFile(work, body, std::vector<unsigned>(free.begin(), free.begin() + clusters),
                  sectors);
        std::uint8_t* e = work.data() + entryOffset(l_, slot);
        std::fill(e, e + EntryBytes, FlagOn);
        std::fill(e + EntryName, e + EntryName + NameBytes, NamePad);
        std::copy(field.begin(), field.end(), e + EntryName);
        std::fill(e + EntryZeros, e + EntryType, 0);
        e[EntryType] = body.type;
        e[EntryAscii] = body.ascii;
        e[EntryRandom] = body.random;
        e[EntryCluster] = static_cast<std::uint8_t>(free[0]);
        e[EntryReserved] = 0;
        view_.bytes.swap(work);
        rescan();
        stored = field;
        return {};
    }

    Result remove(const std::string& path, bool) override {
        if (!l_.writable) {
            Result r{Error::NotSupported, path};
            r.note = std::string("d88 changes F-BASIC 2D disks; this one is ") + l_.name;
            return r;
        }
        const FileRec* f = nullptr;
        Result r = findRec(path, f);
        if (!r.ok()) {
            return r;
        }
        if (f->fault != Error::None) {
            return {f->fault, path};
        }
        Bytes work = view_.bytes;
        release(work, *f);
        view_.bytes.swap(work);
        rescan();
        return {};
    }

    Result makeDirectory(const std::string& path, std::time_t) override {
        return {Error::NotSupported, path};
    }

    const Bytes& sectors() const override { return view_.bytes; }
    Bytes releaseSectors() override { return std::move(view_.bytes); }

  private:
    void rescan() { files_ = scan(view_.bytes, l_); }

    Result findRec(const std::string& path, const FileRec*& out) const {
        out = nullptr;
        const std::string name = pathName(path);
        if (name.empty() || name.find('/') != std::string::npos) {
            return {name.empty() ? Error::BadPath : Error::NotFound, path};
        }
        for (const FileRec& f : files_) {
            if (f.name == name) {
                if (out != nullptr) {
                    return {Error::Ambiguous, path};
                }
                out = &f;
            }
        }
        return out != nullptr ? Result() : Result{Error::NotFound, path};
    }

    // A removed file: its entry marked, its chain free.
    void release(Bytes& work, const FileRec& f) const {
        work[entryOffset(l_, f.slot) + EntryName] = EntryDeleted;
        for (unsigned c : f.touched) {
            work[fatOffset(l_, c)] = FreeCluster;
        }
    }

    // Clusters free in the FAT that no chain reaches (a damaged chain may
    // run into one), in ascending order; except's clusters count as free.
    std::vector<unsigned> freeClusters(const Bytes& b, const std::vector<FileRec>& files,
                                       const FileRec* except) const {
        std::vector<bool> reached(l_.clusters, false);
        for (const FileRec& f : files) {
            if (&f == except) {
                continue;
            }
            for (unsigned c : f.touched) {
                reached[c] = true;
            }
        }
        std::vector<unsigned> out;
        for (unsigned c = 0; c < l_.clusters; ++c) {
            if (!reached[c] && b[fatOffset(l_, c)] == FreeCluster) {
                out.push_back(c);
            }
        }
        return out;
    }

    void writeFile(Bytes& work, const Body& body, const std::vector<unsigned>& clusters,
                   std::size_t sectors) const {
        std::size_t from = 0;
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            const std::size_t at = sectorOffset(l_.dataSector + clusters[i] * l_.clusterSectors);
            const std::size_t used = std::min<std::size_t>(
                sectors - std::min(sectors, i * l_.clusterSectors), l_.clusterSectors);
            const std::size_t room = used * SectorBytes;
            const std::size_t n = std::min(room, body.bytes.size() - from);
            std::copy(body.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                      body.bytes.begin() + static_cast<std::ptrdiff_t>(from + n),
                      work.begin() + static_cast<std::ptrdiff_t>(at));
            std::fill(work.begin() + static_cast<std::ptrdiff_t>(at + n),
                      work.begin() + static_cast<std::ptrdiff_t>(at + room), body.pad);
            from += n;
            std::uint8_t link;
            if (i + 1 < clusters.size()) {
                link = static_cast<std::uint8_t>(clusters[i + 1]);
            } else if (used == 0) {
                link = LastEmpty;
            } else {
                link = static_cast<std::uint8_t>(LastCluster + used - 1);
            }
            work[fatOffset(l_, clusters[i])] = link;
        }
    }

    SectorView view_;
    const Layout& l_;
    std::vector<FileRec> files_;
};

// The ID sector, the FAT header, every FAT value and the directory's flags
// as F-BASIC writes them. The layout is the one the geometry gives.
bool looksLikeFbasic(const Bytes& b, const Layout& l) {
    const std::uint8_t id = b[sectorOffset(l.idSector)];
    if (id != 'S' && id != 'E') {
        return false;
    }
    if (!std::equal(std::begin(FatHeader), std::end(FatHeader),
                    b.begin() + static_cast<std::ptrdiff_t>(sectorOffset(l.fatSector)))) {
        return false;
    }
    for (unsigned c = 0; c < l.clusters; ++c) {
        if (!legalValue(l, b[fatOffset(l, c)])) {
            return false;
        }
    }
    for (unsigned slot = 0; slot < slotCount(l); ++slot) {
        const std::uint8_t* e = b.data() + entryOffset(l, slot);
        if (e[EntryName] == EntryUnused) {
            break;
        }
        if (e[EntryName] == EntryDeleted) {
            continue;
        }
        if ((e[EntryAscii] != FlagOff && e[EntryAscii] != FlagOn) ||
            (e[EntryRandom] != FlagOff && e[EntryRandom] != FlagOn)) {
            return false;
        }
    }
    return true;
}

ProbeResult probe(const image::Disk*, const SectorView* view, const MountOptions&) {
    ProbeResult p;
    const Layout* l = layoutOf(view);
    if (l == nullptr || !looksLikeFbasic(view->bytes, *l)) {
        return p;
    }
    p.score = ProbedScore;
    p.text =
        std::string("F-BASIC ") + l->name + " (Fujitsu FM-7, FM-77, FM77AV); d88 get extracts it";
    p.tag = "fbasic";
    p.tool = "d88 get";
    return p;
}

std::unique_ptr<Volume> mount(SectorView&& view, const MountOptions&, Result& why) {
    const Layout* l = layoutOf(&view);
    if (l == nullptr) {
        why = {Error::NoFileSystem, ""};
        return nullptr;
    }
    return std::make_unique<FbasicVolume>(std::move(view), *l);
}

bool format(const std::string& diskType, SectorView& blank) {
    const Layout& l = Layouts[0];
    if (diskType != "2d" || layoutOf(&blank) != &l) {
        return false;
    }
    Bytes& b = blank.bytes;
    std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(sectorOffset(l.idSector + 1)), 0);
    std::copy(std::begin(IplLoop), std::end(IplLoop), b.begin());
    std::copy(IdText, IdText + sizeof IdText - 1,
              b.begin() + static_cast<std::ptrdiff_t>(sectorOffset(l.idSector)));
    const auto fat = b.begin() + static_cast<std::ptrdiff_t>(sectorOffset(l.fatSector));
    std::fill(fat, fat + SectorBytes, FreeCluster);
    std::copy(std::begin(FatHeader), std::end(FatHeader), fat);
    const auto dir = b.begin() + static_cast<std::ptrdiff_t>(sectorOffset(l.dirSector));
    std::fill(dir, dir + static_cast<std::ptrdiff_t>(l.dirSectors * SectorBytes), EntryUnused);
    return true;
}

bool geometry(const std::string& diskType, image::Geometry& out) {
    if (diskType != "2d") {
        return false;
    }
    const Layout& l = Layouts[0];
    out = {l.cylinders, l.heads, l.sectors, SizeCode};
    return true;
}

}  // namespace

const FileSystemType Type = {
    "fbasic",
    "F-BASIC volume",
    "an F-BASIC volume",
    {/*write*/ true, /*remove*/ true, /*directories*/ false,
     /*rootEntries*/ false, /*sectorUnits*/ false, /*knowsFree*/ true,
     /*byteLengths*/ false,
     /*fileTypes*/ true, /*boot*/ false, /*foldCase*/ false},
    &regularView,
    &probe,
    &mount,
    nullptr,
    &format,
    &geometry,
};

}  // namespace fs::fbasic
