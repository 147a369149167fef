#include "output_file.h"

#include "create_output.h"
#include "host_system.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// The C library's stream sends whole blocks of a large write straight from
// the caller's bytes only when its buffer is at least this large.
constexpr std::size_t MinBlockBuffer = 128;

// Writes both pieces, in as few calls as the kernel takes, going on after a
// short write and stopping at the first that fails (as the stream does: an
// interrupted write is a failure too). The bytes written.
std::size_t writeTwo(int fd, const std::uint8_t* a, std::size_t aSize, const std::uint8_t* b,
                     std::size_t bSize) {
    std::size_t done = 0;
    while (aSize + bSize > 0) {
        ssize_t n = host::writeTwo(fd, a, aSize, b, bSize);
        if (n <= 0) {
            break;
        }
        auto left = static_cast<std::size_t>(n);
        done += left;
        std::size_t fromA = std::min(left, aSize);
        a += fromA;
        aSize -= fromA;
        left -= fromA;
        b += left;
        bSize -= left;
    }
    return done;
}

}  // namespace

DiskOutputFile::~DiskOutputFile() {
    if (isOpen()) {
        close();  // a walk that stopped: the message is out already
    }
}

bool DiskOutputFile::create(const D88Image& image, const char* name) {
    bool isImage = false;
    struct stat st;
    fd_ =
        openOutputSparingInput(host::safeFileName(name, true).c_str(), image.fileId(), isImage, st);
    if (fd_ < 0) {
        return false;
    }
    buffered_ = 0;
    buffering_ = false;
    if (!S_ISREG(st.st_mode)) {
        // A terminal is line-buffered, a FIFO or a device written as the
        // stream writes it: the stream itself, then.
        stream_ = fdopen(fd_, "wb");
        if (stream_ == nullptr) {
            ::close(fd_);
        }
        fd_ = -1;
        return stream_ != nullptr;
    }
    // The stream's buffer: the file's block size where it is smaller than
    // the stream's own.
    const std::size_t block = host::blockSize(st);
    bufferSize_ = block > 0 && block < sizeof buffer_ ? block : sizeof buffer_;
    return true;
}

bool DiskOutputFile::write(const std::uint8_t* data, std::size_t size) {
    if (stream_ != nullptr) {
        return std::fwrite(data, 1, size, stream_) == size;
    }
    // Into the buffer while it has room; then the full buffer goes out,
    // whole blocks go straight from data, and the rest waits in the buffer.
    std::size_t room = buffering_ ? bufferSize_ - buffered_ : 0;
    std::size_t taken = std::min(room, size);
    std::memcpy(buffer_ + buffered_, data, taken);
    buffered_ += taken;
    data += taken;
    size -= taken;
    if (size == 0) {
        return true;
    }
    buffering_ = true;
    if (!flush()) {
        return false;
    }
    std::size_t direct = bufferSize_ >= MinBlockBuffer ? size - size % bufferSize_ : size;
    if (direct > 0 && writeTwo(fd_, data, direct, nullptr, 0) < direct) {
        return false;
    }
    std::memcpy(buffer_, data + direct, size - direct);
    buffered_ = size - direct;
    return true;
}

bool DiskOutputFile::writeLast(const std::uint8_t* data, std::size_t size) {
    if (stream_ != nullptr) {
        return std::fwrite(data, 1, size, stream_) == size;
    }
    std::size_t all = buffered_ + size;
    bool written = writeTwo(fd_, buffer_, buffered_, data, size) == all;
    buffered_ = 0;
    return written;
}

// The buffer goes out; it is empty afterwards whether or not all of it was
// written, as the stream's is.
bool DiskOutputFile::flush() {
    std::size_t pending = buffered_;
    buffered_ = 0;
    return pending == 0 || writeTwo(fd_, buffer_, pending, nullptr, 0) == pending;
}

bool DiskOutputFile::close() {
    if (stream_ != nullptr) {
        bool closed = std::fclose(stream_) == 0;
        stream_ = nullptr;
        return closed;
    }
    if (fd_ < 0) {
        return false;
    }
    bool flushed = flush();
    bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return flushed && closed;
}

bool writeWholeFile(const D88Image& image, const char* name, const std::uint8_t* data,
                    std::int64_t count) {
    DiskOutputFile file;
    if (!file.create(image, name)) {
        return false;
    }
    // Nothing is printed before the close: the file goes out in one call.
    std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    bool written = file.writeLast(data, n);
    bool closed = file.close();
    return written && closed;
}
