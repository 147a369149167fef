#include "commands.h"

#include "host_system.h"
#include "registry.h"
#include "safe_output.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void complain(const char* fmt, ...) {
    std::fputs("d88: ", stderr);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fputc('\n', stderr);
}

int usageError(const char* command, const char* fmt, ...) {
    std::fputs("d88: ", stderr);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fprintf(stderr, "\nTry 'd88 %s --help'.\n", command);
    return ExitUsage;
}

int badOption(const char* command, int optopt, char** argv, int optindAfter) {
    const char* given = argv[optindAfter - 1];
    if (optopt != 0 && std::strncmp(given, "--", 2) != 0) {
        return usageError(command, "%s: invalid option or missing value: -%c", command, optopt);
    }
    return usageError(command, "%s: invalid option or missing value: %s", command, given);
}

namespace {

constexpr const char* StandardInputName = "-";  // an image read from standard input

bool parseNumber(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && value <= max;
}

}  // namespace

bool parseGeometry(const std::string& text, image::Geometry& g) {
    unsigned long v[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t comma = text.find(',', at);
        if ((i < 3) != (comma != std::string::npos)) {
            return false;
        }
        if (!parseNumber(
                text.substr(at, comma == std::string::npos ? std::string::npos : comma - at), 65535,
                v[i])) {
            return false;
        }
        at = comma + 1;
    }
    // The last value is a size code (0-7) or a sector size in bytes.
    int n = -1;
    for (int code = 0; code <= image::MaxSizeCode; ++code) {
        if (v[3] == static_cast<unsigned long>(code) || v[3] == image::sizeForCode(code)) {
            n = code;
        }
    }
    if (v[0] < 1 || v[0] > image::MaxTracks / image::Heads || v[1] < 1 || v[1] > 2 || v[2] < 1 ||
        v[2] > 255 || n < 0) {
        return false;
    }
    g = image::Geometry{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), n};
    return true;
}

