// d88 put: host files copied into a disk. Every file goes into the volume in
// memory first; the image is written once, when all of them went in, so a
// full disk or a refused name leaves it exactly as it was.
#include "commands.h"
#include "disk_files.h"
#include "text_output.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct PutOptions {
    FileCommandOptions files;
    std::string to;
    bool force = false;
    bool rename = false;
    fs::PutOptions stored;  // --type, --load, --exec, --boot
};

// put --type's words.
bool parseKind(const char* text, fs::FileKind& kind) {
    static const struct {
        const char* word;
        fs::FileKind kind;
    } Kinds[] = {
        {"bin", fs::FileKind::Binary}, {"bas", fs::FileKind::Basic}, {"asc", fs::FileKind::Ascii}};
    for (const auto& k : Kinds) {
        if (std::strcmp(text, k.word) == 0) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A 16-bit address in hexadecimal, "0x3000" or "3000".
bool parseAddress(const char* text, unsigned& out) {
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
    }
    if (*p == '\0' || std::strlen(p) > 4) {
        return false;
    }
    unsigned v = 0;
    for (; *p != '\0'; ++p) {
        int d = hexDigit(*p);
        if (d < 0) {
            return false;
        }
        v = v * 16 + static_cast<unsigned>(d);
    }
    out = v;
    return true;
}

// Text files by their host name's extension: what a user puts as .txt or
// .asc is stored as text where the file system keeps a type.
fs::FileKind kindOfHostName(const std::string& name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return fs::FileKind::Binary;
    }
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return ext == "txt" || ext == "asc" ? fs::FileKind::Ascii : fs::FileKind::Binary;
}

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

// Puts one file into the volume; false (said) when it does not go in.
bool putFile(const std::string& image, fs::Volume& v, const std::string& file, const PutOptions& o,
             const std::string& dir) {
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
    fs::PutOptions put = o.stored;
    if (!put.typeGiven) {
        put.kind = kindOfHostName(baseName(file));
    }
    put.replace = o.force;
    put.rename = o.rename;
    put.mtime = st.st_mtime;
    std::string stored;
    bool renamed = false;
    fs::Result r = v.put(dir, name, data, put, stored, renamed);
    if (r.ok()) {
        if (renamed) {
            std::printf("%s -> %s\n", file.c_str(), shownName(stored, o.files.rawNames).c_str());
        }
        return true;
    }
    const std::string note = r.note.empty() ? "" : "; " + r.note;
    switch (r.error) {
    case fs::Error::BadName:
        complain("%s: '%s' %s%s", image.c_str(), shownName(name, o.files.rawNames).c_str(),
                 errorWords(r).c_str(), note.c_str());
        break;
    case fs::Error::Exists:
        complain("%s: %s: %s (-f replaces it)", image.c_str(),
                 shownName(r.path, o.files.rawNames).c_str(), errorWords(r).c_str());
        break;
    case fs::Error::NoRoom:
        complain("%s: %s takes %llu sectors of %llu bytes; %s has room for %llu", image.c_str(),
                 file.c_str(), static_cast<unsigned long long>(r.needed),
                 static_cast<unsigned long long>(r.unitBytes),
                 shownName(r.path, o.files.rawNames).c_str(),
                 static_cast<unsigned long long>(r.room));
        break;
    default:
        complain("%s: %s: %s%s", image.c_str(),
                 shownName(r.path.empty() ? "/" : r.path, o.files.rawNames).c_str(),
                 errorWords(r).c_str(), note.c_str());
        break;
    }
    return false;
}

}  // namespace

int commandPut(int argc, char** argv) {
    enum { Rename = 400, Type, Load, Exec, Boot };
    static const option Long[] = {FILE_COMMAND_OPTIONS,
                                  {"to", required_argument, nullptr, 't'},
                                  {"force", no_argument, nullptr, 'f'},
                                  {"rename", no_argument, nullptr, Rename},
                                  {"type", required_argument, nullptr, Type},
                                  {"load", required_argument, nullptr, Load},
                                  {"exec", required_argument, nullptr, Exec},
                                  {"boot", no_argument, nullptr, Boot},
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
        case Type:
            if (!parseKind(optarg, o.stored.kind)) {
                return usageError("put", "put: unknown --type '%s' (bin, bas or asc)", optarg);
            }
            o.stored.typeGiven = true;
            break;
        case Load:
        case Exec:
            if (!parseAddress(optarg, ch == Load ? o.stored.load : o.stored.exec)) {
                return usageError("put", "put: bad address '%s' (hexadecimal, 0000 to FFFF)",
                                  optarg);
            }
            (ch == Load ? o.stored.hasLoad : o.stored.hasExec) = true;
            break;
        case Boot:
            o.stored.boot = true;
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
    MountedDisk disk;
    if (!image.open(imagePath, o.files, true) || !image.chooseDisk(index) ||
        !image.mount(index, disk)) {
        return ExitFailure;
    }
    const fs::Capabilities& caps = disk.type->caps;
    if (!caps.write) {
        complain("%s: disk %d holds %s, whose files d88 cannot change; the image is unchanged",
                 imagePath.c_str(), index, disk.type->noun);
        return ExitFailure;
    }
    if (!caps.fileTypes && (o.stored.typeGiven || o.stored.hasLoad || o.stored.hasExec)) {
        complain("%s: disk %d: %s keeps no file types or addresses (--type, --load, --exec); "
                 "the image is unchanged",
                 imagePath.c_str(), index, disk.type->noun);
        return ExitFailure;
    }
    if (!caps.boot && o.stored.boot) {
        complain("%s: disk %d: %s has no boot program d88 can write (--boot); the image is "
                 "unchanged",
                 imagePath.c_str(), index, disk.type->noun);
        return ExitFailure;
    }
    if (!caps.directories && !dir.empty() && dir != "/") {
        complain("%s: disk %d: %s has no directories; the image is unchanged", imagePath.c_str(),
                 index, disk.type->noun);
        return ExitFailure;
    }
    for (int i = optind + 1; i < argc; ++i) {
        if (!putFile(imagePath, *disk.volume, argv[i], o, dir)) {
            complain("%s: the image is unchanged", imagePath.c_str());
            return ExitFailure;
        }
    }
    return image.save(disk) ? ExitOk : ExitFailure;
}
