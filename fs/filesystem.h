// What every file system of d88 is to the commands: a type that says what it
// can do and probes a disk, and a mounted volume that lists, reads and
// changes files.
//
// A file system sees its disk as one run of sectors in the order it asks
// for (disk/sector_view.h), never a track or a container. It works on that
// run in memory; a change is written into the image by the caller, from the
// volume's bytes, only when the whole change succeeded. Paths are raw disk
// bytes, components joined by "/"; "" or "/" is the root. Nothing here
// prints: errors come back as values with the path concerned.
#pragma once

#include "disk_image.h"
#include "sector_view.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs {

using Bytes = std::vector<std::uint8_t>;

// One vocabulary of errors for every file system.
enum class Error {
    None,
    NoFileSystem,       // nothing of this file system fits the disk
    NotFound,           // no entry of that name
    NotADirectory,      // a path goes through a file, or a directory was asked for
    IsADirectory,       // a file operation met a directory
    Exists,             // an entry of that name is there already
    BadName,            // the name does not fit the file system's names
    BadPath,            // "." or ".." in a path, or the root where an entry is needed
    DiskFull,           // not enough free space
    RootFull,           // no free entry in the root directory, which cannot grow
    DirectoryFull,      // a subdirectory at its largest
    TooLarge,           // a file larger than the file system can hold
    ChainLoop,          // a chain comes back to a cluster it passed
    CrossLinked,        // a cluster that belongs to another file or directory too
    ClusterOutOfRange,  // a first cluster or link past the disk's last cluster, or reserved
    FreeInChain,        // a link to a free cluster
    BadCluster,         // a link to a cluster marked bad
    ChainTooShort,      // the chain ends before the file's size is reached
    DirectoryLoop,      // a directory that contains itself or a directory above it
    BadDotEntry,        // "." or ".." that do not name the directory or its parent
    TooDeep,            // directories nested too deep
    Ambiguous,          // a name that more than one entry answers to
    NoRoom,             // the file does not fit the place its entry has
    NotSupported,       // the file system cannot do that
    CopiesDiffer,       // the copies of a table the disk keeps more than once differ
    DuplicateExtent,    // two directory entries hold the same part of one file
    BadEntry,           // a directory entry that is neither free nor a file's
};

const char* errorText(Error error);

struct Result {
    Result() = default;
    Result(Error e, std::string p = std::string()) : error(e), path(std::move(p)) {}

    Error error = Error::None;
    std::string path;  // the path concerned, raw disk bytes
    // Words of the file system's own for the case, when it has them: the
    // reason a name is refused ("is no DOS 8.3 name (...)"), and what would
    // help ("--rename stores it as NAME~1.EXT") or what the error means here.
    std::string detail;
    std::string note;
    // NoRoom: what the file needs and what its place holds, in units of
    // unitBytes.
    std::uint64_t needed = 0, room = 0, unitBytes = 0;

    bool ok() const { return error == Error::None; }
};

// A date and time as the disk stores them, decoded with no range test.
struct DateTime {
    int year = 1980, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// The instant of a date and time taken as local time, out-of-range fields
// carried into the next unit. False when it cannot be represented.
bool toTime(const DateTime& d, std::time_t& out);

// A name read from a disk made safe to write inside a destination
// directory: "/" and control bytes become "_", and a name of dots only ("",
// ".", "..") becomes as many "_" (at least one).
std::string safeHostName(const std::string& name);

// One entry, as listed.
struct Entry {
    std::string name;  // raw bytes of the last component
    bool directory = false;
    std::uint64_t size = 0;
    bool hasTime = false;
    DateTime time;
    std::string attributes;     // the file system's letters; "" when it has none
    unsigned start = 0;         // first cluster, or first sector where the unit is sectors
    unsigned sectors = 0;       // sectors the entry holds, where the unit is sectors
    Error fault = Error::None;  // damage found on this entry's chain
    int depth = 0;              // walk: 0 for the entries of the starting directory
    std::size_t handle = 0;     // the file system's own reference, for reading

    // What the 8-bit BASICs keep beside a name.
    const char* kind = nullptr;  // the file's type in the file system's word ("BIN", "BAS",
                                 // "ASC", "DIR"); null where it keeps none
    bool hasAddresses = false;   // a program's load and exec addresses
    unsigned load = 0, exec = 0;
    bool sizeInSectors = false;  // size is the sectors' bytes: the disk keeps no byte length
    // The program alone inside the stored bytes (get --bare), where the
    // file system wraps it in a header of its own; bareSize 0: no wrapping.
    std::uint64_t bareOffset = 0, bareSize = 0;
    int user = -1;  // the CP/M user number the file belongs to; -1 where there are none
};

// A run of a file's bytes lying in one piece in the volume's memory.
struct Extent {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Narrows a file's extents to its program alone (get --bare); a file with no
// wrapping keeps them all.
void bareExtents(const Entry& entry, std::vector<Extent>& extents);

using WalkEntry = std::function<bool(const std::string& path, const Entry& entry)>;
using WalkFault = std::function<bool(const Result& fault)>;

// The type a file is stored as, where the file system keeps one.
enum class FileKind { Binary, Basic, Ascii };

struct PutOptions {
    bool replace = false;   // replace an existing file of the name
    bool rename = false;    // a name that does not fit becomes one that does
    std::time_t mtime = 0;  // the file's time
    // put --type, or what the host name suggests (.txt and .asc: Ascii);
    // typeGiven says the user named it.
    FileKind kind = FileKind::Binary;
    bool typeGiven = false;
    bool hasLoad = false, hasExec = false;  // --load, --exec
    unsigned load = 0, exec = 0;
    bool boot = false;  // --boot: the disk's boot program, contiguous from its first sector
};

struct VolumeInfo {
    std::string label;
    std::uint64_t freeBytes = 0;
};

class Volume {
  public:
    virtual ~Volume() = default;

