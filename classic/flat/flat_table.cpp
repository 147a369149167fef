#include "flat_table.h"

#include "disk_names.h"
#include "le_bytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// --- Directory area ----------------------------------------------------------
constexpr int TitleEndOffset = 12;  // u8: cleared in memory, so the title is bytes 0-11 at most
constexpr int SlotSize = 8;         // the table is counted in 8-byte slots from offset 0
constexpr int FirstEntrySlot = 2;   // slots 0 and 1 are the 16 header bytes
constexpr int SlotCount = FlatDirectorySize / SlotSize;  // 512 slots, the last one 511
static_assert(SlotCount == 512);
static_assert(TitleEndOffset < FirstEntrySlot * SlotSize);

constexpr std::uint8_t EntryEnd = 0x00;  // first byte: no entry here or after
constexpr std::uint8_t Dot = 0x2E;       // ".." as the first two bytes: passed over
constexpr std::uint8_t NameEnd = 0x20;   // a space ends a shorter name

constexpr char MokaSignature[] = "MOKA";       // 4 bytes at offset 0: kind 1
constexpr char KorSignature[] = "KOR-SYSTEM";  // 10 bytes at offset 0: kind 2
constexpr char GorSignature[] = "GOR";         // 3 bytes at offset 0: kind 2

// Where the fields of an entry lie. Only its first 8 bytes are ever read.
struct EntryLayout {
    int slotStep;      // slots from one entry to the next
    int nameLength;    // name bytes at offset 0
    int startOffset;   // u16: first sector, counted over the whole disk
    int lengthOffset;  // u8: length in 1024-byte sectors
};
constexpr EntryLayout Layouts[] = {
    {1, 4, 5, 7},  // kind 0: 8-byte entries
    {2, 4, 5, 7},  // kind 1: 16-byte entries; the second half is never read
    {1, 2, 3, 5},  // kind 2: 8-byte entries, two-byte names
};
static_assert(sizeof Layouts / sizeof Layouts[0] == KindKor + 1);
static_assert(Layouts[KindMoka].slotStep * SlotSize == 16);
static_assert(Layouts[KindNoSignature].lengthOffset < SlotSize);
static_assert(Layouts[KindKor].lengthOffset < SlotSize);
static_assert(Layouts[KindMoka].nameLength <= FlatMaxNameBytes);
static_assert(SlotCount - FirstEntrySlot - 1 <= 0xFFF);  // three hex digits always do

template <std::size_t N>
bool directoryBeginsWith(const std::uint8_t* directory, const char (&signature)[N]) {
    return std::memcmp(directory, signature, N - 1) == 0;
}

// Decided on the bytes as read, before byte 12 is cleared. A disk without a
// signature keeps the kind of the disks before it.
int chooseKind(const std::uint8_t* directory, int previous) {
    if (directoryBeginsWith(directory, MokaSignature)) {
        return KindMoka;
    }
    if (directoryBeginsWith(directory, KorSignature) ||
        directoryBeginsWith(directory, GorSignature)) {
        return KindKor;
    }
    return previous;
}

void buildName(const std::uint8_t* entry, int slot, int nameLength, char* name) {
    std::snprintf(name, FlatPrefixLength + 1, "%03X_",
                  static_cast<unsigned>(slot - FirstEntrySlot));
    int length = FlatPrefixLength;
    for (int i = 0; i < nameLength && entry[i] != NameEnd && entry[i] != 0; ++i) {
        name[length++] = static_cast<char>(entry[i]);
    }
    name[length] = '\0';
    replaceSlashes(name);
}

// The entry's sectors, cut at the disk's end: no byte from outside the disk
// buffer ever reaches a file.
void reportFile(const FlatEntry& entry, FlatSink& sink) {
    std::int64_t from = std::min<std::int64_t>(std::int64_t{entry.start} * SectorSize, DiskBytes);
    std::int64_t wanted = std::int64_t{entry.length} * SectorSize;
    std::int64_t count = std::min<std::int64_t>(wanted, DiskBytes - from);
    if (sink.file(entry, from, count) && count < wanted) {
        sink.cutAtDiskEnd(entry);
    }
}

}  // namespace

void FlatState::reset() {
    std::memset(directory, 0, sizeof directory);
    std::memset(diskBuffer, 0, sizeof diskBuffer);
    diskKind = KindNoSignature;
}

void loadFlatDisk(D88Image& image, FlatState& state) {
    // A run goes on from R8 to R1 of the next track index.
    image.setSectorRange(1, SectorsPerTrack);

    // A run that stops early (an absent track, a missing sector, a sector of
    // another size) leaves the rest of its buffer as the last disk left it.
    image.readSectors(0, 0, 0, DirectoryFirstRecord, SizeCode1024, state.directory,
                      FlatDirectorySize);
    for (int t = 0; t < TrackCount; ++t) {
        image.readSectors(t, t / Heads, t % Heads, 1, SizeCode1024,
                          state.diskBuffer + t * TrackSize, TrackSize);
    }
}

void walkFlatTable(FlatState& state, FlatSink& sink) {
    state.diskKind = chooseKind(state.directory, state.diskKind);
    state.directory[TitleEndOffset] = 0;
    sink.header(reinterpret_cast<const char*>(state.directory), state.diskKind);

    const EntryLayout& layout = Layouts[state.diskKind];
    for (int slot = FirstEntrySlot; slot < SlotCount; slot += layout.slotStep) {
        const std::uint8_t* raw = state.directory + slot * SlotSize;
        if (raw[0] == EntryEnd) {
            return;
        }
        if (raw[0] == Dot && raw[1] == Dot) {
            continue;
        }
        FlatEntry entry;
        entry.start = readU16le(raw + layout.startOffset);
        entry.length = raw[layout.lengthOffset];
        if (entry.start == 0 && entry.length == 0) {
            continue;  // a slot without a file; the table goes on
        }
        buildName(raw, slot, layout.nameLength, entry.name);
        sink.entry(entry);
        reportFile(entry, sink);
    }
}

void FlatEventLog::header(const char* title, int kind) {
    events.push_back("header [" + std::string(title) + "] " + std::to_string(kind));
}

void FlatEventLog::entry(const FlatEntry& entry) {
    events.push_back("entry " + std::string(entry.name) + " " + std::to_string(entry.start) + " " +
                     std::to_string(entry.length));
}

bool FlatEventLog::file(const FlatEntry&, std::int64_t offset, std::int64_t count) {
    events.push_back("file " + std::to_string(offset) + " " + std::to_string(count));
    return true;
}

void FlatEventLog::cutAtDiskEnd(const FlatEntry&) {
    events.push_back("cut");
}
