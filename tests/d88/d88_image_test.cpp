// Unit tests of the D88 container and sector access, over images built in
// memory by the test builders.
#include "d88_builder.h"
#include "d88_image.h"

#include <gtest/gtest.h>

namespace {

SectorSpec sector(int c, int h, int r, int n, Bytes data) {
    SectorSpec s;
    s.c = static_cast<std::uint8_t>(c);
    s.h = static_cast<std::uint8_t>(h);
    s.r = static_cast<std::uint8_t>(r);
    s.n = static_cast<std::uint8_t>(n);
    s.data = std::move(data);
    return s;
}

// A sector's data: 1024 bytes all of one value that tells track and record.
Bytes marked(int t, int r) { return Bytes(1024, static_cast<std::uint8_t>(t * 8 + r)); }

DiskSpec markedDisk(int tracks) {
    DiskSpec d;
    d.name = "MARKED";
    for (int t = 0; t < tracks; ++t) {
        TrackSpec track;
        for (int r = 1; r <= 8; ++r) {
            track.sectors.push_back(sector(t / 2, t % 2, r, 3, marked(t, r)));
        }
        d.tracks.push_back(track);
    }
    return d;
}

struct ImageFile {
    TempDir dir;
    std::string path;
    explicit ImageFile(const Bytes& bytes) : path(dir / "image.d88") { writeBytes(path, bytes); }
};

TEST(D88ImageTest, RunCrossesRecordsHeadsAndTracks) {
    ImageFile file(buildImage({markedDisk(4)}));
    D88Image image;
    ASSERT_TRUE(image.open(file.path.c_str()));
    ASSERT_TRUE(image.selectDisk(0));
    image.setSectorRange(1, 8);
    Bytes dest(12288, 0xEE);
    EXPECT_EQ(image.readSectors(0, 0, 0, 6, 3, dest.data(), 12288), 12288);
    // track 0 R6..R8, track 1 R1..R8, track 2 R1
    int expected[][2] = {{0, 6}, {0, 7}, {0, 8}, {1, 1}, {1, 2}, {1, 3},
                         {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {2, 1}};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(dest[i * 1024], expected[i][0] * 8 + expected[i][1]) << "sector " << i;
    }
}

}  // namespace
