// A FAT12 file system over a volume of logical sectors held in memory.
//
// Reading walks the root directory and the subdirectories, decodes the
// entries and follows cluster chains; every walk over links read from the
// disk is bounded, and damage (loops, cross links, clusters past the disk,
// directories that contain themselves) comes back as an Error with the path
// concerned, never as a hang or a crash.
//
// Writing puts, removes and makes entries. Each change works on a copy of the
// volume and takes it only when the whole change succeeded, so a failure
// (a full disk, a damaged chain met on the way) leaves the volume exactly as
// it was. A change writes every FAT copy and no byte outside the clusters,
// directory entries and FAT entries it changes.
//
// Paths are raw disk bytes, components joined by "/" ("GAMES/SAVE.DAT");
// "" or "/" is the root directory. The library never prints.
#pragma once

#include "dos_names.h"
#include "fat_layout.h"
#include "filesystem.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fatfs {

// Directory entry fields (byte offsets into a 32-byte entry).
constexpr int DirName = 0;           // 11 bytes: base and extension, space-padded
constexpr int DirAttributes = 11;    // u8
constexpr int DirCaseFlags = 12;     // u8: lower-case base (0x08) and extension (0x10)
constexpr int DirCreateTenths = 13;  // u8
constexpr int DirCreateTime = 14;    // u16
constexpr int DirCreateDate = 16;    // u16
constexpr int DirAccessDate = 18;    // u16
constexpr int DirClusterHigh = 20;   // u16: always 0 on FAT12
constexpr int DirTime = 22;          // u16: hour << 11 | minute << 5 | second / 2
constexpr int DirDate = 24;          // u16: (year - 1980) << 9 | month << 5 | day
constexpr int DirFirstCluster = 26;  // u16
constexpr int DirSize = 28;          // u32: bytes in the file, 0 for a directory
static_assert(DirSize + 4 == DirEntrySize);

// Attribute bits.
constexpr std::uint8_t AttrReadOnly = 0x01;
constexpr std::uint8_t AttrHidden = 0x02;
constexpr std::uint8_t AttrSystem = 0x04;
constexpr std::uint8_t AttrVolumeLabel = 0x08;
constexpr std::uint8_t AttrDirectory = 0x10;
constexpr std::uint8_t AttrArchive = 0x20;
constexpr std::uint8_t AttrLongNameMask = 0x3F;  // these bits ...
constexpr std::uint8_t AttrLongName = 0x0F;      // ... equal to this: a long-name piece

constexpr std::uint8_t EndOfDirectory = 0x00;  // first name byte: no entries from here on

// Bounds of the walks. A directory tree nested deeper than this is damage
// (DOS paths end at 64 bytes, so real trees stay far below it); a directory
// never holds more entries than DOS can number.
constexpr int MaxDirectoryDepth = 64;
constexpr unsigned MaxDirectoryEntries = 65536;

// The errors and results of every file system.
using Error = fs::Error;
using Result = fs::Result;
using fs::errorText;

// A directory entry in use, decoded.
struct DirEntry {
    ShortName field{};  // the 11 name bytes as stored (0x05 first for 0xE5)
    std::uint8_t attributes = 0;
    std::uint8_t caseFlags = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint16_t firstCluster = 0;
    std::uint32_t size = 0;
    std::size_t offset = 0;  // byte offset of the entry in the volume
    // Found by walk(): damage of this entry's chain (a file that cannot be
    // read, a directory that is not entered).
    Error fault = Error::None;
    // Set by walk(): 0 for the entries of the starting directory. A sink that
    // makes host paths keeps one name per level and never splits the path,
    // since a damaged name may hold a "/".
    int depth = 0;

    std::string name() const { return shortNameText(field.data()); }
    bool isDirectory() const { return (attributes & AttrDirectory) != 0; }
};

// Date and time fields as decoded, with no range test.
struct DosDateTime {
    int year = 1980, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
DosDateTime decodeDateTime(std::uint16_t date, std::uint16_t time);
// The instant of a date and time taken as local time, out-of-range fields
// carried into the next unit (month 0 is December of the year before). False
// when it cannot be represented.
bool dosToTime(std::uint16_t date, std::uint16_t time, std::time_t& out);
// The local date and time of an instant, clamped to 1980-01-01 00:00:00 ...
// 2107-12-31 23:59:58, seconds rounded down to even.
void timeToDos(std::time_t t, std::uint16_t& date, std::uint16_t& time);

// What a new file or directory receives besides its bytes.
struct Stamp {
    std::uint16_t date = 0x0021;  // 1980-01-01
    std::uint16_t time = 0;
    std::uint8_t attributes = AttrArchive;
};

struct PutOptions {
    bool replace = false;  // replace an existing file of the name
    bool rename = false;   // a name that does not fit 8.3 becomes NAME~N
};

// A run of a file's bytes that lies in one piece in the volume's memory.
using Extent = fs::Extent;

// Receives the walk's entries, directories before their contents, in
// directory order. Returning false stops the walk.
using WalkEntry = std::function<bool(const std::string& path, const DirEntry& entry)>;
// Receives damage that belongs to no listed entry (a bad "." or "..", a
// directory whose own chain is broken). Returning false stops the walk.
using WalkFault = std::function<bool(const Result& fault)>;

class Volume {
  public:
    // Takes a volume's sectors and finds its layout. False (report filled)
    // when nothing fits; the sectors are then left where they were.
    bool open(std::vector<std::uint8_t>&& sectors, unsigned sectorSize,
              const DetectOptions& options, DetectReport& report);
    bool open(const std::vector<std::uint8_t>& sectors, unsigned sectorSize,
              const DetectOptions& options, DetectReport& report) {
        return open(std::vector<std::uint8_t>(sectors), sectorSize, options, report);
    }