    virtual VolumeInfo info() const = 0;
    // The entry a path names (not the root).
    virtual Result find(const std::string& path, Entry& entry) const = 0;
    // Every entry under dirPath, depth first, directories before their
    // contents. Damage that belongs to no entry goes to onFault.
    virtual Result walk(const std::string& dirPath, const WalkEntry& onEntry,
                        const WalkFault& onFault) const = 0;
    // A file's bytes where they lie in the volume; valid until a change.
    virtual Result extents(const Entry& entry, const std::string& path,
                           std::vector<Extent>& out) const = 0;

    // Changes, each on the volume in memory; a failure leaves it as it was.
    // stored receives the name the entry got; renamed says it differs from
    // the name given in more than case.
    virtual Result put(const std::string& dirPath, const std::string& name, const Bytes& data,
                       const PutOptions& options, std::string& stored, bool& renamed) = 0;
    virtual Result remove(const std::string& path, bool recursive) = 0;
    virtual Result makeDirectory(const std::string& path, std::time_t when) = 0;

    // The sectors, changed or not, in the order the volume was mounted from.
    virtual const Bytes& sectors() const = 0;
    // Gives up the sectors' memory, for the next disk's view to be read into
    // (a command that reads many disks in turn then allocates and faults in
    // one disk's megabyte once, not once per disk); the volume is not used
    // after. Empty where a file system keeps nothing worth taking.
    virtual Bytes releaseSectors() { return {}; }
};

// The sectors a file system reads, in its order, with where they came from.
struct SectorView {
    Bytes bytes;
    unsigned sectorSize = 0;   // 0 when the sectors are not of one size
    image::Geometry geometry;  // when the order is the regular one
    bool regular = false;
    std::vector<image::SectorPlace> places;  // otherwise: where each sector lies
};

// The sectors of disk in the regular order (every track alike, records
// 1..S). False, with why, when the disk is not of one geometry.
bool regularView(const image::Disk& disk, SectorView& view, image::Problem& why);
// Writes view's bytes back into disk; changed counts the sectors whose bytes
// differ.
bool writeBack(image::Disk& disk, const SectorView& view, std::size_t& changed,
               image::Problem& why);

struct Capabilities {
    bool write = false;        // put
    bool remove = false;       // rm
    bool directories = false;  // subdirectories, mkdir
    bool rootEntries = false;  // takes --root-entries
    bool sectorUnits = false;  // entries are runs of sectors, not cluster chains
    bool knowsFree = false;    // says how much space is free
    bool byteLengths = false;  // keeps a file's length in bytes, not in whole sectors
    bool fileTypes = false;    // keeps a type per file and takes put --type, --load, --exec
    bool boot = false;         // takes put --boot
    bool foldCase = false;     // names answer without regard to ASCII case (patterns match so)
};

struct MountOptions {
    // --root-entries: a fixed root directory of that size, forced. Only a
    // file system that takes it is probed then.
    unsigned rootEntries = 0;
    // What the disks before this one left for it (see carry below).
    std::string carried;
    // --cpm-format: the CP/M disk definition, forced. Only CP/M is probed then.
    std::string cpmFormat;
};

// What a probe found. score 0: not this file system (text may still name
// what the disk looks like, for `d88 info`).
struct ProbeResult {
    int score = 0;
    std::string text;            // `d88 info`'s sentence; "" says nothing
    const char* tag = nullptr;   // `d88 info --json`'s content_kind
    const char* tool = nullptr;  // the program of ours that extracts it
    std::string whyNot;          // why it does not mount, when it looks like this file system
};

struct FileSystemType {
    const char* name;         // "fat12": --fs NAME, JSON
    const char* description;  // "FAT12 volume": what the disk would hold
    const char* noun;         // "a flat table": in messages
    Capabilities caps;
    // The disk's sectors in the order this file system reads them.
    bool (*view)(const image::Disk& disk, SectorView& out, image::Problem& why);
    // disk may be null (the sectors were read straight from the image), view
    // null (the disk is not in this file system's order).
    ProbeResult (*probe)(const image::Disk* disk, const SectorView* view,
                         const MountOptions& options);
    // A view that does not mount is left as it was given, so that its
    // memory can take the next disk's sectors.
    std::unique_ptr<Volume> (*mount)(SectorView&& view, const MountOptions& options, Result& why);
    // What this disk leaves for the disks after it in the same image, from
    // what the disks before left (null: nothing carries over).
    std::string (*carry)(const image::Disk& disk, const std::string& before);
    // Makes an empty file system on a blank disk of the type `d88 new
    // --type` names ("2hd", "2d"), given as its sectors in the regular
    // order. False when this file system has no layout for that type (null:
    // it formats none).
    bool (*format)(const std::string& diskType, SectorView& blank);
    // The geometry this file system gives the type `d88 new --type` names,
    // where it differs from d88's own table ("2hd" is 77 x 2 x 26 x 256 to
    // the 8-bit BASICs, 77 x 2 x 8 x 1024 to FAT12). Null, or false: the
    // table's.
    bool (*geometry)(const std::string& diskType, image::Geometry& out);
};

}  // namespace fs
