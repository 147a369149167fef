#include "cpm_type.h"

#include "cpm_definitions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace fs::cpm {

namespace {

// --- The directory entry (32 bytes) ---------------------------------------------
constexpr std::size_t EntryBytes = 32;
constexpr int EntryUser = 0;         // u8: user 0-15, or a mark below
constexpr int EntryName = 1;         // 8 bytes, space padded; bit 7 of each an attribute
constexpr int EntryExt = 9;          // 3 bytes, space padded; bit 7: read-only, system, archive
constexpr int EntryExtent = 12;      // u8 EX: extent number, low 5 bits
constexpr int EntryLastByte = 13;    // u8 S1: bytes used in the last record, 0 for all 128
constexpr int EntryExtentHigh = 14;  // u8 S2: extent number, bits 5 and up
constexpr int EntryRecords = 15;     // u8 RC: records of the last logical extent, up to 128
constexpr int EntryPointers = 16;    // 16 bytes of block pointers
constexpr int NameBytes = 8, ExtBytes = 3;
constexpr int PointerBytes = 16;
static_assert(EntryPointers + PointerBytes == EntryBytes);

constexpr std::uint8_t Free = 0xE5;        // user byte of an unused entry
constexpr std::uint8_t MaxUser = 15;       // CP/M 2.2's user numbers are 0-15
constexpr std::uint8_t DiskLabel = 0x20;   // CP/M 3 and cpmtools: a label, no file
constexpr std::uint8_t TimeStamps = 0x21;  // the times of the three entries before
constexpr std::uint8_t AttributeBit = 0x80;
constexpr std::uint8_t Space = 0x20;
constexpr unsigned MaxExtentLow = 31;   // EX holds 5 bits
constexpr unsigned MaxExtentHigh = 63;  // S2 holds 6 bits
constexpr unsigned RecordBytes = 128;
constexpr unsigned RecordsPerExtent = 128;  // one logical extent is 16 KB
constexpr unsigned LogicalExtentBytes = RecordBytes * RecordsPerExtent;
static_assert(LogicalExtentBytes == 16384);
constexpr unsigned MaxLogicalExtents = 512;  // CP/M 2.2's largest file: 8 MB
constexpr unsigned MaxBlockBytes = 16384;
constexpr const char* ForbiddenNameBytes = "<>.,;:=?*[]";

constexpr int ClearScore = 60;  // a directory with files that fits one definition alone
constexpr int ForcedScore = 60;

// What a hole reads as: cpmtools gives zeros where a file has no block.
const std::uint8_t Zeros[MaxBlockBytes] = {};

// The quantities a definition fixes, derived once.
struct Layout {
    const Definition* def = nullptr;
    unsigned blocks = 0;            // blocks of the data area, directory included
    unsigned directoryBlocks = 0;   // blocks 0.. the directory takes
    unsigned pointersPerEntry = 0;  // 16 of 8 bits or 8 of 16 bits
    unsigned extentsPerEntry = 0;   // logical extents one entry holds (EXM + 1)
    std::size_t dataOffset = 0;     // byte of block 0 in the view
    std::size_t diskBytes = 0;      // the view's size this definition reads