bool parseMedia(const std::string& text, std::uint8_t& media) {
    std::string upper;
    for (char ch : text) {
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    for (std::uint8_t m :
         {image::Media2D, image::Media2DD, image::Media2HD, image::Media1D, image::Media1DD}) {
        if (upper == image::mediaName(m)) {
            media = m;
            return true;
        }
    }
    return parseByte(text, media);
}

bool parseByte(const std::string& text, std::uint8_t& value) {
    unsigned long v;
    if (!parseNumber(text, 255, v)) {
        return false;
    }
    value = static_cast<std::uint8_t>(v);
    return true;
}

bool parseIndex(const std::string& text, int& value) {
    unsigned long v;
    if (!parseNumber(text, 1000000, v)) {
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

bool parseContainer(const std::string& text, image::Container& c) {
    std::optional<image::Container> found = image::containerFromName(text);
    if (found) {
        c = *found;
    }
    return found.has_value();
}

namespace {

// Says why an image did not open.
bool sayOpenFailure(image::OpenResult r, const image::ImageReader& reader,
                    const std::string& path) {
    using image::OpenResult;
    switch (r) {
    case OpenResult::Ok:
        return true;
    case OpenResult::CannotOpen: {
        const int error = errno;
        if (error == EFBIG && namesStandardInput(path)) {
            complain("%s: more than %llu MiB on standard input: d88 holds a piped image in memory "
                     "whole, and no set of floppy disks is that large",
                     path.c_str(), static_cast<unsigned long long>(image::MaxStreamBytes >> 20));
            break;
        }
        complain("%s: cannot open: %s", path.c_str(),
                 error == EINVAL ? "not a regular file" : std::strerror(error));
        break;
    }
    case OpenResult::NotRecognised:
        complain("%s: not a disk image d88 can read (D88, FDI, DIM, NFD r0, or a raw image of a "
                 "usual size; --format and --geometry say what it is)",
                 path.c_str());
        break;
    case OpenResult::ImplausibleD88: {
        // Named as a file of a container (reader.container()) whose header
        // test failed: say what in the header is wrong.
        const image::D88HeaderCheck& c = reader.d88Check();
        const std::string size =
            "its first disk's size field (" + std::to_string(c.sizeField) + " bytes)";
        std::string why;
        if (c.sizePastFile) {
            why = size + " runs past the end of the file (" + std::to_string(reader.fileSize()) +
                  " bytes), and ";
        } else if (!c.anyTrack) {
            why = size + " is smaller than a disk header, and ";
        }
        why += c.anyTrack ? "no track offset points inside the file" : "its track table is empty";
        const image::ContainerType& named = image::containerType(reader.container());
        complain("%s: not a disk image d88 can read: as %s, %s (--format %s reads it anyway)",
                 path.c_str(), named.words, why.c_str(), named.name);
        break;
    }
    case OpenResult::AmbiguousSize:
        complain("%s: a raw image of %llu bytes may be 80 x 2 x 8 x 512 or 80 x 2 x 16 x 256: "
                 "give --geometry",
                 path.c_str(), static_cast<unsigned long long>(reader.fileSize()));
        break;
    case OpenResult::UnknownSize:
        complain("%s: a raw image of %llu bytes has no usual geometry: give --geometry",
                 path.c_str(), static_cast<unsigned long long>(reader.fileSize()));
        break;
    case OpenResult::WrongGeometry:
        complain("%s: %llu bytes are fewer than the geometry needs", path.c_str(),
                 static_cast<unsigned long long>(reader.fileSize()));
        break;
    case OpenResult::BadHeader:
        complain("%s: the %s header describes no disk d88 can read", path.c_str(),
                 image::containerName(reader.container()));
        break;
    case OpenResult::CannotRead:
        readFailed(reader, path);
        break;
    }
    return false;
}

}  // namespace

bool namesStandardInput(const std::string& path) {
    if (path == StandardInputName) {
        return true;
    }
    // Only a pipe needs reading whole: a regular file as standard input
    // opens by its name like any other, and a device stays refused.
    return host::namesStandardInputPipe(path.c_str());
}

std::optional<int> refuseStandardInput(const char* command, const std::string& path,
                                       const char* why) {
    if (!namesStandardInput(path)) {
        return std::nullopt;
    }
    return usageError(command, "%s: IMAGE cannot be standard input ('%s'): %s", command,
                      path.c_str(), why);
}

std::optional<int> refuseStandardOutput(const char* command, const std::string& path,
                                        const char* what) {
    if (path != StandardInputName) {
        return std::nullopt;
    }
    return usageError(command,
                      "%s: %s cannot be '-': d88 writes an image to a file, never to standard "
                      "output",
                      command, what);
}

std::optional<int> refuseStandardInputTwice(const char* command,
                                            const std::vector<std::string>& images) {
    int count = 0;
    for (const std::string& path : images) {
        count += namesStandardInput(path) ? 1 : 0;
    }
    if (count < 2) {
        return std::nullopt;
    }
    return usageError(command, "%s: standard input can be read as one image only", command);
}

bool openImage(image::ImageReader& reader, const std::string& path,
               const image::OpenOptions& options, const std::string& shown) {
    const image::OpenResult r = namesStandardInput(path) ? reader.openStream(STDIN_FILENO, options)
                                                         : reader.open(path, options);
    return sayOpenFailure(r, reader, shown.empty() ? path : shown);
}

bool openDisks(image::ImageDisks& disks, const std::string& path, const image::OpenOptions& options,
               const std::string& shown) {
    const image::OpenResult r = namesStandardInput(path) ? disks.openStream(STDIN_FILENO, options)
                                                         : disks.open(path, options);
    return sayOpenFailure(r, disks.reader(), shown.empty() ? path : shown);
}

std::string fileSystemNames() {
    std::string names;
    for (const fs::FileSystemType* t : fs::fileSystems()) {
        names += (names.empty() ? "" : ", ") + std::string(t->name);
    }
    return names;
}

bool readFailed(const image::ImageReader& reader, const std::string& path) {
    if (reader.readError() == 0) {
        return false;
    }
    complain("%s: cannot read: %s", path.c_str(), std::strerror(reader.readError()));
    return true;
}

bool lockImage(WriterLock& lock, const std::string& path, const std::string& shown) {
    WriterLock::Taken taken = lock.take(path, false);
    if (taken == WriterLock::Taken::Busy) {
        complain("%s: another d88 is changing it; waiting", shown.c_str());
        taken = lock.take(path, true);
    }
    if (taken == WriterLock::Taken::Failed) {
        complain("%s: cannot open: %s", shown.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool imageUnchanged(const WriterLock& lock, const std::string& path, const std::string& shown) {
    if (lock.unchanged(path)) {
        return true;
    }
    complain("%s: changed by another program while d88 worked; the image is as that program left "
             "it",
             shown.c_str());
    return false;
}

void sayLeftTemporaries(const std::string& dir) {
    for (const std::string& path : abandonedTempFiles(dir)) {
        complain("%s: left by an interrupted run; remove it", path.c_str());
    }
}

bool sameFile(const std::string& path, const std::string& other) {
    struct stat a, b;
    return host::statPath(path.c_str(), &a) == 0 && host::statPath(other.c_str(), &b) == 0 &&
           host::fileIdOf(a, path.c_str()) == host::fileIdOf(b, other.c_str());
}

bool fileExists(const std::string& path) {
    struct stat st;
    return host::statLink(path.c_str(), &st) == 0;
}

SharedOptionResult takeOpenOption(const char* command, int ch, const char* arg,
                                  image::OpenOptions& open) {
    if (ch == 'F') {
        image::Container c;
        if (!parseContainer(arg, c)) {
            usageError(command, "%s: unknown format '%s' (d88, raw, fdi, dim, nfd)", command, arg);
            return SharedOptionResult::UsageError;
        }
        open.format = c;
        return SharedOptionResult::Taken;
    }
    if (ch == 'g') {
        image::Geometry g;
        if (!parseGeometry(arg, g)) {
            usageError(command, "%s: bad geometry '%s' (C,H,S,N)", command, arg);
            return SharedOptionResult::UsageError;
        }
        open.geometry = g;
        return SharedOptionResult::Taken;
    }
    return SharedOptionResult::NotShared;
}

std::optional<int> parseOpenAndForceOptions(const char* command, int argc, char** argv,
                                            image::OpenOptions& open, bool& force) {
    static const option Long[] = {{"format", required_argument, nullptr, 'F'},
                                  {"geometry", required_argument, nullptr, 'g'},
                                  {"force", no_argument, nullptr, 'f'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    force = false;
    opterr = 0;
    optind = 1;
    int ch;
    while ((ch = getopt_long(argc, argv, "F:g:fh", Long, nullptr)) != -1) {
        switch (takeOpenOption(command, ch, optarg, open)) {
        case SharedOptionResult::Taken:
            continue;
        case SharedOptionResult::UsageError:
            return ExitUsage;
        case SharedOptionResult::NotShared:
            break;
        }
        switch (ch) {
        case 'f':
            force = true;
            break;
        case 'h':
            std::fputs(commandHelp(command), stdout);
            return ExitOk;
        default:
            return badOption(command, optopt, argv, optind);
        }
    }
    return std::nullopt;
}
