// Reading and changing a FAT12 volume in memory.
#include "fatfs.h"
#include "host_system.h"

#include "le_bytes.h"

#include <algorithm>
#include <cstring>

namespace fatfs {

namespace {

using VolumeBytes = std::vector<std::uint8_t>;

constexpr int MaxLongNamePieces = 20;  // 255 characters in pieces of 13
constexpr std::uint8_t Space = 0x20;

void writeU16le(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void writeU32le(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// FAT12 entry n: two entries share three bytes; an even entry takes the
// low twelve bits of its 16-bit window, an odd one the high twelve.
std::size_t fatByte(const Layout& l, unsigned copy, unsigned n) {
    return l.sectorOffset(l.fatStart + copy * l.sectorsPerFat) + n * 3 / 2;
}

std::uint16_t fatEntry(const VolumeBytes& b, const Layout& l, unsigned n) {
    std::uint16_t v = readU16le(b.data() + fatByte(l, 0, n));
    return (n & 1) != 0 ? static_cast<std::uint16_t>(v >> 4)
                        : static_cast<std::uint16_t>(v & 0xFFF);
}

// A change in the making, written straight into the volume's bytes: what
// each write replaces is kept first, so that a change that fails half way
// is taken back byte for byte when the draft goes without keep(). A copy of
// the whole volume per change (a 2HD volume is 1.2 MB) cost far more than
// the few sectors a change writes.
class Draft {
  public:
    explicit Draft(VolumeBytes& b) : b_(b) {}
    Draft(const Draft&) = delete;
    Draft& operator=(const Draft&) = delete;
    ~Draft() {
        if (kept_) {
            return;
        }
        // Latest first: where two writes overlap, the older bytes win.
        for (std::size_t i = writes_.size(); i-- > 0;) {
            const Write& w = writes_[i];
            std::memcpy(b_.data() + w.offset, old_.data() + w.saved, w.size);
        }
    }

    const VolumeBytes& bytes() const { return b_; }
    // The n bytes at offset, to be written.
    std::uint8_t* at(std::size_t offset, std::size_t n) {
        writes_.push_back({offset, n, old_.size()});
        old_.insert(old_.end(), b_.begin() + static_cast<std::ptrdiff_t>(offset),
                    b_.begin() + static_cast<std::ptrdiff_t>(offset + n));
        return b_.data() + offset;
    }
    void keep() { kept_ = true; }

  private:
    struct Write {
        std::size_t offset, size, saved;
    };
    VolumeBytes& b_;
    std::vector<Write> writes_;
    VolumeBytes old_;  // the bytes each write replaced, one after another
    bool kept_ = false;
};

// Writes entry n in every FAT copy, touching only its twelve bits.
void setFatEntry(Draft& d, const Layout& l, unsigned n, std::uint16_t value) {
    for (unsigned copy = 0; copy < l.fatCount; ++copy) {
        std::uint8_t* p = d.at(fatByte(l, copy, n), 2);
        if ((n & 1) != 0) {
            p[0] = static_cast<std::uint8_t>((p[0] & 0x0F) | ((value & 0x0F) << 4));
            p[1] = static_cast<std::uint8_t>(value >> 4);
        } else {
            p[0] = static_cast<std::uint8_t>(value);
            p[1] = static_cast<std::uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
        }
    }
}

bool inRange(const Layout& l, unsigned cluster) {
    return cluster >= FirstDataCluster && cluster <= l.maxCluster();
}

// Follows a chain from first to its end mark. Each cluster may be passed
// once, so the walk ends after at most clusterCount steps. With claimed, a
// cluster that an earlier chain took is a cross link, and the chain's
// clusters are claimed when it is sound.
Error followChain(const VolumeBytes& b, const Layout& l, unsigned first,
                  std::vector<std::uint16_t>& clusters, std::vector<std::uint8_t>* claimed) {
    clusters.clear();
    if (!inRange(l, first)) {
        return Error::ClusterOutOfRange;
    }
    std::vector<bool> seen(l.maxCluster() + 1);
    unsigned c = first;
    for (;;) {
        if (seen[c]) {
            return Error::ChainLoop;
        }
        seen[c] = true;
        if (claimed != nullptr && (*claimed)[c] != 0) {
            return Error::CrossLinked;
        }
        clusters.push_back(static_cast<std::uint16_t>(c));
        std::uint16_t next = fatEntry(b, l, c);
        if (next >= FatEndMin) {
            break;
        }
        if (next == FatBad) {
            return Error::BadCluster;
        }
        if (next == FatFree) {
            return Error::FreeInChain;
        }
        if (!inRange(l, next)) {
            return Error::ClusterOutOfRange;
        }
        c = next;
    }
    if (claimed != nullptr) {
        for (std::uint16_t k : clusters) {
            (*claimed)[k] = 1;
        }
    }
    return Error::None;
}

// A file's chain (into chain) and its damage, judged alike wherever a file
// is read, listed or removed: an empty file may have no cluster, any other
// needs a sound chain long enough for its size. With claimed, as followChain.
Error fileChain(const VolumeBytes& b, const Layout& l, const DirEntry& e,
                std::vector<std::uint16_t>& chain, std::vector<std::uint8_t>* claimed) {
    chain.clear();
    if (e.firstCluster == 0 && e.size == 0) {
        return Error::None;
    }
    Error err = followChain(b, l, e.firstCluster, chain, claimed);
    if (err != Error::None) {
        return err;
    }
    if (static_cast<std::uint64_t>(chain.size()) * l.clusterBytes < e.size) {
        return Error::ChainTooShort;
    }
    return Error::None;
}

// Byte offsets of every entry slot of a directory: the fixed root (cluster
// 0) or a subdirectory's chain.
Error directorySlots(const VolumeBytes& b, const Layout& l, unsigned cluster,
                     std::vector<std::size_t>& slots, std::vector<std::uint16_t>* chainOut,
                     std::vector<std::uint8_t>* claimed) {
    slots.clear();
    if (cluster == 0) {
        slots.reserve(l.rootEntries);
        std::size_t base = l.sectorOffset(l.rootStart);
        for (unsigned i = 0; i < l.rootEntries; ++i) {
            slots.push_back(base + static_cast<std::size_t>(i) * DirEntrySize);
        }
        if (chainOut != nullptr) {
            chainOut->clear();
        }
        return Error::None;
    }
    std::vector<std::uint16_t> chain;
    Error e = followChain(b, l, cluster, chain, claimed);
    if (e != Error::None) {
        return e;
    }
    unsigned perCluster = l.clusterBytes / DirEntrySize;
    slots.reserve(std::min<std::size_t>(chain.size() * perCluster, MaxDirectoryEntries));
    for (std::uint16_t c : chain) {
        if (slots.size() + perCluster > MaxDirectoryEntries) {
            break;  // DOS numbers no entry past these
        }
        std::size_t base = l.clusterOffset(c);
        for (unsigned i = 0; i < perCluster; ++i) {
            slots.push_back(base + static_cast<std::size_t>(i) * DirEntrySize);
        }
    }
    if (chainOut != nullptr) {
        *chainOut = chain;
    }
    return Error::None;
}

DirEntry decodeEntry(const VolumeBytes& b, std::size_t offset) {
    const std::uint8_t* p = b.data() + offset;
    DirEntry e;
    std::memcpy(e.field.data(), p + DirName, ShortNameLength);
    e.attributes = p[DirAttributes];
    e.caseFlags = p[DirCaseFlags];
    e.time = readU16le(p + DirTime);
    e.date = readU16le(p + DirDate);
    e.firstCluster = readU16le(p + DirFirstCluster);
    e.size = readU32le(p + DirSize);
    e.offset = offset;
    return e;
}

enum class SlotKind { End, Free, LongName, Label, Dot, DotDot, Entry };

SlotKind slotKind(const VolumeBytes& b, std::size_t offset) {
    const std::uint8_t* p = b.data() + offset;
    if (p[0] == EndOfDirectory) {
        return SlotKind::End;
    }
    if (p[0] == DeletedMark) {
        return SlotKind::Free;
    }
    if ((p[DirAttributes] & AttrLongNameMask) == AttrLongName) {
        return SlotKind::LongName;
    }
    if ((p[DirAttributes] & AttrVolumeLabel) != 0) {
        return SlotKind::Label;
    }
    // Most slots are names, which no DOS name starts with a dot: the whole
    // field is compared only for one that does.
    if (p[0] != '.') {
        return SlotKind::Entry;
    }
    if (std::memcmp(p, ".          ", ShortNameLength) == 0) {
        return SlotKind::Dot;
    }
    if (std::memcmp(p, "..         ", ShortNameLength) == 0) {
        return SlotKind::DotDot;
    }
    return SlotKind::Entry;
}

bool splitPath(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        std::string part = path.substr(i, slash - i);
        if (part == "." || part == "..") {
            return false;
        }
        if (!part.empty()) {
            parts.push_back(part);
        }
        i = slash + 1;
    }
    return true;
}

std::string joinPath(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + "/" + name;
}

// An entry answers to its name as shown, or to any spelling that makes the
// same 8.3 field ("readme.txt" for README.TXT).
bool nameMatches(const DirEntry& e, const std::string& name, const ShortName* field) {
    if (e.name() == name) {
        return true;
    }
    if (field == nullptr) {
        return false;
    }
    ShortName stored = e.field;
    return stored == *field;
}

// Whether the entry at p can answer to name at all, by its first byte: the
// first of name as shown (a stored 0x05 shows as 0xE5), or of the field
// name makes. A base of spaces shows from its extension on, so it is
// always looked at whole. Most slots of a directory fail here, before
// anything is decoded.
bool mayMatch(const std::uint8_t* p, const std::string& name, const ShortName* field) {
    const std::uint8_t stored = p[DirName];
    if (name.empty() || stored == Space) {
        return true;
    }
    const auto first = static_cast<std::uint8_t>(name[0]);
    return stored == first || (stored == KanjiE5Stand && first == DeletedMark) ||
           (field != nullptr && stored == (*field)[0]);
}

// Finds name among a directory's slots; index is its slot number.
bool findInSlots(const VolumeBytes& b, const std::vector<std::size_t>& slots,
                 const std::string& name, DirEntry& entry, std::size_t& index) {
    ShortName field;
    bool haveField = makeShortName(name, field) == NameError::None;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        SlotKind k = slotKind(b, slots[i]);
        if (k == SlotKind::End) {
            break;
        }
        if (k != SlotKind::Entry ||
            !mayMatch(b.data() + slots[i], name, haveField ? &field : nullptr)) {
            continue;
        }
        DirEntry e = decodeEntry(b, slots[i]);
        if (nameMatches(e, name, haveField ? &field : nullptr)) {
            entry = e;
            index = i;
            return true;
        }
    }
    return false;
}

bool fieldPresent(const VolumeBytes& b, const std::vector<std::size_t>& slots,
                  const ShortName& field) {
    for (std::size_t off : slots) {
        SlotKind k = slotKind(b, off);
        if (k == SlotKind::End) {
            break;
        }
        if (k == SlotKind::Entry || k == SlotKind::Label) {
            if (std::memcmp(b.data() + off, field.data(), ShortNameLength) == 0) {
                return true;
            }
        }
    }
    return false;
}

// The directory a path names: cluster 0 for the root.
Result resolveDirectory(const VolumeBytes& b, const Layout& l, const std::string& path,
                        unsigned& cluster) {
    std::vector<std::string> parts;
    if (!splitPath(path, parts)) {
        return {Error::BadPath, path};
    }
    cluster = 0;
    std::string walked;
    std::vector<std::size_t> slots;
    for (const std::string& part : parts) {
        Error e = directorySlots(b, l, cluster, slots, nullptr, nullptr);
        if (e != Error::None) {
            return {e, walked};
        }
        walked = joinPath(walked, part);
        DirEntry entry;
        std::size_t index = 0;
        if (!findInSlots(b, slots, part, entry, index)) {
            return {Error::NotFound, walked};
        }
        if (!entry.isDirectory()) {
            return {Error::NotADirectory, walked};
        }
        if (entry.firstCluster == 0 || entry.firstCluster == cluster) {
            return {Error::DirectoryLoop, walked};
        }
        if (!inRange(l, entry.firstCluster)) {
            return {Error::ClusterOutOfRange, walked};
        }
        cluster = entry.firstCluster;
    }
    return {};
}

// Where an entry a path names lies: its parent directory and slot.
struct Place {
    unsigned dirCluster = 0;
    std::vector<std::size_t> slots;
    std::vector<std::uint16_t> dirChain;
    std::string dirPath;
    std::string name;
};

// The directory part and the last name of a path; false for a bad path or
// the root, which is no entry.
bool splitParent(const std::string& path, std::string& dirPath, std::string& name) {
    std::vector<std::string> parts;
    if (!splitPath(path, parts) || parts.empty()) {
        return false;
    }
    name = parts.back();
    parts.pop_back();
    dirPath.clear();
    for (const std::string& p : parts) {
        dirPath = joinPath(dirPath, p);
    }
    return true;
}

Result resolveParent(const VolumeBytes& b, const Layout& l, const std::string& path, Place& place) {
    if (!splitParent(path, place.dirPath, place.name)) {
        return {Error::BadPath, path};
    }
    Result r = resolveDirectory(b, l, place.dirPath, place.dirCluster);
    if (!r.ok()) {
        return r;
    }
    Error e = directorySlots(b, l, place.dirCluster, place.slots, &place.dirChain, nullptr);
    if (e != Error::None) {
        return {e, place.dirPath};
    }
    return {};
}

Result chainExtents(const VolumeBytes& b, const Layout& l, const DirEntry& entry,
                    const std::string& path, std::vector<Extent>& extents) {
    extents.clear();
    if (entry.isDirectory()) {
        return {Error::IsADirectory, path};
    }
    if (entry.size == 0) {
        return {};
    }
    std::vector<std::uint16_t> chain;
    Error e = followChain(b, l, entry.firstCluster, chain, nullptr);
    if (e != Error::None) {
        return {e, path};
    }
    std::uint64_t needed =
        (static_cast<std::uint64_t>(entry.size) + l.clusterBytes - 1) / l.clusterBytes;
    if (chain.size() < needed) {
        return {Error::ChainTooShort, path};
    }
    std::size_t done = 0;
    for (std::size_t i = 0; i < needed; ++i) {
        std::size_t n = std::min<std::size_t>(l.clusterBytes, entry.size - done);
        const std::uint8_t* at = b.data() + l.clusterOffset(chain[i]);
        if (!extents.empty() && extents.back().data + extents.back().size == at) {
            extents.back().size += n;
        } else {
            extents.push_back({at, n});
        }
        done += n;
    }
    return {};
}

Result readChainBytes(const VolumeBytes& b, const Layout& l, const DirEntry& entry,
                      const std::string& path, std::vector<std::uint8_t>& data) {
    data.clear();
    std::vector<Extent> extents;
    Result r = chainExtents(b, l, entry, path, extents);
    if (!r.ok()) {
        return r;
    }
    data.reserve(entry.size);
    for (const Extent& x : extents) {
        data.insert(data.end(), x.data, x.data + x.size);
    }
    return {};
}

// One walk over a tree; each cluster is claimed by the first chain that
// passes it.
struct Walker {
    const VolumeBytes& b;
    const Layout& l;
    const WalkEntry* onEntry;
    const WalkFault* onFault;
    std::vector<std::uint8_t> claimed;
    std::vector<unsigned> ancestors;  // first clusters of the directories above, root as 0
    bool stopped = false;
    Result stopResult;

