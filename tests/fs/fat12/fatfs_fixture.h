// Helpers shared by the tests of the FAT12 file system.
#pragma once

#include "fat12_image.h"
#include "fatfs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Turns raw images or freshly formatted ones into open volumes, and gives tests a listing of the
// tree and a comparison of the FAT copies to check them by. A failed open or format is recorded as
// a test failure but does not end the helper.
inline fatfs::Volume openVolume(const Bytes& bytes, unsigned sectorSize,
                                const fatfs::DetectOptions& options = {}) {
    fatfs::Volume v;
    fatfs::DetectReport report;
    EXPECT_TRUE(v.open(bytes, sectorSize, options, report));
    return v;
}

inline fatfs::Volume formatted(fatfs::DiskType type) {
    std::vector<std::uint8_t> bytes;
    fatfs::FormatParams p = fatfs::formatParams(type);
    EXPECT_TRUE(fatfs::format(p, bytes));
    return openVolume(bytes, p.sectorSize);
}

// Every entry of the tree as "path size" lines, directories with a "/".
inline std::vector<std::string> treeLines(const fatfs::Volume& v) {
    std::vector<std::string> lines;
    // No fault sink is passed, so the walk stops at the first fault and the check below reports
    // it.
    fatfs::Result r = v.walk("", [&](const std::string& path, const fatfs::DirEntry& e) {
        lines.push_back(e.isDirectory() ? path + "/" : path + " " + std::to_string(e.size));
        return true;
    });
    EXPECT_TRUE(r.ok()) << fatfs::errorText(r.error) << " " << r.path;
    return lines;
}

inline bool fatCopiesEqual(const fatfs::Volume& v) {
    const fatfs::Layout& l = v.layout();
    // The offset of sector n doubles as the byte length of n sectors.
    std::size_t size = l.sectorOffset(l.sectorsPerFat);
    // Later copies are compared with the first, so a single FAT passes.
    for (unsigned copy = 1; copy < l.fatCount; ++copy) {
        if (!std::equal(v.bytes().begin() + l.sectorOffset(l.fatStart),
                        v.bytes().begin() + l.sectorOffset(l.fatStart) + size,
                        v.bytes().begin() + l.sectorOffset(l.fatStart + copy * l.sectorsPerFat))) {
            return false;
        }
    }
    return true;
}
