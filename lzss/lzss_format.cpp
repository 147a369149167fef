#include "lzss_format.h"

#include "le_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

void RingBuffer::prefill() {
    int p = 0;
    for (int v = 0; v < 256; ++v) {  // every byte value, 13 times
        for (int i = 0; i < PrefillRunLength; ++i) {
            bytes[p++] = static_cast<std::uint8_t>(v);
        }
    }
    for (int i = 0; i < 256; ++i) {  // ascending ramp
        bytes[p++] = static_cast<std::uint8_t>(i);
    }
    for (int i = 0; i < 256; ++i) {  // descending ramp
        bytes[p++] = static_cast<std::uint8_t>(255 - i);
    }
    while (p < PrefillZerosEnd) {
        bytes[p++] = 0;
    }
    while (p < PrefillSpacesEnd) {
        bytes[p++] = PrefillSpace;
    }
}

LoadResult loadCompressedFile(const char* name, std::unique_ptr<InputBuffer>& buffer, FileId& id) {
    buffer.reset(new (std::nothrow) InputBuffer());  // value-initialised: all zero
    if (!buffer) {
        return LoadResult::NoMemory;
    }
    // Non-blocking open, so that a FIFO without a writer reads as empty
    // instead of holding the run; reads block again once it is open.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        buffer.reset();
        return LoadResult::CannotOpen;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    struct stat st;
    if (fstat(fd, &st) == 0) {
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    // A short file leaves the rest of the buffer 0. A read that fails (a
    // directory opens on Linux but cannot be read, or an I/O error) makes the
    // file one that cannot be opened: taking it as empty would let unlzss
    // move it aside and put an empty file in its place.
    std::size_t have = 0;
    bool failed = false;
    while (have < sizeof buffer->bytes) {
        ssize_t n = read(fd, buffer->bytes + have, sizeof buffer->bytes - have);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    close(fd);  // read-only: nothing to lose here
    if (failed) {
        buffer.reset();
        return LoadResult::CannotOpen;
    }
    return LoadResult::Loaded;
}

LzssHeader readLzssHeader(const InputBuffer& input) {
    LzssHeader header;
    header.compressedSize = readU16le(input.bytes + CompressedSizeOffset);
    header.originalSize = readU16le(input.bytes + OriginalSizeOffset);
    return header;
}

void expandLzss(const InputBuffer& input, unsigned originalSize, std::FILE* out) {
    RingBuffer ring{};
    ring.prefill();

    std::size_t in = StreamOffset;  // grows past the buffer only on a damaged or short file
    unsigned w = RingStart;
    unsigned remaining = originalSize;
    // Stream bytes past the buffer read as 0, as those past a short file do.
    auto next = [&input, &in]() -> unsigned {
        unsigned b = in < static_cast<std::size_t>(InputBufferSize) ? input.bytes[in] : 0;
        ++in;
        return b;
    };
    // Stores and writes one byte; false once originalSize bytes are out, and
    // decoding ends there, in the middle of a reference or a group.
    auto produce = [&](unsigned b) -> bool {
        ring.bytes[w] = static_cast<std::uint8_t>(b);
        putc_unlocked(static_cast<int>(b), out);
        w = (w + 1) & RingMask;
        return --remaining != 0;
    };

    while (remaining != 0) {
        unsigned flags = next();
        for (int item = 0; item < ItemsPerGroup; ++item, flags >>= 1) {
            if (flags & 1) {  // literal
                if (!produce(next())) {
                    return;
                }
                continue;
            }
            // Reference: an absolute window position of 12 bits, low byte
            // first, and the length less 3 in the low nibble of b1.
            unsigned b0 = next();
            unsigned b1 = next();
            unsigned source = b0 | ((b1 & 0xF0) << 4);
            unsigned length = (b1 & 0x0F) + MinMatch;
            // Byte by byte, each read after the one before was stored, so a
            // source just behind the write position repeats what it produced.
            for (unsigned k = 0; k < length; ++k) {
                unsigned b = ring.bytes[source];
                source = (source + 1) & RingMask;
                if (!produce(b)) {
                    return;
                }
            }
        }
    }
}

void copyStored(const InputBuffer& input, unsigned originalSize, std::FILE* out) {
    std::size_t present =
        originalSize < static_cast<unsigned>(MaxStoredBytes) ? originalSize : MaxStoredBytes;
    std::fwrite(input.bytes + StreamOffset, 1, present, out);
    for (std::size_t i = present; i < originalSize; ++i) {  // past the buffer: 0x00
        putc_unlocked(0, out);
    }
}
