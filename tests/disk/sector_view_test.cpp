// The sector orders a file system may ask for: the regular one, and sectors
// named place by place, as a 2HD disk whose first track is FM with 128-byte
// sectors needs, or a skewed order.
#include "sector_view.h"

#include <gtest/gtest.h>

namespace {

// 77 x 2 tracks of 26 sectors: track 0 FM with 128 bytes, the rest MFM with
// 256. Each sector's data holds its track and record.
image::Disk mixedDisk() {
    image::Disk disk;
    for (int t = 0; t < 77 * 2; ++t) {
        image::Track& track = disk.tracks[static_cast<std::size_t>(t)];
        track.present = true;
        const bool first = t == 0;
        for (int r = 1; r <= 26; ++r) {
            image::Sector s;
            s.c = static_cast<std::uint8_t>(t / 2);
            s.h = static_cast<std::uint8_t>(t % 2);
            s.r = static_cast<std::uint8_t>(r);
            s.n = first ? 0 : 1;
            s.density = first ? image::DensityFm : 0;
            s.countField = 26;
            s.data.assign(first ? 128 : 256, static_cast<std::uint8_t>(r));
            s.data[0] = static_cast<std::uint8_t>(t);
            track.sectors.push_back(s);
        }
    }
    return disk;
}

std::vector<image::SectorPlace> mixedPlaces(const std::vector<int>& skew) {
    std::vector<image::SectorPlace> places;
    for (int t = 0; t < 77 * 2; ++t) {
        for (int r : skew) {
            places.push_back({t, static_cast<std::uint8_t>(r), t == 0 ? 128u : 256u});
        }
    }
    return places;
}

TEST(SectorView, AFirstTrackOfOtherSectorsIsReadPlaceByPlace) {
    image::Disk disk = mixedDisk();
    image::Bytes regular;
    image::Geometry g;
    image::Problem why{};
    EXPECT_EQ(image::toLogicalSectors(disk, regular, g, why), image::VolumeResult::Irregular);

    std::vector<int> inOrder;
    for (int r = 1; r <= 26; ++r) {
        inOrder.push_back(r);
    }
    const auto places = mixedPlaces(inOrder);
    image::Bytes volume;
    ASSERT_EQ(image::toPlacedSectors(disk, places, volume, why), image::VolumeResult::Ok);
    ASSERT_EQ(volume.size(), 26u * 128 + 153u * 26 * 256);
    EXPECT_EQ(volume[5 * 128 + 1], 6);             // track 0, R6
    EXPECT_EQ(volume[26 * 128 + 256 * 3], 1);      // track 1, R4: its track number
    EXPECT_EQ(volume[26 * 128 + 256 * 3 + 1], 4);  // and its record

    volume[26 * 128 + 10] ^= 0xFF;  // one byte of track 1, R1
    std::size_t changed = 0;
    ASSERT_EQ(image::fromPlacedSectors(disk, places, volume, changed, why),
              image::VolumeResult::Ok);
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(disk.tracks[1].sectors[0].data[10], 1 ^ 0xFF);
}

TEST(SectorView, ASkewedOrderAndMissingOrDamagedSectors) {
    image::Disk disk = mixedDisk();
    const std::vector<int> skew = {1, 7, 13, 19, 25, 5, 11, 17, 23, 3, 9,  15, 21,
                                   2, 8, 14, 20, 26, 6, 12, 18, 24, 4, 10, 16, 22};
    image::Bytes volume;
    image::Problem why{};
    ASSERT_EQ(image::toPlacedSectors(disk, mixedPlaces(skew), volume, why),
              image::VolumeResult::Ok);
    for (std::size_t i = 0; i < skew.size(); ++i) {
        EXPECT_EQ(volume[26 * 128 + i * 256 + 1], skew[i]) << i;
    }

    image::Disk missing = mixedDisk();
    missing.tracks[3].sectors.pop_back();
    EXPECT_EQ(image::toPlacedSectors(missing, mixedPlaces(skew), volume, why),
              image::VolumeResult::Irregular);
    EXPECT_EQ(why.kind, image::ProblemKind::MissingSector);
    EXPECT_EQ(why.track, 3);

    image::Disk deleted = mixedDisk();
    deleted.tracks[2].sectors[4].deleted = image::DeletedMark;
    EXPECT_EQ(image::toPlacedSectors(deleted, mixedPlaces(skew), volume, why),
              image::VolumeResult::Irregular);
    EXPECT_EQ(why.kind, image::ProblemKind::DeletedData);
}

}  // namespace
