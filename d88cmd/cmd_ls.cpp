// d88 ls: the files of a disk's FAT12 volume or flat table, as lines or as
// one JSON document, with the free space at the end. Without --disk every
// disk of the image is listed under a header line of its own.
#include "commands.h"
#include "disk_files.h"
#include "text_output.h"

#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct LsOptions {
    FileCommandOptions files;
    bool recursive = false;
    bool longForm = false;
    bool json = false;
};

// One listed entry, whatever the file system.
struct Listed {
    std::string path;  // raw disk bytes, relative to the listed directory
    std::string name;  // raw disk bytes of the last component
    bool directory = false;
    std::uint64_t size = 0;
    bool hasDate = false;
    std::uint16_t date = 0, time = 0;
    std::uint8_t attributes = 0;
    unsigned start = 0;   // first cluster, or a flat file's first sector
    unsigned length = 0;  // flat: sectors
    fatfs::Error fault = fatfs::Error::None;
};

struct DiskListing {
    std::vector<Listed> entries;
    std::vector<fatfs::Result> faults;  // damage that belongs to no entry
    std::uint64_t freeBytes = 0;
    bool flat = false;
    std::string system;  // "fat12" or "flat"
};

bool listFat(const fatfs::Volume& v, const std::string& dir, bool recursive, DiskListing& out) {
    out.system = "fat12";
    out.freeBytes = v.freeBytes();
    std::vector<std::string> names;  // the path so far, one name per level
    fatfs::Result r = v.walk(
        dir,
        [&](const std::string&, const fatfs::DirEntry& e) {
            if (e.depth > 0 && !recursive) {
                return true;
            }
            names.resize(static_cast<std::size_t>(e.depth));
            Listed l;
            l.name = e.name();
            for (const std::string& n : names) {
                l.path += n + "/";
            }
            l.path += l.name;
            names.push_back(l.name);
            l.directory = e.isDirectory();
            l.size = e.size;
            l.hasDate = true;
            l.date = e.date;
            l.time = e.time;
            l.attributes = e.attributes;
            l.start = e.firstCluster;
            l.fault = e.fault;
            out.entries.push_back(l);
            return true;
        },
        [&](const fatfs::Result& fault) {
            out.faults.push_back(fault);
            return true;
        });
    if (!r.ok()) {
        out.faults.push_back(r);
        return false;
    }
    return true;
}

void listFlat(const FlatTable& t, DiskListing& out) {
    out.system = "flat";
    out.flat = true;
    for (const FlatFile& f : t.files) {
        Listed l;
        l.name = l.path = f.name;
        l.size = static_cast<std::uint64_t>(f.count);
        l.start = f.start;
        l.length = f.length;
        out.entries.push_back(l);
    }
}

void printText(const DiskListing& d, const LsOptions& o) {
    std::uint64_t files = 0, bytes = 0;
    for (const Listed& l : d.entries) {
        std::string name = shownName(o.recursive ? l.path : l.name, o.files.rawNames);
        if (l.directory) {
            name += "/";
        }
        std::string size = l.directory ? "<DIR>" : std::to_string(l.size);
        if (d.flat) {
            if (o.longForm) {
                std::printf("%10s  sector %4u  %3u sectors  %s\n", size.c_str(), l.start, l.length,
                            name.c_str());
            } else {
                std::printf("%10s  %s\n", size.c_str(), name.c_str());
            }
        } else if (o.longForm) {
            std::printf("%s %10s  %s  cluster %4u  %s%s\n", attributeText(l.attributes).c_str(),
                        size.c_str(), dosDateTimeText(l.date, l.time, true).c_str(), l.start,
                        name.c_str(),
                        l.fault == fatfs::Error::None
                            ? ""
                            : (std::string("  (") + fatfs::errorText(l.fault) + ")").c_str());
        } else {
            std::printf("%10s  %s  %s\n", size.c_str(),
                        dosDateTimeText(l.date, l.time, false).c_str(), name.c_str());
        }
        if (!l.directory) {
            ++files;
            bytes += l.size;
        }
    }
    if (d.flat) {
        std::printf("%llu file%s, %llu bytes\n", static_cast<unsigned long long>(files),
                    files == 1 ? "" : "s", static_cast<unsigned long long>(bytes));
    } else {
        std::printf("%llu file%s, %llu bytes; %llu bytes free\n",
                    static_cast<unsigned long long>(files), files == 1 ? "" : "s",
                    static_cast<unsigned long long>(bytes),
                    static_cast<unsigned long long>(d.freeBytes));
    }
}

std::string jsonName(const std::string& raw) {
    return jsonString(nameAsUtf8(raw)) + ", \"name_hex\": \"" + hexBytes(raw) + "\"";
}

void printJsonDisk(const DiskListing& d) {
    std::printf("\"file_system\": \"%s\", \"entries\": [", d.system.c_str());
    const char* sep = "";
    for (const Listed& l : d.entries) {
        std::printf("%s\n    {\"path\": %s, \"directory\": %s, \"size\": %llu", sep,
                    jsonName(l.path).c_str(), l.directory ? "true" : "false",
                    static_cast<unsigned long long>(l.size));
        if (d.flat) {
            std::printf(", \"start_sector\": %u, \"sectors\": %u}", l.start, l.length);
        } else {
            std::printf(", \"date\": \"%s\", \"attributes\": \"%s\", \"cluster\": %u, "
                        "\"damage\": %s}",
                        dosDateTimeText(l.date, l.time, true).c_str(),
                        attributeText(l.attributes).c_str(), l.start,
                        l.fault == fatfs::Error::None
                            ? "null"
                            : jsonString(fatfs::errorText(l.fault)).c_str());
        }
        sep = ",";
    }
    std::printf("]");
    if (!d.flat) {
        std::printf(", \"free_bytes\": %llu", static_cast<unsigned long long>(d.freeBytes));
    }
}

