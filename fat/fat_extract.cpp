#include "fat_extract.h"

#include "fat_messages.h"
#include "fat_volume.h"
#include "le_bytes.h"
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// --- FatDirEntry: 32 bytes of the root directory ----------------------------
constexpr int EntryNameOffset = 0;  // 8 bytes, space-filled
constexpr int EntryNameLength = 8;
constexpr int EntryExtOffset = 8;  // 3 bytes, space-filled
constexpr int EntryExtLength = 3;
constexpr int EntryAttrOffset = 11;         // u8: attribute bits
constexpr int EntryTimeOffset = 22;         // u16: seconds/2, minutes, hours
constexpr int EntryDateOffset = 24;         // u16: day, month, years since 1980
constexpr int EntryClusterOffset = 26;      // u16: first cluster of the chain
constexpr int EntrySizeOffset = 28;         // u32: bytes the file is to receive
constexpr std::uint8_t EntryUnused = 0x00;  // never used; does not end the walk
constexpr std::uint8_t EntryDeleted = 0xE5;
constexpr int MaxNameLength = EntryNameLength + 1 + EntryExtLength;  // 12

constexpr std::uint8_t AttrVolumeLabel = 0x08;
constexpr std::uint8_t AttrDirectory = 0x10;
constexpr int FatEpochYear = 1980;

// Attribute letters in the order they are printed; read-only has no space.
struct AttributeLetter {
    std::uint8_t bit;
    const char* letter;
};
constexpr AttributeLetter AttributeLetters[] = {
    {0x20, "A "}, {0x10, "D "}, {0x08, "V "}, {0x04, "S "}, {0x02, "H "}, {0x01, "R"},
};

// A chain that needs more whole clusters than there are cluster numbers in
// range (0 to 1222) runs in a loop.
constexpr int MaxWholeClusters = LastCluster + 1;  // 1223

struct EntryTime {
    int year, month, day, hour, minute, second;
};

bool clusterInRange(std::int64_t c) {
    return clusterOffset(c) < DiskBytes;
}

// Name bytes up to the first space, a "." when the extension does not begin
// with a space, the extension up to its first space. Bytes pass through
// untranslated (Shift_JIS, a first byte 0x05, lower case); a byte 0 ends the
// name as a text; "/" becomes "_".
void buildName(const std::uint8_t* entry, char* name) {
    int length = 0;
    for (int i = 0; i < EntryNameLength && entry[EntryNameOffset + i] != ' '; ++i) {
        name[length++] = static_cast<char>(entry[EntryNameOffset + i]);
    }
    if (entry[EntryExtOffset] != ' ') {
        name[length++] = '.';
        for (int i = 0; i < EntryExtLength && entry[EntryExtOffset + i] != ' '; ++i) {
            name[length++] = static_cast<char>(entry[EntryExtOffset + i]);
        }
    }
    name[length] = '\0';
    replaceSlashes(name);
}

// Decoded without any range test: month 0 or hour 31 are printed as they are.
EntryTime decodeTime(const std::uint8_t* entry) {
    unsigned time = readU16le(entry + EntryTimeOffset);
    unsigned date = readU16le(entry + EntryDateOffset);
    EntryTime t;
    t.second = static_cast<int>(time & 0x1F) * 2;
    t.minute = static_cast<int>((time >> 5) & 0x3F);
    t.hour = static_cast<int>(time >> 11);
    t.day = static_cast<int>(date & 0x1F);
    t.month = static_cast<int>((date >> 5) & 0x0F);
    t.year = static_cast<int>(date >> 9) + FatEpochYear;
    return t;
}

void printListingStart(const char* name, std::uint32_t size, const EntryTime& t,
                       std::uint8_t attributes) {
    // The size is printed as a signed 32-bit number, as the listing always
    // has; only a damaged or long-name entry holds a size of 2^31 or more.
    std::printf("%-12s %8d %04d/%02d/%02d %02d:%02d:%02d ", name, static_cast<std::int32_t>(size),
                t.year, t.month, t.day, t.hour, t.minute, t.second);
    for (const AttributeLetter& a : AttributeLetters) {
        if (attributes & a.bit) {
            std::fputs(a.letter, stdout);
        }
    }
    std::fputs("   ", stdout);
}

// Messages go to standard error; the listing line they interrupt is flushed
// first so that a console shows both in the order they happened.
void printError(const char* message) {
    std::fflush(stdout);
    std::fputs(message, stderr);
}

