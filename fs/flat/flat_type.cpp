#include "flat_type.h"

#include "disk_names.h"
#include "le_bytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fs::flat {

namespace {

// --- The disk ------------------------------------------------------------------
constexpr int Cylinders = 77, Heads = 2, SectorsPerTrack = 8, SizeCode = 3;
constexpr unsigned SectorBytes = 1024;
constexpr unsigned DiskSectors = Cylinders * Heads * SectorsPerTrack;  // 1232
constexpr std::size_t DiskBytes = std::size_t{DiskSectors} * SectorBytes;
static_assert(DiskBytes == 1261568);

// --- The table -------------------------------------------------------------------
constexpr std::size_t TableOffset = SectorBytes;  // logical sector 1 (track 0, R2)
constexpr std::size_t TableBytes = 4 * SectorBytes;
constexpr std::size_t TitleBytes = 12;  // the title is bytes 0-11, up to a 0x00
constexpr int SlotSize = 8;             // the table is counted in 8-byte slots
constexpr int FirstEntrySlot = 2;       // slots 0 and 1 are the 16 header bytes
constexpr int SlotCount = static_cast<int>(TableBytes) / SlotSize;  // 512
constexpr std::uint8_t EntryEnd = 0x00;  // first byte: no entry here or after
constexpr std::uint8_t Dot = 0x2E;       // ".." as the first two bytes: passed over
constexpr std::uint8_t NameEnd = 0x20;   // a space ends a shorter name
constexpr unsigned MaxLength = 0xFF;     // the length field is one byte
constexpr int PrefixLength = 4;          // "%03X_": the slot number less 2

constexpr int KindNoSignature = 0, KindMoka = 1, KindKor = 2;
constexpr char MokaSignature[] = "MOKA";
constexpr char KorSignature[] = "KOR-SYSTEM";
constexpr char GorSignature[] = "GOR";
constexpr std::size_t SignatureBytes = sizeof KorSignature - 1;  // the longest

constexpr int ProbedScore = 50;  // a table is less sure than a file system's own marks

struct EntryLayout {
    int slotStep;      // slots from one entry to the next
    int nameLength;    // name bytes at offset 0
    int startOffset;   // u16: first sector, counted over the whole disk
    int lengthOffset;  // u8: length in sectors
};
constexpr EntryLayout Layouts[] = {
    {1, 4, 5, 7},  // kind 0
    {2, 4, 5, 7},  // kind 1: the second half of each 16-byte entry is never read
    {1, 2, 3, 5},  // kind 2
};

template <std::size_t N> bool beginsWith(const std::uint8_t* table, const char (&signature)[N]) {
    return std::memcmp(table, signature, N - 1) == 0;
}

// The kind the signature names, or previous when there is none.
int chooseKind(const std::uint8_t* table, int previous) {
    if (beginsWith(table, MokaSignature)) {
        return KindMoka;
    }
    if (beginsWith(table, KorSignature) || beginsWith(table, GorSignature)) {
        return KindKor;
    }
    return previous;
}

// A table without a signature is taken for one of kind 0 only when it has
// entries and every one of them names printable bytes and sectors on the disk.
bool looksLikeKindZero(const std::uint8_t* table) {
    int entries = 0;
    for (int slot = FirstEntrySlot; slot < SlotCount; ++slot) {
        const std::uint8_t* e = table + slot * SlotSize;
        if (e[0] == EntryEnd) {
            break;
        }
        if (e[0] == Dot && e[1] == Dot) {
            continue;
        }
        for (int i = 0; i < Layouts[KindNoSignature].nameLength; ++i) {
            if (e[i] < 0x20 || e[i] == 0x7F) {
                return false;
            }
        }
        unsigned start = readU16le(e + Layouts[KindNoSignature].startOffset);
        unsigned length = e[Layouts[KindNoSignature].lengthOffset];
        if (start + length > DiskSectors) {
            return false;
        }
        ++entries;
    }
    return entries > 0;
}

bool fixedGeometry(const SectorView* view) {
    return view != nullptr && view->regular && view->geometry.cylinders == Cylinders &&
           view->geometry.heads == Heads && view->geometry.sectors == SectorsPerTrack &&
           view->geometry.sizeCode == SizeCode && view->bytes.size() == DiskBytes;
}

// The kind the signature alone says: -1 for none.
int signatureKind(const std::uint8_t* table) {
    return chooseKind(table, -1);
}

ProbeResult probe(const image::Disk*, const SectorView* view, const MountOptions&) {
    ProbeResult p;
    if (!fixedGeometry(view)) {
        return p;
    }
    const std::uint8_t* table = view->bytes.data() + TableOffset;
    int kind = signatureKind(table);
    if (kind < 0 && looksLikeKindZero(table)) {
        kind = KindNoSignature;
    }
    if (kind < 0) {
        return p;
    }
    p.score = ProbedScore;
    p.text = "flat directory table, kind " + std::to_string(kind);
    if (kind == KindNoSignature) {
        p.text += " (no signature; taken from its entries)";
    }
    p.text += "; d88flat extracts it";
    p.tag = "flat";
    p.tool = "d88flat";
    return p;
}

// What a disk leaves for the next: the kind its table is read as, and the
// first bytes of the table as a loader that reads record 2 of track 0 into
// the same buffer disk after disk would hold them (a disk without that
// sector leaves the bytes of the one before).
struct Carried {
    int kind = KindNoSignature;
    std::uint8_t head[SignatureBytes] = {};
};

Carried decode(const std::string& s) {
    Carried c;
    if (s.size() == 1 + SignatureBytes) {
        c.kind = static_cast<std::uint8_t>(s[0]);
        std::memcpy(c.head, s.data() + 1, SignatureBytes);
    }
    return c;
}

std::string encode(const Carried& c) {
    std::string s(1, static_cast<char>(c.kind));
    s.append(reinterpret_cast<const char*>(c.head), SignatureBytes);
    return s;
}

std::string carry(const image::Disk& disk, const std::string& before) {
    Carried c = decode(before);
    const std::vector<image::Sector>& sectors = disk.tracks[0].sectors;
    // The first sector of the track whose ID is C 0 H 0 R 2 N 3, within the
    // count its headers give.
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        const image::Sector& s = sectors[i];
        if (s.countField == 0) {
            break;
        }
        if (s.c == 0 && s.h == 0 && s.r == FirstEntrySlot && s.n == SizeCode) {
            if (!s.data.empty()) {
                std::memcpy(c.head, s.data.data(), std::min(s.data.size(), SignatureBytes));
            }
            break;
        }
        if (i + 1 == s.countField) {
            break;
        }
    }
    c.kind = chooseKind(c.head, c.kind);
    return encode(c);
}

