// d88 info: what each disk of an image is, what is wrong with it, and what
// it holds, as text or as one JSON document.
#include "commands.h"
#include "disk_analysis.h"
#include "registry.h"
#include "text_output.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Describes one or more disk images on standard output, as text for people or as JSON. Each image
// is opened and its disks counted before its heading is printed, then its disks are read one at a
// time, checked for anomalies and passed to one of two printers. The JSON is written piece by
// piece with no tree in memory, so brackets and commas opened in one function are closed in
// another, and the order of the prints is what keeps the document well formed. An image that fails
// sets the exit status, but the ones after it are still described.
struct InfoOptions {
    // Read by the text printer alone: the JSON lists the sectors of each present track with or
    // without it.
    bool sectors = false;
    bool json = false;
    // Affects names in text output only; JSON gives the name both as UTF-8 and as hex of the
    // stored bytes.
    bool rawNames = false;
};

// A byte without a known name still shows its value, followed by "unknown", since mediaName can
// return null.
std::string mediaText(std::uint8_t media) {
    char buf[32];
    const char* name = image::mediaName(media);
    std::snprintf(buf, sizeof buf, "0x%02X (%s)", media, name ? name : "unknown");
    return buf;
}

// The byte count is the length of the data held, not a size worked out from N, so the two can be
// compared in the output. Deleted and a nonzero status are added only when they apply, which keeps
// ordinary lines short.
std::string sectorLine(const image::Sector& s) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "C %d H %d R %d N %d, %zu bytes, %s, count %d", s.c, s.h, s.r,
                  s.n, s.data.size(), s.isFm() ? "FM" : "MFM", s.countField);
    // Copied out before buf is used again for the status below.
    std::string line = buf;
    if (s.isDeleted()) {
        line += ", deleted";
    }
    if (s.status != 0) {
        std::snprintf(buf, sizeof buf, ", status 0x%02X", s.status);
        line += buf;
    }
    return line;
}

// Has a short form for regular disks and a longer one for mixed ones. With 80 tracks of 16 sectors
// of 256 bytes it gives "16 per track, 256 bytes each (1280 in all)". Two sizes, or tracks that
// differ, give a range and a list of sizes instead.
std::string sectorsText(const image::Disk& disk, const image::DiskSummary& sum) {
    if (sum.sectors == 0) {
        return "none";
    }
    std::string sizes;
    for (std::size_t i = 0; i < sum.sizes.size(); ++i) {
        sizes += (i ? ", " : "") + std::to_string(sum.sizes[i]);
    }
    std::string all = " (" + std::to_string(sum.sectors) + " in all)";
    if (sum.uniform && sum.sizes.size() == 1) {
        return std::to_string(sum.sectorsPerTrack) + " per track, " + sizes + " bytes each" + all;
    }
    // Starting from the largest and smallest possible values lets the first present track set
    // both. Tracks holding 16, 16 and 9 sectors give "9 to 16"; equal counts give a single number.
    // A present track with no sectors counts as 0, while an absent one is left out.
    std::size_t least = SIZE_MAX, most = 0;
    for (const image::Track& t : disk.tracks) {
        if (t.present) {
            least = std::min(least, t.sectors.size());
            most = std::max(most, t.sectors.size());
        }
    }
    std::string perTrack = least == most ? std::to_string(least)
                                         : std::to_string(least) + " to " + std::to_string(most);
    return perTrack + " per track, of " + sizes + " bytes" + all;
}

// The problems come as a separate list because the caller has added the anomalies to those found
// in reading; d.problems alone would be incomplete.
void printText(const image::DiskRead& d, int index, const std::vector<image::Problem>& problems,
               const InfoOptions& opt, image::Container container) {
    const image::Disk& disk = d.disk;
    std::string name = storedName(disk);
    std::printf("disk %d: %s\n", index,
                name.empty() ? "(no name)" : nameForTerminal(name, opt.rawNames).c_str());
    std::printf("  media type:     %s\n", mediaText(disk.media).c_str());
    std::printf("  write protect:  %s\n", disk.isProtected() ? "yes" : "no");
    // The size field and header length are shown just for containers that can hold several disks;
    // for others the size present and the container's name are given.
    if (image::containerType(container).diskSpans) {
        std::printf("  size:           size field %u, %llu bytes present\n", d.layout.sizeField,
                    static_cast<unsigned long long>(d.layout.sizePresent));
        std::printf("  header:         %d bytes\n", d.layout.headerSize);
    } else {
        std::printf("  size:           %llu bytes (%s file)\n",
                    static_cast<unsigned long long>(d.layout.sizePresent),
                    image::containerName(container));
    }
    image::DiskSummary sum = image::summarise(disk);
    if (sum.tracksPresent > 0) {
        std::printf("  tracks:         %d present, %d to %d\n", sum.tracksPresent, sum.firstTrack,
                    sum.lastTrack);
    } else {
        std::printf("  tracks:         none\n");
    }
    std::printf("  sectors:        %s\n", sectorsText(disk, sum).c_str());
    std::printf("  holds:          %s\n", fs::describe(disk).text.c_str());
    if (problems.empty()) {
        std::printf("  problems:       none\n");
    } else {
        std::printf("  problems:       %zu\n", problems.size());
        for (const image::Problem& p : problems) {
            std::printf("    %s\n", describeProblem(p).c_str());
        }
    }
    if (opt.sectors) {
        // The track number is an index over cylinders and heads together: with two heads, track 5
        // is cylinder 2, head 1. Absent tracks are passed over without changing the numbers of the
        // rest.
        for (int t = 0; t < image::MaxTracks; ++t) {
            const image::Track& track = disk.tracks[static_cast<std::size_t>(t)];
            if (!track.present) {
                continue;
            }
            std::printf(
                "  track %d (cylinder %d, head %d) at offset %llu: %zu sectors\n", t,
                t / image::Heads, t % image::Heads,
                static_cast<unsigned long long>(d.layout.trackOffsets[static_cast<std::size_t>(t)]),
                track.sectors.size());
            for (const image::Sector& s : track.sectors) {
                std::printf("    %s\n", sectorLine(s).c_str());
            }
        }
    }
}

