// d88 ls: the files of a disk's file system, as lines or as one JSON
// document, with the free space at the end where the file system knows it.
// Without --disk every disk of the image is listed under a header line of
// its own; several images each under a line with the image's name, and in
// JSON as an array of their documents.
#include "commands.h"
#include "disk_files.h"
#include "name_pattern.h"
#include "text_output.h"

#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// commandLs settles which arguments are images and which one is a path, then calls listImage for
// each image. There listVolume, or listMatches for a pattern, fills a DiskListing, printText or
// printJsonDisk writes it out, and reportFaults complains of the damage afterwards. In a
// DiskListing, entries and paths run in parallel: index i in both is the same file, so code that
// adds to one must add to the other. The print functions read through type, so a listing has to be
// filled before it is printed. Damage does not stop a listing, but it turns the exit status into a
// failure.
struct LsOptions {
    FileCommandOptions files;
    bool recursive = false;
    bool longForm = false;
    bool json = false;
};

struct DiskListing {
    std::vector<fs::Entry> entries;
    std::vector<std::string> paths;  // raw disk bytes, relative to the listed directory
    std::vector<fs::Result> faults;  // damage that belongs to no entry
    fs::VolumeInfo info;
    const fs::FileSystemType* type = nullptr;
    bool byPath = false;  // a pattern's matches: each shown by its path
};

// The entries under dir (or dir alone when it names a file); false with the
// fault last in out.faults when dir cannot be listed.
bool listVolume(const MountedDisk& disk, const std::string& dir, bool recursive, DiskListing& out) {
    const fs::Volume& v = *disk.volume;
    out.type = disk.type;
    out.info = v.info();
    fs::Entry alone;
    // The root is not looked up, since it can only be listed. When find fails, the code falls
    // through to the walk below, whose result then carries the fault.
    if (!dir.empty() && dir != "/" && v.find(dir, alone).ok() && !alone.directory) {
        // A file named alone is listed alone.
        alone.fault = fs::Error::None;
        out.entries.push_back(alone);
        out.paths.push_back(alone.name);
        return true;
    }
    // Holds the names leading to the last recorded entry, its own included. This relies on the
    // walk giving a directory before what it holds.
    std::vector<std::string> names;  // the path so far, one name per level
    fs::Result r = v.walk(
        dir,
        [&](const std::string&, const fs::Entry& e) {
            // Returning true passes over the deeper entry and lets the walk go on to the siblings
            // after it.
            if (e.depth > 0 && !recursive) {
                return true;
            }
            // Cutting the list to the entry's depth drops the names of directories already left.
            // With A at depth 0, B inside it at depth 1 and then C at depth 0, names is cut to
            // nothing, to [A] and to nothing again, so the paths come out as A, A/B and C.
            names.resize(static_cast<std::size_t>(e.depth));
            std::string path;
            for (const std::string& n : names) {
                path += n + "/";
            }
            path += e.name;
            // Pushed after the path is built, so that the entry's own name is there as a parent if
            // the next entry lies inside it.
            names.push_back(e.name);
            out.entries.push_back(e);
            out.paths.push_back(path);
            return true;
        },
        [&](const fs::Result& fault) {
            out.faults.push_back(fault);
            return true;
        });
    if (!r.ok()) {
        // Goes in last, after any faults the walk reported on its way; listImage takes it from the
        // back of the list. Entries recorded before the walk ended stay in out.
        out.faults.push_back(r);
        return false;
    }
    // True does not mean undamaged: out.faults may hold what the second callback collected.
    return true;
}

// The entries a pattern matched, each by its path, and with -R what the
// directories among them hold.
void listMatches(const MountedDisk& disk, const std::vector<std::string>& matches, bool recursive,
                 DiskListing& out) {
    const fs::Volume& v = *disk.volume;
    out.type = disk.type;
    out.info = v.info();
    // Matches may come from different directories, so printText shows paths for them even without
    // -R.
    out.byPath = true;
    for (const std::string& path : matches) {
        fs::Entry e;
        if (!v.find(path, e).ok()) {
            continue;  // found by the walk a moment ago
        }
        out.entries.push_back(e);
        out.paths.push_back(path);
        if (e.directory && recursive) {
            // A listing of its own is needed because listVolume gives paths relative to the
            // directory it is asked for. The loop below puts the match in front: A/B found inside
            // SUB becomes SUB/A/B.
            DiskListing inside;
            // The result can be ignored, since a failure also leaves its fault in inside.faults,
            // which is carried over below.
            listVolume(disk, path, true, inside);
            for (std::size_t i = 0; i < inside.entries.size(); ++i) {
                out.entries.push_back(inside.entries[i]);
                out.paths.push_back(path + "/" + inside.paths[i]);
            }
            out.faults.insert(out.faults.end(), inside.faults.begin(), inside.faults.end());
        }
    }
}

