// What the Hu-BASIC tests share: a volume built by tests/support mounted as
// d88 mounts it, and a file's bytes as d88 get writes them.
#pragma once

#include "hubasic_builder.h"
#include "hubasic_type.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

inline fs::SectorView huView(const Bytes& bytes, HuType type) {
    const HuGeometry& g = huGeometry(type);
    fs::SectorView v;
    v.bytes = bytes;
    v.regular = true;
    v.geometry = {g.cylinders, g.heads, g.sectors, 1};
    v.sectorSize = 256;
    return v;
}

inline std::unique_ptr<fs::Volume> mountHu(const Bytes& bytes, HuType type) {
    fs::Result why;
    auto v = fs::hubasic::Type.mount(huView(bytes, type), fs::MountOptions(), why);
    EXPECT_NE(v, nullptr) << fs::errorText(why.error);
    return v;
}

// A file's bytes, or the error that stopped them.
inline fs::Error readFile(const fs::Volume& v, const std::string& path, Bytes& out) {
    out.clear();
    fs::Entry e;
    fs::Result r = v.find(path, e);
    if (!r.ok()) {
        return r.error;
    }
    std::vector<fs::Extent> extents;
    r = v.extents(e, path, extents);
    for (const fs::Extent& x : extents) {
        out.insert(out.end(), x.data, x.data + x.size);
    }
    return r.error;
}

inline Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // never 0x1A, so that a cut at the first 0x1A is the one the test put
        b[i] = static_cast<std::uint8_t>((i * 7 + seed) % 0x19 + 0x20);
    }
    return b;
}