// Prints one complete JSON object and no separator around it; the caller puts the comma between
// disks. Strings that may need escaping go through jsonString, which also supplies the quotes, so
// their %s stands bare in the format, while fixed words such as tags are quoted there.
void printJsonDisk(const image::DiskRead& d, int index,
                   const std::vector<image::Problem>& problems) {
    const image::Disk& disk = d.disk;
    std::string name = storedName(disk);
    fs::ProbeResult content = fs::describe(disk);
    // Null when the byte has no known name; the JSON then has null for media, and media_byte still
    // carries the value.
    const char* media = image::mediaName(disk.media);
    std::printf(
        "{\"index\":%d,\"name\":%s,\"name_hex\":\"%s\",\"media_byte\":%d,\"media\":%s,"
        "\"write_protected\":%s,\"protect_byte\":%d,\"size_field\":%u,\"size_present\":%llu,"
        "\"header_size\":%d,\"content\":%s,\"content_kind\":\"%s\",\"tool\":%s,",
        index, jsonString(nameAsUtf8(name)).c_str(), hexBytes(name).c_str(), disk.media,
        media ? jsonString(media).c_str() : "null", disk.isProtected() ? "true" : "false",
        disk.protect, d.layout.sizeField, static_cast<unsigned long long>(d.layout.sizePresent),
        d.layout.headerSize, jsonString(content.text).c_str(), content.tag,
        content.tool ? jsonString(content.tool).c_str() : "null");
    std::printf("\"problems\":[");
    for (std::size_t i = 0; i < problems.size(); ++i) {
        const image::Problem& p = problems[i];
        std::printf("%s{\"kind\":\"%s\",\"track\":", i ? "," : "", problemKindTag(p.kind));
        // A negative track marks a problem that belongs to no single track, and is written as null
        // so that the key is present in each problem.
        if (p.track >= 0) {
            std::printf("%d", p.track);
        } else {
            std::fputs("null", stdout);
        }
        // Unlike track, the four ID keys are left out altogether when the problem has no sector
        // ID.
        if (p.hasId) {
            std::printf(",\"c\":%d,\"h\":%d,\"r\":%d,\"n\":%d", p.c, p.h, p.r, p.n);
        }
        std::printf(",\"text\":%s}", jsonString(describeProblem(p)).c_str());
    }
    std::printf("],\"tracks\":[");
    // The comma cannot go by t, since absent tracks are skipped: if track 0 is absent and track 1
    // is the first printed, t is already 1 but no comma may come before it.
    bool firstTrack = true;
    std::string buffer;
    for (int t = 0; t < image::MaxTracks; ++t) {
        const image::Track& track = disk.tracks[static_cast<std::size_t>(t)];
        if (!track.present) {
            continue;
        }
        // One track is gathered here and written with a single fwrite; clearing the string between
        // tracks lets its memory be used again.
        buffer.clear();
        // Holds one track heading or one sector at a time. snprintf cuts what does not fit, which
        // would break the JSON, so only numbers and fixed words go through it, and a key added to
        // either format must still fit.
        char buf[200];
        std::snprintf(
            buf, sizeof buf,
            "%s{\"track\":%d,\"cylinder\":%d,\"head\":%d,\"offset\":%llu,\"sectors\":[",
            firstTrack ? "" : ",", t, t / image::Heads, t % image::Heads,
            static_cast<unsigned long long>(d.layout.trackOffsets[static_cast<std::size_t>(t)]));
        buffer += buf;
        firstTrack = false;
        for (std::size_t i = 0; i < track.sectors.size(); ++i) {
            const image::Sector& s = track.sectors[i];
            std::snprintf(buf, sizeof buf,
                          "%s{\"c\":%d,\"h\":%d,\"r\":%d,\"n\":%d,\"count\":%d,\"data_size\":%zu,"
                          "\"density\":\"%s\",\"deleted\":%s,\"status\":%d}",
                          i ? "," : "", s.c, s.h, s.r, s.n, s.countField, s.data.size(),
                          s.isFm() ? "FM" : "MFM", s.isDeleted() ? "true" : "false", s.status);
            buffer += buf;
        }
        buffer += "]}";
        std::fwrite(buffer.data(), 1, buffer.size(), stdout);
    }
    // Closes the tracks array and the disk object opened by the first printf.
    std::printf("]}");
}