bool writeBytes(std::FILE* file, std::int64_t offset, std::int64_t count) {
    size_t n = static_cast<size_t>(count);
    return std::fwrite(DiskBuffer + offset, 1, n, file) == n;
}

// Writes the file's cluster chain from DiskBuffer: every cluster but the last
// one whole, then "\n" ends the listing line, then the last piece, which runs
// on through the following sectors when the chain is shorter than the size.
// False when a write fails (the message is printed).
bool writeClusterChain(std::FILE* file, std::uint16_t firstCluster, std::uint32_t size) {
    std::int64_t c = firstCluster;
    std::int64_t remaining = size;
    int whole = 0;
    bool endedNormally = false;

    if (!clusterInRange(c)) {
        printError(MsgDamagedCluster);
    } else {
        for (;;) {
            if (ClusterTable[c] == ChainEnd) {
                endedNormally = true;
                break;
            }
            if (whole == MaxWholeClusters) {
                printError(MsgDamagedCluster);  // a looping chain
                break;
            }
            // Cluster c is written whole, and with it every cluster after it
            // that the chain takes next on the disk and would also write
            // whole: one write for a file laid down in one piece, instead of
            // one for each 1024 bytes.
            std::int64_t first = c;
            int run = 1;
            while (whole + run < MaxWholeClusters && ClusterTable[c] == c + 1 &&
                   clusterInRange(c + 1) && ClusterTable[c + 1] != ChainEnd) {
                ++c;
                ++run;
            }
            bool written = writeBytes(file, clusterOffset(first), std::int64_t{run} * SectorSize);
            remaining -= std::int64_t{run} * SectorSize;
            whole += run;
            if (!written) {
                printError(MsgCannotWrite);
                return false;
            }
            c = ClusterTable[c];
            if (!clusterInRange(c)) {
                printError(MsgDamagedCluster);
                break;
            }
        }
    }

    std::fputs("\n", stdout);
    if (endedNormally && remaining > 0) {
        std::int64_t offset = clusterOffset(c);
        std::int64_t piece = std::min<std::int64_t>(remaining, DiskBytes - offset);
        if (!writeBytes(file, offset, piece)) {
            printError(MsgCannotWrite);
            return false;
        }
    }
    return true;
}

// The entry's date and time, taken as local time by the zone's own rules
// (daylight saving included); out-of-range fields carry into the next unit.
// A time that cannot be represented or set leaves the file's times alone.
void setFileTimes(const char* name, const EntryTime& t) {
    std::tm local = {};
    local.tm_year = t.year - 1900;
    local.tm_mon = t.month - 1;
    local.tm_mday = t.day;
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    local.tm_isdst = -1;
    std::time_t instant = std::mktime(&local);
    if (instant == static_cast<std::time_t>(-1)) {
        return;
    }
    struct timespec times[2];
    times[0].tv_sec = instant;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    utimensat(AT_FDCWD, name, times, 0);  // a failure leaves the times as they are
}

// Lists one entry in use and writes its file; false stops the run.
bool processEntry(D88Image& image, const std::uint8_t* entry) {
    char name[MaxNameLength + 1];
    buildName(entry, name);
    EntryTime t = decodeTime(entry);
    std::uint8_t attributes = entry[EntryAttrOffset];
    std::uint32_t size = readU32le(entry + EntrySizeOffset);

    printListingStart(name, size, t, attributes);
    if (attributes & (AttrVolumeLabel | AttrDirectory)) {
        std::fputs("\n", stdout);
        return true;
    }

    std::FILE* file = createOutputFile(image, name);
    if (file == nullptr) {
        printError(MsgCannotWrite);
        return false;
    }
    if (size == 0) {
        // The first cluster is not looked at; the file keeps its creation time.
        bool closed = std::fclose(file) == 0;
        std::fputs("\n", stdout);
        if (!closed) {
            printError(MsgCannotWrite);
            return false;
        }
        return true;
    }
    if (!writeClusterChain(file, readU16le(entry + EntryClusterOffset), size)) {
        std::fclose(file);
        return false;
    }
    if (std::fclose(file) != 0) {
        printError(MsgCannotWrite);
        return false;
    }
    setFileTimes(name, t);
    return true;
}

}  // namespace

bool extractFatDisk(D88Image& image) {
    loadFatVolume(image);
    for (int i = 0; i < RootEntryCount; ++i) {
        const std::uint8_t* entry = RootDirectory + i * FatDirEntrySize;
        if (entry[0] == EntryUnused || entry[0] == EntryDeleted) {
            continue;
        }
        if (!processEntry(image, entry)) {
            return false;
        }
    }
    return true;
}