void reportFaults(const std::string& image, const DiskListing& d, const LsOptions& o) {
    for (const Listed& l : d.entries) {
        if (l.fault != fatfs::Error::None) {
            complain("%s: %s: %s", image.c_str(), shownName(l.path, o.files.rawNames).c_str(),
                     fatfs::errorText(l.fault));
        }
    }
    for (const fatfs::Result& f : d.faults) {
        complain("%s: %s: %s", image.c_str(),
                 f.path.empty() ? "/" : shownName(f.path, o.files.rawNames).c_str(),
                 fatfs::errorText(f.error));
    }
}

}  // namespace

int commandLs(int argc, char** argv) {
    static const option Long[] = {FILE_COMMAND_OPTIONS,
                                  {"recursive", no_argument, nullptr, 'R'},
                                  {"long", no_argument, nullptr, 'l'},
                                  {"json", no_argument, nullptr, 'j'},
                                  {nullptr, 0, nullptr, 0}};
    LsOptions o;
    opterr = 0;
    optind = 1;
    int ch;
    const std::string shorts = std::string(FileCommandShortOptions) + "Rlj";
    while ((ch = getopt_long(argc, argv, shorts.c_str(), Long, nullptr)) != -1) {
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
    if (args < 1 || args > 2) {
        return usageError("ls", "ls: IMAGE and at most one PATH are needed");
    }
    const std::string imagePath = argv[optind];
    std::string dir;
    if (args == 2 && !diskPath(argv[optind + 1], o.files.rawNames, dir)) {
        return usageError("ls", "ls: the path has characters Shift_JIS cannot hold");
    }
    FileImage image;
    if (!image.open(imagePath, o.files)) {
        return ExitFailure;
    }
    int first = 0, last = image.diskCount() - 1;
    if (o.files.disk) {
        if (!image.chooseDisk(first)) {
            return ExitFailure;
        }
        last = first;
    }
    const bool headers = !o.files.disk && image.diskCount() > 1;
    int status = ExitOk;
    if (o.json) {
        std::printf("{\"image\": %s, \"disks\": [", jsonString(nameAsUtf8(imagePath)).c_str());
    }
    for (int i = first; i <= last; ++i) {
        OpenDisk disk;
        const bool opened = image.openDisk(i, disk);
        if (!opened && !image.readDisk(i, disk.read)) {
            status = ExitFailure;
            continue;
        }
        DiskListing listing;
        bool listed = opened;
        if (opened && disk.kind == FileSystemKind::Flat) {
            if (!dir.empty() && dir != "/") {
                complain("%s: disk %d: a flat table has no directories", imagePath.c_str(), i);
                listed = false;
            } else {
                listFlat(disk.flat, listing);
            }
        } else if (opened) {
            fatfs::DirEntry e;
            if (!dir.empty() && dir != "/" && disk.fat.find(dir, e).ok() && !e.isDirectory()) {
                // A file named alone is listed alone.
                Listed l;
                l.name = l.path = e.name();
                l.size = e.size;
                l.hasDate = true;
                l.date = e.date;
                l.time = e.time;
                l.attributes = e.attributes;
                l.start = e.firstCluster;
                listing.entries.push_back(l);
                listing.system = "fat12";
                listing.freeBytes = disk.fat.freeBytes();
            } else if (!listFat(disk.fat, dir, o.recursive, listing) && listing.entries.empty()) {
                const fatfs::Result& f = listing.faults.back();
                complain("%s: %s: %s", imagePath.c_str(),
                         shownName(f.path.empty() ? dir : f.path, o.files.rawNames).c_str(),
                         fatfs::errorText(f.error));
                listing.faults.pop_back();
                listed = false;
            }
        }
        if (!listed) {
            status = ExitFailure;
        }
        const std::string name = storedName(disk.read.disk);
        if (o.json) {
            std::printf("%s\n  {\"disk\": %d, \"name\": %s, ", i == first ? "" : ",", i,
                        jsonString(nameAsUtf8(name)).c_str());
            if (listed) {
                printJsonDisk(listing);
            } else {
                std::printf("\"file_system\": null, \"entries\": []");
            }
            std::printf("}");
        } else {
            if (headers) {
                std::printf("%sdisk %d: %s\n", i == first ? "" : "\n", i,
                            nameForTerminal(name, o.files.rawNames).c_str());
            }
            if (listed) {
                printText(listing, o);
            }
        }
        if (listed) {
            reportFaults(imagePath, listing, o);
            bool damaged = !listing.faults.empty();
            for (const Listed& l : listing.entries) {
                damaged = damaged || l.fault != fatfs::Error::None;
            }
            if (damaged) {
                status = ExitFailure;
            }
        }
    }
    if (o.json) {
        std::printf("\n]}\n");
    }
    return status;
}
