// d88 merge: the disks of every input, in order, into one D88 file. D88
// disks go byte for byte, so that merging what split wrote gives the image
// back; disks of other containers are written from the model.
#include "commands.h"
#include "disk_copy.h"
#include "safe_output.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// Everything that can be refused from the arguments alone is refused first; then each input is
// opened in turn and its disks are written to a SafeOutput. OUT takes its new content only at the
// commit, after all inputs were read and the output was closed without error. A return before that
// point gives up the whole merge, not just one input.
int commandMerge(int argc, char** argv) {
    image::OpenOptions open;
    bool force = false;
    if (std::optional<int> end = parseOpenAndForceOptions("merge", argc, argv, open, force)) {
        return *end;
    }
    if (argc - optind < 2) {
        return usageError("merge", "merge: OUT and at least one IN are needed");
    }
    const std::string out = argv[optind];
    if (std::optional<int> end = refuseStandardOutput("merge", out, "OUT")) {
        return *end;
    }
    if (std::optional<int> end = refuseStandardInputTwice(
            "merge", std::vector<std::string>(argv + optind + 1, argv + argc))) {
        return *end;
    }
    for (int i = optind + 1; i < argc; ++i) {
        // Holds even with -f, since the commit would replace one of the inputs with the merged
        // file.
        if (sameFile(argv[i], out)) {
            complain("%s: is an input; write to another file", out.c_str());
            return ExitFailure;
        }
    }
    // An early answer that spares the work. The commit looks again, because a file of that name
    // may appear in the meantime.
    if (!force && fileExists(out)) {
        complain("%s: exists (-f replaces it)", out.c_str());
        return ExitFailure;
    }
    SafeOutput output;
    if (!output.begin(out)) {
        complain("%s: cannot create a file beside it: %s", out.c_str(), std::strerror(errno));
        return ExitFailure;
    }
    for (int i = optind + 1; i < argc; ++i) {
        image::ImageReader reader;
        if (!openImage(reader, argv[i], open)) {
            return ExitFailure;
        }
        bool ok = true;
        if (image::containerType(reader.container()).diskSpans) {
            for (const DiskRange& r : d88Ranges(reader.source())) {
                // Once a copy fails, ok stays false and the remaining ranges are not written.
                ok = ok && copyD88Disk(reader.source(), r, output);
            }
        } else {
            image::DiskRead d;
            image::Bytes bytes;
            while (ok && reader.next(d)) {
                // appendD88 adds to the end, so without this each disk would be written again with
                // the ones after it.
                bytes.clear();
                image::appendD88(d.disk, bytes);
                ok = output.write(bytes.data(), bytes.size());
            }
        }
        // The loop above ends on a read error just as it does at the end of the input, so this has
        // to be asked before the input counts as complete.
        if (readFailed(reader, argv[i])) {
            return ExitFailure;
        }
        if (!ok) {
            complain("%s: cannot write: %s", out.c_str(), std::strerror(errno));
            return ExitFailure;
        }
    }
    if (!output.close(newFileMode())) {
        complain("%s: cannot write: %s", out.c_str(), std::strerror(errno));
        return ExitFailure;
    }
    if (!output.commit(force)) {
        complain("%s: %s", out.c_str(),
                 errno == EEXIST ? "exists (-f replaces it)" : std::strerror(errno));
        return ExitFailure;
    }
    return ExitOk;
}
