// Reading the input whole, and writing an output through the one safe output
// (hostio): a temporary file that takes the target's name only once it is
// complete.
#include "host_system.h"
#include "lzss_cmd.h"
#include "safe_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t ReadChunk = 64 * 1024;  // bytes per read while counting a pipe's size

// Reads up to count bytes; fewer only at the end of the file. -1 on an error.
ssize_t readFully(int fd, std::uint8_t* into, std::size_t count) {
    std::size_t have = 0;
    while (have < count) {
        ssize_t n = read(fd, into + have, count - have);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return static_cast<ssize_t>(have);
}

// True when name leads to the file id (its own name, a hard or symbolic link).
bool isSameFile(const char* name, const FileId& id) {
    struct stat st;
    return host::statPath(name, &st) == 0 && host::fileIdOf(st, name) == id;
}

}  // namespace

bool readInputFile(const char* name, std::size_t keep, InputFile& file) {
    int fd = host::openFile(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    host::clearNonBlocking(fd);  // open now: reads may wait for data
    struct stat opened;
    if (fstat(fd, &opened) == 0) {
        file.id = host::fileIdOf(opened, fd);
    }
    file.head.assign(keep, 0);
    ssize_t n = readFully(fd, file.head.data(), keep);
    bool ok = n >= 0;
    if (ok) {
        file.head.resize(static_cast<std::size_t>(n));
        file.size = static_cast<std::uint64_t>(n);
        struct stat st;
        if (static_cast<std::size_t>(n) == keep) {
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                file.size = static_cast<std::uint64_t>(st.st_size);
            } else {
                // A pipe or a device: its size is what can still be read.
                std::vector<std::uint8_t> chunk(ReadChunk);
                while ((n = readFully(fd, chunk.data(), chunk.size())) > 0) {
                    file.size += static_cast<std::uint64_t>(n);
                }
                ok = n == 0;
            }
        }
    }
    int readError = errno;
    close(fd);  // read-only: nothing to lose
    errno = readError;
    return ok;
}

bool writeOutputFile(const std::string& target, const std::vector<std::uint8_t>& bytes, bool force,
                     const FileId& input) {
    if (isSameFile(target.c_str(), input)) {
        report("%s: is the input; write to another file", target.c_str());
        return false;
    }
    struct stat st;
    if (!force && host::statLink(target.c_str(), &st) == 0) {
        report("%s: already exists (-f replaces it)", target.c_str());
        return false;
    }
    SafeOutput out;
    if (!out.begin(target)) {
        report("%s: cannot create a temporary file beside it: %s", target.c_str(),
               std::strerror(errno));
        return false;
    }
    if (!out.write(bytes.data(), bytes.size()) || !out.close(newFileMode())) {
        report("%s: cannot write: %s", target.c_str(), std::strerror(errno));
        return false;  // out removes the temporary file
    }
    if (!out.commit(force)) {
        if (errno == EEXIST) {
            report("%s: already exists (-f replaces it)", target.c_str());
        } else {
            report("%s: cannot put the output in place: %s", target.c_str(), std::strerror(errno));
        }
        return false;
    }
    return true;
}

void writeStandardOutput(const std::vector<std::uint8_t>& bytes) {
    // A failure leaves the stream's error flag set: main reports it when it
    // flushes and closes standard output.
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
}
