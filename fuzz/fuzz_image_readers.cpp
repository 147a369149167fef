// The container readers over arbitrary bytes: the input read as each
// container in turn (and as whatever it is recognised as), every disk
// analysed and encoded into every container, with --lossy.
//
// What keeps a run fast: a disk is decoded and worked on once per way of
// reading the input (recognition that finds a container the explicit reads
// also try decodes the same disk, so only the raw reading it may choose by
// the file's size is worked on again), and a disk is encoded only into a
// container file no larger than any real floppy's. A few hundred bytes of
// sector headers can describe a disk whose raw image is tens of megabytes
// (every sector of the largest size): encoding those proves nothing that a
// disk of a real size does not, and took seconds under the sanitizers.
#include "disk_analysis.h"
#include "image_file.h"
#include "pc98_containers.h"
#include "raw_container.h"
#include "registry.h"

#include <cstdint>
#include <cstdio>
#include <iterator>

namespace {

constexpr int MaxDisksPerInput = 8;  // enough to cross disk boundaries, bounded per run
// The largest encoded file worked on: above every real geometry (82
// cylinders x 2 x 18 x 512 = 1,511,424 bytes).
constexpr std::size_t MaxEncodedBytes = 2u << 20;

// The bytes the raw sectors of disk take in a raw, FDI or DIM file, or 0
// when the disk has no regular geometry.
std::size_t rawBytes(const image::Disk& disk, image::Geometry& g) {
    std::vector<image::Problem> misfits;
    return image::regularGeometry(disk, g, misfits, true) ? g.totalBytes() : 0;
}

// The bytes of disk as an NFD r0 file: the fixed header and the sectors it
// has room for, each of its full size.
std::size_t nfdBytes(const image::Disk& disk) {
    std::size_t bytes = image::nfd::HeaderSize;
    for (int t = 0; t < image::nfd::Tracks; ++t) {
        const image::Track& track = disk.tracks[static_cast<std::size_t>(t)];
        for (std::size_t i = 0; track.present && i < track.sectors.size() &&
                                i < static_cast<std::size_t>(image::nfd::SectorsPerTrack);
             ++i) {
            bytes += image::sizeForCode(track.sectors[i].n & image::MaxSizeCode);
        }
    }
    return bytes;
}

// The encoded file, kept from encoding to encoding: encodeDisk empties it
// first, and a fresh buffer of a disk's size (above what the sanitizer's
// allocator reuses) cost more than the encoding.
image::Bytes Encoded;
// What each encoding left out, kept too: a damaged disk's misfits run to
// thousands, and growing the list afresh for every encoding cost as much.
std::vector<image::Problem> Drops;
// And the readers, one for each way an input is read and one for each
// container read back: a reader keeps the memory of the disks it read, and
// lends each disk where it read it (a disk is read into the sectors the
// last one left, each field of each sector written again), so that reading
// allocates nothing once disks of that size have been read.
constexpr int Ways = 6;
image::ImageReader Readers[Ways];
image::ImageReader ReadersBack[5];

#ifdef FUZZ_REPLAY
// What a disk read back holds, and a sum of its sectors (FNV-1a): the replay
// build prints it, so that a test can compare an input run alone with the
// same input run after another.
void printDisk(image::Container from, std::size_t fileSize, const image::Disk& disk) {
    std::uint32_t sum = 2166136261u;
    std::size_t sectors = 0;
    auto add = [&sum](std::uint8_t b) { sum = (sum ^ b) * 16777619u; };
    for (const image::Track& track : disk.tracks) {
        add(track.present ? 1 : 0);
        for (const image::Sector& s : track.sectors) {
            ++sectors;
            for (std::uint8_t b : {s.c, s.h, s.r, s.n, s.density, s.deleted, s.status}) {
                add(b);
            }
            for (std::uint8_t b : s.data) {
                add(b);
            }
        }
    }
    std::printf("%s %zu bytes: %zu sectors %08x\n", image::containerName(from), fileSize, sectors,
                static_cast<unsigned>(sum));
}
#endif

void workOnDisk(const image::Disk& disk) {
    using image::Container;
    std::vector<image::Problem> problems;
    image::findAnomalies(disk, problems);
    fs::describe(disk);
    image::summarise(disk);
    image::EncodeOptions lossy;
    lossy.lossy = true;
    image::Geometry g;
    const std::size_t raw = rawBytes(disk, g);
    const std::size_t nfd = nfdBytes(disk);
    const Container targets[] = {Container::D88, Container::Raw, Container::Fdi, Container::Dim,
                                 Container::Nfd};
    static_assert(std::size(targets) == std::size(ReadersBack));
    for (std::size_t i = 0; i < std::size(targets); ++i) {
        const Container to = targets[i];
        const bool rawLike = to == Container::Raw || to == Container::Fdi || to == Container::Dim;
        if ((rawLike && raw > MaxEncodedBytes) || (to == Container::Nfd && nfd > MaxEncodedBytes)) {
            continue;
        }
        image::Bytes& out = Encoded;
        std::vector<image::Problem>& drops = Drops;
        if (image::encodeDisk(to, disk, lossy, out, drops) != image::EncodeResult::Ok) {
            continue;
        }
        // What we wrote reads back as one disk.
        image::OpenOptions again;
        again.format = to;
        if (to == Container::Raw && raw != 0) {
            again.geometry = g;
        }
        image::ImageReader& back = ReadersBack[i];
        if (back.openMemory(out.data(), out.size(), again) == image::OpenResult::Ok) {
            const image::DiskRead* read = back.next();
            if (read == nullptr) {
                __builtin_trap();
            }
#ifdef FUZZ_REPLAY
            printDisk(to, out.size(), read->disk);
#else
            (void)read;
#endif
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using image::Container;
    const std::optional<Container> formats[Ways] = {std::nullopt,   Container::D88, Container::Raw,
                                                    Container::Fdi, Container::Dim, Container::Nfd};
    for (int way = 0; way < Ways; ++way) {
        const std::optional<Container>& format = formats[way];
        image::OpenOptions options;
        options.format = format;
        if (format == Container::Raw) {
            options.geometry = image::Geometry{2, 2, 4, 1};
        }
        image::ImageReader& reader = Readers[way];
        if (reader.openMemory(data, size, options, "input.d88") != image::OpenResult::Ok) {
            continue;
        }
        if (reader.countDisks() < 0) {
            __builtin_trap();
        }
        // Recognised as a container read below by its name: the same disks.
        if (!format && reader.container() != Container::Raw) {
            continue;
        }
        const image::DiskRead* d = nullptr;
        for (int n = 0; n < MaxDisksPerInput && (d = reader.next()) != nullptr; ++n) {
            workOnDisk(d->disk);
        }
    }
    return 0;
}
