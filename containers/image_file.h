// One entry to every container: recognising an image, reading its disks one
// at a time, and encoding a disk into a container.
#pragma once

#include "byte_source.h"
#include "d88_container.h"
#include "disk_image.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace image {

enum class Container { D88, Raw, Fdi, Dim, Nfd };

// What a container is to the commands.
struct ContainerType {
    Container id;
    const char* name;   // "d88": --format, --to, JSON
    const char* words;  // "a D88 file": in messages
    const char* extensions[10];
    // Several disks one after another, each found by the size field of its
    // header: a disk can be copied from one such file to another as its
    // bytes are, and the header's fields are the disk's own.
    bool diskSpans;
};
const ContainerType& containerType(Container c);

// "d88", "raw", "fdi", "dim", "nfd".
const char* containerName(Container c);
std::optional<Container> containerFromName(const std::string& name);
// The container a file name's extension stands for, if any (case ignored).
std::optional<Container> containerFromExtension(const std::string& path);

struct OpenOptions {
    std::optional<Container> format;   // instead of recognising it
    std::optional<Geometry> geometry;  // raw images: instead of the size table
    bool fm = false;                   // raw images: 128-byte sectors are FM
};

enum class OpenResult {
    Ok,
    CannotOpen,     // errno says why
    NotRecognised,  // no container fits the bytes
    // Named as a D88 file, but its first disk header fails even the loose
    // test: d88Check() tells what failed, container() is D88.
    ImplausibleD88,
    AmbiguousSize,  // a raw image of a size two geometries share
    UnknownSize,    // a raw image of no usual size, and no geometry given
    WrongGeometry,  // a raw image smaller than the geometry given
    BadHeader,      // an FDI, DIM or NFD header this reader cannot follow
    CannotRead,     // a read of the file failed: readError() says why
};

// The most bytes an image read from a pipe may have: it is held in memory
// whole, and the largest set of floppy disks in one file is far below this.
constexpr std::uint64_t MaxStreamBytes = std::uint64_t{256} << 20;

class ImageReader {
  public:
    OpenResult open(const std::string& path, const OpenOptions& options);
    // The same over everything fd gives until its end (a pipe, standard
    // input), read whole into memory first: the containers are read by
    // offset, which a pipe cannot do. CannotOpen with errno when a read
    // fails, or EFBIG past MaxStreamBytes. There is no name, so the content
    // alone tells the container.
    OpenResult openStream(int fd, const OpenOptions& options);
    // For tests and the fuzz target: the same over bytes in memory (the
    // bytes must outlive the reader). A reader may open one image after
    // another, and keeps the memory of the disks it read for the next.
    OpenResult openMemory(const std::uint8_t* data, std::size_t size, const OpenOptions& options,
                          const std::string& nameForExtension = "");
    Container container() const { return container_; }
    std::uint64_t fileSize() const { return source_->size(); }
    const ByteSource& source() const { return *source_; }
    // The next disk; false when no disk is left, or when a read failed
    // (readError() says so). The first disk of a single-disk container is
    // read by open and handed out here.
    bool next(DiskRead& out);
    // The same, read into the reader's own memory and lent: valid until the
    // next call or open; null where next would be false. A reader opening
    // image after image this way allocates nothing once it has held disks
    // of their size.
    const DiskRead* next();
    // The number of disks, found by following the size fields alone; those
    // before a failed read only (readError() says so).
    int countDisks() const;
    // The errno of the first read of the file that failed, 0 while none
    // has: a short file is read as far as it goes, a failed read is no
    // short file.
    int readError() const { return source_ ? source_->readError() : 0; }
    // What the D88 test of a file named as one found (after ImplausibleD88).
    const D88HeaderCheck& d88Check() const { return d88Check_; }

  private:
    OpenResult start(const std::string& name, const OpenOptions& options);
    OpenResult recogniseAndRead(const std::string& name, const OpenOptions& options);

    std::unique_ptr<ByteSource> source_;
    Container container_ = Container::D88;
    std::unique_ptr<D88Reader> d88_;
    DiskRead single_;  // the disk of a single-disk container, read by open; the lent one
    bool singleHeld_ = false;
    D88HeaderCheck d88Check_;
};

struct EncodeOptions {
    bool lossy = false;
    std::uint8_t fill = 0xE5;
};

enum class EncodeResult {
    Ok,          // drops lists what was left out or filled (empty: nothing)
    DoesNotFit,  // drops holds the first misfit; nothing encoded
    NoSectors,   // a raw container of a disk with no sector
    NoSuchType,  // the container has no type for the disk's geometry
};

// Encodes one disk as a whole single-disk file (D88: one disk). Without
// lossy, any misfit refuses; with it, the disk is written as near as the
// container allows and drops lists every misfit.
EncodeResult encodeDisk(Container to, const Disk& disk, const EncodeOptions& options, Bytes& out,
                        std::vector<Problem>& drops);

}  // namespace image