// Describes one image; the status it ends with. With several images the
// JSON document is one element of an array: documents counts those printed
// before, for the commas between.
int describeImage(const std::string& path, const image::OpenOptions& open, const InfoOptions& opt,
                  bool several, int& documents) {
    image::ImageReader reader;
    if (!openImage(reader, path, open)) {
        return ExitFailure;
    }
    int count = reader.countDisks();
    if (readFailed(reader, path)) {
        return ExitFailure;
    }
    // Printed only once the image has opened and its disks are counted, so an image that fails
    // before this adds nothing to the output.
    if (opt.json) {
        if (several) {
            // The separator goes before a document, not after it. If the first of three images
            // cannot be opened, documents is still 0 at the second, which gets no comma; the third
            // does.
            std::printf("%s\n", documents > 0 ? "," : "");
        }
        ++documents;
        std::printf("{\"image\":%s,\"container\":\"%s\",\"file_size\":%llu,\"disk_count\":%d,"
                    "\"disks\":[",
                    jsonString(path).c_str(), image::containerName(reader.container()),
                    static_cast<unsigned long long>(reader.fileSize()), count);
    } else {
        std::printf("%s: %s image, %d disk%s\n", path.c_str(),
                    image::containerName(reader.container()), count, count == 1 ? "" : "s");
    }
    image::DiskRead d;
    int index = 0;
    while (reader.next(d)) {
        // A copy, so that d keeps the reader's own findings while findAnomalies works on the list
        // to be printed.
        std::vector<image::Problem> problems = d.problems;
        image::findAnomalies(d.disk, problems);
        if (opt.json) {
            if (index > 0) {
                std::fputc(',', stdout);
            }
            printJsonDisk(d, index, problems);
        } else {
            printText(d, index, problems, opt, reader.container());
        }
        ++index;
    }
    // The loop ends in the same way at the last disk and at a failed read; this tells them apart.
    if (readFailed(reader, path)) {
        return ExitFailure;  // what was printed is not all the image holds
    }
    if (opt.json) {
        // With several images the line break is left to the next separator or to the closing
        // bracket of the array.
        std::printf("]}%s", several ? "" : "\n");
    }
    return ExitOk;
}

}  // namespace

int commandInfo(int argc, char** argv) {
    // Above the character codes, so that it cannot be taken for a short option.
    enum { RawNames = 256 };
    static const option Long[] = {{"sectors", no_argument, nullptr, 's'},
                                  {"json", no_argument, nullptr, 'j'},
                                  {"raw-names", no_argument, nullptr, RawNames},
                                  {"format", required_argument, nullptr, 'F'},
                                  {"geometry", required_argument, nullptr, 'g'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    InfoOptions opt;
    image::OpenOptions open;
    opterr = 0;
    optind = 1;
    int ch;
    while ((ch = getopt_long(argc, argv, "sjF:g:h", Long, nullptr)) != -1) {
        switch (takeOpenOption("info", ch, optarg, open)) {
        case SharedOptionResult::Taken:
            continue;
        case SharedOptionResult::UsageError:
            return ExitUsage;
        case SharedOptionResult::NotShared:
            break;
        }
        switch (ch) {
        case 's':
            opt.sectors = true;
            break;
        case 'j':
            opt.json = true;
            break;
        case RawNames:
            opt.rawNames = true;
            break;
        case 'h':
            std::fputs(commandHelp("info"), stdout);
            return ExitOk;
        default:
            return badOption("info", optopt, argv, optind);
        }
    }
    if (argc - optind < 1) {
        return usageError("info", "info: no IMAGE given");
    }
    // Several images: each after the one before with a blank line between,
    // and in JSON one array of their documents.
    const bool several = argc - optind > 1;
    // Looks at all the operands together before anything is printed, since standard input can be
    // read through only once.
    if (std::optional<int> end = refuseStandardInputTwice(
            "info", std::vector<std::string>(argv + optind, argv + argc))) {
        return *end;
    }
    int status = ExitOk;
    int documents = 0;
    // Opened after the usage checks, so a refused command line prints no part of a document. The
    // matching bracket comes after the loop.
    if (opt.json && several) {
        std::printf("[");
    }
    for (int i = optind; i < argc; ++i) {
        if (!opt.json && i > optind) {
            std::printf("\n");
        }
        // A failure is remembered and the loop goes on, so one unreadable image among several does
        // not hide the others; the exit status still tells of it.
        if (describeImage(argv[i], open, opt, several, documents) != ExitOk) {
            status = ExitFailure;
        }
    }
    if (opt.json && several) {
        std::printf("\n]\n");
    }
    return status;
}