    void fault(Error e, const std::string& path) {
        Result r{e, path};
        if (onFault == nullptr || !*onFault || !(*onFault)(r)) {
            stopped = true;
            stopResult = r;
        }
    }

    Error checkDirectory(const DirEntry& e, int depth) {
        if (std::find(ancestors.begin(), ancestors.end(), e.firstCluster) != ancestors.end()) {
            return Error::DirectoryLoop;
        }
        if (!inRange(l, e.firstCluster)) {
            return Error::ClusterOutOfRange;
        }
        if (depth + 1 > MaxDirectoryDepth) {
            return Error::TooDeep;
        }
        std::vector<std::uint16_t> chain;
        return followChain(b, l, e.firstCluster, chain, &claimed);
    }

    Error checkFile(const DirEntry& e) {
        std::vector<std::uint16_t> chain;
        return fileChain(b, l, e, chain, &claimed);
    }

    // The directory's own chain has been claimed by the caller.
    void walkDirectory(unsigned cluster, unsigned parent, const std::string& path, int depth) {
        std::vector<std::size_t> slots;
        Error err = directorySlots(b, l, cluster, slots, nullptr, nullptr);
        if (err != Error::None) {
            fault(err, path);
            return;
        }
        ancestors.push_back(cluster);
        for (std::size_t off : slots) {
            if (stopped) {
                break;
            }
            SlotKind k = slotKind(b, off);
            if (k == SlotKind::End) {
                break;
            }
            if (k == SlotKind::Dot || k == SlotKind::DotDot) {
                if (cluster == 0) {
                    continue;  // the root has none; one there is left alone
                }
                unsigned expected = k == SlotKind::Dot ? cluster : parent;
                if (readU16le(b.data() + off + DirFirstCluster) != expected) {
                    fault(Error::BadDotEntry, joinPath(path, k == SlotKind::Dot ? "." : ".."));
                }
                continue;
            }
            if (k != SlotKind::Entry) {
                continue;
            }
            DirEntry e = decodeEntry(b, off);
            std::string childPath = joinPath(path, e.name());
            e.fault = e.isDirectory() ? checkDirectory(e, depth) : checkFile(e);
            e.depth = depth;
            if (!(*onEntry)(childPath, e)) {
                stopped = true;
                break;
            }
            if (e.isDirectory() && e.fault == Error::None) {
                walkDirectory(e.firstCluster, cluster, childPath, depth + 1);
            }
        }
        ancestors.pop_back();
    }
};

// The checksum of a short name that its long-name pieces carry at byte 13.
std::uint8_t longNameChecksum(const std::uint8_t* field) {
    std::uint8_t sum = 0;
    for (int i = 0; i < ShortNameLength; ++i) {
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + field[i]);
    }
    return sum;
}
constexpr int LongNameChecksum = 13;  // u8 in a long-name piece

// Marks the entry at slots[index] deleted, and the long-name pieces that
// belong to it.
void markDeleted(Draft& d, const std::vector<std::size_t>& slots, std::size_t index) {
    std::uint8_t sum = longNameChecksum(d.bytes().data() + slots[index]);
    *d.at(slots[index], 1) = DeletedMark;
    for (int n = 0; n < MaxLongNamePieces && index > 0; ++n) {
        --index;
        const std::uint8_t* p = d.bytes().data() + slots[index];
        if (p[0] == DeletedMark || (p[DirAttributes] & AttrLongNameMask) != AttrLongName ||
            p[LongNameChecksum] != sum) {
            break;
        }
        *d.at(slots[index], 1) = DeletedMark;
    }
}

void freeChain(Draft& d, const Layout& l, const std::vector<std::uint16_t>& chain) {
    for (std::uint16_t c : chain) {
        setFatEntry(d, l, c, FatFree);
    }
}

unsigned countFree(const VolumeBytes& b, const Layout& l) {
    unsigned n = 0;
    for (unsigned c = l.firstAllocatable; c <= l.maxCluster(); ++c) {
        if (fatEntry(b, l, c) == FatFree) {
            ++n;
        }
    }
    return n;
}

// Takes count free clusters, lowest first, and links them into one chain.
bool allocateChain(Draft& d, const Layout& l, std::size_t count,
                   std::vector<std::uint16_t>& chain) {
    chain.clear();
    for (unsigned c = l.firstAllocatable; c <= l.maxCluster() && chain.size() < count; ++c) {
        if (fatEntry(d.bytes(), l, c) == FatFree) {
            chain.push_back(static_cast<std::uint16_t>(c));
        }
    }
    if (chain.size() < count) {
        return false;
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        setFatEntry(d, l, chain[i], i + 1 < chain.size() ? chain[i + 1] : FatEndMark);
    }
    return true;
}

void zeroCluster(Draft& d, const Layout& l, unsigned c) {
    std::memset(d.at(l.clusterOffset(c), l.clusterBytes), 0, l.clusterBytes);
}

// A slot for a new entry in the directory of place: a deleted one or the
// end mark, or the first of a cluster added to a subdirectory.
Result freeSlot(Draft& d, const Layout& l, Place& place, std::size_t& offset) {
    for (std::size_t i = 0; i < place.slots.size(); ++i) {
        std::uint8_t first = d.bytes()[place.slots[i]];
        if (first == DeletedMark) {
            offset = place.slots[i];
            return {};
        }
        if (first == EndOfDirectory) {
            offset = place.slots[i];
            // Readers stop at the end mark: keep one after the new entry.
            if (i + 1 < place.slots.size()) {
                *d.at(place.slots[i + 1], 1) = EndOfDirectory;
            }
            return {};
        }
    }
    if (place.dirCluster == 0) {
        return {Error::RootFull, place.dirPath};
    }
    unsigned perCluster = l.clusterBytes / DirEntrySize;
    if (place.slots.size() + perCluster > MaxDirectoryEntries) {
        return {Error::DirectoryFull, place.dirPath};
    }
    std::vector<std::uint16_t> added;
    if (!allocateChain(d, l, 1, added)) {
        return {Error::DiskFull, place.dirPath};
    }
    zeroCluster(d, l, added[0]);
    setFatEntry(d, l, place.dirChain.back(), added[0]);
    place.dirChain.push_back(added[0]);
    std::size_t base = l.clusterOffset(added[0]);
    for (unsigned i = 0; i < perCluster; ++i) {
        place.slots.push_back(base + static_cast<std::size_t>(i) * DirEntrySize);
    }
    offset = base;
    return {};
}

void writeEntry(Draft& d, std::size_t offset, const ShortName& field, std::uint8_t attributes,
                const Stamp& stamp, unsigned firstCluster, std::uint32_t size) {
    std::uint8_t* p = d.at(offset, DirEntrySize);
    std::memset(p, 0, DirEntrySize);
    std::memcpy(p + DirName, field.data(), ShortNameLength);
    p[DirAttributes] = attributes;
    writeU16le(p + DirTime, stamp.time);
    writeU16le(p + DirDate, stamp.date);
    writeU16le(p + DirFirstCluster, static_cast<std::uint16_t>(firstCluster));
    writeU32le(p + DirSize, size);
}

// Every chain of a directory tree, for removing it; damage stops it.
// ancestors: first clusters of the directories above and of this one, the
// root as 0.
Result collectTree(const VolumeBytes& b, const Layout& l, unsigned cluster, const std::string& path,
                   int depth, std::vector<unsigned>& ancestors, std::vector<std::uint8_t>& claimed,
                   std::vector<std::uint16_t>& clusters) {
    if (depth > MaxDirectoryDepth) {
        return {Error::TooDeep, path};
    }
    std::vector<std::size_t> slots;
    std::vector<std::uint16_t> chain;
    Error e = directorySlots(b, l, cluster, slots, &chain, &claimed);
    if (e != Error::None) {
        return {e, path};
    }
    clusters.insert(clusters.end(), chain.begin(), chain.end());
    for (std::size_t off : slots) {
        SlotKind k = slotKind(b, off);
        if (k == SlotKind::End) {
            break;
        }
        if (k != SlotKind::Entry) {
            continue;
        }
        DirEntry entry = decodeEntry(b, off);
        std::string child = joinPath(path, entry.name());
        if (entry.isDirectory()) {
            if (std::find(ancestors.begin(), ancestors.end(), entry.firstCluster) !=
                ancestors.end()) {
                return {Error::DirectoryLoop, child};
            }
            if (!inRange(l, entry.firstCluster)) {
                return {Error::ClusterOutOfRange, child};
            }
            if (claimed[entry.firstCluster] != 0) {
                return {Error::CrossLinked, child};
            }
            ancestors.push_back(entry.firstCluster);
            Result r = collectTree(b, l, entry.firstCluster, child, depth + 1, ancestors, claimed,
                                   clusters);
            ancestors.pop_back();
            if (!r.ok()) {
                return r;
            }
        } else {
            // What ls and get call damaged is not freed either: a chain
            // shorter than its file may end where another file goes on.
            Error fe = fileChain(b, l, entry, chain, &claimed);
            if (fe != Error::None) {
                return {fe, child};
            }
            clusters.insert(clusters.end(), chain.begin(), chain.end());
        }
    }
    return {};
}

// How many chains of the whole tree pass each cluster. Damage elsewhere is
// passed over: it only matters here whether clusters about to be freed or
// written belong to something else too. With partial, a damaged chain counts
// up to its damage, for a cluster about to be written: the part before the
// damage is still read as that file's. Each directory is entered once.
void countOwners(const VolumeBytes& b, const Layout& l, unsigned cluster, int depth, bool partial,
                 std::vector<std::uint8_t>& entered, std::vector<unsigned>& owners) {
    std::vector<std::size_t> slots;
    if (depth > MaxDirectoryDepth ||
        directorySlots(b, l, cluster, slots, nullptr, nullptr) != Error::None) {
        return;
    }
    std::vector<std::uint16_t> chain;
    for (std::size_t off : slots) {
        SlotKind k = slotKind(b, off);
        if (k == SlotKind::End) {
            break;
        }
        if (k != SlotKind::Entry) {
            continue;
        }
        DirEntry e = decodeEntry(b, off);
        if (e.firstCluster == 0) {
            continue;
        }
        const bool sound = followChain(b, l, e.firstCluster, chain, nullptr) == Error::None;
        if (!sound && !partial) {
            continue;
        }
        for (std::uint16_t c : chain) {
            ++owners[c];
        }
        if (sound && e.isDirectory() && entered[e.firstCluster] == 0) {
            entered[e.firstCluster] = 1;
            countOwners(b, l, e.firstCluster, depth + 1, partial, entered, owners);
        }
    }
}

// True when every cluster of clusters has one owner in the whole tree, so
// freeing them takes nothing from another file.
bool ownedAlone(const VolumeBytes& b, const Layout& l, const std::vector<std::uint16_t>& clusters) {
    std::vector<unsigned> owners(l.maxCluster() + 1, 0);
    std::vector<std::uint8_t> entered(l.maxCluster() + 1, 0);
    countOwners(b, l, 0, 0, false, entered, owners);
    return std::all_of(clusters.begin(), clusters.end(),
                       [&](std::uint16_t c) { return owners[c] <= 1; });
}

// Checks a change made in w before it is taken: the chain of the directory
// that got the entry (grown or not) and the chain the change allocated must
// each belong to one chain of the whole tree, counting damaged chains up to
// their damage. A directory cluster that is also a file's would have the new
// entry written over that file's bytes; an allocated cluster that a damaged
// chain still passes would become part of that file. CrossLinked names the
// directory, or the new entry's path for its own chain.
Result checkWrittenChains(const VolumeBytes& w, const Layout& l, const Place& place,
                          const std::vector<std::uint16_t>& allocated, const std::string& path) {
    std::vector<unsigned> owners(l.maxCluster() + 1, 0);
    std::vector<std::uint8_t> entered(l.maxCluster() + 1, 0);
    countOwners(w, l, 0, 0, true, entered, owners);
    auto alone = [&](const std::vector<std::uint16_t>& clusters) {
        return std::all_of(clusters.begin(), clusters.end(),
                           [&](std::uint16_t c) { return owners[c] <= 1; });
    };
    if (!alone(place.dirChain)) {
        return {Error::CrossLinked, place.dirPath};
    }
    if (!alone(allocated)) {
        return {Error::CrossLinked, path};
    }
    return {};
}

}  // namespace

