// d88 set: header fields of one disk of a D88 file, changed by writing the
// whole file anew beside it and renaming it into place with its mode kept.
#include "commands.h"
#include "d88_container.h"
#include "disk_copy.h"
#include "host_system.h"
#include "safe_output.h"
#include "text_output.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {
// Checks all options before the image is touched, then locks the file, finds the range of each
// disk in it and streams everything to a new file. Disks that were not chosen are copied byte for
// byte; the chosen one gets a patched header followed by the rest of its bytes, and whatever lies
// after the last disk follows. The order of lock, read, write, close, imageUnchanged and commit
// has to stay, because the last check compares the file with what was locked at the start.
constexpr std::size_t MaxNameBytes = image::NameBytes - 1;  // the 17th byte ends the name
}

int commandSet(int argc, char** argv) {
    enum { RawNames = 256 };
    static const option Long[] = {
        {"disk", required_argument, nullptr, 'd'},     {"name", required_argument, nullptr, 'n'},
        {"raw-names", no_argument, nullptr, RawNames}, {"protect", no_argument, nullptr, 'p'},
        {"no-protect", no_argument, nullptr, 'P'},     {"media", required_argument, nullptr, 'm'},
        {"help", no_argument, nullptr, 'h'},           {nullptr, 0, nullptr, 0}};
    std::optional<int> diskIndex;
    std::optional<std::string> name;
    // The optionals keep "not given" apart from a value: --no-protect stores false, which is a
    // change, while an empty optional leaves the header byte alone.
    std::optional<bool> protect;
    std::optional<std::uint8_t> media;
    bool rawNames = false;
    opterr = 0;
    optind = 1;
    int ch;
    while ((ch = getopt_long(argc, argv, "d:n:pPm:h", Long, nullptr)) != -1) {
        switch (ch) {
        case 'd': {
            int n;
            if (!parseIndex(optarg, n)) {
                return usageError("set", "set: bad disk number '%s'", optarg);
            }
            diskIndex = n;
            break;
        }
        case 'n':
            name = optarg;
            break;
        case RawNames:
            rawNames = true;
            break;
        case 'p':
        case 'P':
            // The same flag twice is harmless; only the opposite one is refused, whichever comes
            // first.
            if (protect && *protect != (ch == 'p')) {
                return usageError("set", "set: --protect and --no-protect together");
            }
            protect = ch == 'p';
            break;
        case 'm': {
            std::uint8_t m;
            if (!parseMedia(optarg, m)) {
                return usageError("set", "set: bad media type '%s' (2D, 2DD, 2HD, 1D, 1DD)",
                                  optarg);
            }
            media = m;
            break;
        }
        case 'h':
            std::fputs(commandHelp("set"), stdout);
            return ExitOk;
        default:
            return badOption("set", optopt, argv, optind);
        }
    }
    if (argc - optind != 1) {
        return usageError("set", "set: one IMAGE is needed");
    }
    if (!name && !protect && !media) {
        return usageError("set",
                          "set: nothing to change (--name, --protect, --no-protect, --media)");
    }
    std::string nameBytes;
    if (name) {
        if (rawNames) {
            nameBytes = *name;
        } else if (!nameFromTerminal(*name, nameBytes)) {
            return usageError("set", "set: the name has characters Shift_JIS cannot hold");
        }
        // The limit counts bytes after conversion, not characters: eight two-byte characters take
        // 16 bytes and fit, nine take 18 and are refused.
        if (nameBytes.size() > MaxNameBytes || nameBytes.find('\0') != std::string::npos) {
            return usageError("set", "set: the name takes %zu bytes in Shift_JIS; at most %zu fit",
                              nameBytes.size(), MaxNameBytes);
        }
    }

    if (std::optional<int> end =
            refuseStandardInput("set", argv[optind], "set changes the image in its file")) {
        return *end;
    }
    // The file itself, where IMAGE is a symbolic link: the link stays.
    std::string resolved;
    if (!host::fullPath(argv[optind], resolved)) {
        complain("%s: cannot open: %s", argv[optind], std::strerror(errno));
        return ExitFailure;
    }
    // Messages use the path as typed, while file operations use the resolved one.
    const std::string shown = argv[optind];
    const std::string path = resolved;
    WriterLock lock;
    // Taken before the first read and held until the function returns, so it covers the commit
    // too.
    if (!lockImage(lock, path, shown)) {
        return ExitFailure;
    }
    image::OpenOptions open;
    open.format = image::Container::D88;
    image::ImageReader reader;
    // Read through the file itself; named as the user typed it.
    if (!openImage(reader, path, open, shown)) {
        return ExitFailure;
    }
    std::vector<DiskRange> ranges = d88Ranges(reader.source());
    const int count = static_cast<int>(ranges.size());
    const bool d88 = image::looksLikeD88(reader.source());
    // Asked before the results are judged, so that a failed read is reported as such and not as a
    // file that is no D88.
    if (readFailed(reader, shown)) {
        return ExitFailure;
    }
    if (count == 0 || !d88) {
        complain("%s: not a D88 file; set changes D88 headers only", shown.c_str());
        return ExitFailure;
    }
    // With one disk --disk may be left out and index becomes 0. Numbers start at 0, so a file of
    // three disks takes 0 to 2.
    if (!diskIndex && count > 1) {
        complain("%s: holds %d disks: choose one with --disk", shown.c_str(), count);
        return ExitFailure;
    }
    const int index = diskIndex.value_or(0);
    if (index >= count) {
        complain("%s: has %d disk%s; there is no disk %d", shown.c_str(), count,
                 count == 1 ? "" : "s", index);
        return ExitFailure;
    }
    struct stat st;
    if (host::statPath(path.c_str(), &st) != 0) {
        complain("%s: %s", shown.c_str(), std::strerror(errno));
        return ExitFailure;
    }

    SafeOutput output;
    if (!output.begin(path)) {
        complain("%s: cannot create a file beside it: %s", shown.c_str(), std::strerror(errno));
        return ExitFailure;
    }
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        const DiskRange& r = ranges[static_cast<std::size_t>(i)];
        if (i != index) {
            DiskRange whole = r;
            whole.sizeFieldRight = true;  // every byte goes as it is, whatever the size field
            ok = copyD88Disk(reader.source(), whole, output);
            continue;
        }
        // The buffer has the full header size even if the range is shorter, so the patches below
        // stay inside it. Only headerBytes are read and written: a range of 100 bytes gives 100
        // here, if the header is longer, and a rest of length 0.
        image::Bytes header(image::d88::HeaderSize);
        std::size_t headerBytes =
            static_cast<std::size_t>(std::min<std::uint64_t>(r.length, header.size()));
        ok = reader.source().read(r.start, header.data(), headerBytes);
        if (name) {
            // The whole field is zeroed first, or a short name would leave the tail of a longer
            // old one behind it. "AB" ends up as two bytes and 15 zeros.
            std::fill(header.begin() + image::d88::NameOffset,
                      header.begin() + image::d88::NameOffset + image::NameBytes, 0);
            std::copy(nameBytes.begin(), nameBytes.end(), header.begin() + image::d88::NameOffset);
        }
        if (protect) {
            header[image::d88::ProtectOffset] = *protect ? image::ProtectedByte : 0;
        }
        if (media) {
            header[image::d88::MediaOffset] = *media;
        }
        ok = ok && output.write(header.data(), headerBytes);
        DiskRange rest{r.start + headerBytes, r.length - headerBytes, true};
        ok = ok && copyD88Disk(reader.source(), rest, output);
    }
    // Bytes after the last disk belong to no range and would be lost without this copy. ranges is
    // not empty here, as a count of 0 was refused above.
    std::uint64_t end = ranges.back().start + ranges.back().length;
    if (ok && end < reader.fileSize()) {
        ok = copyD88Disk(reader.source(), DiskRange{end, reader.fileSize() - end, true}, output);
    }
    if (readFailed(reader, shown)) {
        return ExitFailure;  // the image is unchanged: the new file goes with output
    }
    // The mask keeps the permission, setuid, setgid and sticky bits of the old file and drops its
    // type bits.
    if (!ok || !output.close(st.st_mode & 07777)) {
        complain("%s: cannot write the new file: %s; the image is unchanged", shown.c_str(),
                 std::strerror(errno));
        return ExitFailure;
    }
    // The last look at the old file before it is replaced; made any earlier, it would miss changes
    // during the copy.
    if (!imageUnchanged(lock, path, shown)) {
        return ExitFailure;
    }
    if (!output.commit(true)) {
        complain("%s: cannot replace: %s; the image is unchanged", shown.c_str(),
                 std::strerror(errno));
        return ExitFailure;
    }
    return ExitOk;
}
