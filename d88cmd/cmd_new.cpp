// d88 new: a blank disk image of one of the usual geometries, in any
// container; with --fs NAME an empty file system on it (--fat: FAT12 with a
// boot sector BPB).
#include "commands.h"
#include "raw_container.h"
#include "registry.h"
#include "safe_output.h"
#include "text_output.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// commandNew fills a volume of the chosen geometry with one byte value, lets a file system format
// it in place if one was asked for, reads it back as a raw disk to get the disk model, and encodes
// that for the container. Usage errors are found before the lock is taken, and the output is begun
// only once the encoding has succeeded. The table and mediaOfTypeName are two sources for the
// media byte: the table for its own types, the function for types whose geometry came from the
// file system.
constexpr std::uint8_t BlankFill = 0xE5;  // what a formatter leaves in every data byte
constexpr std::size_t MaxNameBytes = image::NameBytes - 1;  // the 17th byte ends the name

struct DiskTypeRow {
    const char* name;
    image::Geometry geometry;
    std::uint8_t media;
};

// The names are compared whole, so 2hd does not also match 2hd-1.44. The message for an unknown
// type lists the same names and has to be changed along with this table.
const DiskTypeRow DiskTypes[] = {
    {"2hd", {77, 2, 8, 3}, image::Media2HD},      {"2hd-1.44", {80, 2, 18, 2}, image::Media2HD},
    {"2hd-1.2", {80, 2, 15, 2}, image::Media2HD}, {"2dd-720", {80, 2, 9, 2}, image::Media2DD},
    {"2dd-640", {80, 2, 8, 2}, image::Media2DD},  {"2d", {40, 2, 16, 1}, image::Media2D},
};

// The media byte of a type named by its density ("2hd", "2dd-720", "2d",
// or a CP/M definition's "pc88-2hd"), for the geometries a file system gives
// its own types.
std::uint8_t mediaOfTypeName(const std::string& name) {
    // A name with neither 2hd nor 2dd in it ends as 2D, whatever else it says; pc88-2hd is caught
    // here by the part after the dash.
    if (name.find("2hd") != std::string::npos) {
        return image::Media2HD;
    }
    return name.find("2dd") != std::string::npos ? image::Media2DD : image::Media2D;
}

}  // namespace

