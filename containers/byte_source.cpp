#include "byte_source.h"

#include "host_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace image {

FileSource::~FileSource() {
    if (fd_ >= 0) {
        close(fd_);  // read-only: nothing is lost when closing fails
    }
}

bool FileSource::open(const std::string& path) {
    // O_NONBLOCK: a FIFO named as an image must not hold the run; it is
    // refused below as not a regular file.
    fd_ = host::openFile(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        return false;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        int saved = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd_);
        fd_ = -1;
        errno = saved;
        return false;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool FileSource::read(std::uint64_t offset, void* dest, std::size_t length) const {
    if (offset > size_ || length > size_ - offset) {
        return false;
    }
    auto* out = static_cast<char*>(dest);
    while (length > 0) {
        ssize_t got = host::readAt(fd_, out, length, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // An error, or the file shrank under us: either way not the
            // bytes the size promised.
            if (readError_ == 0) {
                readError_ = got < 0 ? errno : ENODATA;
            }
            return false;
        }
        out += got;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

namespace {

// Bytes from memory, every read checked against the end as a file's is.
bool copyOut(const std::uint8_t* data, std::uint64_t size, std::uint64_t offset, void* dest,
             std::size_t length) {
    if (offset > size || length > size - offset) {
        return false;
    }
    if (length > 0) {
        std::memcpy(dest, data + offset, length);
    }
    return true;
}

constexpr std::size_t StreamChunk = 1 << 16;  // bytes asked of the pipe at a time

}  // namespace

bool BufferSource::read(std::uint64_t offset, void* dest, std::size_t length) const {
    return copyOut(data_.data(), data_.size(), offset, dest, length);
}

bool readStream(int fd, std::uint64_t limit, std::vector<std::uint8_t>& out) {
    out.clear();
    for (;;) {
        const std::size_t had = out.size();
        out.resize(had + StreamChunk);
        ssize_t got = ::read(fd, out.data() + had, StreamChunk);
        if (got < 0 && errno == EINTR) {
            out.resize(had);
            continue;
        }
        if (got < 0) {
            const int saved = errno;
            out.clear();
            errno = saved;
            return false;
        }
        out.resize(had + static_cast<std::size_t>(got));
        if (out.size() > limit) {
            out.clear();
            errno = EFBIG;
            return false;
        }
        if (got == 0) {
            out.shrink_to_fit();
            return true;
        }
    }
}

bool MemorySource::read(std::uint64_t offset, void* dest, std::size_t length) const {
    return copyOut(data_, size_, offset, dest, length);
}

}  // namespace image