DosDateTime decodeDateTime(std::uint16_t date, std::uint16_t time) {
    DosDateTime d;
    d.second = (time & 0x1F) * 2;
    d.minute = (time >> 5) & 0x3F;
    d.hour = time >> 11;
    d.day = date & 0x1F;
    d.month = (date >> 5) & 0x0F;
    d.year = (date >> 9) + 1980;
    return d;
}

bool dosToTime(std::uint16_t date, std::uint16_t time, std::time_t& out) {
    DosDateTime d = decodeDateTime(date, time);
    return fs::toTime({d.year, d.month, d.day, d.hour, d.minute, d.second}, out);
}

void timeToDos(std::time_t t, std::uint16_t& date, std::uint16_t& time) {
    std::tm tm{};
    if (!host::localTime(t, tm) || tm.tm_year < 80) {
        date = 0x0021;  // 1980-01-01 00:00:00, the first date a DOS entry holds
        time = 0;
        return;
    }
    if (tm.tm_year > 207) {
        date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    date =
        static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) |
                                      (std::min(tm.tm_sec, 59) / 2));
}

bool Volume::open(std::vector<std::uint8_t>&& sectors, unsigned sectorSize,
                  const DetectOptions& options, DetectReport& report) {
    if (!detectLayout(sectors, sectorSize, options, layout_, report)) {
        return false;
    }
    bytes_ = std::move(sectors);
    lastParent_.valid = false;
    return true;
}

