// Reading the input whole, and writing an output through a temporary file
// that takes the target's name only once it is complete.
#include "lzss_cmd.h"
#include "lzss_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr mode_t NewFileMode = 0666;          // less the umask, as for any new file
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

bool writeFully(int fd, const std::uint8_t* from, std::size_t count) {
    while (count != 0) {
        ssize_t n = write(fd, from, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        from += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

mode_t newFileMode() {
    mode_t mask = umask(0);  // the umask can only be read by setting it
    umask(mask);
    return NewFileMode & ~mask;
}

}  // namespace

bool readInputFile(const char* name, std::size_t keep, InputFile& file) {
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);  // open now: reads may wait for data
    }
    struct stat opened;
    if (fstat(fd, &opened) == 0) {
        file.id = FileId{opened.st_dev, opened.st_ino};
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
    if (!force && lstat(target.c_str(), &st) == 0) {
        report("%s: already exists (-f replaces it)", target.c_str());
        return false;
    }
    std::string temp = target + ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);  // mode 0600 until complete
    if (fd < 0) {
        report("%s: cannot create a temporary file beside it: %s", target.c_str(),
               std::strerror(errno));
        return false;
    }
    bool written = writeFully(fd, bytes.data(), bytes.size());
    int error = errno;
    if (written && fchmod(fd, newFileMode()) != 0) {
        written = false;
        error = errno;
    }
    if (close(fd) != 0 && written) {
        written = false;  // a delayed write error (NFS, a full disk) shows here
        error = errno;
    }
    if (!written) {
        unlink(temp.c_str());
        report("%s: cannot write: %s", target.c_str(), std::strerror(error));
        return false;
    }
    bool moved = force ? std::rename(temp.c_str(), target.c_str()) == 0
                       : renameNoReplace(temp.c_str(), target.c_str());
    if (!moved) {
        error = errno;
        unlink(temp.c_str());
        if (error == EEXIST) {
            report("%s: already exists (-f replaces it)", target.c_str());
        } else {
            report("%s: cannot put the output in place: %s", target.c_str(), std::strerror(error));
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
