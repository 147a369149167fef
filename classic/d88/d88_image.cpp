#include "d88_image.h"

#include "host_system.h"
#include "le_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

D88Image::D88Image() {
    forgetChains();
}

D88Image::~D88Image() {
    close();
}

namespace {

// The largest size code whose sector size, 128 << N, an int still holds.
constexpr int MaxSizeCode = 23;
static_assert((std::int64_t{128} << MaxSizeCode) <= INT32_MAX);

// A header this close after the one read before is read by moving the
// window on: the next header of an ordinary track lies one sector's data
// further on. One further away is read alone, so a chain of headers far
// apart costs 16 bytes a header, not a window each.
constexpr int NearbyGap = 16 * 1024;

std::uint32_t packId(int c, int h, int r, int n) {
    return static_cast<std::uint32_t>(c & 0xFF) << 24 | static_cast<std::uint32_t>(h & 0xFF) << 16 |
           static_cast<std::uint32_t>(r & 0xFF) << 8 | static_cast<std::uint32_t>(n & 0xFF);
}

std::uint32_t headerId(const std::uint8_t* header) {
    return packId(header[SectorCylinderOffset], header[SectorHeadOffset],
                  header[SectorRecordOffset], header[SectorSizeCodeOffset]);
}

bool idFits(int c, int h, int r, int n) {
    auto byte = [](int v) { return v >= 0 && v <= 0xFF; };
    return byte(c) && byte(h) && byte(r) && byte(n);
}

}  // namespace

bool D88Image::open(const char* path) {
    if (path == nullptr) {
        close();
        return true;
    }
    close();
    readFailed_ = false;
    readCalls_ = 0;
    // Without O_NONBLOCK a FIFO with no writer would hold the run for good;
    // opened this way it fails the read test below (no positioned reads on a
    // pipe), as an image that cannot be read. On a file the flag changes
    // nothing.
    int fd = host::openFile(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    imageId_ = host::fileIdOf(st, fd);

    // An image that opens but cannot be read (a directory, an I/O error) is
    // no image: without this test it would pass for one with no disk.
    std::uint8_t probe[1];
    ++readCalls_;
    if (host::readAt(fd_, probe, sizeof probe, 0) < 0) {
        close();
        return false;
    }

    // The disks are found by adding up size fields, never by searching.
    std::int64_t pos = 0;
    std::uint8_t header[DiskHeaderSize];
    while (diskCount_ < MaxDisks) {
        diskStarts_[diskCount_] = pos;
        if (readAt(pos, header, DiskHeaderSize) < DiskHeaderSize) {
            break;
        }
        pos += readU32le(header + DiskSizeOffset);
        ++diskCount_;
    }
    // A failing read would end the count early and drop every later disk.
    if (readFailed_) {
        close();
        return false;
    }
    return true;
}

void D88Image::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    diskCount_ = 0;
    diskPosition_ = -1;
    diskSize_ = 0;
    mediaType_ = -1;
    windowLength_ = 0;
    forgetChains();
}

bool D88Image::selectDisk(int index) {
    if (fd_ < 0) {
        return false;
    }
    diskPosition_ = -1;
    mediaType_ = -1;
    diskSize_ = 0;
    forgetChains();
    std::memset(name_, 0, sizeof name_);
    if (index < 0 || index >= diskCount_) {
        return false;
    }

    std::uint8_t header[DiskHeaderSize];
    // The scan counted this disk only after reading its header whole.
    if (readAt(diskStarts_[index], header, DiskHeaderSize) < DiskHeaderSize) {
        return false;
    }
    diskPosition_ = diskStarts_[index];
    for (int t = 0; t < TrackTableEntries; ++t) {
        trackOffsets_[t] = readU32le(header + TrackTableOffset + 4 * t);
    }
    mediaType_ = header[MediaTypeOffset];
    diskSize_ = readU32le(header + DiskSizeOffset);
    for (int i = 0; i < DiskNameLength && header[DiskNameOffset + i] != 0; ++i) {
        name_[i] = static_cast<char>(header[DiskNameOffset + i]);
    }
    return true;
}

void D88Image::setSectorRange(int first, int last) {
    firstSector_ = first;
    lastSector_ = last;
}

// Finds where a track's first sector header lies. An offset equal to the disk
// size is accepted; while no disk is selected the size is 0 and every track
// is refused.
bool D88Image::trackStart(int track, std::int64_t& pos) const {
    if (fd_ < 0 || track < 0 || track >= TrackTableEntries) {
        return false;
    }
    std::int64_t offset = trackOffsets_[track];
    if (offset == 0 || offset > diskSize_ || diskPosition_ < 0) {
        return false;
    }
    pos = diskPosition_ + offset;
    return true;
}

