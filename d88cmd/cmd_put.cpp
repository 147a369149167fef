// d88 put: host files copied into a disk. Every file goes into the volume in
// memory first; the image is written once, when all of them went in, so a
// full disk or a refused name leaves it exactly as it was.
#include "commands.h"
#include "disk_files.h"
#include "text_output.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Flat table entries: where the length byte lies, by kind (kinds 0 and 1
// keep it at byte 7 of the entry, kind 2 at byte 5).
constexpr int FlatSlotSize = 8;
constexpr int FlatLengthOffsetFourByteNames = 7;  // u8: sectors
constexpr int FlatLengthOffsetTwoByteNames = 5;   // u8: sectors
constexpr std::size_t FlatTableOffset = 1024;     // logical sector 1
constexpr unsigned FlatSectorBytes = 1024;
constexpr unsigned FlatMaxLength = 0xFF;          // the length field is one byte
constexpr unsigned FlatDiskSectors = 77 * 2 * 8;  // 1232

struct PutOptions {
    FileCommandOptions files;
    std::string to;
    bool force = false;
    bool rename = false;
};

bool readHostFile(const std::string& path, std::vector<std::uint8_t>& data, struct stat& st) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);  // only read from: nothing to lose
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    data.clear();
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + n);
    }
    bool ok = !std::ferror(f);
    std::fclose(f);  // only read from
    return ok;
}

std::string baseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Puts one file into a FAT volume; false (said) when it does not go in.
bool putFat(const std::string& image, fatfs::Volume& v, const std::string& file,
            const PutOptions& o, const std::string& dir) {
    std::vector<std::uint8_t> data;
    struct stat st;
    if (!readHostFile(file, data, st)) {
        complain("%s: cannot read: %s", file.c_str(), std::strerror(errno));
        return false;
    }
    std::string name;
    if (!fromHostName(baseName(file), o.files.rawNames, name)) {
        complain("%s: the name has characters Shift_JIS cannot hold", file.c_str());
        return false;
    }
    fatfs::Stamp stamp;
    fatfs::timeToDos(st.st_mtime, stamp.date, stamp.time);
    fatfs::PutOptions put;
    put.replace = o.force;
    put.rename = o.rename;
    std::string stored;
    fatfs::Result r = v.putFile(dir, name, data, stamp, put, &stored);
    if (r.ok()) {
        fatfs::ShortName field;
        if (fatfs::makeShortName(name, field) != fatfs::NameError::None) {
            std::printf("%s -> %s\n", file.c_str(), shownName(stored, o.files.rawNames).c_str());
        }
        return true;
    }
    switch (r.error) {
    case fatfs::Error::BadName: {
        fatfs::ShortName field;
        fatfs::NameError ne = fatfs::makeShortName(name, field);
        complain("%s: '%s' is no DOS 8.3 name (%s)%s", image.c_str(),
                 shownName(name, o.files.rawNames).c_str(), fatfs::nameErrorText(ne),
                 ne == fatfs::NameError::DotName ? "" : "; --rename stores it as NAME~1.EXT");
        break;
    }
    case fatfs::Error::Exists:
        complain("%s: %s: %s (-f replaces it)", image.c_str(),
                 shownName(r.path, o.files.rawNames).c_str(), fatfs::errorText(r.error));
        break;
    default:
        complain("%s: %s: %s", image.c_str(),
                 shownName(r.path.empty() ? "/" : r.path, o.files.rawNames).c_str(),
                 fatfs::errorText(r.error));
        break;
    }
    return false;
}