// The entry's date and time, or dashes as wide where the disk keeps none.
std::string timeText(const fs::Entry& e, bool seconds) {
    if (e.hasTime) {
        return dateTimeText(e.time, seconds);
    }
    // The two forms are 20 and 17 characters wide, so the columns after them stay in line.
    return seconds ? "----------  --:--:--" : "----------  --:--";
}

// A size the disk keeps only in whole sectors is marked so.
std::string sizeText(const fs::Entry& e) {
    if (e.directory) {
        return "<DIR>";
    }
    // A size of 1024 shows as 1024, or as ~1024 when it stands for whole sectors. The parentheses
    // matter, because + binds tighter than the conditional.
    return (e.sizeInSectors ? "~" : "") + std::to_string(e.size);
}

// Both results are 19 characters wide, which keeps the column even between files with and without
// addresses.
std::string addressText(const fs::Entry& e) {
    if (!e.hasAddresses) {
        return "load ---- exec ----";
    }
    char text[32];
    // The mask holds each number to four digits, so 0x12345 would show as 2345 and the text cannot
    // outgrow the buffer. The JSON output writes the numbers unmasked.
    std::snprintf(text, sizeof text, "load %04X exec %04X", e.load & 0xFFFFu, e.exec & 0xFFFFu);
    return text;
}

// The file system's capabilities choose the columns, and longForm chooses between the short and
// the long line. The short lines leave out an entry's fault, which still reaches the user through
// reportFaults.
void printText(const DiskListing& d, const LsOptions& o) {
    const fs::Capabilities& caps = d.type->caps;
    std::uint64_t files = 0, bytes = 0;
    if (!d.info.label.empty()) {
        std::printf("Volume label: %s\n", shownName(d.info.label, o.files.rawNames).c_str());
    }
    for (std::size_t i = 0; i < d.entries.size(); ++i) {
        const fs::Entry& e = d.entries[i];
        std::string name =
            shownName(o.recursive || d.byPath ? d.paths[i] : e.name, o.files.rawNames);
        if (e.directory) {
            name += "/";
        }
        std::string size = sizeText(e);
        if (caps.fileTypes && o.longForm) {
            // kind may be null, and %s must not be given a null pointer, hence the empty string.
            // The fault text is a temporary string that lives until this whole statement ends, so
            // its c_str() holds for the call.
            std::printf("%-3s %s %10s  %s  %s  cluster %4u  %s%s\n", e.kind ? e.kind : "",
                        e.attributes.c_str(), size.c_str(), timeText(e, false).c_str(),
                        addressText(e).c_str(), e.start, name.c_str(),
                        e.fault == fs::Error::None
                            ? ""
                            : (std::string("  (") + fs::errorText(e.fault) + ")").c_str());
        } else if (caps.fileTypes) {
            std::printf("%10s  %s  %s\n", size.c_str(), timeText(e, false).c_str(), name.c_str());
        } else if (caps.sectorUnits) {
            // On these file systems start is printed as a sector number and not as a cluster, and
            // no date is shown.
            if (o.longForm) {
                std::printf("%10s  sector %4u  %3u sectors  %s\n", size.c_str(), e.start, e.sectors,
                            name.c_str());
            } else {
                std::printf("%10s  %s\n", size.c_str(), name.c_str());
            }
        } else if (o.longForm) {
            std::printf("%s %10s  %s  cluster %4u  %s%s\n", e.attributes.c_str(), size.c_str(),
                        timeText(e, true).c_str(), e.start, name.c_str(),
                        e.fault == fs::Error::None
                            ? ""
                            : (std::string("  (") + fs::errorText(e.fault) + ")").c_str());
        } else {
            std::printf("%10s  %s  %s\n", size.c_str(), timeText(e, false).c_str(), name.c_str());
        }
        // Directories count neither as files nor towards the bytes. A size marked with ~ is added
        // as it stands, so the total is then no more exact than its parts.
        if (!e.directory) {
            ++files;
            bytes += e.size;
        }
    }
    // One file of 1500 bytes gives "1 file, 1500 bytes", while none gives "0 files, 0 bytes". The
    // newline waits until the free space has had its chance to join the line.
    std::printf("%llu file%s, %llu bytes", static_cast<unsigned long long>(files),
                files == 1 ? "" : "s", static_cast<unsigned long long>(bytes));
    if (d.type->caps.knowsFree) {
        std::printf("; %llu bytes free", static_cast<unsigned long long>(d.info.freeBytes));
    }
    std::printf("\n");
}