std::string Volume::label() const {
    std::vector<std::size_t> slots;
    directorySlots(bytes_, layout_, 0, slots, nullptr, nullptr);  // the root never fails
    for (std::size_t off : slots) {
        SlotKind k = slotKind(bytes_, off);
        if (k == SlotKind::End) {
            break;
        }
        if (k == SlotKind::Label) {
            std::string text(reinterpret_cast<const char*>(bytes_.data() + off), ShortNameLength);
            return text.substr(0, text.find_last_not_of(' ') + 1);
        }
    }
    if (layout_.source == LayoutSource::Bpb && layout_.sectorSize > BsFileSystemType &&
        bytes_[BsBootSignature] == ExtendedBootSignature) {
        std::string text(reinterpret_cast<const char*>(bytes_.data() + BsVolumeLabel),
                         ShortNameLength);
        std::size_t end = text.find_last_not_of(' ');
        text = end == std::string::npos ? "" : text.substr(0, end + 1);
        return text == "NO NAME" ? "" : text;
    }
    return "";
}

Result Volume::list(const std::string& dirPath, std::vector<DirEntry>& entries) const {
    entries.clear();
    unsigned cluster = 0;
    Result r = resolveDirectory(bytes_, layout_, dirPath, cluster);
    if (!r.ok()) {
        return r;
    }
    std::vector<std::size_t> slots;
    Error e = directorySlots(bytes_, layout_, cluster, slots, nullptr, nullptr);
    if (e != Error::None) {
        return {e, dirPath};
    }
    for (std::size_t off : slots) {
        SlotKind k = slotKind(bytes_, off);
        if (k == SlotKind::End) {
            break;
        }
        if (k == SlotKind::Entry) {
            entries.push_back(decodeEntry(bytes_, off));
        }
    }
    return {};
}

