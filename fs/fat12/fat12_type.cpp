#include "fat12_type.h"

#include "fatfs.h"
#include "le_bytes.h"

#include <cstdio>

namespace fs::fat12 {

namespace {

constexpr int MountedScore = 100;  // a layout fits: no other file system is as sure

// The fixed layout of the classic PC-98 2HD disk, as the disk tools read it.
constexpr int FixedCylinders = 77, FixedSectors = 8, FixedSizeCode = 3;
constexpr int BpbBytes = 28;  // the BPB fields up to the head count

bool powerOfTwo(int v) {
    return v > 0 && (v & (v - 1)) == 0;
}

// What the boot sector's BPB says, read as any FAT formatter writes it.
struct Bpb {
    bool plausible = false;
    int bytesPerSector = 0, sectorsPerCluster = 0, reservedSectors = 0, fats = 0;
    int rootEntries = 0, totalSectors = 0, sectorsPerFat = 0, sectorsPerTrack = 0, heads = 0;
    int media = 0;
};

const image::Sector* bootSector(const image::Disk& disk) {
    for (const image::Sector& s : disk.tracks[0].sectors) {
        if (s.r == 1) {
            return &s;
        }
    }
    return nullptr;
}

Bpb readBpb(const std::uint8_t* b) {
    Bpb c;
    c.bytesPerSector = readU16le(b + fatfs::BpbBytesPerSector);
    c.sectorsPerCluster = b[fatfs::BpbSectorsPerCluster];
    c.reservedSectors = readU16le(b + fatfs::BpbReservedSectors);
    c.fats = b[fatfs::BpbFatCount];
    c.rootEntries = readU16le(b + fatfs::BpbRootEntries);
    c.totalSectors = readU16le(b + fatfs::BpbTotalSectors16);
    c.media = b[fatfs::BpbMedia];
    c.sectorsPerFat = readU16le(b + fatfs::BpbSectorsPerFat);
    c.sectorsPerTrack = readU16le(b + fatfs::BpbSectorsPerTrack);
    c.heads = readU16le(b + fatfs::BpbHeads);
    c.plausible = powerOfTwo(c.bytesPerSector) && c.bytesPerSector >= 128 &&
                  c.bytesPerSector <= 4096 && powerOfTwo(c.sectorsPerCluster) &&
                  c.reservedSectors >= 1 && c.fats >= 1 && c.fats <= 2 && c.rootEntries > 0 &&
                  c.totalSectors > 0 && c.media >= 0xF0 && c.sectorsPerFat > 0;
    return c;
}

std::string bpbText(const Bpb& c) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "BPB: %d-byte sectors, %d per cluster, %d reserved, %d FATs of %d sectors, %d "
                  "root entries, %d sectors, %d per track, %d heads, media 0x%02X",
                  c.bytesPerSector, c.sectorsPerCluster, c.reservedSectors, c.fats, c.sectorsPerFat,
                  c.rootEntries, c.totalSectors, c.sectorsPerTrack, c.heads, c.media);
    return buf;
}

