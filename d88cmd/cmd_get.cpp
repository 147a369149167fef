// d88 get: files, and with -r whole trees, copied out of a disk into a host
// directory, to a name of their own, or (one file) to standard output. Each host path is built one
// name per level from the entries the walk reports, every name made safe on its own, so that no
// name read from the disk ever leads outside the destination.
#include "commands.h"
#include "disk_files.h"
#include "host_system.h"
#include "name_pattern.h"
#include "safe_output.h"
#include "text_output.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct GetOptions {
    FileCommandOptions files;
    bool recursive = false;
    bool force = false;
};

class Extractor {
  public:
    Extractor(const std::string& image, const GetOptions& o)
        : image_(image), shown_(image), o_(o) {}

    int status() const { return status_; }

    // The host name of a disk name, or false (said) when it has none.
    bool hostName(const std::string& diskName, const std::string& diskPath, std::string& host) {
        std::string converted;
        if (!toHostName(diskName, o_.files.rawNames, converted)) {
            fail("%s: the name has no form in this locale's encoding; not written (--raw-names "
                 "writes the bytes as stored)",
                 shownName(diskPath, false).c_str());
            return false;
        }
        // Raw names are the disk's Shift_JIS bytes: on Windows each byte
        // that makes no character is made safe, as the classic tools do.
        host = host::safeFileName(fs::safeHostName(converted), o_.files.rawNames);
        return true;
    }