    unsigned recordsPerEntry() const { return extentsPerEntry * RecordsPerExtent; }
};

Layout layoutOf(const Definition& d) {
    Layout l;
    l.def = &d;
    l.blocks = (d.tracks - d.bootTracks) * d.sectorsPerTrack * d.sectorBytes / d.blockBytes;
    l.directoryBlocks =
        static_cast<unsigned>((d.directoryEntries * EntryBytes + d.blockBytes - 1) / d.blockBytes);
    l.pointersPerEntry = d.widePointers ? PointerBytes / 2 : PointerBytes;
    l.extentsPerEntry = l.pointersPerEntry * d.blockBytes / LogicalExtentBytes;
    l.dataOffset = std::size_t{d.bootTracks} * d.sectorsPerTrack * d.sectorBytes;
    l.diskBytes = std::size_t{d.tracks} * d.sectorsPerTrack * d.sectorBytes;
    return l;
}

// Where byte `at` of the data area lies in the view: sectors follow one
// another in ID order, or by the skew within each track.
std::size_t diskOffset(const Layout& l, std::size_t at) {
    const Definition& d = *l.def;
    if (d.skew == 0) {
        return l.dataOffset + at;
    }
    std::size_t sector = at / d.sectorBytes;
    std::size_t track = sector / d.sectorsPerTrack;
    std::size_t logical = sector % d.sectorsPerTrack;
    std::size_t physical = (logical * d.skew) % d.sectorsPerTrack;
    return l.dataOffset + (track * d.sectorsPerTrack + physical) * d.sectorBytes +
           at % d.sectorBytes;
}

// The geometry a definition reads: the disk's sectors, and its tracks or up
// to two cylinders more (drives stepped past the last on formatting).
bool fitsGeometry(const Definition& d, const SectorView& view) {
    if (!view.regular || view.sectorSize != d.sectorBytes ||
        view.geometry.sectors != static_cast<int>(d.sectorsPerTrack)) {
        return false;
    }
    const unsigned tracks = static_cast<unsigned>(view.geometry.cylinders * view.geometry.heads);
    return tracks >= d.tracks && tracks <= d.tracks + 2 * d.heads &&
           view.bytes.size() >= layoutOf(d).diskBytes;
}

unsigned pointerAt(const Layout& l, const std::uint8_t* e, unsigned i) {
    const std::uint8_t* p = e + EntryPointers;
    return l.def->widePointers ? static_cast<unsigned>(p[2 * i] | (p[2 * i + 1] << 8)) : p[i];
}

void setPointer(const Layout& l, std::uint8_t* e, unsigned i, unsigned block) {
    std::uint8_t* p = e + EntryPointers;
    if (l.def->widePointers) {
        p[2 * i] = static_cast<std::uint8_t>(block & 0xFF);
        p[2 * i + 1] = static_cast<std::uint8_t>(block >> 8);
    } else {
        p[i] = static_cast<std::uint8_t>(block);
    }
}

unsigned extentNumber(const std::uint8_t* e) {
    return (e[EntryExtentHigh] & MaxExtentHigh) * (MaxExtentLow + 1) +
           (e[EntryExtent] & MaxExtentLow);
}

bool nameByteOk(std::uint8_t b) {
    b &= static_cast<std::uint8_t>(~AttributeBit);
    return b >= Space && b < 0x7F;
}

// What a directory entry is. A file's entry may still be damaged: counts no
// CP/M writes, or pointers outside the data area.
enum class EntryKind { Free, File, Other, Bad, BadCounts, BadPointer };

EntryKind kindOf(const Layout& l, const std::uint8_t* e) {
    const std::uint8_t user = e[EntryUser];
    if (user == Free) {
        return EntryKind::Free;
    }
    if (user == DiskLabel || user == TimeStamps) {
        return EntryKind::Other;
    }
    if (user > MaxUser || (e[EntryName] & ~AttributeBit) == Space) {
        return EntryKind::Bad;
    }
    for (int i = 0; i < NameBytes + ExtBytes; ++i) {
        if (!nameByteOk(e[EntryName + i])) {
            return EntryKind::Bad;
        }
    }
    if (e[EntryExtent] > MaxExtentLow || e[EntryExtentHigh] > MaxExtentHigh ||
        e[EntryRecords] > RecordsPerExtent) {
        return EntryKind::BadCounts;
    }
    for (unsigned i = 0; i < l.pointersPerEntry; ++i) {
        unsigned b = pointerAt(l, e, i);
        if (b != 0 && (b < l.directoryBlocks || b >= l.blocks)) {
            return EntryKind::BadPointer;
        }
    }
    return EntryKind::File;
}

const std::uint8_t* entryAt(const Layout& l, const Bytes& bytes, unsigned slot) {
    return bytes.data() + diskOffset(l, std::size_t{slot} * EntryBytes);
}

// How well a definition reads a disk's directory.
struct Fit {
    bool valid = false;   // every entry is free, a file's or a mark
    unsigned files = 0;   // entries of files
    unsigned lowest = 0;  // the lowest block in use, 0 for none
};

Fit fitOf(const Layout& l, const Bytes& bytes) {
    Fit f;
    f.valid = true;
    for (unsigned slot = 0; slot < l.def->directoryEntries; ++slot) {
        const std::uint8_t* e = entryAt(l, bytes, slot);
        EntryKind k = kindOf(l, e);
        if (k == EntryKind::Free || k == EntryKind::Other) {
            continue;
        }
        if (k != EntryKind::File) {
            f.valid = false;
            return f;
        }
        ++f.files;
        // The records the entry holds need so many blocks; CP/M allocates
        // none past them, so a pointer there says the definition is wrong.
        const unsigned records =
            (extentNumber(e) % l.extentsPerEntry) * RecordsPerExtent + e[EntryRecords];
        const unsigned needed = (records * RecordBytes + l.def->blockBytes - 1) / l.def->blockBytes;
        for (unsigned i = 0; i < l.pointersPerEntry; ++i) {
            unsigned b = pointerAt(l, e, i);
            if (b != 0 && i >= needed) {
                f.valid = false;
                return f;
            }
            if (b != 0 && (f.lowest == 0 || b < f.lowest)) {
                f.lowest = b;
            }
        }
    }
    return f;
}

// The bytes a definition reads: complemented back where the disk stores
// them so.
Bytes plainBytes(const Definition* def, Bytes bytes) {
    if (def != nullptr && def->inverted) {
        for (std::uint8_t& b : bytes) {
            b = static_cast<std::uint8_t>(~b);
        }
    }
    return bytes;
}

// The definition a disk is read by: the one forced, or the one that alone
// fits. names lists those that fit alike when none fits alone.
struct Decision {
    const Definition* def = nullptr;
    bool forcedUnknown = false;
    bool hasFiles = false;
    std::vector<const Definition*> alike;
};

Decision decide(const SectorView& view, const std::string& forced) {
    Decision d;
    if (!forced.empty()) {
        const Definition* def = findDefinition(forced);
        if (def == nullptr) {
            d.forcedUnknown = true;
        } else if (fitsGeometry(*def, view)) {
            d.def = def;
        }
        return d;
    }
    struct Candidate {
        const Definition* def;
        Layout layout;
        Fit fit;
        bool dominated = false;
    };
    std::vector<Candidate> valid;
    Bytes complement;  // made once, for the definitions that store bytes inverted
    for (std::size_t i = 0; i < DefinitionCount; ++i) {
        const Definition& def = Definitions[i];
        if (!fitsGeometry(def, view)) {
            continue;
        }
        if (def.inverted && complement.empty()) {
            complement = plainBytes(&def, view.bytes);
        }
        const Layout l = layoutOf(def);
        const Fit f = fitOf(l, def.inverted ? complement : view.bytes);
        if (f.valid) {
            valid.push_back({&def, l, f});
            d.hasFiles = d.hasFiles || f.files > 0;
        }
    }
    // Of two definitions whose directories start at one place, the smaller
    // directory's reading is taken for a misreading when its files leave
    // every block of the larger directory unused: CP/M gives a file the
    // lowest free block.
    for (Candidate& small : valid) {
        for (const Candidate& large : valid) {
            if (large.layout.dataOffset == small.layout.dataOffset &&
                large.def->blockBytes == small.def->blockBytes &&
                large.layout.directoryBlocks > small.layout.directoryBlocks &&
                small.fit.files > 0 && small.fit.lowest >= large.layout.directoryBlocks) {
                small.dominated = true;
            }
        }
    }
    std::vector<const Definition*> left, placed, withFiles;
    for (const Candidate& c : valid) {
        if (c.dominated) {
            continue;
        }
        left.push_back(c.def);
        if (c.fit.files > 0) {
            withFiles.push_back(c.def);
        }
        // On a disk CP/M wrote, the first block after the directory is
        // usually in use.
        if (c.fit.files > 0 && c.fit.lowest == c.layout.directoryBlocks) {
            placed.push_back(c.def);
        }
    }
    if (left.size() == 1) {
        d.def = left.front();
    } else if (placed.size() == 1) {
        d.def = placed.front();
    } else if (placed.empty() && withFiles.size() == 1) {
        // An empty directory where another reading finds files is the
        // weaker word (boot tracks and unused blocks are often 0xE5).
        d.def = withFiles.front();
    } else {
        d.alike = placed.size() > 1 ? placed : left;
    }
    return d;
}

std::string describeDefinition(const Definition& d) {
    return "CP/M " + std::string(d.name) + " volume (" + std::to_string(d.sectorBytes) + " x " +
           std::to_string(d.sectorsPerTrack) + " x " + std::to_string(d.tracks) + " tracks, " +
           std::to_string(d.bootTracks) + " boot, " + std::to_string(d.blockBytes) +
           "-byte blocks, " + std::to_string(d.directoryEntries) + " directory entries, " +
           (d.widePointers ? "16" : "8") + "-bit pointers" + (d.inverted ? ", inverted" : "") + ")";
}

std::string namesOf(const std::vector<const Definition*>& defs) {
    std::string out;
    for (std::size_t i = 0; i < defs.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == defs.size() ? " and " : ", ") + std::string(defs[i]->name);
    }
    return out;
}

