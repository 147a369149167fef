// d88 split: each disk of an image to a D88 file of its own. Every output is
// written to a temporary file first; they are renamed into place together
// at the end, and on any failure none of them is left.
#include "commands.h"
#include "disk_copy.h"
#include "host_system.h"
#include "safe_output.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int SyncBatch = 64;  // outputs written, then synced together

// The image's file name without its folder and its last extension.
std::string baseName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return name;
}

// The directory a run made for its outputs, removed again when the run
// fails: it is declared before the outputs, so their temporary files are
// gone by then and a failed split leaves nothing.
struct MadeDirectory {
    std::string path;
    ~MadeDirectory() {
        if (!path.empty()) {
            rmdir(path.c_str());
        }
    }
};

}  // namespace

int commandSplit(int argc, char** argv) {
    image::OpenOptions open;
    bool force = false;
    if (std::optional<int> end = parseOpenAndForceOptions("split", argc, argv, open, force)) {
        return *end;
    }
    int args = argc - optind;
    if (args < 1 || args > 2) {
        return usageError("split", "split: IMAGE and at most one DIR are needed");
    }
    const std::string path = argv[optind];
    const std::string dir = args == 2 ? argv[optind + 1] : ".";
    if (std::optional<int> end = refuseStandardInput(
            "split", path, "the parts are named after IMAGE; save it to a file first")) {
        return *end;
    }
    // A DIR that is missing is made once the image is known to split; one
    // that is something else is refused.
    struct stat st;
    const bool found = host::statPath(dir.c_str(), &st) == 0;
    const bool missing = !found && errno == ENOENT;
    if (!missing && !(found && S_ISDIR(st.st_mode))) {
        complain("%s: not a directory", dir.c_str());
        return ExitFailure;
    }
    image::ImageReader reader;
    if (!openImage(reader, path, open)) {
        return ExitFailure;
    }
    const bool d88 = image::containerType(reader.container()).diskSpans;
    std::vector<DiskRange> ranges;
    int count = 1;
    if (d88) {
        ranges = d88Ranges(reader.source());
        count = static_cast<int>(ranges.size());
    }
    if (readFailed(reader, path)) {
        return ExitFailure;
    }
    if (count == 0) {
        complain("%s: holds no disk", path.c_str());
        return ExitFailure;
    }
    const std::string stem = dir + "/" + baseName(path);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_%03d.d88", i);
        names.push_back(stem + suffix);
        if (sameFile(names.back(), path)) {
            complain("%s: is the input; split into another folder", names.back().c_str());
            return ExitFailure;
        }
        if (!force && fileExists(names.back())) {
            complain("%s: exists (-f replaces it)", names.back().c_str());
            return ExitFailure;
        }
    }
    sayLeftTemporaries(outputDirectory(stem));

    MadeDirectory made;
    if (missing) {
        if (host::makeDirectory(dir.c_str(), 0777) != 0) {
            complain("%s: cannot make the directory: %s", dir.c_str(), std::strerror(errno));
            return ExitFailure;
        }
        made.path = dir;
    }
    std::vector<SafeOutput> outputs(static_cast<std::size_t>(count));
    const mode_t mode = newFileMode();
    image::DiskRead d;
    image::Bytes bytes;
    // The outputs are written a batch at a time and put on the disk together,
    // with one flush of the device for the batch. A batch bounds the files
    // held open.
    for (int first = 0; first < count; first += SyncBatch) {
        const int end = std::min(count, first + SyncBatch);
        for (int i = first; i < end; ++i) {
            SafeOutput& out = outputs[static_cast<std::size_t>(i)];
            const std::string& name = names[static_cast<std::size_t>(i)];
            if (!out.begin(name)) {
                complain("%s: cannot create a file beside it: %s", name.c_str(),
                         std::strerror(errno));
                return ExitFailure;
            }
            bool ok;
            if (d88) {
                ok = copyD88Disk(reader.source(), ranges[static_cast<std::size_t>(i)], out);
            } else {
                bytes.clear();
                reader.next(d);
                image::appendD88(d.disk, bytes);
                ok = out.write(bytes.data(), bytes.size());
            }
            if (readFailed(reader, path)) {
                return ExitFailure;
            }
            if (!ok || !out.finish(mode)) {
                complain("%s: cannot write: %s", name.c_str(), std::strerror(errno));
                return ExitFailure;
            }
        }
        SafeOutput::syncTogether(outputs.data() + first, outputs.data() + end);
        for (int i = first; i < end; ++i) {
            if (!outputs[static_cast<std::size_t>(i)].close(mode)) {
                complain("%s: cannot write: %s", names[static_cast<std::size_t>(i)].c_str(),
                         std::strerror(errno));
                return ExitFailure;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        if (!outputs[static_cast<std::size_t>(i)].commit(force)) {
            int error = errno;
            // Take back the files this run has placed: no half-split is left.
            for (int j = 0; j < i; ++j) {
                if (force) {
                    break;  // replaced files cannot come back; the new ones stay whole
                }
                outputs[static_cast<std::size_t>(j)].undoCommit();
            }
            complain("%s: %s", names[static_cast<std::size_t>(i)].c_str(),
                     error == EEXIST ? "exists (-f replaces it)" : std::strerror(error));
            return ExitFailure;
        }
    }
    made.path.clear();  // it holds the disks now
    return ExitOk;
}
