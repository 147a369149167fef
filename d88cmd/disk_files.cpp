#include "disk_files.h"

#include "commands.h"
#include "host_system.h"
#include "safe_output.h"
#include "text_output.h"

#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* DiskEncoding = "CP932";  // Shift_JIS as the PC-98 tools wrote it

// The converter from one encoding to another, opened once for the run:
// setting one up costs far more than a name, and a tree copied out of a
// disk converts a name per file. Back in its initial state on return.
iconv_t converter(const char* from, const char* to) {
    struct Kept {
        std::string from, to;
        iconv_t cd;
    };
    // Closed at exit, so that nothing the run opened is left behind it.
    struct KeptList {
        std::vector<Kept> list;
        ~KeptList() {
            for (const Kept& k : list) {
                iconv_close(k.cd);
            }
        }
    };
    static KeptList kept;
    for (const Kept& k : kept.list) {
        if (k.from == from && k.to == to) {
            iconv(k.cd, nullptr, nullptr, nullptr, nullptr);
            return k.cd;
        }
    }
    iconv_t cd = iconv_open(to, from);
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        kept.list.push_back({from, to, cd});
    }
    return cd;
}

// Converts every byte or none: false when one has no form in the target.
bool convertStrict(const std::string& in, const char* from, const char* to, std::string& out) {
    iconv_t cd = converter(from, to);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    std::string buffer(in.size() * 4 + 16, '\0');
    char* inp = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outp = &buffer[0];
    std::size_t outLeft = buffer.size();
    std::size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    bool ok = r != static_cast<std::size_t>(-1) &&
              iconv(cd, nullptr, nullptr, &outp, &outLeft) != static_cast<std::size_t>(-1);
    if (ok) {
        out.assign(buffer.data(), buffer.size() - outLeft);
    }
    return ok;
}