ProbeResult probe(const image::Disk*, const SectorView* view, const MountOptions& options) {
    ProbeResult p;
    if (view == nullptr) {
        return p;
    }
    const Decision d = decide(*view, options.cpmFormat);
    if (d.forcedUnknown) {
        p.whyNot = "no CP/M disk definition '" + options.cpmFormat + "' (d88 knows " +
                   definitionNames() + ")";
        return p;
    }
    if (options.cpmFormat.empty() && !d.hasFiles && (d.def != nullptr || !d.alike.empty())) {
        // Every directory entry free is what any blank disk of 0xE5 shows:
        // no word for CP/M unless the user names the definition.
        p.whyNot = "its CP/M directory would be empty, as on any blank disk: --cpm-format NAME "
                   "reads it as an empty CP/M disk";
        return p;
    }
    if (d.def != nullptr) {
        p.score = !options.cpmFormat.empty() ? ForcedScore : ClearScore;
        p.text = describeDefinition(*d.def) + "; d88 get extracts it";
        p.tag = "cpm";
        p.tool = "d88 get";
        return p;
    }
    if (!options.cpmFormat.empty()) {
        p.whyNot = "the disk's geometry is not CP/M " + options.cpmFormat + "'s";
        return p;
    }
    if (!d.alike.empty()) {
        p.text =
            "CP/M volume that could be any of " + namesOf(d.alike) + " (--cpm-format NAME chooses)";
        p.tag = "cpm-ambiguous";
    }
    return p;
}

