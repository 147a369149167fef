// Sector lookups against a plain model of the walk over a track's headers,
// on tracks of random IDs, counts and data sizes; and the number of reads a
// crafted disk of long, far-apart header chains costs.
#include "d88_builder.h"
#include "d88_image.h"
#include "host_system.h"
#include "le_bytes.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>

namespace {

// The walk as the format defines it, over the image bytes: from the track's
// first header, compare each header whose count is not 0, stop after the
// header at index count - 1 or where the file ends; the first match wins.
int modelReadSector(const Bytes& image, std::int64_t trackPos, int c, int h, int r, int n,
                    std::uint8_t* dest, int maxLen) {
    std::int64_t pos = trackPos;
    for (int i = 0;; ++i) {
        if (pos + SectorHeaderSize > static_cast<std::int64_t>(image.size())) {
            return 0;
        }
        const std::uint8_t* header = image.data() + pos;
        pos += SectorHeaderSize;
        int count = readU16le(header + SectorCountOffset);
        int dataSize = readU16le(header + SectorDataSizeOffset);
        if (count == 0) {
            return 0;
        }
        if (header[0] == c && header[1] == h && header[2] == r && header[3] == n) {
            if (maxLen <= 0) {
                return 0;
            }
            std::int64_t available = static_cast<std::int64_t>(image.size()) - pos;
            int got = static_cast<int>(std::min<std::int64_t>({dataSize, maxLen, available}));
            std::copy(image.begin() + pos, image.begin() + pos + got, dest);
            return got;
        }
        pos += dataSize;
        if (i == count - 1) {
            return 0;
        }
    }
}

TEST(HeaderChain, LookupsAgreeWithTheWalkOnRandomTracks) {
    std::mt19937 random(1234);  // fixed: a failure repeats
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        DiskPlan disk;
        disk.name = "RANDOM";
        int tracks = pick(1, 6);
        for (int t = 0; t < tracks; ++t) {
            if (pick(0, 5) == 0) {
                disk.tracks.push_back(std::nullopt);
                continue;
            }
            TrackPlan track;
            int sectors = pick(1, 12);
            for (int s = 0; s < sectors; ++s) {
                SectorPlan sector;
                sector.c = static_cast<std::uint8_t>(pick(0, 1));
                sector.h = static_cast<std::uint8_t>(pick(0, 1));
                sector.r = static_cast<std::uint8_t>(pick(1, 4));
                sector.n = static_cast<std::uint8_t>(pick(0, 3));
                if (pick(0, 3) == 0) {
                    sector.count = static_cast<std::uint16_t>(pick(0, sectors + 2));
                }
                sector.data = Bytes(static_cast<std::size_t>(pick(0, 300)),
                                    static_cast<std::uint8_t>(pick(0, 255)));
                track.sectors.push_back(sector);
            }
            disk.tracks.push_back(track);
        }
        // Some tracks share a start, or start inside another track.
        if (tracks > 2 && pick(0, 1) == 0) {
            disk.offsetOverrides.push_back({tracks - 1, DiskHeaderSize});
        }
        if (pick(0, 2) == 0) {
            disk.offsetOverrides.push_back({0, DiskHeaderSize + 16 * pick(1, 4)});
        }
        Bytes image = buildDisk(disk);
        if (pick(0, 3) == 0) {
            image.resize(image.size() - static_cast<std::size_t>(pick(1, 200)));  // cut short
        }
        TempDir dir;
        writeBytes(dir / "image.d88", image);
        D88Image reader;
        ASSERT_TRUE(reader.open((dir / "image.d88").c_str()));
        ASSERT_TRUE(reader.selectDisk(0));
        for (int t = 0; t < tracks; ++t) {
            std::int64_t trackPos = readU32le(image.data() + TrackTableOffset + 4 * t);
            for (int c = 0; c <= 1; ++c) {
                for (int h = 0; h <= 1; ++h) {
                    for (int r = 0; r <= 5; ++r) {
                        for (int n = 0; n <= 3; ++n) {
                            int maxLen = pick(0, 320);
                            Bytes got(320, 0xEE);
                            Bytes want(320, 0xEE);
                            int expected = trackPos == 0 ? 0
                                                         : modelReadSector(image, trackPos, c, h, r,
                                                                           n, want.data(), maxLen);
                            ASSERT_EQ(reader.readSector(t, c, h, r, n, got.data(), maxLen),
                                      expected)
                                << "track " << t << " id " << c << h << r << n;
                            ASSERT_EQ(got, want);
                        }
                    }
                }
            }
        }
        EXPECT_FALSE(reader.readFailed());
    }
}

// Every track of the disk points at one chain of headers that lie 60000
// bytes apart, in a sparse file. Each header is read once for the disk, and
// alone: the cost is a read per header, not a window per header and lookup.
TEST(HeaderChain, ALongFarApartChainIsReadOncePerDisk) {
    constexpr int Headers = 300;
    constexpr int DataSize = 60000;
    TempDir dir;
    std::string path = dir / "chain.d88";
    int fd = host::openFile(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::int64_t chainStart = DiskHeaderSize;
    std::int64_t end = chainStart + std::int64_t{Headers} * (SectorHeaderSize + DataSize);
    std::uint8_t header[DiskHeaderSize] = {};
    auto put32 = [](std::uint8_t* p, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            p[i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    put32(header + DiskSizeOffset, static_cast<std::uint32_t>(end));
    for (int t = 0; t < TrackCount; ++t) {
        put32(header + TrackTableOffset + 4 * t, static_cast<std::uint32_t>(chainStart));
    }
    ASSERT_TRUE(writeAt(fd, header, sizeof header, 0));
    for (int i = 0; i < Headers; ++i) {
        // An ID no lookup asks for, and a count that never ends the chain early.
        std::uint8_t s[SectorHeaderSize] = {0xFE, 0xFE, 0xFE, 0xFE};
        s[SectorCountOffset] = 0xFF;
        s[SectorCountOffset + 1] = 0xFF;
        s[SectorDataSizeOffset] = DataSize & 0xFF;
        s[SectorDataSizeOffset + 1] = DataSize >> 8;
        off_t at = static_cast<off_t>(chainStart + std::int64_t{i} * (SectorHeaderSize + DataSize));
        ASSERT_TRUE(writeAt(fd, s, sizeof s, static_cast<std::uint64_t>(at)));
    }
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(end)), 0);
    close(fd);

    D88Image image;
    ASSERT_TRUE(image.open(path.c_str()));
    ASSERT_TRUE(image.selectDisk(0));
    image.setSectorRange(1, SectorsPerTrack);
    long before = image.readCalls();
    static std::uint8_t disk[DiskBytes];
    for (int t = 0; t < TrackCount; ++t) {
        EXPECT_EQ(
            image.readSectors(t, t / 2, t % 2, 1, SizeCode1024, disk + t * TrackSize, TrackSize),
            0);
    }
    long reads = image.readCalls() - before;
    EXPECT_LE(reads, Headers + 4) << "reads for " << Headers << " headers";
    EXPECT_FALSE(image.readFailed());
}

}  // namespace
