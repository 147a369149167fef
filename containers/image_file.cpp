#include "image_file.h"

#include "le_bytes.h"
#include "pc98_containers.h"
#include "raw_container.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

namespace image {

namespace {

// The one list of containers: what each is called, how it is recognised by
// name, and what it can hold. Content is recognised in recognise() below,
// in the order that keeps the headers' magic ahead of the size guesses.
const ContainerType Types[] = {
    {Container::D88, "d88", "a D88 file", {"d88", "d77", "88d", "d98", "1dd"}, true},
    {Container::Raw,
     "raw",
     "a raw image",
     {"hdm", "xdf", "2hd", "tfd", "img", "ima", "dsk", "144", "2d"},
     false},
    {Container::Fdi, "fdi", "an FDI file", {"fdi"}, false},
    {Container::Dim, "dim", "a DIM file", {"dim"}, false},
    {Container::Nfd, "nfd", "an NFD r0 file", {"nfd"}, false},
};

// The container whose content the bytes are. Magic numbers first, then a D88
// header, then a raw image by its size; the name's extension only breaks a
// tie (a raw image of a usual size whose first bytes look like a D88 header)
// and lets a damaged D88 header pass the looser test. A name never makes a
// container of bytes that are none: then check holds what the D88 test found.
std::optional<Container> recognise(const ByteSource& source, const std::string& name,
                                   const OpenOptions& options, D88HeaderCheck& check) {
    if (options.format) {
        return options.format;
    }
    if (looksLikeNfd(source)) {
        return Container::Nfd;
    }
    if (looksLikeDim(source)) {
        return Container::Dim;
    }
    if (looksLikeFdi(source)) {
        return Container::Fdi;
    }
    const std::optional<Container> byName = containerFromExtension(name);
    const bool rawSize =
        options.geometry || geometryForSize(source.size()) || ambiguousSize(source.size());
    if (byName == Container::D88) {
        check = checkD88Header(source);
        if (check.plausible) {
            return Container::D88;
        }
        return rawSize ? std::optional<Container>(Container::Raw) : std::nullopt;
    }
    if (!byName && looksLikeD88(source)) {
        return Container::D88;
    }
    if (byName) {
        return byName;
    }
    if (rawSize) {
        return Container::Raw;
    }
    return std::nullopt;
}

}  // namespace

const ContainerType& containerType(Container c) {
    for (const ContainerType& t : Types) {
        if (t.id == c) {
            return t;
        }
    }
    return Types[0];
}

const char* containerName(Container c) {
    return containerType(c).name;
}

std::optional<Container> containerFromName(const std::string& name) {
    for (const ContainerType& t : Types) {
        if (name == t.name) {
            return t.id;
        }
    }
    return std::nullopt;
}

std::optional<Container> containerFromExtension(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::nullopt;
    }
    std::string ext = path.substr(dot + 1);
    for (char& ch : ext) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    for (const ContainerType& t : Types) {
        for (const char* e : t.extensions) {
            if (e != nullptr && ext == e) {
                return t.id;
            }
        }
    }
    return std::nullopt;
}

OpenResult ImageReader::open(const std::string& path, const OpenOptions& options) {
    auto file = std::make_unique<FileSource>();
    if (!file->open(path)) {
        return OpenResult::CannotOpen;
    }
    source_ = std::move(file);
    return start(path, options);
}

OpenResult ImageReader::openStream(int fd, const OpenOptions& options) {
    std::vector<std::uint8_t> data;
    if (!readStream(fd, MaxStreamBytes, data)) {
        return OpenResult::CannotOpen;
    }
    source_ = std::make_unique<BufferSource>(std::move(data));
    return start("", options);
}

OpenResult ImageReader::openMemory(const std::uint8_t* data, std::size_t size,
                                   const OpenOptions& options,
                                   const std::string& nameForExtension) {
    source_ = std::make_unique<MemorySource>(data, size);
    return start(nameForExtension, options);
}

OpenResult ImageReader::start(const std::string& name, const OpenOptions& options) {
    OpenResult r = recogniseAndRead(name, options);
    // Whatever a failed read made of the bytes (an unknown container, a
    // header cut short), it says nothing about the file.
    return source_->readError() != 0 ? OpenResult::CannotRead : r;
}