// Gives a value and a whole further member after it, so the caller must have written a key and a
// colon just before and still be inside the object. The hex form keeps the raw disk bytes beside
// the converted text.
std::string jsonName(const std::string& raw) {
    return jsonString(nameAsUtf8(raw)) + ", \"name_hex\": \"" + hexBytes(raw) + "\"";
}

// Writes only the members of a disk's object. listImage opens the object with the number and name
// of the disk, and closes it afterwards.
void printJsonDisk(const DiskListing& d) {
    const fs::Capabilities& caps = d.type->caps;
    std::printf("\"file_system\": \"%s\", \"label\": %s, \"entries\": [", d.type->name,
                d.info.label.empty() ? "null" : jsonString(nameAsUtf8(d.info.label)).c_str());
    // Empty before the first entry and a comma before the later ones, so that no comma trails the
    // last.
    const char* sep = "";
    for (std::size_t i = 0; i < d.entries.size(); ++i) {
        const fs::Entry& e = d.entries[i];
        std::printf("%s\n    {\"path\": %s, \"directory\": %s, \"size\": %llu", sep,
                    jsonName(d.paths[i]).c_str(), e.directory ? "true" : "false",
                    static_cast<unsigned long long>(e.size));
        // The entry's object is still open here, and each of the three branches has to close it
        // with its own brace.
        if (caps.sectorUnits) {
            std::printf(", \"start_sector\": %u, \"sectors\": %u}", e.start, e.sectors);
        } else if (caps.fileTypes) {
            // The quotes belong to the value, because the format string has none around date: a
            // missing date must come out as a bare null and not as the text "null".
            std::string date = e.hasTime ? "\"" + dateTimeText(e.time, true) + "\"" : "null";
            std::string load = e.hasAddresses ? std::to_string(e.load) : "null";
            std::string exec = e.hasAddresses ? std::to_string(e.exec) : "null";
            std::printf(
                ", \"size_exact\": %s, \"type\": %s, \"date\": %s, \"attributes\": \"%s\", "
                "\"load\": %s, \"exec\": %s, \"cluster\": %u, \"damage\": %s}",
                e.sizeInSectors ? "false" : "true", e.kind ? jsonString(e.kind).c_str() : "null",
                date.c_str(), e.attributes.c_str(), load.c_str(), exec.c_str(), e.start,
                e.fault == fs::Error::None ? "null" : jsonString(fs::errorText(e.fault)).c_str());
        } else {
            // User 0 is written like any other number. An entry with a negative user gets neither
            // user nor size_exact.
            if (e.user >= 0) {
                std::printf(", \"user\": %d, \"size_exact\": %s", e.user,
                            e.sizeInSectors ? "false" : "true");
            }
            std::string date = e.hasTime ? "\"" + dateTimeText(e.time, true) + "\"" : "null";
            std::printf(", \"date\": %s, \"attributes\": \"%s\", \"cluster\": %u, "
                        "\"damage\": %s}",
                        date.c_str(), e.attributes.c_str(), e.start,
                        e.fault == fs::Error::None ? "null"
                                                   : jsonString(fs::errorText(e.fault)).c_str());
        }
        sep = ",";
    }
    std::printf("]");
    // Where the free space is not known the member is left out altogether, not written as null or
    // 0, so a reader of the JSON must allow for its absence.
    if (d.type->caps.knowsFree) {
        std::printf(", \"free_bytes\": %llu", static_cast<unsigned long long>(d.info.freeBytes));
    }
}