// The words `d88 info` has for a disk that looks like a FAT volume; false
// when it does not. The boot sector is taken from the disk itself, so that
// a disk whose tracks differ is still told by its BPB.
bool describeFat(const image::Disk* disk, const SectorView* view, ProbeResult& p, Bpb& bpb) {
    const std::uint8_t* boot = nullptr;
    if (disk != nullptr) {
        const image::Sector* s = bootSector(*disk);
        if (s != nullptr && s->data.size() >= BpbBytes) {
            boot = s->data.data();
        }
    } else if (view != nullptr && view->bytes.size() >= BpbBytes) {
        boot = view->bytes.data();
    }
    const bool regular = view != nullptr && view->regular;
    const image::Geometry g = regular ? view->geometry : image::Geometry();
    const bool fixedGeometry = regular && g.cylinders == FixedCylinders && g.heads == 2 &&
                               g.sectors == FixedSectors && g.sizeCode == FixedSizeCode;
    if (boot != nullptr) {
        bpb = readBpb(boot);
        // The FAT's first byte repeats the media byte on every volume made
        // by a FAT formatter; a disk of random bytes rarely does.
        if (bpb.plausible && regular &&
            static_cast<std::size_t>(bpb.bytesPerSector) == g.sectorBytes()) {
            std::size_t fatAt = static_cast<std::size_t>(bpb.reservedSectors) * g.sectorBytes();
            bpb.plausible = fatAt < view->bytes.size() && view->bytes[fatAt] == bpb.media;
        }
    }
    if (bpb.plausible) {
        bool fixedLayout = fixedGeometry &&
                           bpb.bytesPerSector == static_cast<int>(fatfs::FixedSectorSize) &&
                           bpb.reservedSectors == static_cast<int>(fatfs::FixedReservedSectors) &&
                           bpb.fats == static_cast<int>(fatfs::FixedFatCount) &&
                           bpb.sectorsPerFat == static_cast<int>(fatfs::FixedSectorsPerFat) &&
                           bpb.sectorsPerCluster == 1;
        if (bpb.rootEntries == static_cast<int>(fatfs::FixedRootEntries384)) {
            p.text = "FAT12 volume whose BPB says 384 root entries (" + bpbText(bpb) +
                     "); d88fat384 will not read its files (its data area is the 192-entry "
                     "layout's); d88 get will";
            p.tag = "fat-384-root";
            p.tool = "d88 get";
        } else if (fixedLayout && bpb.rootEntries == static_cast<int>(fatfs::FixedRootEntries)) {
            p.text = "FAT12 volume of the fixed 77 x 2 x 8 x 1024 layout (" + bpbText(bpb) +
                     "); d88fat extracts it";
            p.tag = "fat-fixed";
            p.tool = "d88fat";
        } else {
            p.text = "FAT volume with a BPB of another layout (" + bpbText(bpb) +
                     "); d88 get extracts it";
            p.tag = "fat-bpb";
            p.tool = "d88 get";
        }
        return true;
    }
    if (fixedGeometry) {
        const std::size_t fatAt = fatfs::FixedReservedSectors * fatfs::FixedSectorSize;
        const Bytes& v = view->bytes;
        if (v[fatAt] == fatfs::FixedMedia && v[fatAt + 1] == 0xFF && v[fatAt + 2] == 0xFF) {
            p.text = "FAT12 volume of the fixed 77 x 2 x 8 x 1024 layout (no BPB in the boot "
                     "sector, media 0xFE in the FAT); d88fat extracts it";
            p.tag = "fat-fixed";
            p.tool = "d88fat";
            return true;
        }
    }
    return false;
}

ProbeResult probe(const image::Disk* disk, const SectorView* view, const MountOptions& options) {
    ProbeResult p;
    Bpb bpb;
    describeFat(disk, view, p, bpb);
    if (view == nullptr || view->sectorSize == 0) {
        return p;
    }
    fatfs::DetectOptions detect;
    detect.fixedRootEntries = options.rootEntries;
    fatfs::Layout layout;
    fatfs::DetectReport report;
    if (fatfs::detectLayout(view->bytes, view->sectorSize, detect, layout, report)) {
        p.score = MountedScore;
    } else if (report.bpbFault != fatfs::BpbFault::None && bpb.plausible) {
        p.whyNot = std::string("its BPB does not fit: ") + fatfs::bpbFaultText(report.bpbFault);
    }
    return p;
}

