// d88 mkdir: directories made on a disk's file system, dated now. All are
// made in memory; the image is written once, when every one succeeded.
#include "commands.h"
#include "disk_files.h"

#include <getopt.h>

#include <cstdio>
#include <ctime>
#include <string>

// The image and one of its disks are opened for change, each PATH is made on the mounted volume in
// the order given, and save writes the result. Any failure on the way returns before save, which
// is why the messages can say that the image is unchanged.
int commandMkdir(int argc, char** argv) {
    static const option Long[] = {FILE_COMMAND_OPTIONS, {nullptr, 0, nullptr, 0}};
    FileCommandOptions files;
    opterr = 0;
    optind = 1;
    int ch;
    while ((ch = getopt_long(argc, argv, FileCommandShortOptions, Long, nullptr)) != -1) {
        switch (takeSharedOption("mkdir", ch, optarg, files)) {
        case SharedOptionResult::Taken:
            continue;
        case SharedOptionResult::UsageError:
            return ExitUsage;
        case SharedOptionResult::NotShared:
            break;
        }
        if (ch == 'h') {
            std::fputs(commandHelp("mkdir"), stdout);
            return ExitOk;
        }
        return badOption("mkdir", optopt, argv, optind);
    }
    if (argc - optind < 2) {
        return usageError("mkdir", "mkdir: IMAGE and at least one PATH are needed");
    }
    const std::string imagePath = argv[optind];
    // The result has to go back to the file it came from, which standard input does not offer.
    if (std::optional<int> end =
            refuseStandardInput("mkdir", imagePath, "mkdir changes the image in its file")) {
        return *end;
    }
    FileImage image;
    int index;
    MountedDisk disk;
    // The order matters: chooseDisk gives index its value, and mount then uses it. The last
    // argument of open sets this call apart from the read-only use in ls.
    if (!image.open(imagePath, files, true) || !image.chooseDisk(index) ||
        !image.mount(index, disk)) {
        return ExitFailure;
    }
    if (!disk.type->caps.directories) {
        complain("%s: disk %d holds %s, which has no directories", imagePath.c_str(), index,
                 disk.type->noun);
        return ExitFailure;
    }
    // Taken once, so that all directories of one run carry the same time.
    const std::time_t now = std::time(nullptr);
    // A later path can build on an earlier one: with A and then A/B, A is already on the volume
    // when A/B is made.
    for (int i = optind + 1; i < argc; ++i) {
        std::string path;
        if (!diskPath(argv[i], files.rawNames, path)) {
            complain("%s: has characters Shift_JIS cannot hold; the image is unchanged", argv[i]);
            return ExitFailure;
        }
        fs::Result r = disk.volume->makeDirectory(path, now);
        if (!r.ok()) {
            // The fault may name a path of its own; if it has none, the argument is shown.
            complain("%s: %s: %s; the image is unchanged", imagePath.c_str(),
                     shownName(r.path.empty() ? path : r.path, files.rawNames).c_str(),
                     fs::errorText(r.error));
            return ExitFailure;
        }
    }
    return image.save(disk) ? ExitOk : ExitFailure;
}