// --- The mounted volume -----------------------------------------------------------

struct CpmFile {
    std::uint8_t user = 0;
    std::array<std::uint8_t, NameBytes + ExtBytes> key{};  // name and type, attributes cleared
    std::string name;                                      // "name.ext" as shown
    std::vector<unsigned> slots;                           // directory entries, by entry number
    std::uint64_t records = 0;
    std::uint64_t size = 0;
    bool exact = false;  // the last record's byte count is kept
    std::string attributes;
    Error fault = Error::None;
    unsigned first = 0;  // first block
};

std::string shownName(const std::array<std::uint8_t, NameBytes + ExtBytes>& key) {
    std::string name, ext;
    for (int i = 0; i < NameBytes; ++i) {
        name += static_cast<char>(key[static_cast<std::size_t>(i)]);
    }
    for (int i = 0; i < ExtBytes; ++i) {
        ext += static_cast<char>(key[static_cast<std::size_t>(NameBytes + i)]);
    }
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    while (!ext.empty() && ext.back() == ' ') {
        ext.pop_back();
    }
    std::string out = ext.empty() ? name : name + "." + ext;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool sameFolded(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// "u3" names user 3's directory.
int userOfDirectory(const std::string& name) {
    if (name.size() < 2 || name.size() > 3 || (name[0] != 'u' && name[0] != 'U')) {
        return -1;
    }
    int n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return -1;
        }
        n = n * 10 + (name[i] - '0');
    }
    if ((name.size() == 3 && name[1] == '0') || n < 1 || n > MaxUser) {
        return -1;
    }
    return n;
}

std::string directoryOf(int user) {
    return "u" + std::to_string(user);
}

// A host name as the directory stores it: upper case, 1 to 8 bytes of name
// and up to 3 of type. With rename, what does not fit is made to.
bool storedKey(const std::string& host, bool rename,
               std::array<std::uint8_t, NameBytes + ExtBytes>& key, std::string& why) {
    std::size_t dot = host.rfind('.');
    std::string name = dot == std::string::npos ? host : host.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : host.substr(dot + 1);
    auto fix = [&](std::string& part, std::size_t most, const char* what) {
        for (char& c : part) {
            auto b = static_cast<std::uint8_t>(c);
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            } else if (b <= Space || b >= 0x7F || std::strchr(ForbiddenNameBytes, c) != nullptr) {
                if (!rename) {
                    why = std::string("a byte CP/M names cannot hold in the ") + what;
                    return false;
                }
                c = '_';
            }
        }
        if (part.size() > most) {
            if (!rename) {
                why = std::string("the ") + what + " is longer than " + std::to_string(most);
                return false;
            }
            part.resize(most);
        }
        return true;
    };
    if (!fix(name, NameBytes, "name") || !fix(ext, ExtBytes, "type")) {
        return false;
    }
    if (name.empty()) {
        if (!rename) {
            why = "the name is empty";
            return false;
        }
        name = "_";
    }
    key.fill(Space);
    std::copy(name.begin(), name.end(), key.begin());
    std::copy(ext.begin(), ext.end(), key.begin() + NameBytes);
    return true;
}

class CpmVolume : public Volume {
  public:
    CpmVolume(const Definition& def, Bytes bytes) : l_(layoutOf(def)), stored_(std::move(bytes)) {
        plain_ = plainBytes(l_.def, stored_);
        read();
    }

    VolumeInfo info() const override {
        VolumeInfo i;
        i.freeBytes = std::uint64_t{freeBlocks()} * l_.def->blockBytes;
        return i;
    }

    Result find(const std::string& path, Entry& entry) const override {
        std::string p = trimmed(path);
        int user = userOfDirectory(p);
        if (user > 0 && hasUser(user)) {
            entry = directoryEntry(user);
            return {};
        }
        int index = -1;
        Result r = locate(p, index);
        if (r.ok()) {
            entry = toEntry(static_cast<std::size_t>(index), 0);
        }
        return r;
    }