Result Volume::find(const std::string& path, DirEntry& entry) const {
    std::string dirPath;
    std::string name;
    if (!splitParent(path, dirPath, name) || !lastParent_.valid || lastParent_.dirPath != dirPath) {
        lastParent_.valid = false;
        Place place;
        Result r = resolveParent(bytes_, layout_, path, place);
        if (!r.ok()) {
            return r;
        }
        lastParent_.dirPath = std::move(place.dirPath);
        lastParent_.slots = std::move(place.slots);
        lastParent_.valid = true;
        name = std::move(place.name);
    }
    std::size_t index = 0;
    if (!findInSlots(bytes_, lastParent_.slots, name, entry, index)) {
        return {Error::NotFound, path};
    }
    return {};
}

Result Volume::readFile(const std::string& path, std::vector<std::uint8_t>& data) const {
    DirEntry entry;
    Result r = find(path, entry);
    if (!r.ok()) {
        return r;
    }
    return readChainBytes(bytes_, layout_, entry, path, data);
}

Result Volume::readFile(const DirEntry& entry, const std::string& path,
                        std::vector<std::uint8_t>& data) const {
    return readChainBytes(bytes_, layout_, entry, path, data);
}

Result Volume::fileExtents(const DirEntry& entry, const std::string& path,
                           std::vector<Extent>& extents) const {
    return chainExtents(bytes_, layout_, entry, path, extents);
}