std::string escapeControls(const std::string& bytes) {
    std::string out;
    for (char ch : bytes) {
        unsigned char b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace

SharedOptionResult takeSharedOption(const char* command, int ch, const char* arg,
                                    FileCommandOptions& options) {
    switch (ch) {
    case 'd': {
        int n;
        DiskSelection several;
        if (!parseIndex(arg, n) && parseDiskSelection(arg, several)) {
            options.disks = several;
            options.disk.reset();
            return SharedOptionResult::Taken;
        }
        options.disks.reset();
        if (!parseIndex(arg, n)) {
            usageError(command, "%s: bad disk number '%s'", command, arg);
            return SharedOptionResult::UsageError;
        }
        options.disk = n;
        return SharedOptionResult::Taken;
    }
    case 'F':
    case 'g':
        return takeOpenOption(command, ch, arg, options.open);
    case OptionRootEntries:
        if (std::strcmp(arg, "192") == 0 || std::strcmp(arg, "384") == 0) {
            options.rootEntries = static_cast<unsigned>(std::atoi(arg));
            return SharedOptionResult::Taken;
        }
        usageError(command, "%s: --root-entries takes 192 or 384", command);
        return SharedOptionResult::UsageError;
    case OptionRawNames:
        options.rawNames = true;
        return SharedOptionResult::Taken;
    case OptionFileSystem:
        options.fileSystem = fs::findFileSystem(arg);
        if (options.fileSystem == nullptr) {
            usageError(command, "%s: no file system '%s' (d88 knows: %s)", command, arg,
                       fileSystemNames().c_str());
            return SharedOptionResult::UsageError;
        }
        return SharedOptionResult::Taken;
    case OptionCpmFormat:
        options.cpmFormat = arg;  // the CP/M probe says when d88 knows no such definition
        return SharedOptionResult::Taken;
    default:
        return SharedOptionResult::NotShared;
    }
}

bool FileImage::open(const std::string& path, const FileCommandOptions& options, bool forChange) {
    options_ = options;
    forChange_ = forChange;
    shown_ = path;
    if (namesStandardInput(path)) {
        // Read whole from the pipe; the commands that change an image have
        // refused it before.
        path_.clear();
        if (forChange) {
            complain("%s: standard input cannot be changed", shown_.c_str());
            return false;
        }
        return openDisks(disks_, path, options.open, shown_) && holdsDisks();
    }
    std::string resolved;
    if (!host::fullPath(path.c_str(), resolved)) {
        complain("%s: cannot open: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    path_ = resolved;
    if (forChange) {
        if (!lockImage(lock_, path_, shown_)) {
            return false;
        }
        // The new image goes beside the file itself; named as the user
        // named its folder where that is the same folder.
        std::string dir = outputDirectory(path_);
        if (sameFile(outputDirectory(shown_), dir)) {
            dir = outputDirectory(shown_);
        }
        sayLeftTemporaries(dir);
    }
    // Read through the file itself; named in messages as the user typed it.
    return openDisks(disks_, path_, options.open, shown_) && holdsDisks();
}

bool FileImage::holdsDisks() const {
    if (disks_.diskCount() == 0) {
        complain("%s: holds no disk", shown_.c_str());
        return false;
    }
    return true;
}

bool parseDiskSelection(const std::string& text, DiskSelection& out) {
    out = DiskSelection{};
    out.text = text;
    if (text == "all") {
        out.all = true;
        return true;
    }
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        std::string piece = text.substr(at, comma == std::string::npos ? comma : comma - at);
        std::size_t dash = piece.find('-');
        int first, last;
        if (dash == std::string::npos) {
            if (!parseIndex(piece, first)) {
                return false;
            }
            last = first;
        } else if (!parseIndex(piece.substr(0, dash), first) ||
                   !parseIndex(piece.substr(dash + 1), last) || last < first) {
            return false;
        }
        out.ranges.emplace_back(first, last);
        if (comma == std::string::npos) {
            return true;
        }
        at = comma + 1;
    }
    return false;
}

bool FileImage::chooseDisks(std::vector<int>& indexes) const {
    const int count = diskCount();
    indexes.clear();
    if (!options_.disks) {
        if (options_.disk) {
            int index;
            if (!chooseDisk(index)) {
                return false;
            }
            indexes.push_back(index);
            return true;
        }
        for (int i = 0; i < count; ++i) {
            indexes.push_back(i);
        }
        return true;
    }
    const DiskSelection& s = *options_.disks;
    std::vector<bool> chosen(static_cast<std::size_t>(count), s.all);
    for (const auto& [first, last] : s.ranges) {
        if (last >= count) {
            complain("%s: has %d disk%s; there is no disk %d", shown_.c_str(), count,
                     count == 1 ? "" : "s", std::max(first, count));
            return false;
        }
        for (int i = first; i <= last; ++i) {
            chosen[static_cast<std::size_t>(i)] = true;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (chosen[static_cast<std::size_t>(i)]) {
            indexes.push_back(i);
        }
    }
    return true;
}

bool FileImage::chooseDisk(int& index) const {
    const int count = diskCount();
    if (options_.disks) {
        complain("%s: --disk %s names several disks; this command works on one", shown_.c_str(),
                 options_.disks->text.c_str());
        return false;
    }
    if (!options_.disk && count > 1) {
        complain("%s: holds %d disks: choose one with --disk", shown_.c_str(), count);
        return false;
    }
    index = options_.disk.value_or(0);
    if (index >= count) {
        complain("%s: has %d disk%s; there is no disk %d", shown_.c_str(), count,
                 count == 1 ? "" : "s", index);
        return false;
    }
    return true;
}

bool FileImage::readDisk(int index, image::DiskRead& out) {
    return disks_.readDisk(index, out);
}

bool FileImage::mount(int index, MountedDisk& out, bool forReading, fs::Bytes* reuse) {
    out.index = index;
    fs::MountOptions mountOptions;
    mountOptions.rootEntries = options_.rootEntries;
    mountOptions.cpmFormat = options_.cpmFormat;
    if (forReading) {
        // The sectors straight from the file, when the container has them in
        // the regular order and a file system that reads that order fits.
        fs::SectorView view;
        if (reuse != nullptr) {
            view.bytes = std::move(*reuse);
        }
        if (disks_.readRegular(index, view.bytes, view.geometry)) {
            view.regular = true;
            view.sectorSize = static_cast<unsigned>(view.geometry.sectorBytes());
            fs::Choice choice = fs::choose(nullptr, &view, mountOptions, options_.fileSystem);
            if (choice.type != nullptr) {
                choice.view = std::move(view);
                return mountChosen(index, choice, out);
            }
        }
        if (reuse != nullptr) {
            *reuse = std::move(view.bytes);
        }
    }
    if (!readDisk(index, out.read)) {
        if (!readFailed(disks_.reader(), shown_)) {
            complain("%s: cannot read disk %d", shown_.c_str(), index);
        }
        return false;
    }
    fs::Choice choice = fs::choose(&out.read.disk, nullptr, mountOptions, options_.fileSystem);
    if (choice.type == nullptr) {
        sayNoFileSystem(index, out.read.disk, choice);
        return false;
    }
    return mountChosen(index, choice, out);
}

bool FileImage::mountChosen(int index, fs::Choice& choice, MountedDisk& out) {
    fs::MountOptions mountOptions;
    mountOptions.rootEntries = options_.rootEntries;
    mountOptions.cpmFormat = options_.cpmFormat;
    if (choice.type->carry != nullptr) {
        // What the disks before this one leave for it, in image order; kept,
        // so that listing every disk reads each one before it once.
        if (carriedType_ != choice.type || carriedUpTo_ > index) {
            carriedType_ = choice.type;
            carriedUpTo_ = 0;
            carried_.clear();
        }
        mountOptions.carried = carried_;
        image::DiskRead before;
        for (int i = carriedUpTo_; i < index; ++i) {
            if (!readDisk(i, before)) {
                if (!readFailed(disks_.reader(), shown_)) {
                    complain("%s: cannot read disk %d", shown_.c_str(), i);
                }
                return false;
            }
            mountOptions.carried = choice.type->carry(before.disk, mountOptions.carried);
        }
        carried_ = mountOptions.carried;
        carriedUpTo_ = index;
    }
    out.type = choice.type;
    out.order.regular = choice.view.regular;
    out.order.geometry = choice.view.geometry;
    out.order.sectorSize = choice.view.sectorSize;
    out.order.places = choice.view.places;
    fs::Result why;
    out.volume = choice.type->mount(std::move(choice.view), mountOptions, why);
    if (out.volume == nullptr) {
        complain("%s: disk %d: %s does not mount: %s", shown_.c_str(), index, choice.type->noun,
                 errorWords(why).c_str());
        return false;
    }
    return true;
}

void FileImage::sayNoFileSystem(int index, const image::Disk& disk, const fs::Choice& choice) {
    if (!choice.tied.empty()) {
        std::string names;
        for (const fs::FileSystemType* t : choice.tied) {
            names += (names.empty() ? "" : ", ") + std::string(t->name);
        }
        complain("%s: disk %d could hold any of: %s; choose one with --fs", shown_.c_str(), index,
                 names.c_str());
        return;
    }
    std::string seen = fs::describe(disk).text;
    if (choice.irregular) {
        seen +=
            "; its sectors are not of one geometry (" + describeProblem(choice.viewProblem) + ")";
    } else if (!choice.whyNot.empty()) {
        seen += "; " + choice.whyNot;
    }
    // Without --fs every registered file system looked: d88 --help lists them.
    complain("%s: disk %d holds no %s that d88 reads (d88 info sees: %s)", shown_.c_str(), index,
             options_.fileSystem != nullptr ? options_.fileSystem->description : "file system",
             seen.c_str());
}

bool FileImage::save(const MountedDisk& disk) {
    const char* shown = shown_.c_str();
    image::Disk changed = disk.read.disk;
    fs::SectorView view = disk.order;
    view.bytes = disk.volume->sectors();
    std::size_t count = 0;
    image::Problem why{};
    if (!fs::writeBack(changed, view, count, why)) {
        complain("%s: disk %d cannot be written back (%s); the image is unchanged", shown,
                 disk.index, describeProblem(why).c_str());
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (disk.read.disk.isProtected()) {
        complain("%s: disk %d is write-protected ('d88 set --no-protect' clears it); the image is "
                 "unchanged",
                 shown, disk.index);
        return false;
    }
    struct stat st;
    if (host::statPath(path_.c_str(), &st) != 0) {
        complain("%s: %s; the image is unchanged", shown, std::strerror(errno));
        return false;
    }
    SafeOutput out;
    if (!out.begin(path_)) {
        complain("%s: cannot create a file beside it: %s; the image is unchanged", shown,
                 std::strerror(errno));
        return false;
    }
    bool ok = disks_.writeChanged(
        disk.index, disk.read, changed,
        [&](const std::uint8_t* data, std::size_t size) { return out.write(data, size); });
    if (!ok || !out.close(st.st_mode & 07777)) {
        complain("%s: cannot write the new file: %s; the image is unchanged", shown,
                 std::strerror(errno));
        return false;
    }
    // Read the new file back as the container it is: the disk must be the
    // changed one, sector for sector, before it takes the image's place.
    image::OpenOptions again = options_.open;
    again.format = disks_.container();
    image::ImageDisks check;
    image::DiskRead back;
    bool same = check.open(out.readPath(), again) == image::OpenResult::Ok &&
                check.diskCount() == diskCount() && check.readDisk(disk.index, back);
    for (int t = 0; same && t < image::MaxTracks; ++t) {
        const auto& want = changed.tracks[static_cast<std::size_t>(t)].sectors;
        const auto& got = back.disk.tracks[static_cast<std::size_t>(t)].sectors;
        same = want.size() == got.size();
        for (std::size_t i = 0; same && i < want.size(); ++i) {
            same = want[i].data == got[i].data;
        }
    }
    if (!same) {
        complain("%s: the new file did not read back as written; the image is unchanged", shown);
        return false;
    }
    if (forChange_ && !imageUnchanged(lock_, path_, shown_)) {
        return false;
    }
    if (!out.commit(true)) {
        complain("%s: cannot replace: %s; the image is unchanged", shown, std::strerror(errno));
        return false;
    }
    return true;
}

bool toHostName(const std::string& diskName, bool raw, std::string& host) {
    if (raw) {
        host = diskName;
        return true;
    }
    return convertStrict(diskName, DiskEncoding, nl_langinfo(CODESET), host);
}

std::string shownName(const std::string& diskName, bool raw) {
    return raw ? escapeControls(diskName) : nameForTerminal(diskName, false);
}

bool fromHostName(const std::string& host, bool raw, std::string& diskName) {
    if (raw) {
        diskName = host;
        return true;
    }
    return convertStrict(host, nl_langinfo(CODESET), DiskEncoding, diskName);
}

bool diskPath(const std::string& typed, bool raw, std::string& path) {
    return fromHostName(typed, raw, path);
}

std::string dateTimeText(const fs::DateTime& d, bool seconds) {
    char buf[48];
    if (seconds) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day,
                      d.hour, d.minute, d.second);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", d.year, d.month, d.day, d.hour,
                      d.minute);
    }
    return buf;
}

std::string errorWords(const fs::Result& r) {
    return r.detail.empty() ? fs::errorText(r.error) : r.detail;
}
