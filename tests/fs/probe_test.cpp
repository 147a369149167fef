// What the probes say a disk holds, as `d88 info` and the file commands hear
// it: each FAT layout and flat-table kind told apart, nothing claimed for a
// blank disk, and a forced file system asked alone.
#include "d88_builder.h"
#include "fat_builder.h"
#include "flat_builder.h"
#include "image_file.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

image::Disk diskOf(const Bytes& volume) {
    Bytes file = buildImage({standardDisk("P", volume)});
    image::ImageReader reader;
    image::DiskRead d;
    EXPECT_EQ(reader.openMemory(file.data(), file.size(), image::OpenOptions()),
              image::OpenResult::Ok);
    EXPECT_TRUE(reader.next(d));
    return d.disk;
}

FatVolume withBpb(int rootEntries) {
    FatVolume v;
    Bytes& b = v.bytes();
    const std::uint8_t bpb[] = {0x00, 0x04, 1, 1, 0, 2, 0, 0, 0xD0, 0x04, 0xFE, 2, 0, 8, 0, 2, 0};
    std::copy(std::begin(bpb), std::end(bpb), b.begin() + 11);
    b[17] = static_cast<std::uint8_t>(rootEntries);
    b[18] = static_cast<std::uint8_t>(rootEntries >> 8);
    return v;
}

TEST(Probes, FatLayoutsFlatTablesAndUnknownAreTold) {
    struct Case {
        const char* what;
        Bytes volume;
        std::string tag;
        std::string inText;
    };
    std::vector<Case> cases = {
        {"fixed layout, no BPB", FatVolume().bytes(), "fat-fixed", "no BPB in the boot sector"},
        {"BPB of 192 entries", withBpb(192).bytes(), "fat-fixed", "192 root entries"},
        {"BPB of 384 entries", withBpb(384).bytes(), "fat-384-root", "384 root entries"},
        {"BPB of 512 entries", withBpb(512).bytes(), "fat-bpb", "another layout"},
        {"zeros", Bytes(RawDiskBytes, 0), "unknown", "no file system"},
    };
    for (const auto& [signature, kind] :
         std::vector<std::pair<std::string, int>>{{"MOKA", 1}, {"KOR-SYSTEM", 2}, {"GOR", 2}}) {
        Bytes raw(RawDiskBytes, 0);
        std::copy(signature.begin(), signature.end(), raw.begin() + 1024);
        cases.push_back({"flat", raw, "flat", "kind " + std::to_string(kind)});
    }
    FlatDisk unsigned0(FlatLayout::FourByteNames);
    unsigned0.setEntry(2, "DATA", 20, 2);
    cases.push_back({"flat, no signature", unsigned0.bytes(), "flat", "kind 0 (no signature"});
    for (const Case& c : cases) {
        fs::ProbeResult p = fs::describe(diskOf(c.volume));
        EXPECT_EQ(p.tag, c.tag) << c.what;
        EXPECT_NE(p.text.find(c.inText), std::string::npos) << c.what << ": " << p.text;
    }
}

TEST(Probes, TheBestScoreMountsAndAForcedFileSystemIsAskedAlone) {
    image::Disk fat = diskOf(FatVolume().bytes());
    fs::Choice c = fs::choose(&fat, nullptr, fs::MountOptions(), nullptr);
    ASSERT_NE(c.type, nullptr);
    EXPECT_STREQ(c.type->name, "fat12");

    const fs::FileSystemType* flat = fs::findFileSystem("flat");
    ASSERT_NE(flat, nullptr);
    c = fs::choose(&fat, nullptr, fs::MountOptions(), flat);
    EXPECT_EQ(c.type, nullptr);
    EXPECT_TRUE(c.tied.empty());

    // --root-entries belongs to one file system: the others are not asked.
    Bytes raw(RawDiskBytes, 0);
    std::copy_n("MOKA", 4, raw.begin() + 1024);
    image::Disk moka = diskOf(raw);
    fs::MountOptions rootEntries;
    rootEntries.rootEntries = 192;
    c = fs::choose(&moka, nullptr, rootEntries, nullptr);
    EXPECT_TRUE(c.type == nullptr || c.type->caps.rootEntries);
    c = fs::choose(&moka, nullptr, fs::MountOptions(), nullptr);
    ASSERT_NE(c.type, nullptr);
    EXPECT_STREQ(c.type->name, "flat");
}

TEST(Probes, ADiskOfNoOneGeometryIsSaidSo) {
    Bytes file =
        buildImage({DiskPlan{"odd",
                             0x20,
                             {TrackPlan{{SectorPlan{0, 0, 1, 3, {}, {}, 0, 0, 0, Bytes(1024)}}}},
                             {},
                             {},
                             {},
                             0}});
    image::ImageReader reader;
    image::DiskRead d;
    ASSERT_EQ(reader.openMemory(file.data(), file.size(), image::OpenOptions()),
              image::OpenResult::Ok);
    ASSERT_TRUE(reader.next(d));
    // A second track of another sector size: not one geometry.
    d.disk.tracks[1].present = true;
    image::Sector s;
    s.c = 0;
    s.h = 1;
    s.r = 1;
    s.n = 1;
    s.data.assign(256, 0);
    d.disk.tracks[1].sectors.push_back(s);
    fs::Choice c = fs::choose(&d.disk, nullptr, fs::MountOptions(), nullptr);
    EXPECT_EQ(c.type, nullptr);
    EXPECT_TRUE(c.irregular);
    EXPECT_EQ(fs::fileSystemList(), "FAT12 volume, flat directory table, Hu-BASIC volume, "
                                    "F-BASIC volume, N88-BASIC volume, MSX-DOS volume or CP/M "
                                    "volume");
}

}  // namespace