    const Layout& layout() const { return layout_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // Gives up the sectors' memory; the volume holds none afterwards.
    std::vector<std::uint8_t> release() {
        lastParent_.valid = false;
        return std::move(bytes_);
    }

    // The volume label: the label entry of the root directory, else the
    // boot sector's label when the BPB has one; "" when there is none.
    std::string label() const;
    // Entries in use of a directory, "." and ".." and labels and long-name
    // pieces left out.
    Result list(const std::string& dirPath, std::vector<DirEntry>& entries) const;
    // The entry a path names (not for the root).
    Result find(const std::string& path, DirEntry& entry) const;
    // A file's bytes, through its chain.
    Result readFile(const std::string& path, std::vector<std::uint8_t>& data) const;
    Result readFile(const DirEntry& entry, const std::string& path,
                    std::vector<std::uint8_t>& data) const;
    // A file's bytes where they lie in the volume, clusters that follow one
    // another joined into one run: nothing is copied. The runs stay valid
    // while the volume is not changed.
    Result fileExtents(const DirEntry& entry, const std::string& path,
                       std::vector<Extent>& extents) const;
    // Every entry under dirPath, depth first. Cross links between chains are
    // found here (each cluster is claimed once in the whole walk).
    Result walk(const std::string& dirPath, const WalkEntry& onEntry,
                const WalkFault& onFault = nullptr) const;

    unsigned freeClusters() const;
    std::uint64_t freeBytes() const {
        return static_cast<std::uint64_t>(freeClusters()) * layout_.clusterBytes;
    }

    // Puts a file named name (raw disk bytes) into dirPath. storedName, when
    // given, receives the name the entry got ("NAME~1.TXT" after renaming).
    // Like every change that writes an entry, refuses (CrossLinked) when the
    // directory's chain, or a cluster it takes, belongs to another chain of
    // the tree too: the write would land in that other file.
    Result putFile(const std::string& dirPath, const std::string& name,
                   const std::vector<std::uint8_t>& data, const Stamp& stamp,
                   const PutOptions& options, std::string* storedName = nullptr);
    // Removes a file (not a directory). Like every change that frees
    // clusters, refuses (CrossLinked) when another chain of the tree shares
    // one of them, and stops at any damage of the chains it would free,
    // a chain shorter than its file's size too, as reading calls it.
    Result removeFile(const std::string& path);
    // Removes a file, or a directory with everything in it.
    Result removeTree(const std::string& path);
    // Makes a directory with its "." and ".." entries; its parent must exist.
    // Refuses cross links as putFile does.
    Result makeDirectory(const std::string& path, const Stamp& stamp);

  private:
    std::vector<std::uint8_t> bytes_;
    Layout layout_;
    // The directory find() resolved last and its slots: a walk that asks for
    // each entry it meets by path resolves the same parent over and over.
    // Every change forgets it.
    struct Parent {
        bool valid = false;
        std::string dirPath;
        std::vector<std::size_t> slots;
    };
    mutable Parent lastParent_;
    // Held by every change: what it reads while drafting, and the slots it
    // moves or frees, are not the volume after it.
    struct ForgetParent {
        explicit ForgetParent(Parent& p) : parent(p) { parent.valid = false; }
        ~ForgetParent() { parent.valid = false; }
        ForgetParent(const ForgetParent&) = delete;
        ForgetParent& operator=(const ForgetParent&) = delete;
        Parent& parent;
    };
};

// Layouts that format() makes, one for each disk type.
enum class DiskType {
    Hd2,    // 77 x 2 x 8 x 1024: 1 reserved, 2 FATs of 2 sectors, 192 root entries, 0xFE
    Hd144,  // 80 x 2 x 18 x 512 (1.44M)
    Hd12,   // 80 x 2 x 15 x 512 (1.2M)
    Dd720,  // 80 x 2 x 9 x 512 (720K)
    Dd640,  // 80 x 2 x 8 x 512 (640K)
    D2,     // 40 x 2 x 16 x 256 (2D)
};

struct FormatParams {
    unsigned sectorSize = 0;
    unsigned totalSectors = 0;
    unsigned sectorsPerCluster = 0;
    unsigned reservedSectors = 0;
    unsigned fatCount = 0;
    unsigned sectorsPerFat = 0;
    unsigned rootEntries = 0;
    unsigned sectorsPerTrack = 0;
    unsigned heads = 0;
    std::uint8_t media = 0;
    std::uint32_t volumeId = 0;
};

FormatParams formatParams(DiskType type);
// A new, empty FAT12 volume with a boot sector BPB. False when the
// parameters do not make a FAT12 volume.
bool format(const FormatParams& params, std::vector<std::uint8_t>& volume);
// A new, empty MSX-DOS volume of the layout of that media byte (0xF8 to
// 0xFB), with an MSX-DOS 1 boot sector whose code returns at once, so that
// an MSX starts Disk BASIC from it. False for another media byte.
bool formatMsx(std::uint8_t media, std::vector<std::uint8_t>& volume);

}  // namespace fatfs