// Entries with a fault come first, each under its path, then the faults that belong to no entry.
// This runs for text and JSON alike, after the disk has been printed.
void reportFaults(const std::string& image, const DiskListing& d, const LsOptions& o) {
    for (std::size_t i = 0; i < d.entries.size(); ++i) {
        if (d.entries[i].fault != fs::Error::None) {
            complain("%s: %s: %s", image.c_str(), shownName(d.paths[i], o.files.rawNames).c_str(),
                     fs::errorText(d.entries[i].fault));
        }
    }
    for (const fs::Result& f : d.faults) {
        // A fault without a path is shown against the root.
        complain("%s: %s: %s", image.c_str(),
                 f.path.empty() ? "/" : shownName(f.path, o.files.rawNames).c_str(),
                 fs::errorText(f.error));
    }
}

// Lists the disks of one image (--disk's, or all); the status it ends with.
// With several images, the JSON document is one element of an array of
// them: documents counts those printed before, for the commas between.
int listImage(const std::string& imagePath, const std::string& dir, const LsOptions& o,
              bool several, int& documents) {
    FileImage image;
    // Both early returns come before any JSON is printed and before documents is counted, so an
    // image that cannot be opened leaves neither an element nor a stray comma in the array.
    if (!image.open(imagePath, o.files)) {
        return ExitFailure;
    }
    std::vector<int> indexes;
    if (!image.chooseDisks(indexes)) {
        return ExitFailure;
    }
    // With --disk, or with a single disk in the image, there is nothing to tell apart and the
    // header is left out.
    const bool headers = !o.files.disk && image.diskCount() > 1;
    int status = ExitOk;
    if (o.json) {
        // The previous document ended without a newline, so the comma lands right behind its
        // closing brace. The first document gets just the line break after the opening bracket.
        if (several) {
            std::printf("%s\n", documents > 0 ? "," : "");
        }
        ++documents;
        std::printf("{\"image\": %s, \"disks\": [", jsonString(nameAsUtf8(imagePath)).c_str());
    }
    for (int i : indexes) {
        const bool first = i == indexes.front();
        MountedDisk disk;
        const bool opened = image.mount(i, disk);
        // A disk without a readable file system may still be read as a disk, and then its name is
        // shown although its files are not. Only when that fails too is it passed over.
        if (!opened && !image.readDisk(i, disk.read)) {
            status = ExitFailure;
            continue;
        }
        DiskListing listing;
        bool listed = opened;
        // Asked before the pattern test, so on a file system without directories a PATH other than
        // / is turned down whether or not it is a pattern.
        if (opened && !disk.type->caps.directories && !dir.empty() && dir != "/") {
            complain("%s: disk %d: %s has no directories", imagePath.c_str(), i, disk.type->noun);
            listed = false;
        } else if (opened && hasPattern(dir)) {
            // Goes in holding the pattern and is read back as the paths that matched it.
            std::vector<std::string> matches{dir};
            listed = expandPaths(imagePath, *disk.volume, disk.type->caps.foldCase,
                                 o.files.rawNames, matches);
            if (listed) {
                listMatches(disk, matches, o.recursive, listing);
            }
        } else if (opened && !listVolume(disk, dir, o.recursive, listing) &&
                   listing.entries.empty()) {
            // Reached only when listVolume returned false with no entries, and then it has put a
            // fault at the back, so the list is not empty. A walk that failed after giving some
            // entries still counts as listed: those are printed, and its fault goes through
            // reportFaults.
            const fs::Result& f = listing.faults.back();
            complain("%s: %s: %s", imagePath.c_str(),
                     shownName(f.path.empty() ? dir : f.path, o.files.rawNames).c_str(),
                     fs::errorText(f.error));
            listing.faults.pop_back();
            listed = false;
        }
        // The failure is noted but the loop goes on, so the remaining disks are still listed.
        if (!listed) {
            status = ExitFailure;
        }
        const std::string name = storedName(disk.read.disk);
        if (o.json) {
            std::printf("%s\n  {\"disk\": %d, \"name\": %s, ", first ? "" : ",", i,
                        jsonString(nameAsUtf8(name)).c_str());
            // An unlisted disk may have no type in its listing, and printJsonDisk would read
            // through that null pointer. Such a disk still gets an element, with file_system null
            // and no entries.
            if (listed) {
                printJsonDisk(listing);
            } else {
                std::printf("\"file_system\": null, \"entries\": []");
            }
            std::printf("}");
        } else {
            if (headers) {
                std::printf("%sdisk %d: %s\n", first ? "" : "\n", i,
                            nameForTerminal(name, o.files.rawNames).c_str());
            }
            if (listed) {
                printText(listing, o);
            }
        }
        if (listed) {
            reportFaults(imagePath, listing, o);
            // Either kind of damage makes the command fail, even though all that could be read has
            // been printed.
            bool damaged = !listing.faults.empty();
            for (const fs::Entry& e : listing.entries) {
                damaged = damaged || e.fault != fs::Error::None;
            }
            if (damaged) {
                status = ExitFailure;
            }
        }
    }
    if (o.json) {
        // Closes the disks array and the image's object. Among several images the line is left
        // open, for the next document's comma or for the bracket that commandLs writes at the end.
        std::printf("\n]}%s", several ? "" : "\n");
    }
    return status;
}

}  // namespace

