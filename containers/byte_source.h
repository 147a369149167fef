// Reading a container by file offset, with every read checked against the
// bytes really there: a header's offsets and sizes are never trusted to lie
// inside the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace image {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies length bytes at offset into dest; false (dest unspecified) when
    // any of them lies past the end or the read fails.
    virtual bool read(std::uint64_t offset, void* dest, std::size_t length) const = 0;
    // All size() bytes when the source holds them in memory, so that a
    // reader can take them where they lie instead of copying; else null.
    virtual const std::uint8_t* bytes() const { return nullptr; }
    // The errno of the first read that failed although its bytes lie inside
    // the file (ENODATA when the file ended before them: it shrank while
    // read), 0 while none has. The readers take a read past the end for a
    // short file and go on; this is how a caller tells that from an image
    // it could not read, which must not be taken for a short one.
    int readError() const { return readError_; }
    // Bytes from offset to the end, 0 when offset is past it.
    std::uint64_t remaining(std::uint64_t offset) const {
        return offset < size() ? size() - offset : 0;
    }

  protected:
    // Set by read, which is const: reading changes nothing else.
    mutable int readError_ = 0;
};

// An open file, read with pread; closed with the object.
class FileSource : public ByteSource {
  public:
    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    // False (errno set) when the file cannot be opened or is not a regular file.
    bool open(const std::string& path);
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, void* dest, std::size_t length) const override;
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Bytes the source holds itself: an image that came through a pipe, which
// cannot be read by offset and is therefore read whole first.
class BufferSource : public ByteSource {
  public:
    explicit BufferSource(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
    std::uint64_t size() const override { return data_.size(); }
    bool read(std::uint64_t offset, void* dest, std::size_t length) const override;
    const std::uint8_t* bytes() const override { return data_.data(); }

  private:
    std::vector<std::uint8_t> data_;
};

// Reads fd to its end into out. False (errno set) when a read fails, or
// EFBIG when more than limit bytes come.
bool readStream(int fd, std::uint64_t limit, std::vector<std::uint8_t>& out);

// Bytes held by the caller, for tests and the fuzz target.
class MemorySource : public ByteSource {
  public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, void* dest, std::size_t length) const override;
    const std::uint8_t* bytes() const override { return data_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace image
