// d88 put: host files copied into a disk. Every file goes into the volume in
// memory first; the image is written once, when all of them went in, so a
// full disk or a refused name leaves it exactly as it was.
#include "commands.h"
#include "disk_files.h"
#include "host_system.h"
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

// put -r follows host directories no deeper than this; a file system's own
// limit is usually met first.
constexpr int MaxTreeDepth = 64;

// Collects what the command line asks for, before a disk is mounted. stored acts as a template:
// putFile copies it for each file and fills in kind, replace, rename and mtime there, so nothing
// worked out for one file carries over to the next. force and rename stay outside it until that
// copy is made.
struct PutOptions {
    FileCommandOptions files;
    std::string to;
    bool toGiven = false;
    bool recursive = false;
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
    // The words match exactly, in lower case; on any other word kind keeps the value it had.
    for (const auto& k : Kinds) {
        if (std::strcmp(text, k.word) == 0) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

// The value of one hexadecimal digit in either case, or -1 for any other character, which
// parseAddress takes as its sign to refuse the text. For 'b' it gives 'b' - 'a' + 10 = 11.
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
    // At least one digit must follow the prefix, so "0x" alone is refused. The limit of four
    // digits keeps the value within FFFF and also turns away longer forms with leading zeros, such
    // as "03000".
    if (*p == '\0' || std::strlen(p) > 4) {
        return false;
    }
    unsigned v = 0;
    for (; *p != '\0'; ++p) {
        int d = hexDigit(*p);
        if (d < 0) {
            return false;
        }
        // For "3000" v goes 3, 48, 768, 12288. out is set only after the last digit, so a bad
        // address leaves it untouched.
        v = v * 16 + static_cast<unsigned>(d);
    }
    out = v;
    return true;
}

// Text files by their host name's extension: what a user puts as .txt or
// .asc is stored as text where the file system keeps a type.
fs::FileKind kindOfHostName(const std::string& name) {
    // Only the part after the last dot counts: "notes.old.TXT" gives "txt" and so Ascii, while
    // "README" has no dot and is Binary. The search is sound on Shift_JIS bytes too, since the
    // second byte of a two-byte character is 0x40 or above and cannot be a dot.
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
    // A .bas file comes out as Binary here; only --type bas asks for Basic.
    return ext == "txt" || ext == "asc" ? fs::FileKind::Ascii : fs::FileKind::Binary;
}

std::string baseName(const std::string& path) {
    std::string p = path;
    // Trailing slashes go first, so that "games/disk1/" gives "disk1" and not an empty name. A
    // lone "/" is kept by the size test and then gives "".
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Words why a file did not go in.
void sayPutFailed(const std::string& image, const std::string& file, const std::string& name,
                  const fs::Result& r, const PutOptions& o) {
    // The extra note is worded once here and used by the BadName and default cases; the other two
    // print their own details instead.
    const std::string note = r.note.empty() ? "" : "; " + r.note;
    switch (r.error) {
    // Shows the name that was asked for, not r.path, because the name itself is what was refused.
    case fs::Error::BadName:
        complain("%s: '%s' %s%s", image.c_str(), shownName(name, o.files.rawNames).c_str(),
                 errorWords(r).c_str(), note.c_str());
        break;
    case fs::Error::Exists:
        complain("%s: %s: %s (-f replaces it)", image.c_str(),
                 shownName(r.path, o.files.rawNames).c_str(), errorWords(r).c_str());
        break;
    // file is the host path, while r.path is the place on the disk that lacks the room. The counts
    // are cast to match %llu whatever integer types Result uses.
    case fs::Error::NoRoom:
        complain("%s: %s takes %llu sectors of %llu bytes; %s has room for %llu", image.c_str(),
                 file.c_str(), static_cast<unsigned long long>(r.needed),
                 static_cast<unsigned long long>(r.unitBytes),
                 shownName(r.path, o.files.rawNames).c_str(),
                 static_cast<unsigned long long>(r.room));
        break;
    // An empty r.path is shown as "/", so that the message still names a place.
    default:
        complain("%s: %s: %s%s", image.c_str(),
                 shownName(r.path.empty() ? "/" : r.path, o.files.rawNames).c_str(),
                 errorWords(r).c_str(), note.c_str());
        break;
    }
}

// Puts one file into the volume under diskName ("" for the file's own name);
// false (said) when it does not go in.
bool putFile(const std::string& image, fs::Volume& v, const std::string& file, const PutOptions& o,
             const std::string& dir, const std::string& diskName = std::string()) {
    std::vector<std::uint8_t> data;
    struct stat st;
    if (!host::readWholeFile(file.c_str(), data, st)) {
        // Relies on errno as readWholeFile left it, so no other call may come between. A directory
        // reaches this point when -r was not given, hence the hint.
        if (errno == EISDIR) {
            complain("%s: is a directory; -r puts it", file.c_str());
        } else {
            complain("%s: cannot read: %s", file.c_str(), std::strerror(errno));
        }
        return false;
    }
    std::string name = diskName;
    // A diskName passed in is already in disk bytes and is not converted again. Only when it is
    // empty is the name made from the last part of the host path.
    if (name.empty() && !fromHostName(baseName(file), o.files.rawNames, name)) {
        complain("%s: the name has characters Shift_JIS cannot hold", file.c_str());
        return false;
    }
    fs::PutOptions put = o.stored;
    // The kind is taken from the name on the disk, not from the host file: notes.txt put as
    // NOTES.BIN is stored as Binary. An explicit --type comes first.
    if (!put.typeGiven) {
        put.kind = kindOfHostName(name);  // the extension is ASCII in either encoding
    }
    put.replace = o.force;
    put.rename = o.rename;
    // st was filled by the same call that read the data, so the file keeps its host modification
    // time without a second look at it.
    put.mtime = st.st_mtime;
    std::string stored;
    bool renamed = false;
    fs::Result r = v.put(dir, name, data, put, stored, renamed);
    if (r.ok()) {
        // Said only when the volume reports that it chose another name, as the user could not
        // otherwise tell where the file went.
        if (renamed) {
            std::printf("%s -> %s\n", file.c_str(), shownName(stored, o.files.rawNames).c_str());
        }
        return true;
    }
    sayPutFailed(image, file, name, r, o);
    return false;
}

std::string joinDiskPath(const std::string& dir, const std::string& name) {
    // The root adds no prefix: "" or "/" with "A" gives "A", while "GAMES" with "A" gives
    // "GAMES/A".
    return dir.empty() || dir == "/" ? name : dir + "/" + name;
}

// Puts the host tree at host into the disk directory dir (made when missing,
// dated as the host directory), every file and directory under it by its own
// name. Entries are taken in name order, so that the same tree gives the
// same disk.
bool putTree(const std::string& image, fs::Volume& v, const std::string& host, const PutOptions& o,
             const std::string& dir, int depth) {
    // The top directory has depth 0, so depths 0 to 64 are accepted and 65 is refused. This also
    // bounds the recursion.
    if (depth > MaxTreeDepth) {
        complain("%s: directories nested deeper than %d", host.c_str(), MaxTreeDepth);
        return false;
    }
    struct stat st;
    if (host::statPath(host.c_str(), &st) != 0) {
        complain("%s: cannot read: %s", host.c_str(), std::strerror(errno));
        return false;
    }
    fs::Entry existing;
    fs::Result found = v.find(dir, existing);
    // A file in the way is refused even with -f; force is handed on for files alone and does not
    // turn a file into a directory.
    if (found.ok() && !existing.directory) {
        complain("%s: %s: is a file on the disk, not a directory", image.c_str(),
                 shownName(dir, o.files.rawNames).c_str());
        return false;
    }
    // The directory is made before anything below it, so each nested putTree and putFile finds its
    // parent there. One that already exists is used as it is: the tree is merged into it, and its
    // date is not set. If find failed for another reason than a missing name, makeDirectory is
    // still tried and its error is the one reported.
    if (!found.ok()) {
        fs::Result r = v.makeDirectory(dir, st.st_mtime);
        if (!r.ok()) {
            complain("%s: %s: %s", image.c_str(),
                     shownName(r.path.empty() ? dir : r.path, o.files.rawNames).c_str(),
                     errorWords(r).c_str());
            return false;
        }
    }
    std::vector<std::string> names;
    if (!host::listDirectory(host.c_str(), names)) {
        complain("%s: cannot read: %s", host.c_str(), std::strerror(errno));
        return false;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // A source typed with a trailing slash gets no second one: "tree/" and "a" give "tree/a".
        const std::string path = host + (host.back() == '/' ? "" : "/") + name;
        struct stat child;
        if (host::statLink(path.c_str(), &child) != 0) {
            complain("%s: cannot read: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        if (S_ISDIR(child.st_mode)) {
            std::string diskName;
            if (!fromHostName(name, o.files.rawNames, diskName)) {
                complain("%s: the name has characters Shift_JIS cannot hold", path.c_str());
                return false;
            }
            // The first failure anywhere below ends the whole walk. What already went in stays in
            // the volume in memory, and commandPut returns without saving it.
            if (!putTree(image, v, path, o, joinDiskPath(dir, diskName), depth + 1)) {
                return false;
            }
        } else if (S_ISREG(child.st_mode)) {
            // No diskName is passed, so a file inside a tree goes in under its own name, even when
            // DEST gave the top directory another one.
            if (!putFile(image, v, path, o, dir)) {
                return false;
            }
        } else {
            // Such an entry stops the put instead of being skipped, so a finished run means that
            // the whole tree went in.
            complain("%s: is neither a file nor a directory; nothing of it is put", path.c_str());
            return false;
        }
    }
    return true;
}

bool isHostDirectory(const std::string& path) {
    struct stat st;
    // A path that cannot be looked up counts as no directory. commandPut then passes it to
    // putFile, whose failed read tells the user why.
    return host::statPath(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isHostFile(const std::string& path) {
    struct stat st;
    // A path that does not exist on the host gives false, which is the usual case for a DEST on
    // the disk.
    return host::statPath(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where the sources go: into the directory dir, each under its own name, or
// (one source) to the path dir/name.
struct Target {
    // Disk bytes as well, without a trailing slash when it comes from --to; "" is the root.
    std::string dir;
    std::string name;  // disk bytes; "" keeps each source's own name
};

// DEST as cp takes it: a directory on the disk (or "/", or a name ending in
// "/", which must be one) takes the sources inside; any other DEST names
// the one source, in a directory that must exist. False (said) otherwise.
bool resolveDest(const std::string& image, const fs::Volume& v, const std::string& typed,
                 std::size_t sources, const PutOptions& o, Target& out) {
    std::string dest;
    if (!diskPath(typed, o.files.rawNames, dest)) {
        complain("%s: has characters Shift_JIS cannot hold", typed.c_str());
        return false;
    }
    std::string trimmed = dest;
    // The trailing slashes are cut off for the lookup, and slash remembers that there were some,
    // since they mean that DEST has to be a directory. A slash byte cannot be half of a Shift_JIS
    // character, so cutting at bytes is sound.
    while (!trimmed.empty() && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const bool slash = trimmed.size() != dest.size();
    // Nothing but slashes, or nothing at all. out stays as the caller set it, with an empty name,
    // so each source keeps its own.
    if (trimmed.empty()) {
        return true;  // the root
    }
    fs::Entry e;
    fs::Result r = v.find(trimmed, e);
    if (r.ok() && e.directory) {
        out.dir = trimmed;
        return true;
    }
    // With a trailing slash both a file and a missing name are refused. Without one, only a lookup
    // error other than NotFound stops here. A file that exists goes on, and whether it may be
    // replaced is decided later by put with -f or without.
    if (r.ok() ? slash : (r.error != fs::Error::NotFound || slash)) {
        complain("%s: %s: %s", image.c_str(), typed.c_str(),
                 r.ok() ? "not a directory" : errorWords(r).c_str());
        return false;
    }
    // DEST is now known to be a file or a free name, and either can stand for one source only.
    if (sources > 1) {
        complain("%s: %s: %s; several FILEs are put into a directory", image.c_str(), typed.c_str(),
                 r.ok() ? "not a directory" : "no such directory");
        return false;
    }
    // "GAMES/ACT/A.BIN" splits into "GAMES/ACT" and "A.BIN"; "A.BIN" alone leaves dir empty, which
    // is the root.
    const std::size_t slashAt = trimmed.rfind('/');
    out.dir = slashAt == std::string::npos ? std::string() : trimmed.substr(0, slashAt);
    out.name = slashAt == std::string::npos ? trimmed : trimmed.substr(slashAt + 1);
    // A dir made only of slashes, as "//A.BIN" would leave, also means the root and is not looked
    // up. Any other parent has to be there already: this function makes no directories.
    if (!out.dir.empty() && out.dir.find_first_not_of('/') != std::string::npos) {
        fs::Entry parent;
        fs::Result pr = v.find(out.dir, parent);
        if (!pr.ok() || !parent.directory) {
            complain("%s: %s: %s", image.c_str(), shownName(out.dir, o.files.rawNames).c_str(),
                     pr.ok() ? "not a directory" : errorWords(pr).c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int commandPut(int argc, char** argv) {
    // Codes for the options that have no letter start above any character value, so the switch
    // below cannot confuse them with one.
    enum { Rename = 400, Type, Load, Exec, Boot };
    static const option Long[] = {FILE_COMMAND_OPTIONS,
                                  {"to", required_argument, nullptr, 't'},
                                  {"recursive", no_argument, nullptr, 'r'},
                                  {"force", no_argument, nullptr, 'f'},
                                  {"rename", no_argument, nullptr, Rename},
                                  {"type", required_argument, nullptr, Type},
                                  {"load", required_argument, nullptr, Load},
                                  {"exec", required_argument, nullptr, Exec},
                                  {"boot", no_argument, nullptr, Boot},
                                  {nullptr, 0, nullptr, 0}};
    PutOptions o;
    // getopt's own messages are turned off, as badOption words them. optind is set back because
    // getopt keeps its place in global variables.
    opterr = 0;
    optind = 1;
    int ch;
    const std::string shorts = std::string(FileCommandShortOptions) + "t:fr";
    while ((ch = getopt_long(argc, argv, shorts.c_str(), Long, nullptr)) != -1) {
        // Options shared by the file commands are tried first. The continue goes on with the while
        // loop, so only letters that takeSharedOption leaves alone reach the second switch.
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
            o.toGiven = true;
            break;
        case 'r':
            o.recursive = true;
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
        // One branch serves both addresses. The flags hasLoad and hasExec are needed because 0 is
        // a valid address and cannot stand for "not given".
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
    if (std::optional<int> end =
            refuseStandardInput("put", imagePath, "put changes the image in its file")) {
        return *end;
    }
    std::vector<std::string> sources(argv + optind + 1, argv + argc);
    // Without --to, the last of two or more arguments is where they go, as
    // cp takes it. A host file there was most likely meant as one more
    // FILE (put once took every argument so): say how to write either.
    std::string destTyped;
    // "put IMG A B C" makes C the destination and leaves A and B as sources. "put IMG A" has no
    // destination, so A goes to the root under its own name.
    const bool haveDest = !o.toGiven && sources.size() >= 2;
    if (haveDest) {
        destTyped = sources.back();
        sources.pop_back();
        if (isHostFile(destTyped)) {
            return usageError("put",
                              "put: %s is a host file, but the last argument names the place on "
                              "the disk: --to / puts several files (d88 put --to / IMAGE "
                              "FILE...); a disk path such as /%s names the one file",
                              destTyped.c_str(), baseName(destTyped).c_str());
        }
    }
    std::string dir;
    if (!diskPath(o.to, o.files.rawNames, dir)) {
        return usageError("put", "put: the --to path has characters Shift_JIS cannot hold");
    }
    while (!dir.empty() && dir.back() == '/') {
        dir.pop_back();  // "/" is the root, "" to the file systems' joins
    }
    FileImage image;
    int index;
    MountedDisk disk;
    // The order matters: chooseDisk sets index, which mount uses, and a failure in one step skips
    // the rest.
    if (!image.open(imagePath, o.files, true) || !image.chooseDisk(index) ||
        !image.mount(index, disk)) {
        return ExitFailure;
    }
    const fs::Capabilities& caps = disk.type->caps;
    // This and the following tests compare the request with what the file system can do before any
    // host file is read. An option it has no use for is refused, not silently dropped.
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
    // dir comes from --to alone. A DEST given as the last argument is looked up on the volume by
    // resolveDest instead.
    if (!caps.directories && !dir.empty()) {
        complain("%s: disk %d: %s has no directories; the image is unchanged", imagePath.c_str(),
                 index, disk.type->noun);
        return ExitFailure;
    }
    if (!caps.directories && o.recursive) {
        complain("%s: disk %d: %s has no directories to put a tree into (-r); the image is "
                 "unchanged",
                 imagePath.c_str(), index, disk.type->noun);
        return ExitFailure;
    }
    // With --to, or with a single source, this stands as it is: the directory from --to and no
    // name. --to is not looked up here, so a missing directory shows up only when the first source
    // is put.
    Target target{dir, std::string()};
    if (haveDest && !resolveDest(imagePath, *disk.volume, destTyped, sources.size(), o, target)) {
        complain("%s: the image is unchanged", imagePath.c_str());
        return ExitFailure;
    }
    for (const std::string& source : sources) {
        bool ok;
        if (o.recursive && isHostDirectory(source)) {
            // With -r a DEST that does not exist yet renames the tree: "put -r IMG src NEW" makes
            // NEW, not NEW/src. When NEW is already a directory, target.name is empty and the tree
            // goes to NEW/src.
            std::string name = target.name;
            if (name.empty() && !fromHostName(baseName(source), o.files.rawNames, name)) {
                complain("%s: the name has characters Shift_JIS cannot hold", source.c_str());
                ok = false;
            } else {
                ok = putTree(imagePath, *disk.volume, source, o, joinDiskPath(target.dir, name), 0);
            }
        } else {
            // target.name is set only when there is one source, so several files cannot land on
            // the same path through it.
            ok = putFile(imagePath, *disk.volume, source, o, target.dir, target.name);
        }
        // Returning before save drops the sources that did go in along with the one that failed.
        if (!ok) {
            complain("%s: the image is unchanged", imagePath.c_str());
            return ExitFailure;
        }
    }
    return image.save(disk) ? ExitOk : ExitFailure;
}
