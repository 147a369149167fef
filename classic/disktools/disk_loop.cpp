#include "disk_loop.h"

#include "d88_messages.h"
#include "host_system.h"
#include "stdout_check.h"
#include "version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// One image per run; static because D88Image carries its read window.
D88Image Image;

constexpr int MinArgs = 2;  // program name and image path
constexpr int MaxArgs = 4;  // a third and fourth argument are accepted and ignored
constexpr int NoSubdirectoryArgs = 3;
constexpr const char* NoSubdirectorySwitch = "-d";

// Makes and enters the disk's output directory. An existing directory is
// simply used again, so the result of mkdir is not examined; what counts is
// whether the directory can be entered.
bool enterDiskDirectory(const char* dirName) {
    host::makeDirectory(dirName, 0777);
    return chdir(dirName) == 0;
}

// Goes back to the starting directory. The start is held open so that the
// way back never depends on what ".." of the disk's directory is; when even
// that fails the run stops rather than make later disks somewhere else.
bool leaveDiskDirectory(int startDir) {
    return host::returnToDirectory(startDir);
}

void printUsage(std::FILE* to, const char* usageLine, const char* program) {
    std::fprintf(to, usageLine, program);
    std::fputs(MsgUsageSubdirectory, to);
}

// The image could not be read after it opened: the run stops, as for an
// image that cannot be opened at all.
int stopUnreadable() {
    std::fflush(stdout);
    std::fputs(MsgCannotOpenImage, stderr);
    return 1;
}

// Walks every disk; returns the run's status so far.
int runDisks(DiskWork& work, bool subdirectories, int startDir) {
    int status = 0;
    int count = Image.diskCount();
    for (int i = 0; i < count; ++i) {
        Image.selectDisk(i);  // cannot fail for an index below the count
        if (Image.readFailed()) {
            return stopUnreadable();
        }
        char dirName[16];
        std::snprintf(dirName, sizeof dirName, "%03d", i);
        if (subdirectories) {
            if (!enterDiskDirectory(dirName)) {
                // The disk is skipped rather than written into the wrong place.
                std::fflush(stdout);
                std::fprintf(stderr, MsgCannotMakeDirectory, dirName);
                status = 1;
                continue;
            }
            std::printf("\n[%s] -> %s\n", Image.diskName(), dirName);
        }
        DiskOutcome outcome = work.workOnDisk(Image);
        if (Image.readFailed()) {
            return stopUnreadable();
        }
        if (outcome == DiskOutcome::Stop) {
            return 1;
        }
        if (outcome == DiskOutcome::ContinueFailed) {
            status = 1;
        }
        if (subdirectories && !leaveDiskDirectory(startDir)) {
            std::fflush(stdout);
            std::fputs(MsgCannotReturn, stderr);
            return 1;
        }
    }
    return status;
}

}  // namespace

int DiskLoop(int argc, char** argv, const char* toolName, const char* usageLine, DiskWork& work) {
    if (isSoleArgument(argc, argv, HelpOption)) {
        printUsage(stdout, usageLine, argv[0]);
        return infoExitStatus();
    }
    if (isSoleArgument(argc, argv, VersionOption)) {
        std::printf(VersionLine, toolName);
        return infoExitStatus();
    }
    if (argc < MinArgs || argc > MaxArgs) {
        printUsage(stderr, usageLine, argv[0]);
        return 1;
    }
    bool subdirectories =
        !(argc == NoSubdirectoryArgs && std::strcmp(argv[2], NoSubdirectorySwitch) == 0);

    int status;
    if (!Image.open(argv[1])) {
        std::fputs(MsgCannotOpenImage, stderr);
        status = 1;
    } else {
        int startDir = -1;
        if (subdirectories) {
            startDir = host::holdCurrentDirectory();
        }
        if (subdirectories && startDir < 0) {
            // Without a way back, no disk directory is entered at all.
            std::fputs(MsgCannotReturn, stderr);
            status = 1;
        } else {
            status = runDisks(work, subdirectories, startDir);
        }
        host::releaseDirectory(startDir);
        Image.close();
    }
    // Whatever else happened, a listing that did not reach its file fails the run.
    if (!closeStdout()) {
        std::fputs(MsgCannotWriteStdout, stderr);
        status = 1;
    }
    return status;
}