Result Volume::walk(const std::string& dirPath, const WalkEntry& onEntry,
                    const WalkFault& onFault) const {
    unsigned cluster = 0;
    Result r = resolveDirectory(bytes_, layout_, dirPath, cluster);
    if (!r.ok()) {
        return r;
    }
    Walker w{bytes_, layout_, &onEntry, &onFault, {}, {}, false, {}};
    w.claimed.assign(layout_.maxCluster() + 1, 0);
    unsigned parent = 0;
    if (cluster != 0) {
        std::vector<std::uint16_t> chain;
        Error e = followChain(bytes_, layout_, cluster, chain, &w.claimed);
        if (e != Error::None) {
            return {e, dirPath};
        }
        // ".." of the starting directory is checked against what it names.
        std::vector<std::size_t> slots;
        directorySlots(bytes_, layout_, cluster, slots, nullptr, nullptr);  // sound: just followed
        if (slots.size() > 1 && slotKind(bytes_, slots[1]) == SlotKind::DotDot) {
            parent = readU16le(bytes_.data() + slots[1] + DirFirstCluster);
        }
    }
    std::string start;
    std::vector<std::string> parts;
    splitPath(dirPath, parts);  // resolveDirectory accepted it
    for (const std::string& p : parts) {
        start = joinPath(start, p);
    }
    w.walkDirectory(cluster, parent, start, 0);
    return w.stopped ? w.stopResult : Result{};
}