// The chains belong to the selected disk; their storage is kept for the next.
void D88Image::forgetChains() {
    std::fill(std::begin(trackChain_), std::end(trackChain_), NoChain);
    chains_.clear();
    chainEntries_.clear();
    chainById_.clear();
    chainsFull_ = false;
}

// The walk a lookup makes from a track start, made once: it is bounded by
// the sector count that each header states (at most 65535); a count of 0
// ends it before that header is compared, the header at index count - 1
// after, and so does a header cut short by the end of the file. Null when
// the chain would pass the bound on remembered headers.
const D88Image::HeaderChain* D88Image::chainAt(int track, std::int64_t start) {
    if (trackChain_[track] != NoChain) {
        return &chains_[static_cast<std::size_t>(trackChain_[track])];
    }
    // Tracks may share a start: their chain is the same.
    for (std::size_t i = 0; i < chains_.size(); ++i) {
        if (chains_[i].start == start) {
            trackChain_[track] = static_cast<int>(i);
            return &chains_[i];
        }
    }
    if (chainsFull_) {
        return nullptr;
    }
    HeaderChain chain;
    chain.start = start;
    chain.first = static_cast<std::uint32_t>(chainEntries_.size());
    std::int64_t pos = start;
    std::uint8_t header[SectorHeaderSize];
    for (int i = 0;; ++i) {
        if (readHeader(pos, header) < SectorHeaderSize) {
            break;
        }
        pos += SectorHeaderSize;
        int count = readU16le(header + SectorCountOffset);
        if (count == 0) {
            break;
        }
        if (chainEntries_.size() >= MaxChainEntries) {
            chainEntries_.resize(chain.first);
            chainsFull_ = true;
            return nullptr;
        }
        int dataSize = readU16le(header + SectorDataSizeOffset);
        chainEntries_.push_back({headerId(header), static_cast<std::uint16_t>(dataSize), pos});
        pos += dataSize;
        if (i == count - 1) {
            break;
        }
    }
    chain.count = static_cast<std::uint32_t>(chainEntries_.size()) - chain.first;
    chain.byIdFirst = static_cast<std::uint32_t>(chainById_.size());
    if (chain.count > ShortChain) {
        for (std::uint32_t i = 0; i < chain.count; ++i) {
            chainById_.push_back(chain.first + i);
        }
        std::stable_sort(chainById_.begin() + chain.byIdFirst, chainById_.end(),
                         [&](std::uint32_t a, std::uint32_t b) {
                             return chainEntries_[a].id < chainEntries_[b].id;
                         });
    }
    trackChain_[track] = static_cast<int>(chains_.size());
    chains_.push_back(chain);
    return &chains_.back();
}

// The first entry of the chain with that ID, or null.
const D88Image::ChainEntry* D88Image::findInChain(const HeaderChain& chain,
                                                  std::uint32_t id) const {
    if (chain.count <= ShortChain) {
        for (std::uint32_t i = chain.first; i < chain.first + chain.count; ++i) {
            if (chainEntries_[i].id == id) {
                return &chainEntries_[i];
            }
        }
        return nullptr;
    }
    auto begin = chainById_.begin() + chain.byIdFirst;
    auto end = begin + chain.count;
    auto found = std::lower_bound(begin, end, id, [&](std::uint32_t index, std::uint32_t wanted) {
        return chainEntries_[index].id < wanted;
    });
    if (found == end || chainEntries_[*found].id != id) {
        return nullptr;
    }
    return &chainEntries_[*found];
}

int D88Image::readSector(int track, int c, int h, int r, int n, std::uint8_t* dest, int maxLen) {
    std::int64_t pos;
    if (!trackStart(track, pos)) {
        return 0;
    }
    if (!idFits(c, h, r, n)) {
        return 0;  // no header holds such an ID
    }
    std::uint32_t id = packId(c, h, r, n);
    const HeaderChain* chain = chainAt(track, pos);
    if (chain == nullptr) {
        return readSectorUncached(pos, id, dest, maxLen);
    }
    const ChainEntry* entry = findInChain(*chain, id);
    if (entry == nullptr || maxLen <= 0) {
        return 0;
    }
    // Where the file ends inside the data, only the bytes really copied
    // count, so the short sector ends a run.
    return readAt(entry->dataPos, dest, std::min<int>(entry->dataSize, maxLen));
}