int commandNew(int argc, char** argv) {
    // Options without a short letter get values from 500 up, beyond any character, so they cannot
    // clash with the letters in the switch.
    enum { Fat = 500, RawNames, FileSystem };
    static const option Long[] = {{"type", required_argument, nullptr, 'T'},
                                  {"fat", no_argument, nullptr, Fat},
                                  {"name", required_argument, nullptr, 'n'},
                                  {"raw-names", no_argument, nullptr, RawNames},
                                  {"to", required_argument, nullptr, 't'},
                                  {"force", no_argument, nullptr, 'f'},
                                  {"fs", required_argument, nullptr, FileSystem},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    const char* typeName = nullptr;
    // Null means no file system, and the volume then stays as the fill left it. If --fat and --fs
    // are both given, the later one counts.
    const fs::FileSystemType* fileSystem = nullptr;
    bool rawNames = false, force = false;
    std::string name;
    std::optional<image::Container> to;
    opterr = 0;
    optind = 1;
    int ch;
    while ((ch = getopt_long(argc, argv, "T:n:t:fh", Long, nullptr)) != -1) {
        switch (ch) {
        case 'T':
            typeName = optarg;  // known once --fs is known too
            break;
        case Fat:
            // What --fat has always meant.
            fileSystem = fs::findFileSystem("fat12");
            break;
        case FileSystem:
            fileSystem = fs::findFileSystem(optarg);
            // A file system may be known for reading and still have no format function; both cases
            // are refused alike.
            if (fileSystem == nullptr || fileSystem->format == nullptr) {
                return usageError("new", "new: no file system '%s' that d88 formats", optarg);
            }
            break;
        case 'n':
            name = optarg;
            break;
        case RawNames:
            rawNames = true;
            break;
        case 't': {
            image::Container c;
            if (!parseContainer(optarg, c)) {
                return usageError("new", "new: unknown format '%s' (d88, raw, fdi, dim, nfd)",
                                  optarg);
            }
            to = c;
            break;
        }
        case 'f':
            force = true;
            break;
        case 'h':
            std::fputs(commandHelp("new"), stdout);
            return ExitOk;
        default:
            return badOption("new", optopt, argv, optind);
        }
    }
    if (argc - optind != 1) {
        return usageError("new", "new: one IMAGE is needed");
    }
    if (typeName == nullptr) {
        return usageError("new", "new: --type is needed");
    }
    // A file system may give a type a geometry of its own; else d88's table.
    image::Geometry g{};
    std::uint8_t media = 0;
    // The file system is asked first, so it can give a name from the table a different geometry.
    // When it returns false the table decides.
    if (fileSystem != nullptr && fileSystem->geometry != nullptr &&
        fileSystem->geometry(typeName, g)) {
        media = mediaOfTypeName(typeName);
    } else {
        const DiskTypeRow* type = nullptr;
        for (const DiskTypeRow& row : DiskTypes) {
            if (std::strcmp(typeName, row.name) == 0) {
                type = &row;
            }
        }
        if (type == nullptr) {
            return usageError(
                "new", "new: unknown type '%s' (2hd, 2hd-1.44, 2hd-1.2, 2dd-720, 2dd-640, 2d)",
                typeName);
        }
        g = type->geometry;
        media = type->media;
    }
    const std::string out = argv[optind];
    if (std::optional<int> end = refuseStandardOutput("new", out, "IMAGE")) {
        return *end;
    }
    // Still empty only when --to was not given; then the extension of the output name has to
    // settle the container.
    if (!to) {
        to = image::containerFromExtension(out);
        if (!to) {
            return usageError("new",
                              "new: %s: no container known by this name's extension: give --to",
                              out.c_str());
        }
    }
    std::string nameBytes;
    if (rawNames) {
        nameBytes = name;
    } else if (!nameFromTerminal(name, nameBytes)) {
        return usageError("new", "new: the name has characters Shift_JIS cannot hold");
    }
    // This limit keeps the copy into disk.name in bounds and leaves its last byte free. It counts
    // bytes and not characters: eight two-byte characters fill the 16 that are allowed. A zero
    // byte inside would end the name early.
    if (nameBytes.size() > MaxNameBytes || nameBytes.find('\0') != std::string::npos) {
        return usageError("new", "new: the name takes %zu bytes in Shift_JIS; at most %zu fit",
                          nameBytes.size(), MaxNameBytes);
    }
    if (!force && fileExists(out)) {
        complain("%s: exists (-f replaces it)", out.c_str());
        return ExitFailure;
    }
    // -f replaces an image another d88 may be changing: after it, not under it.
    WriterLock lock;
    // Without -f no lock is needed, because an existing file is refused rather than replaced.
    if (force && !lockImage(lock, out, out)) {
        return ExitFailure;
    }

    fs::SectorView blank;
    blank.bytes.assign(g.totalBytes(), BlankFill);
    blank.regular = true;
    blank.geometry = g;
    blank.sectorSize = static_cast<unsigned>(g.sectorBytes());
    // The format function gets the view with its geometry and filled bytes already set, and works
    // on blank.bytes directly. False means it has no layout for this type.
    if (fileSystem != nullptr && !fileSystem->format(typeName, blank)) {
        complain("%s: no %s fits the %s geometry", out.c_str(), fileSystem->description, typeName);
        return ExitFailure;
    }
    const std::vector<std::uint8_t>& volume = blank.bytes;
    image::Disk disk;
    // Points into the bytes of blank, so the formatting has to be finished by now.
    image::MemorySource source(volume.data(), volume.size());
    image::readRawDisk(source, 0, g, false, disk);  // the volume is exactly g's size
    // The raw volume carries neither a media byte nor a name, so both are set once readRawDisk has
    // filled the disk.
    disk.media = media;
    std::copy(nameBytes.begin(), nameBytes.end(), disk.name.begin());

    image::Bytes bytes;
    std::vector<image::Problem> drops;
    // Encoding goes to memory first, so a container that cannot hold the disk is found out before
    // any output file is begun.
    switch (image::encodeDisk(*to, disk, image::EncodeOptions(), bytes, drops)) {
    case image::EncodeResult::Ok:
        break;
    case image::EncodeResult::DoesNotFit:
        // drops may be empty, and front() may not be called then.
        complain("%s: %s cannot hold this disk: %s", out.c_str(), image::containerName(*to),
                 drops.empty() ? "" : describeProblem(drops.front()).c_str());
        return ExitFailure;
    case image::EncodeResult::NoSectors:
    case image::EncodeResult::NoSuchType:
        complain("%s: %s has no type for the %s geometry", out.c_str(), image::containerName(*to),
                 typeName);
        return ExitFailure;
    }
    SafeOutput output;
    // The chain stops at the first step that fails, so errno still belongs to that step when the
    // message is made.
    if (!output.begin(out) || !output.write(bytes.data(), bytes.size()) ||
        !output.close(newFileMode())) {
        complain("%s: cannot write: %s", out.c_str(), std::strerror(errno));
        return ExitFailure;
    }
    // The last check before the commit: encoding and writing took time, and the file that -f is to
    // replace may have changed since it was locked.
    if (force && !imageUnchanged(lock, out, out)) {
        return ExitFailure;
    }
    // Without -f the commit refuses a file that has appeared since the check above, and EEXIST
    // then gives the same message as that check.
    if (!output.commit(force)) {
        complain("%s: %s", out.c_str(),
                 errno == EEXIST ? "exists (-f replaces it)" : std::strerror(errno));
        return ExitFailure;
    }
    return ExitOk;
}
