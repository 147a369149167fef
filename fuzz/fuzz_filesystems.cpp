// Every registered file system over arbitrary sectors, in memory: each probe,
// the choice among them, and for each that mounts a walk over every entry,
// every file's bytes, one change of each kind it can make, and a walk again.
// A file system added to the registry is fuzzed here without an edit.
//
// Input: one control byte, then the sectors in the regular order (padded
// with zeros, or cut, to the geometry's size). Control bits 0-1 pick the
// geometry; bits 4-7, when not 0, force the registered file system of that
// number (1 = the first) instead of the probes' choice.
#include "registry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

const image::Geometry Geometries[] = {
    {77, 2, 8, 3},   // 2HD of 1024-byte sectors
    {40, 2, 16, 1},  // 2D of 256-byte sectors
    {80, 2, 9, 2},   // 2DD of 512-byte sectors
    {35, 1, 16, 1},  // one side of 35 cylinders
};

void readEverything(const fs::Volume& v) {
    std::vector<fs::Extent> extents;
    v.walk(
        "",
        [&](const std::string& path, const fs::Entry& e) {
            if (!e.directory) {
                v.extents(e, path, extents);  // damage is an answer like any other
            }
            fs::Entry again;
            v.find(path, again);
            return true;
        },
        [](const fs::Result&) { return true; });
    v.info();
}

void exercise(const fs::FileSystemType& type, fs::SectorView view) {
    fs::MountOptions options;
    type.probe(nullptr, &view, options);
    fs::Result why;
    std::unique_ptr<fs::Volume> v = type.mount(std::move(view), options, why);
    if (v == nullptr) {
        return;
    }
    readEverything(*v);
    // Changes either succeed or leave the volume as it was; both are read again.
    std::string first;
    v->walk(
        "",
        [&](const std::string& path, const fs::Entry&) {
            first = path;
            return false;
        },
        nullptr);
    fs::PutOptions put;
    put.replace = true;
    put.rename = true;
    std::string stored;
    bool renamed = false;
    v->put("", "FUZZ.BIN", std::vector<std::uint8_t>(3000, 0x5A), put, stored, renamed);
    v->makeDirectory("FUZZDIR", 0);
    v->put("FUZZDIR", "A.TXT", std::vector<std::uint8_t>(10, 1), put, stored, renamed);
    if (!first.empty()) {
        v->put("", first, std::vector<std::uint8_t>(700, 2), put, stored, renamed);
        v->remove(first, true);
    }
    readEverything(*v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    fs::SectorView view;
    view.regular = true;
    view.geometry = Geometries[data[0] & 3];
    view.sectorSize = static_cast<unsigned>(view.geometry.sectorBytes());
    view.bytes.assign(data + 1, data + std::min(size, view.geometry.totalBytes() + 1));
    view.bytes.resize(view.geometry.totalBytes(), 0);

    const auto& types = fs::fileSystems();
    const unsigned forced = data[0] >> 4;
    if (forced != 0) {
        if (forced <= types.size()) {
            exercise(*types[forced - 1], std::move(view));
        }
        return 0;
    }
    fs::Choice c = fs::choose(nullptr, &view, fs::MountOptions(), nullptr);
    if (c.type != nullptr) {
        exercise(*c.type, std::move(view));
    }
    return 0;
}