struct FlatFile {
    std::string name;  // the slot prefix and the name bytes
    unsigned start = 0;
    unsigned length = 0;
    int slot = 0;
    std::size_t offset = 0;  // the file's bytes in the disk, cut at its end
    std::size_t count = 0;
};

// The slot a listed name's prefix stands for ("%03X_": the slot less 2),
// or -1 when path has no such prefix and so names no listed file.
int slotOfName(const std::string& path) {
    if (path.size() < PrefixLength || path[PrefixLength - 1] != '_') {
        return -1;
    }
    int slot = 0;
    for (int i = 0; i < PrefixLength - 1; ++i) {
        const char ch = path[static_cast<std::size_t>(i)];
        int digit = -1;
        if (ch >= '0' && ch <= '9') {
            digit = ch - '0';
        } else if (ch >= 'A' && ch <= 'F') {
            digit = ch - 'A' + 10;
        }
        if (digit < 0) {
            return -1;
        }
        slot = slot * 16 + digit;
    }
    return slot + FirstEntrySlot;
}

class FlatVolume : public Volume {
  public:
    FlatVolume(SectorView view, int kind) : view_(std::move(view)), kind_(kind) { read(); }

    VolumeInfo info() const override {
        VolumeInfo i;
        i.label = title_;
        return i;
    }

    Result find(const std::string& path, Entry& entry) const override {
        // The files are listed in slot order, and a name's prefix is its
        // slot's own: the one file it can be is found by its slot (a walk
        // that finds every entry again made a lookup over the whole list
        // for each of up to 510 entries).
        const int slot = slotOfName(path);
        auto f = std::lower_bound(files_.begin(), files_.end(), slot,
                                  [](const FlatFile& file, int s) { return file.slot < s; });
        if (f != files_.end() && f->slot == slot && f->name == path) {
            entry = toEntry(*f);
            return {};
        }
        return {Error::NotFound, path};
    }

    Result walk(const std::string&, const WalkEntry& onEntry, const WalkFault&) const override {
        for (const FlatFile& f : files_) {
            if (!onEntry(f.name, toEntry(f))) {
                break;
            }
        }
        return {};
    }

    Result extents(const Entry& entry, const std::string&,
                   std::vector<Extent>& out) const override {
        out.assign(1, {view_.bytes.data() + entry.handle, static_cast<std::size_t>(entry.size)});
        return {};
    }