OpenResult ImageReader::recogniseAndRead(const std::string& name, const OpenOptions& options) {
    d88_.reset();
    singleHeld_ = false;
    d88Check_ = D88HeaderCheck();
    std::optional<Container> found = recognise(*source_, name, options, d88Check_);
    if (!found) {
        if (d88Check_.wholeHeader) {
            container_ = Container::D88;  // what the name said, for the message
            return OpenResult::ImplausibleD88;
        }
        return OpenResult::NotRecognised;
    }
    container_ = *found;
    DiskRead& disk = single_;
    switch (container_) {
    case Container::D88:
        d88_ = std::make_unique<D88Reader>(*source_);
        return OpenResult::Ok;
    case Container::Raw: {
        std::optional<Geometry> g = options.geometry;
        if (!g) {
            if (ambiguousSize(source_->size())) {
                // Two geometries fit the size: a FAT boot sector may say which.
                g = geometryFromBootSector(*source_);
                if (!g) {
                    return OpenResult::AmbiguousSize;
                }
            } else {
                g = geometryForSize(source_->size());
            }
            if (!g) {
                return OpenResult::UnknownSize;
            }
        }
        emptyKeepingMemory(disk);
        if (!readRawDisk(*source_, 0, *g, options.fm, disk.disk)) {
            return OpenResult::WrongGeometry;
        }
        disk.layout.sizePresent = source_->size();
        for (int t = 0; t < g->cylinders * Heads; ++t) {
            if (t % Heads < g->heads) {
                disk.layout.trackOffsets[static_cast<std::size_t>(t)] =
                    static_cast<std::uint64_t>(t / Heads * g->heads + t % Heads) * g->trackBytes();
            }
        }
        if (source_->size() > g->totalBytes()) {
            disk.problems.push_back(
                diskProblem(ProblemKind::TrailingBytes,
                            static_cast<std::int64_t>(source_->size() - g->totalBytes())));
        }
        break;
    }
    case Container::Fdi:
        if (!readFdi(*source_, disk)) {
            return OpenResult::BadHeader;
        }
        break;
    case Container::Dim:
        if (!readDim(*source_, disk)) {
            return OpenResult::BadHeader;
        }
        break;
    case Container::Nfd:
        if (!readNfd(*source_, disk)) {
            return OpenResult::BadHeader;
        }
        break;
    }
    singleHeld_ = true;
    return OpenResult::Ok;
}

bool ImageReader::next(DiskRead& out) {
    if (d88_) {
        return d88_->next(out);
    }
    if (singleHeld_) {
        // Handed over rather than copied: the reader takes out's old disk in
        // exchange, whose memory the next image it opens is read into.
        std::swap(out, single_);
        singleHeld_ = false;
        return true;
    }
    return false;
}

const DiskRead* ImageReader::next() {
    if (d88_) {
        return d88_->next(single_) ? &single_ : nullptr;
    }
    if (singleHeld_) {
        singleHeld_ = false;
        return &single_;
    }
    return nullptr;
}

int ImageReader::countDisks() const {
    if (container_ != Container::D88) {
        return 1;
    }
    int count = 0;
    std::uint64_t at = 0;
    const std::uint64_t size = source_->size();
    while (size - at >= d88::OldHeaderSize) {
        std::uint8_t field[4];
        if (!source_->read(at + d88::SizeOffset, field, sizeof field)) {
            break;  // inside the file: a failed read, which readError() tells
        }
        std::uint64_t length = readU32le(field);
        if (length < d88::OldHeaderSize || length > size - at) {
            length = size - at;
        }
        at += length;
        ++count;
    }
    return count;
}

EncodeResult encodeDisk(Container to, const Disk& disk, const EncodeOptions& options, Bytes& out,
                        std::vector<Problem>& drops) {
    out.clear();
    drops.clear();
    if (to == Container::D88) {
        appendD88(disk, out);
        return EncodeResult::Ok;
    }
    if (to == Container::Nfd) {
        nfdMisfits(disk, drops);
        if (!drops.empty() && !options.lossy) {
            drops.resize(1);
            return EncodeResult::DoesNotFit;
        }
        writeNfd(disk, out);
        return EncodeResult::Ok;
    }
    Geometry g;
    if (!regularGeometry(disk, g, drops, !options.lossy)) {
        return EncodeResult::NoSectors;
    }
    if (!drops.empty() && !options.lossy) {
        return EncodeResult::DoesNotFit;
    }
    Bytes header;
    if (to == Container::Fdi && !fdiHeader(g, header)) {
        return EncodeResult::NoSuchType;
    }
    if (to == Container::Dim && !dimHeader(g, header)) {
        return EncodeResult::NoSuchType;
    }
    // Made in one piece, the sectors written straight after the header.
    out.reserve(header.size() + g.totalBytes());
    out.insert(out.end(), header.begin(), header.end());
    appendRawSectors(disk, g, options.fill, out);
    return EncodeResult::Ok;
}

}  // namespace image
