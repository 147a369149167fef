// d88 rm: files, and with -r directories with everything in them, removed
// from a disk's FAT12 volume. All removals are made in memory; the image is
// written once, when every one succeeded.
#include "commands.h"
#include "disk_files.h"

#include <getopt.h>

#include <cstdio>
#include <string>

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
    FileImage image;
    int index;
    OpenDisk disk;
    if (!image.open(imagePath, files) || !image.chooseDisk(index) || !image.openDisk(index, disk)) {
        return ExitFailure;
    }
    if (disk.kind != FileSystemKind::Fat) {
        complain("%s: disk %d holds a flat table: its files can be replaced by put, not removed",
                 imagePath.c_str(), index);
        return ExitFailure;
    }
    for (int i = optind + 1; i < argc; ++i) {
        std::string path;
        if (!diskPath(argv[i], files.rawNames, path)) {
            complain("%s: has characters Shift_JIS cannot hold; the image is unchanged", argv[i]);
            return ExitFailure;
        }
        fatfs::DirEntry e;
        fatfs::Result r = disk.fat.find(path, e);
        if (r.ok() && e.isDirectory() && !recursive) {
            r = {fatfs::Error::IsADirectory, path};
        } else if (r.ok()) {
            r = recursive ? disk.fat.removeTree(path) : disk.fat.removeFile(path);
        }
        if (!r.ok()) {
            complain("%s: %s: %s%s; the image is unchanged", imagePath.c_str(),
                     shownName(r.path.empty() ? path : r.path, files.rawNames).c_str(),
                     fatfs::errorText(r.error),
                     r.error == fatfs::Error::IsADirectory && !recursive ? " (-r removes it)" : "");
            return ExitFailure;
        }
    }
    return image.save(disk, disk.fat.bytes()) ? ExitOk : ExitFailure;
}
