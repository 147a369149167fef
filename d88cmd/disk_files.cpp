#include "disk_files.h"

#include "commands.h"
#include "d88_image.h"
#include "disk_analysis.h"
#include "disk_copy.h"
#include "raw_container.h"
#include "safe_output.h"
#include "text_output.h"

#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* DiskEncoding = "CP932";  // Shift_JIS as the PC-98 tools wrote it
constexpr std::size_t CopyChunk = 1 << 20;     // bytes moved per read and write

// The logical sectors of a flat-table disk: the table in sectors 1 to 4.
constexpr std::size_t FlatTableOffset = 1024;  // logical sector 1

// Converts every byte or none: false when one has no form in the target.
bool convertStrict(const std::string& in, const char* from, const char* to, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    std::string buffer(in.size() * 4 + 16, '\0');
    char* inp = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outp = &buffer[0];
    std::size_t outLeft = buffer.size();
    std::size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    bool ok = r != static_cast<std::size_t>(-1) &&
              iconv(cd, nullptr, nullptr, &outp, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (ok) {
        out.assign(buffer.data(), buffer.size() - outLeft);
    }
    return ok;
}

std::string escapeControls(const std::string& bytes) {
    std::string out;
    for (char ch : bytes) {
        unsigned char b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

// Collects the files of a flat table as the walk reports them.
class FlatCollector : public FlatSink {
  public:
    explicit FlatCollector(FlatTable* table) : table_(table) {}
    void header(const char* title, int kind) override {
        if (table_ != nullptr) {
            table_->title = title;
            table_->kind = kind;
        }
    }
    void entry(const FlatEntry& e) override {
        if (table_ == nullptr) {
            return;
        }
        FlatFile f;
        f.name = e.name;
        f.start = e.start;
        f.length = e.length;
        // The name's prefix is the slot number less 2, in hex.
        f.slot = static_cast<int>(std::strtol(f.name.substr(0, 3).c_str(), nullptr, 16)) + 2;
        table_->files.push_back(f);
    }
    bool file(const FlatEntry&, std::int64_t offset, std::int64_t count) override {
        if (table_ != nullptr) {
            table_->files.back().offset = offset;
            table_->files.back().count = count;
        }
        return true;
    }
    void cutAtDiskEnd(const FlatEntry&) override {}

  private:
    FlatTable* table_;
};

// Where the data of sector i of track t lies in the file the disk was read
// from: D88 tracks are sector headers each followed by its data; the other
// containers hold the data of a track's sectors back to back.
std::uint64_t sectorDataOffset(image::Container c, const image::DiskRead& read, int t,
                               std::size_t i) {
    const bool d88 = c == image::Container::D88;
    const std::uint64_t header = d88 ? image::d88::SectorHeaderSize : 0;
    std::uint64_t at = (d88 ? read.layout.start : 0) + read.layout.trackOffsets[t];
    const auto& sectors = read.disk.tracks[static_cast<std::size_t>(t)].sectors;
    for (std::size_t j = 0; j < i; ++j) {
        at += header + sectors[j].data.size();
    }
    return at + header;
}

struct Patch {
    std::uint64_t offset;
    const image::Bytes* data;
};

}  // namespace

SharedOptionResult takeSharedOption(const char* command, int ch, const char* arg,
                                    FileCommandOptions& options) {
    switch (ch) {
    case 'd': {
        int n;
        if (!parseIndex(arg, n)) {
            usageError(command, "%s: bad disk number '%s'", command, arg);
            return SharedOptionResult::UsageError;
        }
        options.disk = n;
        return SharedOptionResult::Taken;
    }
    case 'F':
    case 'g':
        return takeOpenOption(command, ch, arg, options.open);
    case OptionRootEntries:
        if (std::strcmp(arg, "192") == 0 || std::strcmp(arg, "384") == 0) {
            options.rootEntries = static_cast<unsigned>(std::atoi(arg));
            return SharedOptionResult::Taken;
        }
        usageError(command, "%s: --root-entries takes 192 or 384", command);
        return SharedOptionResult::UsageError;
    case OptionRawNames:
        options.rawNames = true;
        return SharedOptionResult::Taken;
    default:
        return SharedOptionResult::NotShared;
    }
}

bool FileImage::open(const std::string& path, const FileCommandOptions& options) {
    options_ = options;
    shown_ = path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        complain("%s: cannot open: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    path_ = resolved;
    if (!openImage(reader_, path_, options.open)) {
        return false;
    }
    if (reader_.container() == image::Container::D88) {
        ranges_ = d88Ranges(reader_.source());
        diskCount_ = static_cast<int>(ranges_.size());
    } else {
        diskCount_ = 1;
    }
    if (diskCount_ == 0) {
        complain("%s: holds no disk", shown_.c_str());
        return false;
    }
    return true;
}

bool FileImage::chooseDisk(int& index) const {
    if (!options_.disk && diskCount_ > 1) {
        complain("%s: holds %d disks: choose one with --disk", shown_.c_str(), diskCount_);
        return false;
    }
    index = options_.disk.value_or(0);
    if (index >= diskCount_) {
        complain("%s: has %d disk%s; there is no disk %d", shown_.c_str(), diskCount_,
                 diskCount_ == 1 ? "" : "s", index);
        return false;
    }
    return true;
}

bool FileImage::readDisk(int index, image::DiskRead& out) {
    if (index < 0 || index >= diskCount_) {
        return false;
    }
    if (reader_.container() == image::Container::D88) {
        // Straight to the disk by the size fields, as the reader finds it.
        const DiskRange& r = ranges_[static_cast<std::size_t>(index)];
        image::readD88Disk(reader_.source(), r.start, r.length, out);
        return true;
    }
    // A single-disk container hands its disk out once: keep a copy.
    image::DiskRead d;
    if (reader_.next(d)) {
        out = d;
        return true;
    }
    // Read again from the start.
    image::ImageReader again;
    if (again.open(path_, options_.open) != image::OpenResult::Ok || !again.next(out)) {
        return false;
    }
    return true;
}

bool FileImage::openDisk(int index, OpenDisk& out, bool forReading) {
    out.index = index;
    out.diskCount = diskCount_;
    if (forReading && reader_.container() == image::Container::D88 && index >= 0 &&
        index < diskCount_) {
        const DiskRange& r = ranges_[static_cast<std::size_t>(index)];
        fatfs::DetectOptions detect;
        detect.fixedRootEntries = options_.rootEntries;
        fatfs::DetectReport report;
        if (r.sizeFieldRight &&
            image::readD88LogicalSectors(reader_.source(), r.start, r.length, out.logical,
                                         out.geometry) &&
            out.fat.open(std::move(out.logical), static_cast<unsigned>(out.geometry.sectorBytes()),
                         detect, report)) {
            out.kind = FileSystemKind::Fat;
            return true;
        }
        out.logical.clear();  // anything else takes the way through the model
    }
    if (!readDisk(index, out.read)) {
        complain("%s: cannot read disk %d", shown_.c_str(), index);
        return false;
    }
    image::Problem why{};
    bool regular = image::toLogicalSectors(out.read.disk, out.logical, out.geometry, why) ==
                   image::VolumeResult::Ok;
    if (!regular) {
        out.logical.clear();
    }
    fatfs::DetectReport report;
    if (regular) {
        fatfs::DetectOptions detect;
        detect.fixedRootEntries = options_.rootEntries;
        // The volume takes the sectors; they come back for a flat table.
        if (out.fat.open(std::move(out.logical), static_cast<unsigned>(out.geometry.sectorBytes()),
                         detect, report)) {
            out.kind = FileSystemKind::Fat;
            return true;
        }
        image::toLogicalSectors(out.read.disk, out.logical, out.geometry, why);  // as above
    }
    image::Content content = image::identifyContent(out.read.disk);
    if (content.kind == image::ContentKind::Flat && options_.rootEntries == 0) {
        out.kind = FileSystemKind::Flat;
        return loadFlat(index, out.read.disk, out.logical, out.flat);
    }
    std::string seen = contentText(content).text;
    if (!regular) {
        seen += "; its sectors are not of one geometry (" + describeProblem(why) + ")";
    } else if (report.bpbFault != fatfs::BpbFault::None && content.hasBpb) {
        seen += std::string("; its BPB does not fit: ") + fatfs::bpbFaultText(report.bpbFault);
    }
    complain("%s: disk %d holds no FAT12 volume or flat directory table that d88 reads (d88 info "
             "sees: %s)",
             shown_.c_str(), index, seen.c_str());
    return false;
}

bool FileImage::loadFlat(int index, const image::Disk& disk,
                         const std::vector<std::uint8_t>& logical, FlatTable& table) {
    table.state = std::make_unique<FlatState>();
    table.state->reset();
    table.files.clear();
    if (reader_.container() == image::Container::D88 && index < MaxDisks) {
        // d88flat carries the disk kind, and the bytes a disk lacks, from
        // disk to disk in image order: walk every disk before this one.
        D88Image d88;
        if (!d88.open(path_.c_str()) || index >= d88.diskCount()) {
            complain("%s: cannot read disk %d", shown_.c_str(), index);
            return false;
        }
        for (int i = 0; i <= index; ++i) {
            d88.selectDisk(i);
            loadFlatDisk(d88, *table.state);
            FlatCollector sink(i == index ? &table : nullptr);
            walkFlatTable(*table.state, sink);
        }
        if (d88.readFailed()) {
            complain("%s: a read of the image failed", shown_.c_str());
            return false;
        }
        return true;
    }
    // One disk alone, of the fixed geometry (identifyContent saw to that).
    (void)disk;
    if (logical.size() != static_cast<std::size_t>(DiskBytes)) {
        complain("%s: disk %d is not of the 77 x 2 x 8 x 1024 geometry a flat table needs",
                 shown_.c_str(), index);
        return false;
    }
    std::memcpy(table.state->directory, logical.data() + FlatTableOffset, FlatDirectorySize);
    std::memcpy(table.state->diskBuffer, logical.data(), DiskBytes);
    FlatCollector sink(&table);
    walkFlatTable(*table.state, sink);
    return true;
}

bool FileImage::save(const OpenDisk& disk, const std::vector<std::uint8_t>& logical) {
    const char* shown = shown_.c_str();
    image::Disk changed = disk.read.disk;
    std::size_t count = 0;
    image::Problem why{};
    if (image::fromLogicalSectors(changed, logical, count, why) != image::VolumeResult::Ok) {
        complain("%s: disk %d cannot be written back (%s); the image is unchanged", shown,
                 disk.index, describeProblem(why).c_str());
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (disk.read.disk.isProtected()) {
        complain("%s: disk %d is write-protected ('d88 set --no-protect' clears it); the image is "
                 "unchanged",
                 shown, disk.index);
        return false;
    }
    // Every sector whose bytes changed, where its data lies in the file.
    std::vector<Patch> patches;
    for (int t = 0; t < image::MaxTracks; ++t) {
        const auto& before = disk.read.disk.tracks[static_cast<std::size_t>(t)].sectors;
        const auto& after = changed.tracks[static_cast<std::size_t>(t)].sectors;
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (before[i].data != after[i].data) {
                patches.push_back(
                    {sectorDataOffset(reader_.container(), disk.read, t, i), &after[i].data});
            }
        }
    }
    struct stat st;
    if (stat(path_.c_str(), &st) != 0) {
        complain("%s: %s; the image is unchanged", shown, std::strerror(errno));
        return false;
    }
    SafeOutput out;
    if (!out.begin(path_)) {
        complain("%s: cannot create a file beside it: %s; the image is unchanged", shown,
                 std::strerror(errno));
        return false;
    }
    const image::ByteSource& source = reader_.source();
    image::Bytes chunk;
    bool ok = true;
    for (std::uint64_t at = 0; at < source.size() && ok;) {
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(CopyChunk, source.size() - at));
        chunk.resize(n);
        ok = source.read(at, chunk.data(), n);
        for (const Patch& p : patches) {
            std::uint64_t from = std::max(at, p.offset);
            std::uint64_t to = std::min(at + n, p.offset + p.data->size());
            if (from < to) {
                std::memcpy(chunk.data() + (from - at), p.data->data() + (from - p.offset),
                            static_cast<std::size_t>(to - from));
            }
        }
        ok = ok && out.write(chunk.data(), n);
        at += n;
    }
    if (!ok || !out.close(st.st_mode & 07777)) {
        complain("%s: cannot write the new file: %s; the image is unchanged", shown,
                 std::strerror(errno));
        return false;
    }
    // Read the new file back as the container it is: the disk must be the
    // changed one, sector for sector, before it takes the image's place.
    FileImage check;
    FileCommandOptions again = options_;
    again.open.format = reader_.container();
    check.options_ = again;
    check.shown_ = out.tempName();
    check.path_ = out.tempName();
    image::DiskRead back;
    bool same = check.reader_.open(check.path_, again.open) == image::OpenResult::Ok;
    if (same) {
        check.diskCount_ = diskCount_;
        check.ranges_ = d88Ranges(check.reader_.source());
        same = check.readDisk(disk.index, back);
    }
    for (int t = 0; same && t < image::MaxTracks; ++t) {
        const auto& want = changed.tracks[static_cast<std::size_t>(t)].sectors;
        const auto& got = back.disk.tracks[static_cast<std::size_t>(t)].sectors;
        same = want.size() == got.size();
        for (std::size_t i = 0; same && i < want.size(); ++i) {
            same = want[i].data == got[i].data;
        }
    }
    if (!same) {
        complain("%s: the new file did not read back as written; the image is unchanged", shown);
        return false;
    }
    if (!out.commit(true)) {
        complain("%s: cannot replace: %s; the image is unchanged", shown, std::strerror(errno));
        return false;
    }
    return true;
}

bool toHostName(const std::string& diskName, bool raw, std::string& host) {
    if (raw) {
        host = diskName;
        return true;
    }
    return convertStrict(diskName, DiskEncoding, nl_langinfo(CODESET), host);
}

std::string shownName(const std::string& diskName, bool raw) {
    return raw ? escapeControls(diskName) : nameForTerminal(diskName, false);
}

bool fromHostName(const std::string& host, bool raw, std::string& diskName) {
    if (raw) {
        diskName = host;
        return true;
    }
    return convertStrict(host, nl_langinfo(CODESET), DiskEncoding, diskName);
}

bool diskPath(const std::string& typed, bool raw, std::string& path) {
    return fromHostName(typed, raw, path);
}

std::string dosDateTimeText(std::uint16_t date, std::uint16_t time, bool seconds) {
    fatfs::DosDateTime d = fatfs::decodeDateTime(date, time);
    char buf[48];
    if (seconds) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day,
                      d.hour, d.minute, d.second);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", d.year, d.month, d.day, d.hour,
                      d.minute);
    }
    return buf;
}

std::string attributeText(std::uint8_t attributes) {
    static const struct {
        std::uint8_t bit;
        char letter;
    } Letters[] = {{fatfs::AttrArchive, 'A'},     {fatfs::AttrDirectory, 'D'},
                   {fatfs::AttrVolumeLabel, 'V'}, {fatfs::AttrSystem, 'S'},
                   {fatfs::AttrHidden, 'H'},      {fatfs::AttrReadOnly, 'R'}};
    std::string out;
    for (const auto& l : Letters) {
        out += (attributes & l.bit) != 0 ? l.letter : '-';
    }
    return out;
}
