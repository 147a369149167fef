// Every registered file system over arbitrary sectors, in memory: each probe,
// the choice among them, and for each that mounts a walk over every entry,
// every file's bytes, one change of each kind it can make, and a walk again.
// A file system added to the registry is fuzzed here without an edit.
//
// Input: one control byte, then the sectors in the regular order (padded
// with zeros, or cut, to the geometry's size). Control bits 0-1 pick the
// geometry; bits 4-7, when not 0, force the registered file system of that
// number (1 = the first) instead of the probes' choice.
#include "fuzz_input_file.h"
#include "host_system.h"
#include "registry.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t GeometryCount = 4;
const image::Geometry Geometries[GeometryCount] = {
    {77, 2, 8, 3},   // 2HD of 1024-byte sectors
    {40, 2, 16, 1},  // 2D of 256-byte sectors
    {80, 2, 9, 2},   // 2DD of 512-byte sectors
    {35, 1, 16, 1},  // one side of 35 cylinders
};

// The sectors of a whole disk of each geometry, kept from input to input. A
// buffer of a disk's size is above what the sanitizer's allocator keeps for
// reuse: made afresh for every input, its pages and their shadow cost many
// times the code under test. Every input fills its buffer whole (the input,
// then zeros), so that none meets what another left; and a buffer is always
// exactly its geometry's size, so that a read past its end still meets the
// allocator's redzone.
fs::Bytes Kept[GeometryCount];

fs::Bytes takeBuffer(std::size_t g, const std::uint8_t* data, std::size_t size) {
    const std::size_t total = Geometries[g].totalBytes();
    fs::Bytes b;
    b.swap(Kept[g]);
    if (b.size() != total || b.capacity() != total) {
        b = fs::Bytes();
        b.reserve(total);
        // A whole disk is above what the sanitizer's allocator keeps for
        // reuse: fresh memory, whose faults page by page would cost more
        // than the code under test.
        host::populateMemory(b.data(), total);
        b.resize(total);
    }
    const std::size_t n = std::min(size, total);
    if (n != 0) {
        std::memcpy(b.data(), data, n);
    }
    std::memset(b.data() + n, 0, total - n);
    return b;
}

// Keeps the buffer an input was given, when held is that very memory (a
// volume gives it back, and a view that did not mount still has it); other
// bytes are left to go.
void keepBuffer(std::size_t g, const std::uint8_t* given, fs::Bytes&& held) {
    if (held.data() == given && held.size() == Geometries[g].totalBytes() &&
        held.capacity() == held.size()) {
        Kept[g].swap(held);
    }
}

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

#ifdef FUZZ_REPLAY
// What the volume holds after the changes, and a sum of its sectors: the
// replay build prints them, so that a test can compare an input run alone
// with the same input run after another.
void printVolume(const fs::Volume& v) {
    v.walk(
        "",
        [](const std::string& path, const fs::Entry& e) {
            std::printf("%s %llu\n", path.c_str(), static_cast<unsigned long long>(e.size));
            return true;
        },
        nullptr);
    std::uint32_t sum = 2166136261u;  // FNV-1a
    for (std::uint8_t b : v.sectors()) {
        sum = (sum ^ b) * 16777619u;
    }
    std::printf("sectors %08x\n", static_cast<unsigned>(sum));
}
#endif

void exercise(const fs::FileSystemType& type, std::size_t g, fs::SectorView view) {
    fs::MountOptions options;
    type.probe(nullptr, &view, options);
    fs::Result why;
    const std::uint8_t* given = view.bytes.data();
    std::unique_ptr<fs::Volume> v = type.mount(std::move(view), options, why);
    if (v == nullptr) {
        keepBuffer(g, given, std::move(view.bytes));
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
#ifdef FUZZ_REPLAY
    printVolume(*v);
#endif
    keepBuffer(g, given, v->releaseSectors());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const auto& types = fs::fileSystems();
    const unsigned forced = data[0] >> 4;
    if (forced > types.size()) {
        return 0;
    }
    const std::size_t g = data[0] & 3;
    fs::SectorView view;
    view.regular = true;
    view.geometry = Geometries[g];
    view.sectorSize = static_cast<unsigned>(view.geometry.sectorBytes());
    view.bytes = takeBuffer(g, data + 1, size - 1);

    if (forced != 0) {
        exercise(*types[forced - 1], g, std::move(view));
        return 0;
    }
    fs::Choice c = fs::choose(nullptr, &view, fs::MountOptions(), nullptr);
    if (c.type != nullptr) {
        exercise(*c.type, g, std::move(view));
        return 0;
    }
    Kept[g].swap(view.bytes);
    return 0;
}
