// An image opened for one disk at a time, as the file commands use it: any
// disk read by its number, a disk's sectors read straight from the file
// where the container allows, and a new file of the image written with one
// disk's sectors changed and every other byte as it was.
#pragma once

#include "image_file.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace image {

// Where one disk of a multi-disk file lies, found by its size field as the
// reader finds it.
struct DiskSpan {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool sizeFieldRight = false;  // the size field is this length
};

// The disks of a D88 file. False, with the disks before it, when a read of
// the file failed (not when the file ends early: a short last disk is a
// disk).
bool d88DiskSpans(const ByteSource& source, std::vector<DiskSpan>& spans);

using WriteBytes = std::function<bool(const std::uint8_t* data, std::size_t size)>;

class ImageDisks {
  public:
    OpenResult open(const std::string& path, const OpenOptions& options);
    // The same over a pipe, read whole first (see ImageReader::openStream).
    OpenResult openStream(int fd, const OpenOptions& options);
    // A read of the file failed while its disks were counted (open gave
    // CannotOpen then, with errno).
    int diskCount() const { return static_cast<int>(spans_.size()); }
    Container container() const { return reader_.container(); }
    const ByteSource& source() const { return reader_.source(); }
    const ImageReader& reader() const { return reader_; }

    // Disk index, decoded. False when there is no such disk or a read failed.
    bool readDisk(int index, DiskRead& out);
    // Disk index's sectors in the regular order (every track alike, records
    // 1..S), read straight from the file without decoding the disk. False
    // when the container or the disk does not allow it: readDisk then.
    bool readRegular(int index, Bytes& volume, Geometry& g);
    // The whole file through write, every byte as it is except the data of
    // the sectors of disk index that differ between before (as readDisk gave
    // it) and after (the same disk with sector data changed). False when a
    // read or a write failed.
    bool writeChanged(int index, const DiskRead& before, const Disk& after,
                      const WriteBytes& write);

  private:
    OpenResult findDisks(OpenResult opened);

    std::string path_;
    OpenOptions options_;
    ImageReader reader_;
    std::vector<DiskSpan> spans_;  // one for a single-disk container
    std::optional<DiskRead> single_;
};

}  // namespace image