    Result walk(const std::string& dirPath, const WalkEntry& onEntry,
                const WalkFault& onFault) const override {
        std::string dir = trimmed(dirPath);
        for (const Result& f : faults_) {
            if (onFault && !onFault(f)) {
                return {};
            }
        }
        if (!dir.empty()) {
            int user = userOfDirectory(dir);
            if (user < 0 || !hasUser(user)) {
                for (const CpmFile& f : files_) {
                    if (f.user == 0 && sameFolded(f.name, dir)) {
                        return {Error::NotADirectory, dirPath};
                    }
                }
                return {Error::NotFound, dirPath};
            }
            walkUser(user, 0, onEntry);
            return {};
        }
        if (!walkUser(0, 0, onEntry)) {
            return {};
        }
        for (int user = 1; user <= MaxUser; ++user) {
            if (!hasUser(user)) {
                continue;
            }
            if (!onEntry(directoryOf(user), directoryEntry(user)) || !walkUser(user, 1, onEntry)) {
                return {};
            }
        }
        return {};
    }

    Result extents(const Entry& entry, const std::string& path,
                   std::vector<Extent>& out) const override {
        out.clear();
        if (entry.directory) {
            return {Error::IsADirectory, path};
        }
        if (entry.handle >= files_.size()) {
            return {Error::NotFound, path};
        }
        const CpmFile& f = files_[entry.handle];
        if (f.fault != Error::None) {
            return {f.fault, path};
        }
        std::uint64_t left = f.size;
        const unsigned block = l_.def->blockBytes;
        for (std::uint64_t slot = 0; left > 0; ++slot) {
            const unsigned b = blockOf(f, slot);
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block));
            if (b == 0) {
                append(out, Zeros, n);
            } else {
                // A block is whole sectors; with a skew they lie apart.
                for (std::size_t at = 0; at < n; at += l_.def->sectorBytes) {
                    const std::size_t piece = std::min<std::size_t>(l_.def->sectorBytes, n - at);
                    append(out, plain_.data() + diskOffset(l_, std::size_t{b} * block + at), piece);
                }
            }
            left -= n;
        }
        return {};
    }

    Result put(const std::string& dirPath, const std::string& name, const Bytes& data,
               const PutOptions& options, std::string& stored, bool& renamed) override {
        renamed = false;
        if (!l_.def->writable) {
            Result r{Error::NotSupported, name};
            r.detail = std::string("d88 writes no CP/M ") + l_.def->name + " disk";
            return r;
        }
        std::string dir = trimmed(dirPath);
        int user = dir.empty() ? 0 : userOfDirectory(dir);
        if (user < 0) {
            return {Error::NotFound, dirPath};
        }
        std::array<std::uint8_t, NameBytes + ExtBytes> key{};
        std::string why;
        if (!storedKey(name, options.rename, key, why)) {
            Result r{Error::BadName, name};
            r.detail = "is no CP/M name (" + why + ")";
            r.note = "--rename stores it as NAME.EXT cut to 8.3";
            return r;
        }
        const std::string shown = shownName(key);
        renamed = !sameFolded(shown, name);
        const std::string path = user == 0 ? shown : directoryOf(user) + "/" + shown;
        int existing = -1;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (files_[i].user == user && files_[i].key == key) {
                existing = static_cast<int>(i);
            }
        }
        if (existing >= 0 && !options.replace) {
            return {Error::Exists, path};
        }
        if (existing >= 0 && files_[static_cast<std::size_t>(existing)].fault != Error::None) {
            return {files_[static_cast<std::size_t>(existing)].fault, path};
        }
        // What the file takes, and what is there for it once the file it
        // replaces is gone.
        const std::uint64_t records = (data.size() + RecordBytes - 1) / RecordBytes;
        const std::uint64_t blocks = (data.size() + l_.def->blockBytes - 1) / l_.def->blockBytes;
        const std::uint64_t entries =
            std::max<std::uint64_t>(1, (blocks + l_.pointersPerEntry - 1) / l_.pointersPerEntry);
        if ((records + RecordsPerExtent - 1) / RecordsPerExtent > MaxLogicalExtents) {
            return {Error::TooLarge, path};
        }
        std::vector<bool> used = used_;
        std::vector<bool> freeSlot(l_.def->directoryEntries, false);
        for (unsigned slot = 0; slot < l_.def->directoryEntries; ++slot) {
            freeSlot[slot] = entryAt(l_, plain_, slot)[EntryUser] == Free;
        }
        if (existing >= 0) {
            for (unsigned slot : files_[static_cast<std::size_t>(existing)].slots) {
                freeSlot[slot] = true;
                const std::uint8_t* e = entryAt(l_, plain_, slot);
                for (unsigned i = 0; i < l_.pointersPerEntry; ++i) {
                    unsigned b = pointerAt(l_, e, i);
                    if (b != 0 && b < l_.blocks) {
                        used[b] = false;
                    }
                }
            }
        }
        std::vector<unsigned> slots, chosen;
        for (unsigned slot = 0; slot < l_.def->directoryEntries && slots.size() < entries; ++slot) {
            if (freeSlot[slot]) {
                slots.push_back(slot);
            }
        }
        for (unsigned b = l_.directoryBlocks; b < l_.blocks && chosen.size() < blocks; ++b) {
            if (!used[b]) {
                chosen.push_back(b);
            }
        }
        if (slots.size() < entries) {
            return {Error::RootFull, path};
        }
        if (chosen.size() < blocks) {
            return {Error::DiskFull, path};
        }
        // Everything fits: nothing below fails.
        if (existing >= 0) {
            for (unsigned slot : files_[static_cast<std::size_t>(existing)].slots) {
                plainEntry(slot)[EntryUser] = Free;
            }
        }
        const unsigned block = l_.def->blockBytes;
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const std::size_t from = i * block;
            for (std::size_t at = 0; at < block; at += l_.def->sectorBytes) {
                std::uint8_t* to =
                    plain_.data() + diskOffset(l_, std::size_t{chosen[i]} * block + at);
                for (std::size_t k = 0; k < l_.def->sectorBytes; ++k) {
                    const std::size_t src = from + at + k;
                    to[k] = src < data.size() ? data[src] : 0;  // the last record padded with zeros
                }
            }
        }
        for (std::size_t k = 0; k < slots.size(); ++k) {
            std::uint8_t* e = plainEntry(slots[k]);
            std::memset(e, 0, EntryBytes);
            e[EntryUser] = static_cast<std::uint8_t>(user);
            std::copy(key.begin(), key.end(), e + EntryName);
            const std::uint64_t before = std::uint64_t{k} * l_.recordsPerEntry();
            const unsigned here = static_cast<unsigned>(
                std::min<std::uint64_t>(records - std::min(records, before), l_.recordsPerEntry()));
            // The number of the last logical extent the entry uses, and the
            // records of that one.
            const unsigned logical = here == 0 ? 0 : (here - 1) / RecordsPerExtent;
            const unsigned number = static_cast<unsigned>(k) * l_.extentsPerEntry + logical;
            e[EntryExtent] = static_cast<std::uint8_t>(number & MaxExtentLow);
            e[EntryExtentHigh] = static_cast<std::uint8_t>(number / (MaxExtentLow + 1));
            e[EntryRecords] = static_cast<std::uint8_t>(here - logical * RecordsPerExtent);
            if (k + 1 == slots.size()) {
                // As cpmtools keeps it: the bytes of the last record in use.
                e[EntryLastByte] = static_cast<std::uint8_t>(data.size() % RecordBytes);
            }
            for (unsigned i = 0; i < l_.pointersPerEntry; ++i) {
                const std::size_t at = k * l_.pointersPerEntry + i;
                setPointer(l_, e, i, at < chosen.size() ? chosen[at] : 0);
            }
        }
        stored = path;
        commit();
        return {};
    }

    Result remove(const std::string& path, bool) override {
        if (!l_.def->writable) {
            Result r{Error::NotSupported, path};
            r.detail = std::string("d88 writes no CP/M ") + l_.def->name + " disk";
            return r;
        }
        std::string p = trimmed(path);
        if (userOfDirectory(p) > 0 && hasUser(userOfDirectory(p))) {
            return {Error::IsADirectory, path};
        }
        int index = -1;
        Result r = locate(p, index);
        if (!r.ok()) {
            return r;
        }
        const CpmFile& f = files_[static_cast<std::size_t>(index)];
        if (f.fault != Error::None) {
            return {f.fault, path};
        }
        for (unsigned slot : f.slots) {
            plainEntry(slot)[EntryUser] = Free;
        }
        commit();
        return {};
    }

    Result makeDirectory(const std::string& path, std::time_t) override {
        Result r{Error::NotSupported, path};
        r.detail = "CP/M has no directories (user areas show as uN)";
        return r;
    }

    const Bytes& sectors() const override { return l_.def->inverted ? stored_ : plain_; }
    Bytes releaseSectors() override { return std::move(l_.def->inverted ? stored_ : plain_); }

  private:
    static std::string trimmed(const std::string& path) {
        std::size_t a = 0, b = path.size();
        while (a < b && path[a] == '/') {
            ++a;
        }
        while (b > a && path[b - 1] == '/') {
            --b;
        }
        return path.substr(a, b - a);
    }

    static void append(std::vector<Extent>& out, const std::uint8_t* data, std::size_t n) {
        if (!out.empty() && out.back().data + out.back().size == data) {
            out.back().size += n;
        } else {
            out.push_back({data, n});
        }
    }

    std::uint8_t* plainEntry(unsigned slot) {
        return plain_.data() + diskOffset(l_, std::size_t{slot} * EntryBytes);
    }

    void commit() {
        if (l_.def->inverted) {
            stored_ = plainBytes(l_.def, plain_);
        }
        read();
    }

    bool hasUser(int user) const {
        for (const CpmFile& f : files_) {
            if (f.user == user) {
                return true;
            }
        }
        return false;
    }

    // The file a path names: "name.ext", "uN/name.ext" or "N:name.ext".
    Result locate(const std::string& p, int& index) const {
        int user = 0;
        std::string name = p;
        std::size_t slash = p.find('/');
        std::size_t colon = p.find(':');
        if (slash != std::string::npos) {
            user = userOfDirectory(p.substr(0, slash));
            name = p.substr(slash + 1);
            if (user < 0 || name.find('/') != std::string::npos) {
                for (const CpmFile& f : files_) {
                    if (f.user == 0 && sameFolded(f.name, p.substr(0, slash))) {
                        return {Error::NotADirectory, p};
                    }
                }
                return {Error::NotFound, p};
            }
        } else if (colon != std::string::npos && colon >= 1 && colon <= 2) {
            user = 0;
            for (std::size_t i = 0; i < colon; ++i) {
                if (p[i] < '0' || p[i] > '9') {
                    user = -1;
                    break;
                }
                user = user * 10 + (p[i] - '0');
            }
            if (user < 0 || user > MaxUser) {
                return {Error::NotFound, p};
            }
            name = p.substr(colon + 1);
        }
        if (name.empty()) {
            return {Error::BadPath, p};
        }
        index = -1;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (files_[i].user == user && sameFolded(files_[i].name, name)) {
                if (index >= 0) {
                    return {Error::Ambiguous, p};
                }
                index = static_cast<int>(i);
            }
        }
        return index < 0 ? Result{Error::NotFound, p} : Result{};
    }

    Entry directoryEntry(int user) const {
        Entry e;
        e.name = directoryOf(user);
        e.directory = true;
        e.user = user;
        e.handle = files_.size();
        return e;
    }

    Entry toEntry(std::size_t index, int depth) const {
        const CpmFile& f = files_[index];
        Entry e;
        e.name = f.name;
        e.size = f.size;
        e.sizeInSectors = !f.exact;
        e.attributes = f.attributes;
        e.start = f.first;
        e.fault = f.fault;
        e.depth = depth;
        e.handle = index;
        e.user = f.user;
        return e;
    }

    bool walkUser(int user, int depth, const WalkEntry& onEntry) const {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (files_[i].user != user) {
                continue;
            }
            const std::string path =
                user == 0 ? files_[i].name : directoryOf(user) + "/" + files_[i].name;
            if (!onEntry(path, toEntry(i, depth))) {
                return false;
            }
        }
        return true;
    }

    // The block holding a file's block slot (0 for a hole).
    unsigned blockOf(const CpmFile& f, std::uint64_t slot) const {
        const std::uint64_t number = slot / l_.pointersPerEntry;
        for (unsigned s : f.slots) {
            const std::uint8_t* e = entryAt(l_, plain_, s);
            if (extentNumber(e) / l_.extentsPerEntry == number) {
                return pointerAt(l_, e, static_cast<unsigned>(slot % l_.pointersPerEntry));
            }
        }
        return 0;
    }

    unsigned freeBlocks() const {
        unsigned n = 0;
        for (unsigned b = l_.directoryBlocks; b < l_.blocks; ++b) {
            n += used_[b] ? 0 : 1;
        }
        return n;
    }

    // The files of the directory, each assembled from its entries, and what
    // is wrong with them.
    void read() {
        files_.clear();
        faults_.clear();
        used_.assign(l_.blocks, false);
        for (unsigned b = 0; b < l_.directoryBlocks && b < l_.blocks; ++b) {
            used_[b] = true;
        }
        std::map<std::pair<int, std::array<std::uint8_t, NameBytes + ExtBytes>>, std::size_t> byKey;
        for (unsigned slot = 0; slot < l_.def->directoryEntries; ++slot) {
            const std::uint8_t* e = entryAt(l_, plain_, slot);
            const EntryKind kind = kindOf(l_, e);
            if (kind == EntryKind::Free || kind == EntryKind::Other) {
                continue;
            }
            if (kind == EntryKind::Bad) {
                faults_.push_back({Error::BadEntry, "directory entry " + std::to_string(slot)});
                continue;
            }
            std::array<std::uint8_t, NameBytes + ExtBytes> key{};
            for (std::size_t i = 0; i < key.size(); ++i) {
                key[i] =
                    static_cast<std::uint8_t>(e[EntryName + static_cast<int>(i)] & ~AttributeBit);
            }
            auto k = std::make_pair(static_cast<int>(e[EntryUser]), key);
            auto it = byKey.find(k);
            if (it == byKey.end()) {
                CpmFile f;
                f.user = e[EntryUser];
                f.key = key;
                f.name = shownName(key);
                const std::uint8_t* ext = e + EntryExt;
                f.attributes = {(ext[0] & AttributeBit) ? 'R' : '-',
                                (ext[1] & AttributeBit) ? 'S' : '-',
                                (ext[2] & AttributeBit) ? 'A' : '-'};
                it = byKey.emplace(k, files_.size()).first;
                files_.push_back(f);
            }
            CpmFile& f = files_[it->second];
            f.slots.push_back(slot);
            if (kind == EntryKind::BadCounts) {
                f.fault = Error::BadEntry;
            }
        }
        std::vector<int> owner(l_.blocks, -1);
        for (std::size_t i = 0; i < files_.size(); ++i) {
            assemble(i, owner);
        }
    }

    void assemble(std::size_t index, std::vector<int>& owner) {
        CpmFile& f = files_[index];
        std::sort(f.slots.begin(), f.slots.end(), [&](unsigned a, unsigned b) {
            return extentNumber(entryAt(l_, plain_, a)) < extentNumber(entryAt(l_, plain_, b));
        });
        unsigned lastNumber = 0;
        const std::uint8_t* last = nullptr;
        for (std::size_t k = 0; k < f.slots.size(); ++k) {
            const std::uint8_t* e = entryAt(l_, plain_, f.slots[k]);
            const unsigned number = extentNumber(e);
            if (k > 0 && number / l_.extentsPerEntry == lastNumber / l_.extentsPerEntry &&
                f.fault == Error::None) {
                f.fault = Error::DuplicateExtent;
            }
            lastNumber = number;
            last = e;
            for (unsigned i = 0; i < l_.pointersPerEntry; ++i) {
                const unsigned b = pointerAt(l_, e, i);
                if (b == 0) {
                    continue;
                }
                if (b < l_.directoryBlocks || b >= l_.blocks) {
                    if (f.fault == Error::None) {
                        f.fault = Error::ClusterOutOfRange;
                    }
                    continue;
                }
                if (f.first == 0) {
                    f.first = b;
                }
                used_[b] = true;
                if (owner[b] >= 0) {
                    // Both files lose the block if either is changed.
                    f.fault = Error::CrossLinked;
                    files_[static_cast<std::size_t>(owner[b])].fault = Error::CrossLinked;
                }
                owner[b] = static_cast<int>(index);
            }
        }
        if (last != nullptr) {
            f.records = std::uint64_t{lastNumber} * RecordsPerExtent + last[EntryRecords];
            const unsigned lastBytes = last[EntryLastByte];
            f.exact = f.records > 0 && lastBytes > 0 && lastBytes < RecordBytes;
            f.size = f.exact ? (f.records - 1) * RecordBytes + lastBytes : f.records * RecordBytes;
        }
    }

    Layout l_;
    Bytes stored_;  // the sectors as the disk holds them
    Bytes plain_;   // the same, complemented back where the definition inverts them
    std::vector<CpmFile> files_;
    std::vector<Result> faults_;
    std::vector<bool> used_;  // blocks in use, the directory's included
};

