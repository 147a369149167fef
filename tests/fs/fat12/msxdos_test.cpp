// MSX-DOS disks in memory: each layout MSX-DOS names by its media byte, read
// with the boot sector of MSX-DOS 1, of MSX-DOS 2 or of zeros; the size over
// a media byte that contradicts it; the FAT's media byte over a BPB that
// disagrees; a PC disk left to FAT12; and the data disk new --fs msxdos
// writes, byte by byte.
#include "fat_builder.h"
#include "fatfs_fixture.h"
#include "msx_builder.h"
#include "msxdos_type.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace fatfs;

namespace {

fs::SectorView viewOf(const Bytes& bytes, int heads, int sectors) {
    fs::SectorView v;
    v.bytes = bytes;
    v.regular = true;
    v.geometry = {80, heads, sectors, 2};
    v.sectorSize = 512;
    return v;
}

fs::SectorView viewOf(const Bytes& bytes) {
    const int sectors = static_cast<int>(bytes.size() / 512);
    // Every MSX layout is 80 cylinders; 720 and 640 sectors are one side.
    const int heads = sectors == 720 || sectors == 640 ? 1 : 2;
    return viewOf(bytes, heads, sectors / 80 / heads);
}

DetectOptions msx() {
    DetectOptions o;
    o.msx = true;
    return o;
}

// A file of data put through the file system and read back by the chain.
void putAndReadBack(const Bytes& bytes) {
    fs::Result why;
    auto v = fs::msxdos::Type.mount(viewOf(bytes), fs::MountOptions(), why);
    ASSERT_NE(v, nullptr) << fs::errorText(why.error);
    Bytes data = patternBytes(5000, 7);
    std::string stored;
    bool renamed = false;
    ASSERT_TRUE(v->put("", "DATA.BIN", data, fs::PutOptions(), stored, renamed).ok());
    fs::Entry e;
    ASSERT_TRUE(v->find("DATA.BIN", e).ok());
    std::vector<fs::Extent> extents;
    ASSERT_TRUE(v->extents(e, "DATA.BIN", extents).ok());
    Bytes back;
    for (const fs::Extent& x : extents) {
        back.insert(back.end(), x.data, x.data + x.size);
    }
    EXPECT_EQ(back, data);
}

TEST(MsxDos, EveryMediaByteWithEveryBootSector) {
    struct Case {
        std::uint8_t media;
        MsxBoot boot;
        unsigned totalSectors, sectorsPerFat, dataStart, clusters;
        LayoutSource source;
        const char* text;
    };
    const Case cases[] = {
        {0xF8, MsxBoot::None, 720, 2, 12, 354, LayoutSource::MsxMedia,
         "MSX-DOS 1DD 360K (80 x 1 x 9, media F8, no BPB); d88 get extracts it"},
        {0xF9, MsxBoot::None, 1440, 3, 14, 713, LayoutSource::MsxMedia,
         "MSX-DOS 2DD 720K (80 x 2 x 9, media F9, no BPB); d88 get extracts it"},
        {0xFA, MsxBoot::None, 640, 1, 10, 315, LayoutSource::MsxMedia,
         "MSX-DOS 1DD 320K (80 x 1 x 8, media FA, no BPB); d88 get extracts it"},
        {0xFB, MsxBoot::None, 1280, 2, 12, 634, LayoutSource::MsxMedia,
         "MSX-DOS 2DD 640K (80 x 2 x 8, media FB, no BPB); d88 get extracts it"},
        {0xF8, MsxBoot::Dos1, 720, 2, 12, 354, LayoutSource::Bpb,
         "MSX-DOS 1DD 360K (80 x 1 x 9, media F8, BPB, MSX-DOS 1 boot sector); d88 get "
         "extracts it"},
        {0xF9, MsxBoot::Dos1, 1440, 3, 14, 713, LayoutSource::Bpb,
         "MSX-DOS 2DD 720K (80 x 2 x 9, media F9, BPB, MSX-DOS 1 boot sector); d88 get "
         "extracts it"},
        {0xFA, MsxBoot::Dos1, 640, 1, 10, 315, LayoutSource::Bpb,
         "MSX-DOS 1DD 320K (80 x 1 x 8, media FA, BPB, MSX-DOS 1 boot sector); d88 get "
         "extracts it"},
        {0xFB, MsxBoot::Dos1, 1280, 2, 12, 634, LayoutSource::Bpb,
         "MSX-DOS 2DD 640K (80 x 2 x 8, media FB, BPB, MSX-DOS 1 boot sector); d88 get "
         "extracts it"},
        {0xF8, MsxBoot::Dos2, 720, 2, 12, 354, LayoutSource::Bpb,
         "MSX-DOS 1DD 360K (80 x 1 x 9, media F8, BPB, MSX-DOS 2 boot sector); d88 get "
         "extracts it"},
        {0xF9, MsxBoot::Dos2, 1440, 3, 14, 713, LayoutSource::Bpb,
         "MSX-DOS 2DD 720K (80 x 2 x 9, media F9, BPB, MSX-DOS 2 boot sector); d88 get "
         "extracts it"},
        {0xFA, MsxBoot::Dos2, 640, 1, 10, 315, LayoutSource::Bpb,
         "MSX-DOS 1DD 320K (80 x 1 x 8, media FA, BPB, MSX-DOS 2 boot sector); d88 get "
         "extracts it"},
        {0xFB, MsxBoot::Dos2, 1280, 2, 12, 634, LayoutSource::Bpb,
         "MSX-DOS 2DD 640K (80 x 2 x 8, media FB, BPB, MSX-DOS 2 boot sector); d88 get "
         "extracts it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << int{c.media} << " boot " << static_cast<int>(c.boot));
        const Bytes bytes = msxVolume(c.media, c.boot).bytes();
        Layout l;
        DetectReport report;
        ASSERT_TRUE(detectLayout(bytes, 512, msx(), l, report));
        EXPECT_EQ(l.source, c.source);
        EXPECT_EQ(l.media, c.media);
        EXPECT_EQ(l.totalSectors, c.totalSectors);
        EXPECT_EQ(l.sectorsPerFat, c.sectorsPerFat);
        EXPECT_EQ(l.rootEntries, 112u);
        EXPECT_EQ(l.sectorsPerCluster, 2u);
        EXPECT_EQ(l.dataStart, c.dataStart);
        EXPECT_EQ(l.clusterCount, c.clusters);
        EXPECT_FALSE(report.sizeOverMedia);

        const fs::SectorView view = viewOf(bytes);
        fs::ProbeResult p = fs::msxdos::Type.probe(nullptr, &view, fs::MountOptions());
        EXPECT_EQ(p.text, c.text);
        EXPECT_STREQ(p.tag, "msxdos");
        // MSX-DOS names the disk alone: no tie with FAT12.
        fs::Choice choice = fs::choose(nullptr, &view, fs::MountOptions(), nullptr);
        EXPECT_EQ(choice.type, &fs::msxdos::Type) << (choice.type ? choice.type->name : "none");
        EXPECT_TRUE(choice.tied.empty());
        putAndReadBack(bytes);
    }
}

TEST(MsxDos, FatTwelveAloneKeepsItsOwnMediaTable) {
    // MSX-DOS's one-sided 80-cylinder layouts are no DOS layout: FAT12
    // reads them no more than before.
    for (std::uint8_t media : {0xF8, 0xFA}) {
        const Bytes bytes = msxVolume(media, MsxBoot::None).bytes();
        Layout l;
        DetectReport report;
        EXPECT_FALSE(detectLayout(bytes, 512, DetectOptions(), l, report)) << int{media};
        EXPECT_TRUE(detectLayout(bytes, 512, msx(), l, report)) << int{media};
    }
}

TEST(MsxDos, TheSizeDecidesWhereTheMediaByteContradictsIt) {
    struct Case {
        const char* what;
        std::uint8_t builtAs, fatMedia;
        std::uint8_t layout;
        bool sizeOverMedia;
        const char* text;
    };
    const Case cases[] = {
        {"one-sided media on a two-sided disk", 0xF9, 0xF8, 0xF9, true,
         "MSX-DOS 2DD 720K (80 x 2 x 9, media F9 by the disk's size: the FAT says F8, no BPB); "
         "d88 get extracts it"},
        {"8 sectors' media on a 9-sector disk", 0xF8, 0xFA, 0xF8, true,
         "MSX-DOS 1DD 360K (80 x 1 x 9, media F8 by the disk's size: the FAT says FA, no BPB); "
         "d88 get extracts it"},
        {"the media byte's own size", 0xFB, 0xFB, 0xFB, false,
         "MSX-DOS 2DD 640K (80 x 2 x 8, media FB, no BPB); d88 get extracts it"},
    };
    for (const Case& c : cases) {
        Fat12Image img = msxVolume(c.builtAs, MsxBoot::None);
        img.setFat(0, static_cast<std::uint16_t>(0xF00 | c.fatMedia));
        Layout l;
        DetectReport report;
        ASSERT_TRUE(detectLayout(img.bytes(), 512, msx(), l, report)) << c.what;
        EXPECT_EQ(l.media, c.layout) << c.what;
        EXPECT_EQ(report.sizeOverMedia, c.sizeOverMedia) << c.what;
        const fs::SectorView view = viewOf(img.bytes());
        EXPECT_EQ(fs::msxdos::Type.probe(nullptr, &view, fs::MountOptions()).text, c.text)
            << c.what;
    }
    // A size that is no MSX layout: the media byte's, when the disk holds it.
    Fat12Image longer = msxVolume(0xF9, MsxBoot::None);
    longer.bytes().resize(longer.bytes().size() + 2 * 9 * 512, 0);
    Layout l;
    DetectReport report;
    ASSERT_TRUE(detectLayout(longer.bytes(), 512, msx(), l, report));
    EXPECT_EQ(l.totalSectors, 1440u);
    // Not an MSX media byte, or a FAT that was never formatted: nothing.
    for (std::uint16_t first : {0xFF0, 0xFFC, 0x000}) {
        Fat12Image img = msxVolume(0xF9, MsxBoot::None);
        img.setFat(0, first);
        EXPECT_FALSE(detectLayout(img.bytes(), 512, msx(), l, report)) << first;
    }
}

TEST(MsxDos, TheFatsMediaByteOutweighsABpbThatDisagrees) {
    // A boot sector left from a 640K disk on a 720K one: MSX-DOS 1 reads the
    // FAT's F9 and never the BPB.
    Fat12Image img = msxVolume(0xF9, MsxBoot::Dos1);
    Fat12Image other = msxVolume(0xFB, MsxBoot::Dos1);
    std::memcpy(img.bytes().data(), other.bytes().data(), 0x1E);
    Layout l;
    DetectReport report;
    ASSERT_TRUE(detectLayout(img.bytes(), 512, msx(), l, report));
    EXPECT_EQ(l.source, LayoutSource::MsxMedia);
    EXPECT_EQ(l.media, 0xF9);
    EXPECT_EQ(report.bpbFault, BpbFault::MediaNotFat);
    const fs::SectorView view = viewOf(img.bytes());
    EXPECT_EQ(fs::msxdos::Type.probe(nullptr, &view, fs::MountOptions()).text,
              "MSX-DOS 2DD 720K (80 x 2 x 9, media F9, BPB not taken: media byte not the FAT's, "
              "MSX-DOS 1 boot sector); d88 get extracts it");
}

TEST(MsxDos, APcDiskGoesToFatTwelveAndMountsAsMsxDosWhenAsked) {
    Fat12Geometry g = msxGeometry(0xF9);  // the 720K layout of DOS and MSX-DOS alike
    Fat12Image pc(g);                     // EB 3C 90: a PC boot sector
    const fs::SectorView view = viewOf(pc.bytes());
    fs::Choice c = fs::choose(nullptr, &view, fs::MountOptions(), nullptr);
    ASSERT_NE(c.type, nullptr);
    EXPECT_STREQ(c.type->name, "fat12");
    EXPECT_TRUE(c.tied.empty());
    c = fs::choose(nullptr, &view, fs::MountOptions(), &fs::msxdos::Type);
    EXPECT_EQ(c.type, &fs::msxdos::Type);
    putAndReadBack(pc.bytes());
    // Other sector sizes are never MSX-DOS's.
    Fat12Image hd;
    fs::SectorView hdView;
    hdView.bytes = hd.bytes();
    hdView.regular = true;
    hdView.geometry = {77, 2, 8, 3};
    hdView.sectorSize = 1024;
    EXPECT_EQ(fs::msxdos::Type.probe(nullptr, &hdView, fs::MountOptions()).score, 0);
}

TEST(MsxDos, TheDataDiskIsAnMsxDos1BootSectorAndEmptyFats) {
    struct Case {
        const char* type;
        std::uint8_t media;
        unsigned total, sectorsPerFat, sectorsPerTrack;
    };
    const Case cases[] = {{"2dd-720", 0xF9, 1440, 3, 9}, {"2dd-640", 0xFB, 1280, 2, 8}};
    for (const Case& c : cases) {
        fs::SectorView blank;
        blank.bytes.assign(c.total * 512, 0xE5);
        ASSERT_TRUE(fs::msxdos::Type.format(c.type, blank)) << c.type;
        const Bytes& b = blank.bytes;
        ASSERT_EQ(b.size(), c.total * 512u);
        // The BPB of MSX-DOS 1, up to its 16-bit hidden-sector count.
        const Bytes boot(b.begin(), b.begin() + 0x1F);
        const Bytes expected = {
            0xEB,
            0xFE,
            0x90,  // MSX-DOS 1's jump
            'D',
            '8',
            '8',
            'T',
            'O',
            'O',
            'L',
            'S',  // formatted by
            0x00,
            0x02,
            0x02,
            0x01,
            0x00,
            0x02,
            0x70,
            0x00,  // 512, 2, 1, 2 FATs, 112
            static_cast<std::uint8_t>(c.total),
            static_cast<std::uint8_t>(c.total >> 8),
            c.media,
            static_cast<std::uint8_t>(c.sectorsPerFat),
            0x00,
            static_cast<std::uint8_t>(c.sectorsPerTrack),
            0x00,
            0x02,
            0x00,  // 2 heads
            0x00,
            0x00,  // hidden
            0xC9,  // at 0xC01E: ret, and Disk BASIC starts
        };
        EXPECT_EQ(boot, expected) << c.type;
        EXPECT_TRUE(std::all_of(b.begin() + 0x1F, b.begin() + 0x1FE, [](std::uint8_t x) {
            return x == 0;
        })) << c.type;
        EXPECT_EQ(b[0x1FE], 0x55);
        EXPECT_EQ(b[0x1FF], 0xAA);
        for (unsigned copy = 0; copy < 2; ++copy) {
            const std::size_t fat = (1 + copy * c.sectorsPerFat) * 512;
            EXPECT_EQ(b[fat], c.media);
            EXPECT_EQ(b[fat + 1], 0xFF);
            EXPECT_EQ(b[fat + 2], 0xFF);
            EXPECT_TRUE(
                std::all_of(b.begin() + static_cast<std::ptrdiff_t>(fat + 3),
                            b.begin() + static_cast<std::ptrdiff_t>(fat + c.sectorsPerFat * 512),
                            [](std::uint8_t x) { return x == 0; }));
        }
        // The root directory: empty from its first entry.
        EXPECT_EQ(b[(1 + 2 * c.sectorsPerFat) * 512], 0x00);
    }
    fs::SectorView other;
    other.bytes.assign(2880 * 512, 0);
    EXPECT_FALSE(fs::msxdos::Type.format("2hd-1.44", other));
    EXPECT_FALSE(fs::msxdos::Type.format("2d", other));
}

}  // namespace
