// Output files of the disk tools: files that must never be the image being
// read.
#pragma once

#include "d88_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One output file, written as the C library's stream for it would write
// (a buffer the size the stream takes, filled, sent out and bypassed at
// the same points), so that a write that fails fails at the same byte and
// the same moment as it always has, with a listing line ended or not as
// before; but for a regular file without the calls the stream makes for
// itself (finding the mode and the block size again, which the creation
// knows already). Anything else (a FIFO, a device) goes through a stream.
class DiskOutputFile {
  public:
    DiskOutputFile() = default;
    // A file still open (a walk that stopped) is closed; its message is out.
    ~DiskOutputFile();
    DiskOutputFile(const DiskOutputFile&) = delete;
    DiskOutputFile& operator=(const DiskOutputFile&) = delete;

    // Creates the named file in the current directory, emptying a file of
    // that name. False when it cannot be created, and also when the name
    // leads to the open image itself: creating that file would truncate the
    // input in the middle of the run.
    bool create(const D88Image& image, const char* name);
    bool isOpen() const { return fd_ >= 0 || stream_ != nullptr; }
    // The next bytes, as fwrite takes them: false when not all were written.
    bool write(const std::uint8_t* data, std::size_t size);
    // The file's last bytes, when nothing is printed between them and the
    // close: what the buffer holds goes out with them in one call, as the
    // stream would have sent it at the close.
    bool writeLast(const std::uint8_t* data, std::size_t size);
    // Sends out what the buffer holds and closes, as fclose: false when that
    // write or the close fails.
    bool close();

  private:
    bool flush();

    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    std::size_t bufferSize_ = 0;  // what the stream would take
    std::size_t buffered_ = 0;
    bool buffering_ = false;  // the stream makes its buffer at the first write to pass it
    std::uint8_t buffer_[BUFSIZ];
};

// Creates the named file (emptying an existing one) and writes count bytes
// from data into it. False when the file cannot be created, when it would be
// the open image itself, or when the write or the close fails; nothing is
// printed.
bool writeWholeFile(const D88Image& image, const char* name, const std::uint8_t* data,
                    std::int64_t count);
