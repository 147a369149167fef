#include "hubasic_type.h"

#include "hubasic.h"

namespace fs::hubasic {

namespace {

// The FAT's own marks and every value and mode legal: as sure as a FAT
// volume's layout.
constexpr int ProbedScore = 100;

ProbeResult probe(const image::Disk*, const SectorView* view, const MountOptions&) {
    ProbeResult p;
    const Layout* layout = view != nullptr ? layoutOf(*view) : nullptr;
    if (layout == nullptr || !looksLikeHuBasic(*layout, view->bytes)) {
        return p;
    }
    p.score = ProbedScore;
    p.text = std::string("Hu-BASIC ") + layout->label + " volume (Sharp X1; " +
             std::to_string(layout->clusters) + " clusters of 4096 bytes); d88 get extracts it";
    p.tag = "hubasic";
    p.tool = "d88 get";
    return p;
}

std::unique_ptr<Volume> mount(SectorView&& view, const MountOptions&, Result& why) {
    const Layout* layout = layoutOf(view);
    if (layout == nullptr) {
        why = {Error::NoFileSystem, ""};
        return nullptr;
    }
    return openVolume(std::move(view), *layout);
}

bool format(const std::string& diskType, SectorView& blank) {
    const Layout* layout = layoutNamed(diskType);
    return layout != nullptr && layoutOf(blank) == layout && formatVolume(*layout, blank.bytes);
}

bool geometry(const std::string& diskType, image::Geometry& out) {
    const Layout* layout = layoutNamed(diskType);
    if (layout == nullptr) {
        return false;
    }
    out = {layout->cylinders, layout->heads, layout->sectors, SizeCode};
    return true;
}

}  // namespace

const FileSystemType Type = {
    "hubasic",
    "Hu-BASIC volume",
    "a Hu-BASIC volume",
    {/*write*/ true, /*remove*/ true, /*directories*/ true,
     /*rootEntries*/ false, /*sectorUnits*/ false, /*knowsFree*/ true,
     /*byteLengths*/ true,
     /*fileTypes*/ true, /*boot*/ true, /*foldCase*/ false},
    &regularView,
    &probe,
    &mount,
    nullptr,
    &format,
    &geometry,
};

}  // namespace fs::hubasic
