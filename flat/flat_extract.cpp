#include "flat_extract.h"

#include "flat_messages.h"
#include "le_bytes.h"
#include "output_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::uint8_t FlatDirectory[FlatDirectorySize];
std::uint8_t DiskBuffer[DiskBytes];
int DiskKind = 0;
bool WriteFailed = false;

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

// --- Disk kinds --------------------------------------------------------------
constexpr int KindNoSignature = 0;
constexpr int KindMoka = 1;
constexpr int KindKor = 2;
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

// "%03X_" of the slot number less 2, then the name bytes.
constexpr int PrefixLength = 4;
constexpr int MaxNameBytes = 4;  // the longer name field, kinds 0 and 1
constexpr int MaxFileName = PrefixLength + MaxNameBytes;
static_assert(Layouts[KindMoka].nameLength <= MaxNameBytes);
static_assert(SlotCount - FirstEntrySlot - 1 <= 0xFFF);  // three hex digits always do

template <std::size_t N> bool directoryBeginsWith(const char (&signature)[N]) {
    return std::memcmp(FlatDirectory, signature, N - 1) == 0;
}

// Decided on the bytes as read, before byte 12 is cleared. A disk without a
// signature keeps the kind of the disks before it.
int chooseKind(int previous) {
    if (directoryBeginsWith(MokaSignature)) {
        return KindMoka;
    }
    if (directoryBeginsWith(KorSignature) || directoryBeginsWith(GorSignature)) {
        return KindKor;
    }
    return previous;
}

void loadDisk(D88Image& image) {
    // A run goes on from R8 to R1 of the next track index.
    image.setSectorRange(1, SectorsPerTrack);

    // A run that stops early (an absent track, a missing sector, a sector of
    // another size) leaves the rest of its buffer as the last disk left it.
    image.readSectors(0, 0, 0, DirectoryFirstRecord, SizeCode1024, FlatDirectory,
                      FlatDirectorySize);
    for (int t = 0; t < TrackCount; ++t) {
        image.readSectors(t, t / Heads, t % Heads, 1, SizeCode1024, DiskBuffer + t * TrackSize,
                          TrackSize);
    }
}

// Name bytes pass through untranslated (Shift_JIS included); a byte 0 ends
// the name as a text; "/" becomes "_" so nothing lands outside the disk's
// directory. The slot prefix keeps the name unique and never empty.
void buildName(const std::uint8_t* entry, int slot, int nameLength, char* name) {
    std::snprintf(name, PrefixLength + 1, "%03X_", static_cast<unsigned>(slot - FirstEntrySlot));
    int length = PrefixLength;
    for (int i = 0; i < nameLength && entry[i] != NameEnd && entry[i] != 0; ++i) {
        name[length++] = static_cast<char>(entry[i]);
    }
    name[length] = '\0';
    replaceSlashes(name);
}

// Messages go to standard error; the listing so far is flushed first so that
// a console shows both in the order they happened.
void printError(const char* format, const char* name) {
    std::fflush(stdout);
    std::fprintf(stderr, format, name);
}

// Writes the entry's sectors, cut at the disk's end: no byte from outside
// DiskBuffer ever reaches a file.
void writeEntry(const D88Image& image, const char* name, unsigned start, unsigned length) {
    std::int64_t from = std::min<std::int64_t>(std::int64_t{start} * SectorSize, DiskBytes);
    std::int64_t wanted = std::int64_t{length} * SectorSize;
    std::int64_t count = std::min<std::int64_t>(wanted, DiskBytes - from);

    if (!writeWholeFile(image, name, DiskBuffer + from, static_cast<int>(count))) {
        printError(MsgCannotWriteFile, name);
        WriteFailed = true;
        return;
    }
    if (count < wanted) {
        printError(MsgCutAtDiskEnd, name);
    }
}

void walkTable(const D88Image& image, const EntryLayout& layout) {
    for (int slot = FirstEntrySlot; slot < SlotCount; slot += layout.slotStep) {
        const std::uint8_t* entry = FlatDirectory + slot * SlotSize;
        if (entry[0] == EntryEnd) {
            return;
        }
        if (entry[0] == Dot && entry[1] == Dot) {
            continue;
        }
        unsigned start = readU16le(entry + layout.startOffset);
        unsigned length = entry[layout.lengthOffset];
        if (start == 0 && length == 0) {
            continue;  // a slot without a file; the table goes on
        }
        char name[MaxFileName + 1];
        buildName(entry, slot, layout.nameLength, name);
        std::printf("%-2s  START:%04x  SIZE:%04x\n", name, start, length * SectorSize);
        writeEntry(image, name, start, length);
    }
}

}  // namespace

bool extractFlatDisk(D88Image& image) {
    loadDisk(image);
    DiskKind = chooseKind(DiskKind);
    FlatDirectory[TitleEndOffset] = 0;
    std::printf("[ %-12s ] type=%d\n", reinterpret_cast<const char*>(FlatDirectory), DiskKind);
    walkTable(image, Layouts[DiskKind]);
    return true;
}

bool writeWholeFile(const D88Image& image, const char* name, const std::uint8_t* data, int count) {
    std::FILE* file = createOutputFile(image, name);
    if (file == nullptr) {
        return false;
    }
    std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    bool written = std::fwrite(data, 1, n, file) == n;
    bool closed = std::fclose(file) == 0;
    return written && closed;
}