int commandLs(int argc, char** argv) {
    static const option Long[] = {FILE_COMMAND_OPTIONS,
                                  {"recursive", no_argument, nullptr, 'R'},
                                  {"long", no_argument, nullptr, 'l'},
                                  {"json", no_argument, nullptr, 'j'},
                                  {nullptr, 0, nullptr, 0}};
    LsOptions o;
    // getopt keeps its state in globals: opterr at 0 silences its own messages, since badOption
    // reports instead, and optind at 1 starts the scan at the first argument.
    opterr = 0;
    optind = 1;
    int ch;
    const std::string shorts = std::string(FileCommandShortOptions) + "Rlj";
    while ((ch = getopt_long(argc, argv, shorts.c_str(), Long, nullptr)) != -1) {
        // The continue goes on with the option loop, while the break leaves only this switch and
        // lets the next one look at the option.
        switch (takeSharedOption("ls", ch, optarg, o.files)) {
        case SharedOptionResult::Taken:
            continue;
        case SharedOptionResult::UsageError:
            return ExitUsage;
        case SharedOptionResult::NotShared:
            break;
        }
        switch (ch) {
        case 'R':
            o.recursive = true;
            break;
        case 'l':
            o.longForm = true;
            break;
        case 'j':
            o.json = true;
            break;
        case 'h':
            std::fputs(commandHelp("ls"), stdout);
            return ExitOk;
        default:
            return badOption("ls", optopt, argv, optind);
        }
    }
    const int args = argc - optind;
    if (args < 1) {
        return usageError("ls", "ls: IMAGE and at most one PATH are needed");
    }
    // Several images, or one image and a PATH inside it: two arguments are
    // two images when the second is a file d88 reads as an image.
    std::vector<std::string> images(argv + optind, argv + argc);
    // Stays empty, which lists the root, unless exactly two arguments are given and the second is
    // not an image.
    std::string dir;
    if (args == 2) {
        image::ImageReader second;
        // With "a.d88 SUB", SUB does not open as an image and becomes the path inside a.d88. With
        // three or more arguments this test is not made, and all of them are taken as images.
        if (second.open(images[1], o.files.open) != image::OpenResult::Ok) {
            if (!diskPath(images[1], o.files.rawNames, dir)) {
                return usageError("ls", "ls: the path has characters Shift_JIS cannot hold");
            }
            // Leaves one image, so that several is false below and the output has neither image
            // headings nor an enclosing array.
            images.pop_back();
        }
    }
    const bool several = images.size() > 1;
    // Has to wait until a PATH has been taken out of images, so that only real image names are
    // checked.
    if (std::optional<int> end = refuseStandardInputTwice("ls", images)) {
        return *end;
    }
    int status = ExitOk;
    int documents = 0;
    // Printed after the last usage check, so a usage error does not leave an open bracket behind.
    if (o.json && several) {
        std::printf("[");
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (several && !o.json) {
            std::printf("%s%s:\n", i == 0 ? "" : "\n", images[i].c_str());
        }
        // One failed image does not end the run; the rest are listed and the failure is kept for
        // the exit status.
        if (listImage(images[i], dir, o, several, documents) != ExitOk) {
            status = ExitFailure;
        }
    }
    if (o.json && several) {
        std::printf("\n]\n");
    }
    return status;
}
