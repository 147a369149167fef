// d88 convert: one container to another. A target that cannot hold what the
// disk has is refused, naming the first misfit, unless --lossy.
#include "commands.h"
#include "disk_copy.h"
#include "safe_output.h"
#include "text_output.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Converts one disk image into another container, writing the result under a separate name. The
// command checks its options and both names, then opens the input and counts its disks, so a bad
// request ends before any output is begun. Data then takes one of two paths: a D88 to D88 copy
// works on byte ranges of the source, and other pairs decode each disk and encode it again. Both
// paths feed one SafeOutput, which has to be closed and then committed, in that order, before the
// new name stands.
const char* containerWords(image::Container c) {
    return image::containerType(c).words;
}

}  // namespace

int commandConvert(int argc, char** argv) {
    // Starting at 256 keeps the long-only options clear of the character codes that getopt_long
    // returns for the short ones.
    enum { Lossy = 256, Fill, Density };
    static const option Long[] = {{"to", required_argument, nullptr, 't'},
                                  {"disk", required_argument, nullptr, 'd'},
                                  {"lossy", no_argument, nullptr, Lossy},
                                  {"fill", required_argument, nullptr, Fill},
                                  {"media", required_argument, nullptr, 'm'},
                                  {"density", required_argument, nullptr, Density},
                                  {"format", required_argument, nullptr, 'F'},
                                  {"geometry", required_argument, nullptr, 'g'},
                                  {"force", no_argument, nullptr, 'f'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    // Left unset unless the option is given: an unset to falls back on OUT's extension, an unset
    // diskIndex means all disks, and an unset media keeps each disk's own type.
    std::optional<image::Container> to;
    std::optional<int> diskIndex;
    std::optional<std::uint8_t> media;
    image::EncodeOptions encode;
    image::OpenOptions open;
    bool force = false;
    // getopt_long prints nothing itself, so badOption words the complaint. Setting optind to 1
    // starts the scan at the first argument whatever an earlier scan left there.
    opterr = 0;
    optind = 1;
    int ch;
    while ((ch = getopt_long(argc, argv, "t:d:m:F:g:fh", Long, nullptr)) != -1) {
        // The options about opening an image are offered to the common handler first, which is why
        // F and g have no case below. The continue goes on with the while loop, past the second
        // switch.
        switch (takeOpenOption("convert", ch, optarg, open)) {
        case SharedOptionResult::Taken:
            continue;
        case SharedOptionResult::UsageError:
            return ExitUsage;
        case SharedOptionResult::NotShared:
            break;
        }
        switch (ch) {
        case 't': {
            image::Container c;
            if (!parseContainer(optarg, c)) {
                return usageError("convert",
                                  "convert: unknown format '%s' (d88, raw, fdi, dim, nfd)", optarg);
            }
            to = c;
            break;
        }
        case 'd': {
            int n;
            if (!parseIndex(optarg, n)) {
                return usageError("convert", "convert: bad disk number '%s'", optarg);
            }
            diskIndex = n;
            break;
        }
        case Lossy:
            encode.lossy = true;
            break;
        case Fill:
            if (!parseByte(optarg, encode.fill)) {
                return usageError("convert", "convert: bad fill byte '%s' (0-255, 0xE5)", optarg);
            }
            break;
        case 'm': {
            std::uint8_t m;
            if (!parseMedia(optarg, m)) {
                return usageError("convert", "convert: bad media type '%s' (2D, 2DD, 2HD, 1D, 1DD)",
                                  optarg);
            }
            media = m;
            break;
        }
        case Density:
            if (std::strcmp(optarg, "fm") != 0 && std::strcmp(optarg, "mfm") != 0) {
                return usageError("convert", "convert: bad density '%s' (fm or mfm)", optarg);
            }
            // Only "fm" or "mfm" gets this far, so one comparison settles it: "mfm" stores false.
            // The value goes to the options for opening the input, not to those for encoding.
            open.fm = std::strcmp(optarg, "fm") == 0;
            break;
        case 'f':
            force = true;
            break;
        case 'h':
            std::fputs(commandHelp("convert"), stdout);
            return ExitOk;
        default:
            return badOption("convert", optopt, argv, optind);
        }
    }
    if (argc - optind != 2) {
        return usageError("convert", "convert: IN and OUT are needed");
    }
    const std::string in = argv[optind];
    const std::string out = argv[optind + 1];
    if (std::optional<int> end = refuseStandardOutput("convert", out, "OUT")) {
        return *end;
    }
    // An explicit --to wins, and OUT's extension is then not looked at.
    if (!to) {
        to = image::containerFromExtension(out);
        if (!to) {
            return usageError("convert",
                              "convert: %s: no container known by this name's "
                              "extension: give --to",
                              out.c_str());
        }
    }
    // Tested whatever -f says, and before the test for an existing file, so that forcing cannot
    // replace the input with its own conversion.
    if (sameFile(in, out)) {
        complain("%s: is the input; write to another file", out.c_str());
        return ExitFailure;
    }
    if (!force && fileExists(out)) {
        complain("%s: exists (-f replaces it)", out.c_str());
        return ExitFailure;
    }
    sayLeftTemporaries(outputDirectory(out));

    image::ImageReader reader;
    if (!openImage(reader, in, open)) {
        return ExitFailure;
    }
    const int count = reader.countDisks();
    if (readFailed(reader, in)) {
        return ExitFailure;
    }
    // Disks are numbered from 0: with a count of 2, numbers 0 and 1 pass and 2 is refused.
    if (diskIndex && *diskIndex >= count) {
        complain("%s: has %d disk%s; there is no disk %d", in.c_str(), count, count == 1 ? "" : "s",
                 *diskIndex);
        return ExitFailure;
    }
    // For a target without diskSpans, an image of 3 disks needs --disk, while an image of one disk
    // goes through without it.
    if (!image::containerType(*to).diskSpans && count > 1 && !diskIndex) {
        complain("%s: holds %d disks and %s holds one: choose it with --disk", in.c_str(), count,
                 containerWords(*to));
        return ExitFailure;
    }

    // Every return from here until commit succeeds leaves the new file uncommitted.
    SafeOutput output;
    if (!output.begin(out)) {
        complain("%s: cannot create a file beside it: %s", out.c_str(), std::strerror(errno));
        return ExitFailure;
    }
    image::DiskRead d;
    image::Bytes bytes;
    std::vector<image::Problem> drops;
    // Both sides must be the same container and one that can hold several disks. This path is
    // given media but not encode, so the encoding options play no part in it.
    const bool d88ToD88 = reader.container() == *to && image::containerType(*to).diskSpans;
    if (d88ToD88) {
        // Nothing is lost from D88 to D88: each disk goes as it is when it is
        // already in the layout it would be written in.
        D88Scratch scratch;
        int index = 0;
        for (const DiskRange& range : d88Ranges(reader.source())) {
            if ((!diskIndex || index == *diskIndex) &&
                !rewriteD88Disk(reader.source(), range, media, output, scratch)) {
                break;
            }
            // Counts skipped disks too, so that index stays the disk's place in the image and can
            // be compared with --disk.
            ++index;
        }
    }
    // The path flag is tested first, so after a D88 copy the reader is not asked for disks. Disks
    // after the chosen one are still read, so a read that fails there fails the command as well.
    for (int index = 0; !d88ToD88 && reader.next(d); ++index) {
        if (diskIndex && index != *diskIndex) {
            continue;
        }
        // Has to come before encodeDisk, which is handed the disk with the replaced media type.
        if (media) {
            d.disk.media = *media;
        }
        image::EncodeResult r = image::encodeDisk(*to, d.disk, encode, bytes, drops);
        // Goes by the count of the whole image, not of the disks chosen: --disk 1 on an image of
        // two still says "disk 1: ".
        std::string which = count > 1 ? "disk " + std::to_string(index) + ": " : "";
        switch (r) {
        case image::EncodeResult::Ok:
            break;
        case image::EncodeResult::DoesNotFit:
            // Taking front() relies on encodeDisk leaving at least one entry in drops whenever it
            // answers DoesNotFit.
            complain("%s: %s cannot hold %s%s; --lossy writes it anyway", out.c_str(),
                     containerWords(*to), which.c_str(), describeProblem(drops.front()).c_str());
            return ExitFailure;
        case image::EncodeResult::NoSectors:
            complain("%s: %sthe disk has no sectors to write", in.c_str(), which.c_str());
            return ExitFailure;
        case image::EncodeResult::NoSuchType:
            complain("%s: %s has no type for this disk's geometry", out.c_str(),
                     containerWords(*to));
            return ExitFailure;
        }
        for (const image::Problem& p : drops) {
            complain("dropped: %s%s", which.c_str(), describeProblem(p).c_str());
        }
        // The failure is not reported here: leaving the loop leads to the checks below, where
        // close fails and gives the reason.
        if (!output.write(bytes.data(), bytes.size())) {
            break;
        }
    }
    // A read that failed ended the loops early: what was written is not the
    // image, and is removed with output.
    if (readFailed(reader, in)) {
        return ExitFailure;
    }
    if (!output.close(newFileMode())) {
        complain("%s: cannot write: %s", out.c_str(), std::strerror(errno));
        return ExitFailure;
    }
    // The existence test above came before the conversion, and a file may have appeared since.
    // Without -f, commit refuses it with EEXIST, which gets the same words as the early test.
    if (!output.commit(force)) {
        complain("%s: %s", out.c_str(),
                 errno == EEXIST ? "exists (-f replaces it)" : std::strerror(errno));
        return ExitFailure;
    }
    return ExitOk;
}
