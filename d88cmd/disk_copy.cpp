/*
 * Moves single disks of a D88 file into an output file. d88Ranges finds where the disks lie, and
 * the two writers take one such range at a time. Each copies the stored bytes if it can and
 * otherwise decodes with readD88Disk and encodes with appendD88. A false result may leave part of
 * a disk already written to the output.
 */
#include "disk_copy.h"

#include "d88_container.h"

#include <algorithm>

namespace {
constexpr std::size_t CopyChunk = 1 << 20;  // bytes moved per read and write
}

std::vector<DiskRange> d88Ranges(const image::ByteSource& source) {
    std::vector<DiskRange> ranges;
    image::d88DiskSpans(source, ranges);  // a failed read: the caller asks the source
    return ranges;
}

bool copyD88Disk(const image::ByteSource& source, const DiskRange& range, SafeOutput& out) {
    if (!range.sizeFieldRight) {
        image::DiskRead d;
        if (!image::readD88Disk(source, range.start, range.length, d)) {
            return false;
        }
        image::Bytes bytes;
        image::appendD88(d.disk, bytes);
        return out.write(bytes.data(), bytes.size());
    }
    image::Bytes chunk(static_cast<std::size_t>(std::min<std::uint64_t>(range.length, CopyChunk)));
    // A range of 2,500,000 bytes goes in pieces of 1,048,576, 1,048,576 and 402,848.
    for (std::uint64_t done = 0; done < range.length;) {
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), range.length - done));
        if (!source.read(range.start + done, chunk.data(), n) || !out.write(chunk.data(), n)) {
            return false;
        }
        done += n;
    }
    return true;
}

bool rewriteD88Disk(const image::ByteSource& source, const DiskRange& range,
                    std::optional<std::uint8_t> media, SafeOutput& out, D88Scratch& scratch) {
    image::Bytes& bytes = scratch.disk;
    if (range.sizeFieldRight && range.length <= image::d88::BufferedDiskLimit) {
        bytes.resize(static_cast<std::size_t>(range.length));
        if (!source.read(range.start, bytes.data(), bytes.size())) {
            return false;  // the range lies inside the file: the read failed
        }
        // Bytes that fail this test are dropped, and the disk is read again through the decoder
        // below.
        if (image::isCanonicalD88(bytes.data(), bytes.size())) {
            if (media) {
                bytes[image::d88::MediaOffset] = *media;
            }
            return out.write(bytes.data(), bytes.size());
        }
    }
    if (!image::readD88Disk(source, range.start, range.length, scratch.read)) {
        return false;
    }
    if (media) {
        scratch.read.disk.media = *media;
    }
    // appendD88 adds to the end, so the previous disk's bytes must go first.
    scratch.encoded.clear();
    image::appendD88(scratch.read.disk, scratch.encoded);
    return out.write(scratch.encoded.data(), scratch.encoded.size());
}