// Replaces the data of a flat table's entry in the disk's logical sectors.
bool putFlat(const std::string& image, const FlatTable& t, std::vector<std::uint8_t>& logical,
             const std::string& file, const PutOptions& o) {
    std::vector<std::uint8_t> data;
    struct stat st;
    if (!readHostFile(file, data, st)) {
        complain("%s: cannot read: %s", file.c_str(), std::strerror(errno));
        return false;
    }
    std::string name;
    if (!fromHostName(baseName(file), o.files.rawNames, name)) {
        complain("%s: the name has characters Shift_JIS cannot hold", file.c_str());
        return false;
    }
    // The entry of that name as get writes it ("002_DATA"), or of that
    // name without the slot prefix when only one entry has it.
    const FlatFile* entry = nullptr;
    int matches = 0;
    for (const FlatFile& f : t.files) {
        if (f.name == name) {
            entry = &f;
            matches = 1;
            break;
        }
        if (f.name.substr(4) == name) {
            entry = &f;
            ++matches;
        }
    }
    if (matches != 1) {
        complain("%s: %s: %s; a flat table only takes new data for a file it lists", image.c_str(),
                 shownName(name, o.files.rawNames).c_str(),
                 matches == 0 ? "no such file" : "more than one file of that name");
        return false;
    }
    // The sectors the entry may use: its own, or up to the next file's start.
    unsigned room = entry->length;
    unsigned next = FlatDiskSectors;
    for (const FlatFile& f : t.files) {
        if (f.start > entry->start) {
            next = std::min(next, f.start);
        }
    }
    if (next != FlatDiskSectors) {
        room = std::max(room, next - entry->start);
    }
    room = std::min({room, FlatMaxLength,
                     entry->start < FlatDiskSectors ? FlatDiskSectors - entry->start : 0u});
    const std::size_t needed = (data.size() + FlatSectorBytes - 1) / FlatSectorBytes;
    if (needed > room) {
        complain("%s: %s takes %zu sectors of 1024 bytes; %s has room for %u", image.c_str(),
                 file.c_str(), needed, shownName(entry->name, o.files.rawNames).c_str(), room);
        return false;
    }
    std::size_t at = static_cast<std::size_t>(entry->start) * FlatSectorBytes;
    std::fill(logical.begin() + static_cast<std::ptrdiff_t>(at),
              logical.begin() + static_cast<std::ptrdiff_t>(at + needed * FlatSectorBytes), 0);
    std::copy(data.begin(), data.end(), logical.begin() + static_cast<std::ptrdiff_t>(at));
    int lengthOffset =
        t.kind == KindKor ? FlatLengthOffsetTwoByteNames : FlatLengthOffsetFourByteNames;
    logical[FlatTableOffset + static_cast<std::size_t>(entry->slot) * FlatSlotSize +
            static_cast<std::size_t>(lengthOffset)] = static_cast<std::uint8_t>(needed);
    return true;
}

}  // namespace

int commandPut(int argc, char** argv) {
    enum { Rename = 400 };
    static const option Long[] = {FILE_COMMAND_OPTIONS,
                                  {"to", required_argument, nullptr, 't'},
                                  {"force", no_argument, nullptr, 'f'},
                                  {"rename", no_argument, nullptr, Rename},
                                  {nullptr, 0, nullptr, 0}};
    PutOptions o;
    opterr = 0;
    optind = 1;
    int ch;
    const std::string shorts = std::string(FileCommandShortOptions) + "t:f";
    while ((ch = getopt_long(argc, argv, shorts.c_str(), Long, nullptr)) != -1) {
        switch (takeSharedOption("put", ch, optarg, o.files)) {
        case SharedOptionResult::Taken:
            continue;
        case SharedOptionResult::UsageError:
            return ExitUsage;
        case SharedOptionResult::NotShared:
            break;
        }
        switch (ch) {
        case 't':
            o.to = optarg;
            break;
        case 'f':
            o.force = true;
            break;
        case Rename:
            o.rename = true;
            break;
        case 'h':
            std::fputs(commandHelp("put"), stdout);
            return ExitOk;
        default:
            return badOption("put", optopt, argv, optind);
        }
    }
    if (argc - optind < 2) {
        return usageError("put", "put: IMAGE and at least one FILE are needed");
    }
    const std::string imagePath = argv[optind];
    std::string dir;
    if (!diskPath(o.to, o.files.rawNames, dir)) {
        return usageError("put", "put: the --to path has characters Shift_JIS cannot hold");
    }
    FileImage image;
    int index;
    OpenDisk disk;
    if (!image.open(imagePath, o.files) || !image.chooseDisk(index) ||
        !image.openDisk(index, disk)) {
        return ExitFailure;
    }
    std::vector<std::uint8_t> logical;
    if (disk.kind == FileSystemKind::Flat) {
        if (!dir.empty() && dir != "/") {
            complain("%s: disk %d: a flat table has no directories; the image is unchanged",
                     imagePath.c_str(), index);
            return ExitFailure;
        }
        logical = disk.logical;
        for (int i = optind + 1; i < argc; ++i) {
            if (!putFlat(imagePath, disk.flat, logical, argv[i], o)) {
                complain("%s: the image is unchanged", imagePath.c_str());
                return ExitFailure;
            }
        }
    } else {
        for (int i = optind + 1; i < argc; ++i) {
            if (!putFat(imagePath, disk.fat, argv[i], o, dir)) {
                complain("%s: the image is unchanged", imagePath.c_str());
                return ExitFailure;
            }
        }
        logical = disk.fat.bytes();
    }
    return image.save(disk, logical) ? ExitOk : ExitFailure;
}
