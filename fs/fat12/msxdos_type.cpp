#include "msxdos_type.h"

#include "fat12_type.h"
#include "fatfs.h"

#include <cstdio>
#include <cstring>

namespace fs::msxdos {

namespace {

// Above FAT12's 100: a disk with an MSX boot sector, or one that only the
// MSX-DOS table reads, is an MSX disk. Below it: a PC disk with a sane BPB
// and no MSX sign, which MSX-DOS reads too but FAT12 names.
constexpr int MsxScore = 110;
constexpr int BpbOnlyScore = 50;

struct Signs {
    bool dos1 = false;  // the boot sector starts as MSX-DOS 1's FORMAT writes it
    bool dos2 = false;  // MSX-DOS 2's "VOL_ID" after the boot jump
    bool blank = true;  // no BPB field set at all
};

Signs readSigns(const Bytes& v) {
    Signs s;
    s.dos1 =
        std::memcmp(v.data() + fatfs::BpbJump, fatfs::MsxDos1Jump, sizeof fatfs::MsxDos1Jump) == 0;
    s.dos2 = std::memcmp(v.data() + fatfs::MsxVolIdText, fatfs::MsxVolIdSign,
                         sizeof fatfs::MsxVolIdSign - 1) == 0;
    for (int i = fatfs::BpbBytesPerSector; i < fatfs::MsxBootEntry; ++i) {
        s.blank = s.blank && v[static_cast<std::size_t>(i)] == 0;
    }
    return s;
}

// "MSX-DOS 2DD 720K (80 x 2 x 9, media F9, no BPB)": the disk and what
// decided its layout.
std::string describeLayout(const fatfs::Layout& l, const fatfs::DetectReport& report,
                           const Signs& signs) {
    char buf[160];
    const fatfs::MsxMediaLayout* row = fatfs::msxMediaLayout(l.media);
    if (row != nullptr && row->totalSectors() == l.totalSectors &&
        l.sectorsPerFat == row->sectorsPerFat) {
        std::snprintf(buf, sizeof buf, "MSX-DOS %uDD %uK (%u x %u x %u, media %02X", row->heads,
                      l.totalSectors * l.sectorSize / 1024, fatfs::MsxCylinders, row->heads,
                      row->sectorsPerTrack, l.media);
    } else {
        std::snprintf(buf, sizeof buf, "MSX-DOS volume of %u sectors (media %02X", l.totalSectors,
                      l.media);
    }
    std::string text = buf;
    if (l.source == fatfs::LayoutSource::Bpb) {
        text += ", BPB";
    } else {
        if (report.sizeOverMedia) {
            std::snprintf(buf, sizeof buf, " by the disk's size: the FAT says %02X",
                          report.fatBytes[0]);
            text += buf;
        }
        text += signs.blank
                    ? ", no BPB"
                    : std::string(", BPB not taken: ") + fatfs::bpbFaultText(report.bpbFault);
    }
    if (signs.dos2) {
        text += ", MSX-DOS 2 boot sector";
    } else if (signs.dos1) {
        text += ", MSX-DOS 1 boot sector";
    }
    return text + "); d88 get extracts it";
}

ProbeResult probe(const image::Disk*, const SectorView* view, const MountOptions&) {
    ProbeResult p;
    if (view == nullptr || view->sectorSize != fatfs::MsxSectorSize ||
        view->bytes.size() < 2 * fatfs::MsxSectorSize) {
        return p;
    }
    fatfs::DetectOptions detect;
    detect.msx = true;
    fatfs::Layout layout;
    fatfs::DetectReport report;
    if (!fatfs::detectLayout(view->bytes, view->sectorSize, detect, layout, report)) {
        return p;
    }
    const Signs signs = readSigns(view->bytes);
    const bool pcDisk = layout.source == fatfs::LayoutSource::Bpb && !signs.dos1 && !signs.dos2;
    p.score = pcDisk ? BpbOnlyScore : MsxScore;
    p.text = describeLayout(layout, report, signs);
    p.tag = "msxdos";
    p.tool = "d88 get";
    return p;
}

std::unique_ptr<Volume> mount(SectorView&& view, const MountOptions&, Result& why) {
    fatfs::DetectOptions detect;
    detect.msx = true;
    return fat12::mountFat(std::move(view), detect, why);
}

bool format(const std::string& diskType, SectorView& blank) {
    static const struct {
        const char* name;
        std::uint8_t media;
    } Types[] = {{"2dd-720", 0xF9}, {"2dd-640", 0xFB}};
    for (const auto& t : Types) {
        if (diskType == t.name) {
            return fatfs::formatMsx(t.media, blank.bytes);
        }
    }
    return false;
}

}  // namespace

const FileSystemType Type = {
    "msxdos",
    "MSX-DOS volume",
    "an MSX-DOS volume",
    {/*write*/ true, /*remove*/ true, /*directories*/ true,
     /*rootEntries*/ false, /*sectorUnits*/ false, /*knowsFree*/ true,
     /*byteLengths*/ true,
     /*fileTypes*/ false, /*boot*/ false, /*foldCase*/ true},
    &regularView,
    &probe,
    &mount,
    nullptr,
    &format,
    nullptr,
};

}  // namespace fs::msxdos