    // A directory to write into: made when missing; anything else in its
    // place (a file, a symbolic link) is refused.
    bool makeDirectory(const std::string& host) {
        struct stat st;
        if (host::statLink(host.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                return true;
            }
            fail("%s: exists and is not a directory; nothing written into it", host.c_str());
            return false;
        }
        if (host::makeDirectory(host.c_str(), 0777) != 0) {
            fail("%s: cannot make the directory: %s", host.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }

    // Naming the file refuses an existing name itself (without -f), so
    // nothing is looked up first. The bytes are written from where they lie
    // in the volume, the times set on the open file: a file costs a create
    // (of a file without a name, where the file system can), its writes,
    // the times, the name and a close.
    void writeFile(const std::string& host, const std::vector<fs::Extent>& extents,
                   const fs::Entry& e) {
        SafeOutput out;
        bool ok = out.beginNewFile(host);
        if (ok) {
            for (const fs::Extent& x : extents) {
                out.write(x.data, x.size);  // a failure is kept, and close tells it
            }
            std::time_t t;
            if (e.hasTime && fs::toTime(e.time, t)) {
                out.setTimes(t);  // a time that cannot be set leaves the file's own
            }
            ok = out.close(mode_, false);
        }
        if (!ok) {
            fail("%s: cannot write: %s", host.c_str(), std::strerror(errno));
            return;
        }
        if (!out.commit(o_.force)) {
            if (errno == EEXIST) {
                fail("%s: exists; not replaced (-f replaces it)", host.c_str());
            } else {
                fail("%s: cannot write: %s", host.c_str(), std::strerror(errno));
            }
            return;
        }
    }

    // Messages from here on name the disk too: several are copied in one run.
    void onDisk(int index) { shown_ = image_ + ": disk " + std::to_string(index); }

    void fail(const char* fmt, ...) __attribute__((format(PRINTF_FORMAT, 2, 3))) {
        std::fprintf(stderr, "d88: %s: ", shown_.c_str());
        va_list args;
        va_start(args, fmt);
        std::vfprintf(stderr, fmt, args);
        va_end(args);
        std::fputc('\n', stderr);
        status_ = ExitFailure;
    }

    // The entry's date and time as local time, both access and
    // modification; a time that cannot be set leaves the file's own.
    static void setTime(const std::string& host, const fs::Entry& e) {
        std::time_t t;
        if (!e.hasTime || !fs::toTime(e.time, t)) {
            return;
        }
        host::setFileTimes(host.c_str(), t, false);
    }

    // Copies the tree under dirPath into host (which exists).
    void copyTree(const fs::Volume& v, const std::string& dirPath, const std::string& host) {
        struct Made {
            std::string host;
            fs::Entry entry;
        };
        std::vector<Made> directories;
        std::vector<std::string> hosts{host};  // the host directory of each depth
        int skipBelow = -1;                    // entries deeper than this are skipped
        std::vector<fs::Extent> extents;       // of the file being written
        fs::Result r = v.walk(
            dirPath,
            [&](const std::string& path, const fs::Entry& e) {
                if (skipBelow >= 0 && e.depth > skipBelow) {
                    return true;
                }
                skipBelow = -1;
                hosts.resize(static_cast<std::size_t>(e.depth) + 1);
                std::string name;
                if (!hostName(e.name, path, name)) {
                    skipBelow = e.depth;
                    return true;
                }
                const std::string target = joinPath(hosts.back(), name);
                if (e.fault != fs::Error::None) {
                    fail("%s: %s; not written", shownName(path, o_.files.rawNames).c_str(),
                         fs::errorText(e.fault));
                    skipBelow = e.depth;
                    return true;
                }
                if (e.directory) {
                    if (!makeDirectory(target)) {
                        skipBelow = e.depth;
                        return true;
                    }
                    hosts.push_back(target);
                    directories.push_back({target, e});
                    return true;
                }
                fs::Result rr = v.extents(e, path, extents);
                if (!rr.ok()) {
                    fail("%s: %s; not written", shownName(path, o_.files.rawNames).c_str(),
                         fs::errorText(rr.error));
                    return true;
                }
                if (o_.files.bare) {
                    fs::bareExtents(e, extents);
                }
                writeFile(target, extents, e);
                return true;
            },
            [&](const fs::Result& fault) {
                fail("%s: %s",
                     shownName(fault.path.empty() ? "/" : fault.path, o_.files.rawNames).c_str(),
                     fs::errorText(fault.error));
                return true;
            });
        if (!r.ok()) {
            fail("%s: %s", shownName(r.path.empty() ? "/" : r.path, o_.files.rawNames).c_str(),
                 fs::errorText(r.error));
        }
        // Last, deepest first: writing into a directory sets its time anew.
        for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
            setTime(it->host, it->entry);
        }
    }

    // Copies path into the directory dest, under its own name; or, with
    // named, to dest itself (a file, or with -r a directory made there).
    void get(const fs::Volume& v, bool directories, const std::string& path,
             const std::string& dest, bool named) {
        std::string trimmed = path;
        while (!trimmed.empty() && trimmed.back() == '/') {
            trimmed.pop_back();
        }
        if (trimmed.empty()) {
            if (!o_.recursive && directories) {
                fail("/: is the root directory; -r copies it");
                return;
            }
            if (!named || makeDirectory(dest)) {
                copyTree(v, "", dest);
            }
            return;
        }
        fs::Entry e;
        fs::Result r = v.find(trimmed, e);
        if (!r.ok()) {
            fail("%s: %s", shownName(trimmed, o_.files.rawNames).c_str(), fs::errorText(r.error));
            return;
        }
        std::string target = dest;
        if (!named) {
            std::string name;
            if (!hostName(e.name, trimmed, name)) {
                return;
            }
            target = joinPath(dest, name);
        }
        if (e.directory) {
            if (!o_.recursive) {
                fail("%s: is a directory; -r copies it",
                     shownName(trimmed, o_.files.rawNames).c_str());
                return;
            }
            if (makeDirectory(target)) {
                copyTree(v, trimmed, target);
                setTime(target, e);
            }
            return;
        }
        std::vector<fs::Extent> extents;
        r = v.extents(e, trimmed, extents);
        if (!r.ok()) {
            fail("%s: %s; not written", shownName(trimmed, o_.files.rawNames).c_str(),
                 fs::errorText(r.error));
            return;
        }
        if (o_.files.bare) {
            fs::bareExtents(e, extents);
        }
        writeFile(target, extents, e);
    }

    // dest + "/" + name, with no second "/" when dest ends in one.
    static std::string joinPath(const std::string& dest, const std::string& name) {
        return !dest.empty() && dest.back() == '/' ? dest + name : dest + "/" + name;
    }

  private:
    std::string image_;
    std::string shown_;  // the image, and the disk when several are copied
    const GetOptions& o_;
    int status_ = ExitOk;
    const mode_t mode_ = newFileMode();
};

// DEST as a directory to copy into: made when missing, refused when
// something else stands there.
bool destinationDirectory(const std::string& dest) {
    struct stat st;
    if (host::statPath(dest.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return true;
        }
        complain("%s: not a directory", dest.c_str());
        return false;
    }
    if (host::makeDirectory(dest.c_str(), 0777) != 0) {
        complain("%s: cannot make the directory: %s", dest.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// --disk all, --disk 2-5,7: each disk into DEST/NNN/, numbered as d88fat
// numbers its disk folders, the disks read once each in image order. A disk
// that mounts no file system is said and skipped, and gets no folder; the
// others are copied all the same.
int getEachDisk(const std::string& imagePath, const GetOptions& o,
                const std::vector<std::string>& paths, const std::string& dest) {
    FileImage image;
    std::vector<int> indexes;
    if (!image.open(imagePath, o.files) || !image.chooseDisks(indexes) ||
        !destinationDirectory(dest)) {
        return ExitFailure;
    }
    int status = ExitOk;
    Extractor x(imagePath, o);
    fs::Bytes sectors;  // one disk's memory, passed from each disk to the next
    for (int index : indexes) {
        MountedDisk disk;
        if (!image.mount(index, disk, true, &sectors)) {
            status = ExitFailure;
            continue;
        }
        char folder[16];
        std::snprintf(folder, sizeof folder, "%03d", index);
        const std::string target = Extractor::joinPath(dest, folder);
        x.onDisk(index);
        if (!x.makeDirectory(target)) {
            continue;
        }
        for (const std::string& p : paths) {
            x.get(*disk.volume, disk.type->caps.directories, p, target, false);
        }
        sectors = disk.volume->releaseSectors();
    }
    return x.status() != ExitOk ? x.status() : status;
}

}  // namespace

int commandGet(int argc, char** argv) {
    static const option Long[] = {FILE_COMMAND_OPTIONS,
                                  {"recursive", no_argument, nullptr, 'r'},
                                  {"force", no_argument, nullptr, 'f'},
                                  {"bare", no_argument, nullptr, OptionBare},
                                  {nullptr, 0, nullptr, 0}};
    GetOptions o;
    opterr = 0;
    optind = 1;
    int ch;
    const std::string shorts = std::string(FileCommandShortOptions) + "rf";
    while ((ch = getopt_long(argc, argv, shorts.c_str(), Long, nullptr)) != -1) {
        switch (takeSharedOption("get", ch, optarg, o.files)) {
        case SharedOptionResult::Taken:
            continue;
        case SharedOptionResult::UsageError:
            return ExitUsage;
        case SharedOptionResult::NotShared:
            break;
        }
        switch (ch) {
        case 'r':
            o.recursive = true;
            break;
        case 'f':
            o.force = true;
            break;
        case OptionBare:
            o.files.bare = true;
            break;
        case 'h':
            std::fputs(commandHelp("get"), stdout);
            return ExitOk;
        default:
            return badOption("get", optopt, argv, optind);
        }
    }
    const int args = argc - optind;
    if (args < (o.recursive ? 2 : 3)) {
        return usageError("get", o.recursive ? "get: IMAGE and DEST are needed"
                                             : "get: IMAGE, at least one PATH and DEST are needed");
    }
    const std::string imagePath = argv[optind];
    const std::string dest = argv[argc - 1];
    if (dest.empty()) {
        return usageError("get", "get: DEST is empty");
    }
    std::vector<std::string> paths;
    for (int i = optind + 1; i < argc - 1; ++i) {
        std::string p;
        if (!diskPath(argv[i], o.files.rawNames, p)) {
            return usageError("get", "get: '%s' has characters Shift_JIS cannot hold", argv[i]);
        }
        paths.push_back(p);
    }
    if (paths.empty()) {
        paths.push_back("");
    }

    if (dest == "-") {
        // Standard output holds one file: there is nothing to name the
        // others or a tree by.
        if (paths.size() != 1 || paths[0].empty()) {
            return usageError("get", "get: '-' as DEST writes one file to standard output; "
                                     "'d88 cat' writes several");
        }
        return catFiles(imagePath, o.files, paths);
    }

    if (o.files.disks) {
        return getEachDisk(imagePath, o, paths, dest);
    }
    FileImage image;
    int index;
    MountedDisk disk;
    if (!image.open(imagePath, o.files) || !image.chooseDisk(index) ||
        !image.mount(index, disk, true)) {
        return ExitFailure;
    }
    const bool matched = paths.size() == 1 && paths[0].empty()
                             ? true
                             : expandPaths(imagePath, *disk.volume, disk.type->caps.foldCase,
                                           o.files.rawNames, paths);
    if (paths.empty()) {
        return ExitFailure;
    }
    // As cp: DEST is a directory to copy into when it is one, when its name
    // ends in "/" (made when missing) or when it is the whole disk copied
    // with -r (made when missing too); one PATH with any other DEST copies
    // to that name. Several PATHs need a directory, never one made from a
    // name the user may have meant as a file.
    std::string bare = dest;  // "plain/" is "plain", a file, to stat
    while (bare.size() > 1 && bare.back() == '/') {
        bare.pop_back();
    }
    struct stat st;
    const bool exists = host::statPath(bare.c_str(), &st) == 0;
    const bool isDirectory = exists && S_ISDIR(st.st_mode);
    const bool wholeDisk = paths.size() == 1 && paths[0].empty();
    bool named = false;
    if (!isDirectory) {
        if (dest.back() == '/' || wholeDisk) {
            if (exists) {
                complain("%s: not a directory", dest.c_str());
                return ExitFailure;
            }
            if (host::makeDirectory(dest.c_str(), 0777) != 0) {
                complain("%s: cannot make the directory: %s", dest.c_str(), std::strerror(errno));
                return ExitFailure;
            }
        } else if (paths.size() > 1) {
            complain(exists ? "%s: not a directory; several PATHs are copied into a directory"
                            : "%s: no such directory; several PATHs are copied into a directory "
                              "(a DEST ending in \"/\" is made)",
                     dest.c_str());
            return ExitFailure;
        } else {
            named = true;
        }
    }
    Extractor x(imagePath, o);
    for (const std::string& p : paths) {
        x.get(*disk.volume, disk.type->caps.directories, p, dest, named);
    }
    return matched ? x.status() : ExitFailure;
}