unsigned Volume::freeClusters() const {
    return countFree(bytes_, layout_);
}

Result Volume::putFile(const std::string& dirPath, const std::string& name,
                       const std::vector<std::uint8_t>& data, const Stamp& stamp,
                       const PutOptions& options, std::string* storedName) {
    const ForgetParent forget(lastParent_);
    std::string path = joinPath(dirPath, name);
    if (data.size() > 0xFFFFFFFFu) {
        return {Error::TooLarge, path};
    }
    Draft d(bytes_);
    const VolumeBytes& w = bytes_;  // read as the change goes on
    Place place;
    unsigned dirCluster = 0;
    Result r = resolveDirectory(w, layout_, dirPath, dirCluster);
    if (!r.ok()) {
        return r;
    }
    place.dirCluster = dirCluster;
    place.dirPath = dirPath;
    Error e = directorySlots(w, layout_, dirCluster, place.slots, &place.dirChain, nullptr);
    if (e != Error::None) {
        return {e, dirPath};
    }
    ShortName field;
    NameError ne = makeShortName(name, field);
    if (ne != NameError::None) {
        if (!options.rename || ne == NameError::DotName) {
            return {Error::BadName, path};
        }
        unsigned n = 1;
        for (; n <= MaxNumberedTail; ++n) {
            if (makeNumberedShortName(name, n, field) != NameError::None) {
                return {Error::BadName, path};
            }
            if (!fieldPresent(w, place.slots, field)) {
                break;
            }
        }
        if (n > MaxNumberedTail) {
            return {Error::Exists, path};
        }
    }
    std::string shortText = shortNameText(field.data());
    path = joinPath(dirPath, shortText);
    DirEntry existing;
    std::size_t index = 0;
    std::size_t offset = 0;
    if (findInSlots(w, place.slots, shortText, existing, index)) {
        if (existing.isDirectory()) {
            return {Error::IsADirectory, path};
        }
        if (!options.replace) {
            return {Error::Exists, path};
        }
        if (existing.firstCluster != 0) {
            std::vector<std::uint16_t> old;
            e = followChain(w, layout_, existing.firstCluster, old, nullptr);
            if (e != Error::None) {
                return {e, path};
            }
            if (!ownedAlone(w, layout_, old)) {
                return {Error::CrossLinked, path};
            }
            freeChain(d, layout_, old);
        }
        offset = existing.offset;
    } else if (fieldPresent(w, place.slots, field)) {
        return {Error::Exists, path};  // a volume label of the same name
    } else {
        r = freeSlot(d, layout_, place, offset);
        if (!r.ok()) {
            return r;
        }
    }
    std::size_t needed = (data.size() + layout_.clusterBytes - 1) / layout_.clusterBytes;
    std::vector<std::uint16_t> chain;
    if (!allocateChain(d, layout_, needed, chain)) {
        return {Error::DiskFull, path};
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        zeroCluster(d, layout_, chain[i]);
        std::size_t from = i * layout_.clusterBytes;
        std::size_t n = std::min<std::size_t>(layout_.clusterBytes, data.size() - from);
        std::memcpy(d.at(layout_.clusterOffset(chain[i]), n), data.data() + from, n);
    }
    std::uint8_t attributes =
        static_cast<std::uint8_t>(stamp.attributes & ~(AttrDirectory | AttrVolumeLabel));
    writeEntry(d, offset, field, attributes, stamp, chain.empty() ? 0 : chain[0],
               static_cast<std::uint32_t>(data.size()));
    r = checkWrittenChains(w, layout_, place, chain, path);
    if (!r.ok()) {
        return r;
    }
    d.keep();
    if (storedName != nullptr) {
        *storedName = shortText;
    }
    return {};
}