// The same walk, made afresh for one lookup.
int D88Image::readSectorUncached(std::int64_t pos, std::uint32_t id, std::uint8_t* dest,
                                 int maxLen) {
    std::uint8_t header[SectorHeaderSize];
    for (int i = 0;; ++i) {
        if (readHeader(pos, header) < SectorHeaderSize) {
            return 0;
        }
        pos += SectorHeaderSize;
        int count = readU16le(header + SectorCountOffset);
        int dataSize = readU16le(header + SectorDataSizeOffset);
        if (count == 0) {
            return 0;
        }
        if (headerId(header) == id) {
            if (maxLen <= 0) {
                return 0;
            }
            return readAt(pos, dest, std::min(dataSize, maxLen));
        }
        pos += dataSize;
        if (i == count - 1) {
            return 0;
        }
    }
}

int D88Image::readSectors(int track, int c, int h, int r, int n, std::uint8_t* dest, int length) {
    if (n < 0 || n > MaxSizeCode) {
        return 0;  // no sector of that size code can be found
    }
    int done = 0;
    int step = 128 << n;
    while (done < length) {
        if (step > length - done) {
            step = length - done;
        }
        if (readSector(track, c, h, r, n, dest + done, step) < step) {
            return done;
        }
        done += step;
        if (r == lastSector_) {
            ++track;
            if (h == 0) {
                h = 1;
            } else {
                h = 0;
                ++c;
            }
            r = firstSector_;
        } else {
            ++r;
        }
    }
    return done;
}

int D88Image::listSectorIds(int track, std::uint8_t* dest, int capacity) {
    std::int64_t pos;
    if (!trackStart(track, pos)) {
        return 0;
    }
    int result = 0;
    std::uint8_t header[SectorHeaderSize];
    // Bounded by the capacity of dest: a count of 0 does not end this walk.
    for (int i = 0; SectorIdSize * (i + 1) <= capacity; ++i) {
        if (readHeader(pos, header) < SectorHeaderSize) {
            break;
        }
        std::memcpy(dest + SectorIdSize * i, header, SectorIdSize);
        result += SectorIdSize;
        pos += SectorHeaderSize + readU16le(header + SectorDataSizeOffset);
        if (i == readU16le(header + SectorCountOffset) - 1) {
            break;
        }
    }
    return result;
}

// A sector header: from the window when it lies there; through a window
// moved on when it lies just after the header read before (the next header
// of an ordinary track, one sector's data further on); otherwise alone.
int D88Image::readHeader(std::int64_t pos, std::uint8_t* header) {
    std::int64_t windowEnd = windowStart_ + windowLength_;
    bool inWindow = pos >= windowStart_ && pos + SectorHeaderSize <= windowEnd;
    bool nearLast = pos > lastHeaderPos_ && pos - lastHeaderPos_ <= NearbyGap;
    lastHeaderPos_ = pos;
    if (inWindow || nearLast) {
        return readAt(pos, header, SectorHeaderSize);
    }
    return readDirect(pos, header, SectorHeaderSize);
}

// Reads length bytes from file position pos; returns how many came back
// (fewer at the end of the file or when the system fails the read, which
// readFailed() then tells). Never takes bytes from any other position than
// the one asked for.
int D88Image::readAt(std::int64_t pos, std::uint8_t* dest, int length) {
    if (fd_ < 0 || length <= 0 || pos < 0) {
        return 0;
    }
    std::int64_t windowEnd = windowStart_ + windowLength_;
    if (pos < windowStart_ || pos + length > windowEnd) {
        if (length > WindowSize) {
            return readDirect(pos, dest, length);  // larger than the window
        }
        fillWindow(pos, WindowSize);
        windowEnd = windowStart_ + windowLength_;
    }
    int available = static_cast<int>(std::min<std::int64_t>(length, windowEnd - pos));
    if (available <= 0) {
        return 0;
    }
    std::memcpy(dest, window_ + (pos - windowStart_), available);
    return available;
}

// Straight from the file into dest, past the window.
int D88Image::readDirect(std::int64_t pos, std::uint8_t* dest, int length) {
    if (fd_ < 0 || length <= 0 || pos < 0) {
        return 0;
    }
    int done = 0;
    while (done < length) {
        ++readCalls_;
        ssize_t got =
            host::readAt(fd_, dest + done, length - done, static_cast<std::uint64_t>(pos + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            readFailed_ = true;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<int>(got);
    }
    return done;
}

bool D88Image::fillWindow(std::int64_t pos, int length) {
    windowStart_ = pos;
    windowLength_ = readDirect(pos, window_, length);
    return windowLength_ == length;
}
