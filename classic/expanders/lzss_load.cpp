#include "lzss_load.h"

#include "host_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace {

constexpr mode_t PermissionBits = 0777;

void readId(const struct stat& st, int fd, FileId& id) {
    id = host::fileIdOf(st, fd);
}

}  // namespace

std::unique_ptr<InputBuffer> newInputBuffer() {
    return std::unique_ptr<InputBuffer>(new (std::nothrow) InputBuffer());  // value-initialised
}

bool readInputFile(int fd, InputBuffer& buffer) {
    // A short file leaves the rest of the buffer 0. A read that fails (a
    // directory opens on Linux but cannot be read, or an I/O error) makes the
    // file one that cannot be opened: taking it as empty would let unlzss
    // move it aside and put an empty file in its place.
    std::size_t have = 0;
    while (have < sizeof buffer.bytes) {
        ssize_t n = read(fd, buffer.bytes + have, sizeof buffer.bytes - have);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

LoadResult loadCompressedFile(const char* name, std::unique_ptr<InputBuffer>& buffer, FileId& id) {
    buffer = newInputBuffer();
    if (!buffer) {
        return LoadResult::NoMemory;
    }
    // Non-blocking open, so that a FIFO without a writer reads as empty
    // instead of holding the run; reads block again once it is open.
    int fd = host::openFile(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        buffer.reset();
        return LoadResult::CannotOpen;
    }
    host::clearNonBlocking(fd);  // a failure leaves a FIFO reading without waiting
    struct stat st;
    if (fstat(fd, &st) == 0) {
        readId(st, fd, id);
    }
    bool read = readInputFile(fd, *buffer);
    close(fd);  // read-only: nothing to lose here
    if (!read) {
        buffer.reset();
        return LoadResult::CannotOpen;
    }
    return LoadResult::Loaded;
}

LoadResult openInputFile(const char* name, bool lock, InputFile& in) {
    // Looked at before opening: opening a device can act on it (a tape
    // rewinds), and a FIFO would wait for a writer.
    struct stat st;
    if (host::statPath(name, &st) != 0 || !S_ISREG(st.st_mode)) {
        return LoadResult::CannotOpen;
    }
    int fd = host::openFile(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return LoadResult::CannotOpen;
    }
    // The name may have changed hands between the two looks: the open file
    // is what counts.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return LoadResult::CannotOpen;
    }
    // A file system without locks (ENOLCK, EINVAL) cannot have a second run
    // told apart: the run goes on as it always did.
    if (lock && host::tryLockExclusive(fd) == host::Lock::Busy) {
        close(fd);
        return LoadResult::Busy;
    }
    in.fd = fd;
    readId(st, fd, in.id);
    in.permissions = st.st_mode & PermissionBits;
    return LoadResult::Loaded;
}