Result Volume::removeFile(const std::string& path) {
    const ForgetParent forget(lastParent_);
    DirEntry entry;
    Result r = find(path, entry);
    if (!r.ok()) {
        return r;
    }
    if (entry.isDirectory()) {
        return {Error::IsADirectory, path};
    }
    return removeTree(path);
}

Result Volume::removeTree(const std::string& path) {
    const ForgetParent forget(lastParent_);
    Draft d(bytes_);
    const VolumeBytes& w = bytes_;  // read as the change goes on
    Place place;
    Result r = resolveParent(w, layout_, path, place);
    if (!r.ok()) {
        return r;
    }
    DirEntry entry;
    std::size_t index = 0;
    if (!findInSlots(w, place.slots, place.name, entry, index)) {
        return {Error::NotFound, path};
    }
    std::string entryPath = joinPath(place.dirPath, entry.name());
    std::vector<std::uint16_t> clusters;
    if (entry.isDirectory()) {
        if (entry.firstCluster == 0 || entry.firstCluster == place.dirCluster) {
            return {Error::DirectoryLoop, entryPath};
        }
        std::vector<std::uint8_t> claimed(layout_.maxCluster() + 1, 0);
        for (std::uint16_t c : place.dirChain) {
            claimed[c] = 1;  // a subdirectory that runs into its parent
        }
        std::vector<unsigned> ancestors = {0, place.dirCluster, entry.firstCluster};
        r = collectTree(w, layout_, entry.firstCluster, entryPath, 1, ancestors, claimed, clusters);
        if (!r.ok()) {
            return r;
        }
    } else {
        Error e = fileChain(w, layout_, entry, clusters, nullptr);
        if (e != Error::None) {
            return {e, entryPath};
        }
    }
    if (!ownedAlone(w, layout_, clusters)) {
        return {Error::CrossLinked, entryPath};
    }
    freeChain(d, layout_, clusters);
    markDeleted(d, place.slots, index);
    d.keep();
    return {};
}

Result Volume::makeDirectory(const std::string& path, const Stamp& stamp) {
    const ForgetParent forget(lastParent_);
    Draft d(bytes_);
    const VolumeBytes& w = bytes_;  // read as the change goes on
    Place place;
    Result r = resolveParent(w, layout_, path, place);
    if (!r.ok()) {
        return r;
    }
    ShortName field;
    if (makeShortName(place.name, field) != NameError::None) {
        return {Error::BadName, path};
    }
    if (fieldPresent(w, place.slots, field)) {
        return {Error::Exists, path};
    }
    std::size_t offset = 0;
    r = freeSlot(d, layout_, place, offset);
    if (!r.ok()) {
        return r;
    }
    std::vector<std::uint16_t> chain;
    if (!allocateChain(d, layout_, 1, chain)) {
        return {Error::DiskFull, path};
    }
    unsigned self = chain[0];
    zeroCluster(d, layout_, self);
    std::size_t base = layout_.clusterOffset(self);
    ShortName dot;
    dot.fill(Space);
    dot[0] = '.';
    ShortName dotDot = dot;
    dotDot[1] = '.';
    writeEntry(d, base, dot, AttrDirectory, stamp, self, 0);
    // ".." of a directory in the root holds 0, not the root's place.
    writeEntry(d, base + DirEntrySize, dotDot, AttrDirectory, stamp, place.dirCluster, 0);
    writeEntry(d, offset, field, AttrDirectory, stamp, self, 0);
    r = checkWrittenChains(w, layout_, place, chain, path);
    if (!r.ok()) {
        return r;
    }
    d.keep();
    return {};
}

}  // namespace fatfs