std::unique_ptr<Volume> mount(SectorView&& view, const MountOptions& options, Result& why) {
    const Decision d = decide(view, options.cpmFormat);
    if (d.def == nullptr) {
        why = {Error::NoFileSystem, ""};
        if (d.forcedUnknown) {
            why.detail = "no CP/M disk definition '" + options.cpmFormat + "' (d88 knows " +
                         definitionNames() + ")";
        } else if (!d.alike.empty()) {
            why.detail =
                "its directory fits CP/M " + namesOf(d.alike) + " alike; --cpm-format NAME chooses";
        }
        return nullptr;
    }
    Bytes bytes = std::move(view.bytes);
    return std::make_unique<CpmVolume>(*d.def, std::move(bytes));
}

bool geometry(const std::string& diskType, image::Geometry& out) {
    const Definition* d = findDefinition(diskType);
    if (d == nullptr) {
        return false;
    }
    int code = 0;
    while ((128u << code) < d->sectorBytes) {
        ++code;
    }
    out = {static_cast<int>(d->tracks / d->heads), static_cast<int>(d->heads),
           static_cast<int>(d->sectorsPerTrack), code};
    return true;
}

// An empty directory: every entry free. The rest of the disk is left as the
// blank was made.
bool format(const std::string& diskType, SectorView& blank) {
    const Definition* d = findDefinition(diskType);
    if (d == nullptr || !d->writable || !fitsGeometry(*d, blank)) {
        return false;
    }
    const Layout l = layoutOf(*d);
    for (std::size_t at = 0; at < std::size_t{d->directoryEntries} * EntryBytes; ++at) {
        blank.bytes[diskOffset(l, at)] = Free;
    }
    return true;
}

}  // namespace

const FileSystemType Type = {
    "cpm",
    "CP/M volume",
    "a CP/M volume",
    {/*write*/ true, /*remove*/ true, /*directories*/ false,
     /*rootEntries*/ false, /*sectorUnits*/ false, /*knowsFree*/ true,
     /*byteLengths*/ false,
     /*fileTypes*/ false, /*boot*/ false, /*foldCase*/ true},
    &regularView,
    &probe,
    &mount,
    nullptr,
    &format,
    &geometry,
};

}  // namespace fs::cpm