    Result put(const std::string&, const std::string& name, const Bytes& data, const PutOptions&,
               std::string& stored, bool& renamed) override {
        renamed = false;
        // The entry of that name as get writes it ("002_DATA"), or of that
        // name without the slot prefix when only one entry has it.
        const FlatFile* entry = nullptr;
        int matches = 0;
        for (const FlatFile& f : files_) {
            if (f.name == name) {
                entry = &f;
                matches = 1;
                break;
            }
            if (f.name.substr(PrefixLength) == name) {
                entry = &f;
                ++matches;
            }
        }
        if (matches != 1) {
            Result r{matches == 0 ? Error::NotFound : Error::Ambiguous, name};
            r.detail = matches == 0 ? "no such file" : errorText(Error::Ambiguous);
            r.note = "a flat table only takes new data for a file it lists";
            return r;
        }
        // The sectors the entry may use: its own, or up to the next file's start.
        unsigned room = entry->length;
        unsigned next = DiskSectors;
        for (const FlatFile& f : files_) {
            if (f.start > entry->start) {
                next = std::min(next, f.start);
            }
        }
        if (next != DiskSectors) {
            room = std::max(room, next - entry->start);
        }
        room = std::min(
            {room, MaxLength, entry->start < DiskSectors ? DiskSectors - entry->start : 0u});
        const std::size_t needed = (data.size() + SectorBytes - 1) / SectorBytes;
        if (needed > room) {
            Result r{Error::NoRoom, entry->name};
            r.needed = needed;
            r.room = room;
            r.unitBytes = SectorBytes;
            return r;
        }
        Bytes& bytes = view_.bytes;
        std::size_t at = std::size_t{entry->start} * SectorBytes;
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + needed * SectorBytes), 0);
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        bytes[TableOffset + static_cast<std::size_t>(entry->slot) * SlotSize +
              static_cast<std::size_t>(Layouts[kind_].lengthOffset)] =
            static_cast<std::uint8_t>(needed);
        stored = entry->name;
        read();
        return {};
    }

    Result remove(const std::string& path, bool) override { return {Error::NotSupported, path}; }

    Result makeDirectory(const std::string& path, std::time_t) override {
        return {Error::NotSupported, path};
    }

    const Bytes& sectors() const override { return view_.bytes; }
    Bytes releaseSectors() override { return std::move(view_.bytes); }

  private:
    static Entry toEntry(const FlatFile& f) {
        Entry e;
        e.name = f.name;
        e.size = f.count;
        e.start = f.start;
        e.sectors = f.length;
        e.handle = f.offset;
        return e;
    }

    void read() {
        files_.clear();
        const std::uint8_t* table = view_.bytes.data() + TableOffset;
        kind_ = chooseKind(table, kind_);
        title_.assign(reinterpret_cast<const char*>(table),
                      strnlen(reinterpret_cast<const char*>(table), TitleBytes));
        const EntryLayout& layout = Layouts[kind_];
        for (int slot = FirstEntrySlot; slot < SlotCount; slot += layout.slotStep) {
            const std::uint8_t* raw = table + slot * SlotSize;
            if (raw[0] == EntryEnd) {
                return;
            }
            if (raw[0] == Dot && raw[1] == Dot) {
                continue;
            }
            FlatFile f;
            f.start = readU16le(raw + layout.startOffset);
            f.length = raw[layout.lengthOffset];
            if (f.start == 0 && f.length == 0) {
                continue;  // a slot without a file; the table goes on
            }
            f.slot = slot;
            char prefix[PrefixLength + 1];
            std::snprintf(prefix, sizeof prefix, "%03X_",
                          static_cast<unsigned>(slot - FirstEntrySlot));
            f.name = prefix;
            for (int i = 0; i < layout.nameLength && raw[i] != NameEnd && raw[i] != 0; ++i) {
                f.name += static_cast<char>(raw[i]);
            }
            replaceSlashes(&f.name[0]);
            // Cut at the disk's end: no byte from outside the disk is a file's.
            f.offset = std::min(std::size_t{f.start} * SectorBytes, DiskBytes);
            f.count = std::min(std::size_t{f.length} * SectorBytes, DiskBytes - f.offset);
            files_.push_back(f);
        }
    }

    SectorView view_;
    int kind_;
    std::string title_;
    std::vector<FlatFile> files_;
};

std::unique_ptr<Volume> mount(SectorView&& view, const MountOptions& options, Result& why) {
    if (!fixedGeometry(&view)) {
        why = {Error::NoFileSystem, ""};
        return nullptr;
    }
    return std::make_unique<FlatVolume>(std::move(view), decode(options.carried).kind);
}

}  // namespace

const FileSystemType Type = {
    "flat",
    "flat directory table",
    "a flat table",
    {/*write*/ true, /*remove*/ false, /*directories*/ false,
     /*rootEntries*/ false, /*sectorUnits*/ true, /*knowsFree*/ false,
     /*byteLengths*/ false,
     /*fileTypes*/ false, /*boot*/ false, /*foldCase*/ false},
    &regularView,
    &probe,
    &mount,
    &carry,
    nullptr,
    nullptr,
};

}  // namespace fs::flat
