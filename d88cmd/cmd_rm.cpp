// d88 rm: files, and with -r directories with everything in them, removed
// from a disk's file system. All removals are made in memory; the image is
// written once, when every one succeeded.
#include "commands.h"
#include "disk_files.h"
#include "name_pattern.h"

#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

// Turns each PATH into disk bytes, expands the list against the mounted volume and removes the
// entries one after another. The options come first, then opening, choosing the disk and mounting,
// since the volume and its capabilities are needed to judge the paths. Every failure returns ahead
// of the single save at the end, so removals made before it are dropped with the volume.
int commandRm(int argc, char** argv) {
    static const option Long[] = {
        FILE_COMMAND_OPTIONS, {"recursive", no_argument, nullptr, 'r'}, {nullptr, 0, nullptr, 0}};
    FileCommandOptions files;
    bool recursive = false;
    opterr = 0;
    optind = 1;
    int ch;
    const std::string shorts = std::string(FileCommandShortOptions) + "r";
    while ((ch = getopt_long(argc, argv, shorts.c_str(), Long, nullptr)) != -1) {
        switch (takeSharedOption("rm", ch, optarg, files)) {
        case SharedOptionResult::Taken:
            continue;
        case SharedOptionResult::UsageError:
            return ExitUsage;
        case SharedOptionResult::NotShared:
            break;
        }
        switch (ch) {
        case 'r':
            recursive = true;
            break;
        case 'h':
            std::fputs(commandHelp("rm"), stdout);
            return ExitOk;
        default:
            return badOption("rm", optopt, argv, optind);
        }
    }
    if (argc - optind < 2) {
        return usageError("rm", "rm: IMAGE and at least one PATH are needed");
    }
    const std::string imagePath = argv[optind];
    if (std::optional<int> end =
            refuseStandardInput("rm", imagePath, "rm changes the image in its file")) {
        return *end;
    }
    FileImage image;
    int index;
    MountedDisk disk;
    if (!image.open(imagePath, files, true) || !image.chooseDisk(index) ||
        !image.mount(index, disk)) {
        return ExitFailure;
    }
    // remove and write are separate abilities: a file system may let put replace a file and still
    // not let rm take one away, and the message says which it is.
    if (!disk.type->caps.remove) {
        complain("%s: disk %d holds %s: its files can %sbe removed", imagePath.c_str(), index,
                 disk.type->noun, disk.type->caps.write ? "be replaced by put, not " : "not ");
        return ExitFailure;
    }
    std::vector<std::string> paths;
    for (int i = optind + 1; i < argc; ++i) {
        std::string path;
        if (!diskPath(argv[i], files.rawNames, path)) {
            complain("%s: has characters Shift_JIS cannot hold; the image is unchanged", argv[i]);
            return ExitFailure;
        }
        paths.push_back(path);
    }
    // Runs on the whole list before the first removal, so names are matched against the disk as it
    // was mounted.
    if (!expandPaths(imagePath, *disk.volume, disk.type->caps.foldCase, files.rawNames, paths)) {
        complain("%s: the image is unchanged", imagePath.c_str());
        return ExitFailure;
    }
    for (const std::string& path : paths) {
        // Without -r the volume answers a directory with IsADirectory, and only then is the hint
        // added.
        fs::Result r = disk.volume->remove(path, recursive);
        if (!r.ok()) {
            // r.path can name the entry that failed; when it is empty, the path asked for is
            // shown.
            complain("%s: %s: %s%s; the image is unchanged", imagePath.c_str(),
                     shownName(r.path.empty() ? path : r.path, files.rawNames).c_str(),
                     fs::errorText(r.error),
                     r.error == fs::Error::IsADirectory && !recursive ? " (-r removes it)" : "");
            return ExitFailure;
        }
    }
    return image.save(disk) ? ExitOk : ExitFailure;
}
