// d88 cat: files of a disk written to standard output one after another, as
// mtools' mtype does; d88 get with "-" as its destination comes here too.
#include "commands.h"
#include "disk_files.h"
#include "name_pattern.h"

#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

int catFiles(const std::string& imagePath, const FileCommandOptions& files,
             std::vector<std::string> paths) {
    FileImage image;
    int index;
    MountedDisk disk;
    if (!image.open(imagePath, files) || !image.chooseDisk(index) ||
        !image.mount(index, disk, true)) {
        return ExitFailure;
    }
    // A pattern that matches nothing is said, as a missing file is, and the
    // rest still follow.
    int status =
        expandPaths(imagePath, *disk.volume, disk.type->caps.foldCase, files.rawNames, paths)
            ? ExitOk
            : ExitFailure;
    std::vector<fs::Extent> extents;
    for (const std::string& path : paths) {
        std::string trimmed = path;
        while (!trimmed.empty() && trimmed.back() == '/') {
            trimmed.pop_back();
        }
        fs::Entry e;
        fs::Result r = trimmed.empty() ? fs::Result{fs::Error::IsADirectory, "/"}
                                       : disk.volume->find(trimmed, e);
        if (r.ok() && e.directory) {
            r = fs::Result{fs::Error::IsADirectory, trimmed};
        }
        if (r.ok()) {
            r = disk.volume->extents(e, trimmed, extents);
        }
        if (r.ok() && files.bare) {
            fs::bareExtents(e, extents);
        }
        if (!r.ok()) {
            // What went before is out already; the files after still follow.
            complain("%s: %s: %s", imagePath.c_str(),
                     shownName(trimmed.empty() ? "/" : trimmed, files.rawNames).c_str(),
                     fs::errorText(r.error));
            status = ExitFailure;
            continue;
        }
        for (const fs::Extent& x : extents) {
            if (std::fwrite(x.data, 1, x.size, stdout) != x.size) {
                return ExitFailure;  // the caller's check of standard output says why
            }
        }
    }
    return status;
}

int commandCat(int argc, char** argv) {
    static const option Long[] = {
        FILE_COMMAND_OPTIONS, {"bare", no_argument, nullptr, OptionBare}, {nullptr, 0, nullptr, 0}};
    FileCommandOptions files;
    opterr = 0;
    optind = 1;
    int ch;
    while ((ch = getopt_long(argc, argv, FileCommandShortOptions, Long, nullptr)) != -1) {
        switch (takeSharedOption("cat", ch, optarg, files)) {
        case SharedOptionResult::Taken:
            continue;
        case SharedOptionResult::UsageError:
            return ExitUsage;
        case SharedOptionResult::NotShared:
            break;
        }
        if (ch == 'h') {
            std::fputs(commandHelp("cat"), stdout);
            return ExitOk;
        }
        if (ch == OptionBare) {
            files.bare = true;
            continue;
        }
        return badOption("cat", optopt, argv, optind);
    }
    if (argc - optind < 2) {
        return usageError("cat", "cat: IMAGE and at least one PATH are needed");
    }
    std::vector<std::string> paths;
    for (int i = optind + 1; i < argc; ++i) {
        std::string p;
        if (!diskPath(argv[i], files.rawNames, p)) {
            return usageError("cat", "cat: '%s' has characters Shift_JIS cannot hold", argv[i]);
        }
        paths.push_back(p);
    }
    return catFiles(argv[optind], files, paths);
}