// Attribute letters "ADVSHR", "-" for each bit that is clear.
std::string attributeLetters(std::uint8_t attributes) {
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

Entry toEntry(const fatfs::DirEntry& e) {
    Entry out;
    out.name = e.name();
    out.directory = e.isDirectory();
    out.size = e.size;
    out.hasTime = true;
    fatfs::DosDateTime d = fatfs::decodeDateTime(e.date, e.time);
    out.time = {d.year, d.month, d.day, d.hour, d.minute, d.second};
    out.attributes = attributeLetters(e.attributes);
    out.start = e.firstCluster;
    out.fault = e.fault;
    out.depth = e.depth;
    out.handle = e.offset;
    return out;
}

// What a chain read needs of an entry: where it starts and how long it is.
fatfs::DirEntry fromEntry(const Entry& e) {
    fatfs::DirEntry d;
    d.attributes = e.directory ? fatfs::AttrDirectory : 0;
    d.size = static_cast<std::uint32_t>(e.size);
    d.firstCluster = static_cast<std::uint16_t>(e.start);
    d.offset = e.handle;
    return d;
}

Result withNameWords(Result r, const std::string& name, bool putting) {
    if (r.error == Error::BadName) {
        fatfs::ShortName field;
        fatfs::NameError ne = fatfs::makeShortName(name, field);
        r.detail = std::string("is no DOS 8.3 name (") + fatfs::nameErrorText(ne) + ")";
        if (putting && ne != fatfs::NameError::DotName) {
            r.note = "--rename stores it as NAME~1.EXT";
        }
    }
    return r;
}

std::string lastName(const std::string& path) {
    std::string p = path;
    while (!p.empty() && p.back() == '/') {
        p.pop_back();
    }
    std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

class Fat12Volume : public Volume {
  public:
    explicit Fat12Volume(fatfs::Volume v) : v_(std::move(v)) {}

    VolumeInfo info() const override {
        VolumeInfo i;
        i.label = v_.label();
        i.freeBytes = v_.freeBytes();
        return i;
    }

    Result find(const std::string& path, Entry& entry) const override {
        fatfs::DirEntry e;
        Result r = v_.find(path, e);
        if (r.ok()) {
            entry = toEntry(e);
        }
        return r;
    }

    Result walk(const std::string& dirPath, const WalkEntry& onEntry,
                const WalkFault& onFault) const override {
        return v_.walk(
            dirPath,
            [&](const std::string& path, const fatfs::DirEntry& e) {
                return onEntry(path, toEntry(e));
            },
            onFault);
    }

    Result extents(const Entry& entry, const std::string& path,
                   std::vector<Extent>& out) const override {
        return v_.fileExtents(fromEntry(entry), path, out);
    }

    Result put(const std::string& dirPath, const std::string& name, const Bytes& data,
               const PutOptions& options, std::string& stored, bool& renamed) override {
        fatfs::Stamp stamp;
        fatfs::timeToDos(options.mtime, stamp.date, stamp.time);
        fatfs::PutOptions put;
        put.replace = options.replace;
        put.rename = options.rename;
        Result r = v_.putFile(dirPath, name, data, stamp, put, &stored);
        fatfs::ShortName field;
        renamed = r.ok() && fatfs::makeShortName(name, field) != fatfs::NameError::None;
        return withNameWords(r, name, true);
    }

    Result remove(const std::string& path, bool recursive) override {
        fatfs::DirEntry e;
        Result r = v_.find(path, e);
        if (r.ok() && e.isDirectory() && !recursive) {
            return {Error::IsADirectory, path};
        }
        if (!r.ok()) {
            return r;
        }
        return recursive ? v_.removeTree(path) : v_.removeFile(path);
    }

    Result makeDirectory(const std::string& path, std::time_t when) override {
        fatfs::Stamp stamp;
        fatfs::timeToDos(when, stamp.date, stamp.time);
        stamp.attributes = fatfs::AttrDirectory;
        return withNameWords(v_.makeDirectory(path, stamp), lastName(path), false);
    }

    const Bytes& sectors() const override { return v_.bytes(); }
    Bytes releaseSectors() override { return v_.release(); }

  private:
    fatfs::Volume v_;
};

std::unique_ptr<Volume> mount(SectorView&& view, const MountOptions& options, Result& why) {
    fatfs::DetectOptions detect;
    detect.fixedRootEntries = options.rootEntries;
    return mountFat(std::move(view), detect, why);
}

bool format(const std::string& diskType, SectorView& blank) {
    static const struct {
        const char* name;
        fatfs::DiskType type;
    } Types[] = {
        {"2hd", fatfs::DiskType::Hd2},       {"2hd-1.44", fatfs::DiskType::Hd144},
        {"2hd-1.2", fatfs::DiskType::Hd12},  {"2dd-720", fatfs::DiskType::Dd720},
        {"2dd-640", fatfs::DiskType::Dd640}, {"2d", fatfs::DiskType::D2},
    };
    for (const auto& t : Types) {
        if (diskType == t.name) {
            return fatfs::format(fatfs::formatParams(t.type), blank.bytes);
        }
    }
    return false;
}

}  // namespace

std::unique_ptr<Volume> mountFat(SectorView&& view, const fatfs::DetectOptions& detect,
                                 Result& why) {
    fatfs::DetectReport report;
    fatfs::Volume v;
    if (view.sectorSize == 0 || !v.open(std::move(view.bytes), view.sectorSize, detect, report)) {
        why = {Error::NoFileSystem, ""};
        return nullptr;
    }
    return std::make_unique<Fat12Volume>(std::move(v));
}

const FileSystemType Type = {
    "fat12",
    "FAT12 volume",
    "a FAT12 volume",
    {/*write*/ true, /*remove*/ true, /*directories*/ true,
     /*rootEntries*/ true, /*sectorUnits*/ false, /*knowsFree*/ true,
     /*byteLengths*/ true,
     /*fileTypes*/ false, /*boot*/ false, /*foldCase*/ true},
    &regularView,
    &probe,
    &mount,
    nullptr,
    &format,
    nullptr,
};

}  // namespace fs::fat12
