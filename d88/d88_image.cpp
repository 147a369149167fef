#include "d88_image.h"

#include "le_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

D88Image::D88Image() = default;

D88Image::~D88Image() {
    close();
}

bool D88Image::open(const char* path) {
    if (path == nullptr) {
        close();
        return true;
    }
    // Without O_NONBLOCK a FIFO with no writer would hold the run for good;
    // opened this way it fails the read test below (no positioned reads on a
    // pipe), as an image that cannot be read. On a file the flag changes
    // nothing.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    imageId_.device = st.st_dev;
    imageId_.inode = st.st_ino;
    windowLength_ = 0;
    diskCount_ = 0;

    // An image that opens but cannot be read (a directory, an I/O error) is
    // no image: without this test it would pass for one with no disk.
    std::uint8_t probe[1];
    if (pread(fd_, probe, sizeof probe, 0) < 0) {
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
    return true;
}

void D88Image::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    diskCount_ = 0;
    mediaType_ = -1;
    windowLength_ = 0;
}

bool D88Image::selectDisk(int index) {
    if (fd_ < 0) {
        return false;
    }
    diskPosition_ = -1;
    mediaType_ = -1;
    diskSize_ = 0;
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

int D88Image::readSector(int track, int c, int h, int r, int n, std::uint8_t* dest, int maxLen) {
    std::int64_t pos;
    if (!trackStart(track, pos)) {
        return 0;
    }
    std::uint8_t header[SectorHeaderSize];
    // The walk is bounded by the sector count that each header states
    // (at most 65535); a count of 0 ends it before the ID is compared.
    for (int i = 0;; ++i) {
        if (readAt(pos, header, SectorHeaderSize) < SectorHeaderSize) {
            return 0;
        }
        pos += SectorHeaderSize;
        int count = readU16le(header + SectorCountOffset);
        int dataSize = readU16le(header + SectorDataSizeOffset);
        if (count == 0) {
            return 0;
        }
        if (header[SectorCylinderOffset] == c && header[SectorHeadOffset] == h &&
            header[SectorRecordOffset] == r && header[SectorSizeCodeOffset] == n) {
            if (maxLen <= 0) {
                return 0;
            }
            // Where the file ends inside the data, only the bytes really
            // copied count, so the short sector ends a run.
            return readAt(pos, dest, std::min(dataSize, maxLen));
        }
        pos += dataSize;
        if (i == count - 1) {
            return 0;
        }
    }
}

int D88Image::readSectors(int track, int c, int h, int r, int n, std::uint8_t* dest, int length) {
    if (n < 0 || n > 23) {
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
        if (readAt(pos, header, SectorHeaderSize) < SectorHeaderSize) {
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

// Reads length bytes from file position pos; returns how many came back
// (fewer at the end of the file, 0 on an I/O error). Never takes bytes from
// any other position than the one asked for.
int D88Image::readAt(std::int64_t pos, std::uint8_t* dest, int length) {
    if (fd_ < 0 || length <= 0 || pos < 0) {
        return 0;
    }
    std::int64_t windowEnd = windowStart_ + windowLength_;
    if (pos < windowStart_ || pos + length > windowEnd) {
        if (length > WindowSize) {
            // Larger than the window: read straight into dest.
            int done = 0;
            while (done < length) {
                ssize_t got = pread(fd_, dest + done, length - done, pos + done);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    break;
                }
                done += static_cast<int>(got);
            }
            return done;
        }
        windowStart_ = pos;
        windowLength_ = 0;
        while (windowLength_ < WindowSize) {
            ssize_t got = pread(fd_, window_ + windowLength_, WindowSize - windowLength_,
                                windowStart_ + windowLength_);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            windowLength_ += static_cast<int>(got);
        }
        windowEnd = windowStart_ + windowLength_;
    }
    int available = static_cast<int>(std::min<std::int64_t>(length, windowEnd - pos));
    if (available <= 0) {
        return 0;
    }
    std::memcpy(dest, window_ + (pos - windowStart_), available);
    return available;
}
