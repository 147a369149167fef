// The FAT12 file system over arbitrary volume bytes, in memory: the layout,
// the walk over every directory, every file's bytes, and one change of each
// kind followed by another walk.
//
// Input: one control byte, then the volume. Control bits 0-1 pick the sector
// size (256, 512, 1024, 1024); bits 2-3 the layout (found, found, the fixed
// 192-entry layout, its 384-entry variant).
#include "fatfs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr unsigned SectorSizes[] = {256, 512, 1024, 1024};
constexpr unsigned FixedRoots[] = {0, 0, 192, 384};

void readEverything(const fatfs::Volume& v) {
    std::vector<std::string> dirs = {""};
    std::vector<std::uint8_t> data;
    v.walk(
        "",
        [&](const std::string& path, const fatfs::DirEntry& e) {
            if (e.isDirectory()) {
                dirs.push_back(path);
            } else {
                v.readFile(e, path, data);  // damage is an answer like any other
            }
            return true;
        },
        [](const fatfs::Result&) { return true; });
    std::vector<fatfs::DirEntry> entries;
    for (const std::string& d : dirs) {
        v.list(d, entries);
        for (const fatfs::DirEntry& e : entries) {
            v.readFile(d.empty() ? e.name() : d + "/" + e.name(), data);
        }
    }
    v.label();
    v.freeBytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    fatfs::DetectOptions options;
    options.fixedRootEntries = FixedRoots[(data[0] >> 2) & 3];
    fatfs::Volume v;
    fatfs::DetectReport report;
    if (!v.open(std::vector<std::uint8_t>(data + 1, data + size), SectorSizes[data[0] & 3], options,
                report)) {
        return 0;
    }
    readEverything(v);
    // Changes either succeed or leave the volume as it was; both are read again.
    std::string first;
    v.walk("", [&](const std::string& path, const fatfs::DirEntry&) {
        first = path;
        return false;
    });
    fatfs::PutOptions put;
    put.replace = true;
    put.rename = true;
    v.putFile("", "fuzz file.bin", std::vector<std::uint8_t>(3000, 0x5A), {}, put);
    v.makeDirectory("FUZZDIR", {});
    v.putFile("FUZZDIR", "A.TXT", std::vector<std::uint8_t>(10, 1), {}, put);
    if (!first.empty()) {
        v.putFile(first, "IN.TXT", std::vector<std::uint8_t>(700, 2), {}, put);
        v.removeTree(first);
    }
    readEverything(v);
    return 0;
}
