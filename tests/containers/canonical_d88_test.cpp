// The test that lets a D88 disk be copied without decoding it: it must hold
// exactly when writing the disk read from the bytes gives the bytes back.
// Random disks in the written layout, then the same bytes with their table,
// counts and sizes disturbed, with a fixed seed; and reading disk after disk
// into one DiskRead gives what a fresh one gets.
#include "d88_container.h"
#include "random_disk.h"
#include "raw_container.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <vector>

namespace {

using image::Bytes;
namespace d88 = image::d88;

constexpr unsigned Seed = 20240917;

Bytes roundTrip(const Bytes& bytes, image::DiskRead& read) {
    image::MemorySource source(bytes.data(), bytes.size());
    image::readD88Disk(source, 0, bytes.size(), read);
    Bytes again;
    image::appendD88(read.disk, again);
    return again;
}

void putU16(Bytes& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void putU32(Bytes& b, std::size_t at, std::uint32_t v) {
    putU16(b, at, v & 0xFFFF);
    putU16(b, at + 2, v >> 16);
}

// Where each sector header of a disk in the written layout starts.
std::vector<std::size_t> sectorHeaders(const image::Disk& disk) {
    std::vector<std::size_t> at;
    std::size_t pos = d88::HeaderSize;
    for (const image::Track& track : disk.tracks) {
        for (const image::Sector& s : track.sectors) {
            at.push_back(pos);
            pos += d88::SectorHeaderSize + s.data.size();
        }
    }
    return at;
}

// One disturbance of the layout, chosen at random.
void disturb(std::mt19937& rng, const std::vector<std::size_t>& headers, Bytes& b) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto entry = [&](int t) { return d88::TrackTableOffset + 4 * static_cast<std::size_t>(t); };
    auto anyHeader = [&] {
        return headers[static_cast<std::size_t>(pick(0, static_cast<int>(headers.size()) - 1))];
    };
    switch (pick(0, 10)) {
    case 0:  // a track entry cleared, moved a little, or set to another's
        putU32(b, entry(pick(0, image::MaxTracks - 1)),
               static_cast<std::uint32_t>(pick(0, 2) == 0 ? 0 : anyHeader() + 16 * pick(-1, 1)));
        break;
    case 1:  // an unused entry pointing at the disk's end
        putU32(b, entry(image::MaxTracks - 1), static_cast<std::uint32_t>(b.size()));
        break;
    case 2:  // a count field changed
        putU16(b, anyHeader() + d88::SecCount, static_cast<unsigned>(pick(0, 40)));
        break;
    case 3:  // a data size changed
        putU16(b, anyHeader() + d88::SecDataSize, static_cast<unsigned>(pick(0, 1100)));
        break;
    case 4:  // bytes after the last track
        b.resize(b.size() + static_cast<std::size_t>(pick(1, 40)), 0xE5);
        putU32(b, d88::SizeOffset, static_cast<std::uint32_t>(b.size()));
        break;
    case 5:  // the disk cut short, its size field kept or fixed
        b.resize(b.size() - static_cast<std::size_t>(pick(1, 40)));
        if (pick(0, 1)) {
            putU32(b, d88::SizeOffset, static_cast<std::uint32_t>(b.size()));
        }
        break;
    case 6:  // a size field that is not the length
        putU32(b, d88::SizeOffset, static_cast<std::uint32_t>(b.size() + pick(-1, 1) * 16));
        break;
    case 7:  // the first track at the older header's end
        for (int t = 0; t < image::MaxTracks; ++t) {
            if (b[entry(t)] != 0 || b[entry(t) + 1] != 0) {
                putU32(b, entry(t), d88::OldHeaderSize);
                break;
            }
        }
        break;
    case 8: {  // two tracks' entries swapped
        int a = pick(0, image::MaxTracks - 1), c = pick(0, image::MaxTracks - 1);
        for (int i = 0; i < 4; ++i) {
            std::swap(b[entry(a) + static_cast<std::size_t>(i)],
                      b[entry(c) + static_cast<std::size_t>(i)]);
        }
        break;
    }
    case 9:  // a byte the layout does not depend on: still the same disk
        b[static_cast<std::size_t>(pick(0, d88::ProtectOffset))] ^= 0x5A;
        break;
    default:  // a random byte anywhere
        b[static_cast<std::size_t>(pick(0, static_cast<int>(b.size()) - 1))] =
            static_cast<std::uint8_t>(pick(0, 255));
        break;
    }
}

TEST(CanonicalD88, HoldsExactlyWhenTheDiskIsWrittenBackAsItWas) {
    std::mt19937 rng(Seed);
    image::DiskRead read;
    int canonical = 0, other = 0;
    for (int round = 0; round < 60; ++round) {
        RandomDiskShape shape;
        shape.maxTracks = 1 + static_cast<int>(rng() % image::MaxTracks);
        image::Disk disk = randomDisk(rng, shape);
        Bytes written;
        image::appendD88(disk, written);
        ASSERT_TRUE(image::isCanonicalD88(written.data(), written.size()))
            << "seed " << Seed << " round " << round;
        std::vector<std::size_t> headers = sectorHeaders(disk);
        if (headers.empty()) {
            continue;
        }
        for (int trial = 0; trial < 20; ++trial) {
            Bytes b = written;
            for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
                disturb(rng, headers, b);
            }
            bool same = roundTrip(b, read) == b;
            EXPECT_EQ(image::isCanonicalD88(b.data(), b.size()), same)
                << "seed " << Seed << " round " << round << " trial " << trial;
            ++(same ? canonical : other);
        }
    }
    // Both answers must have been met often for the comparison to say much.
    EXPECT_GT(canonical, 50);
    EXPECT_GT(other, 300);
}

TEST(CanonicalD88, EmptyDiskAndHeaderOnlyBytes) {
    image::Disk empty;
    Bytes written;
    image::appendD88(empty, written);
    EXPECT_EQ(written.size(), static_cast<std::size_t>(d88::HeaderSize));
    EXPECT_TRUE(image::isCanonicalD88(written.data(), written.size()));
    EXPECT_FALSE(image::isCanonicalD88(written.data(), d88::OldHeaderSize));
}

TEST(CanonicalD88, ReadingIntoAUsedDiskReadGivesWhatAFreshOneGets) {
    std::mt19937 rng(Seed + 1);
    image::DiskRead reused;
    for (int round = 0; round < 30; ++round) {
        RandomDiskShape shape;
        shape.maxTracks = 1 + static_cast<int>(rng() % image::MaxTracks);
        image::Disk disk = randomDisk(rng, shape);
        Bytes b;
        image::appendD88(disk, b);
        std::vector<std::size_t> headers = sectorHeaders(disk);
        if (round % 2 == 1 && !headers.empty()) {
            disturb(rng, headers, b);  // problems and cut tracks too
        }
        image::MemorySource source(b.data(), b.size());
        image::DiskRead fresh;
        image::readD88Disk(source, 0, b.size(), fresh);
        image::readD88Disk(source, 0, b.size(), reused);
        EXPECT_EQ(diskDifference(fresh.disk, reused.disk), "") << "round " << round;
        EXPECT_EQ(fresh.problems.size(), reused.problems.size()) << "round " << round;
        EXPECT_EQ(fresh.layout.trackOffsets, reused.layout.trackOffsets) << "round " << round;
    }
}

// The way get reads a plain disk straight into its volume: whenever it
// answers, it must give what reading the disk into the model and taking its
// logical sectors gives; and it must answer for every regular disk written
// the usual way. Regular disks of the usual geometries, then the same bytes
// disturbed: the layout as above, or one field of one sector header.
TEST(PlainD88Volume, GivesTheLogicalSectorsOfTheModelWheneverItAnswers) {
    std::mt19937 rng(Seed + 2);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const image::Geometry Shapes[] = {{77, 2, 8, 3},  {80, 2, 18, 2}, {80, 2, 9, 2},
                                      {40, 2, 16, 1}, {3, 2, 1, 0},   {2, 1, 4, 2}};
    constexpr int HeaderFields[] = {
        d88::SecC,       d88::SecH,       d88::SecR,      d88::SecN,        d88::SecCount,
        d88::SecDensity, d88::SecDeleted, d88::SecStatus, d88::SecReserved, d88::SecReserved + 4};
    int answered = 0, refused = 0;
    for (int round = 0; round < 24; ++round) {
        const image::Geometry& g = Shapes[static_cast<std::size_t>(round) % std::size(Shapes)];
        Bytes raw(g.totalBytes());
        for (std::uint8_t& byte : raw) {
            byte = static_cast<std::uint8_t>(rng());
        }
        image::MemorySource rawSource(raw.data(), raw.size());
        image::Disk disk;
        ASSERT_TRUE(image::readRawDisk(rawSource, 0, g, false, disk));
        Bytes written;
        image::appendD88(disk, written);
        std::vector<std::size_t> headers = sectorHeaders(disk);
        for (int trial = 0; trial < 30; ++trial) {
            Bytes b = written;
            if (trial > 0 && pick(0, 1) == 0) {
                disturb(rng, headers, b);
            } else if (trial > 0) {
                std::size_t at = headers[static_cast<std::size_t>(
                    pick(0, static_cast<int>(headers.size()) - 1))];
                int field = HeaderFields[pick(0, static_cast<int>(std::size(HeaderFields)) - 1)];
                b[at + static_cast<std::size_t>(field)] ^= static_cast<std::uint8_t>(pick(1, 255));
            }
            image::MemorySource source(b.data(), b.size());
            Bytes direct;
            image::Geometry directGeometry;
            bool plain = image::readD88LogicalSectors(source, 0, b.size(), direct, directGeometry);
            image::DiskRead read;
            image::readD88Disk(source, 0, b.size(), read);
            Bytes volume;
            image::Geometry modelGeometry;
            image::Problem why{};
            bool regular = image::toLogicalSectors(read.disk, volume, modelGeometry, why) ==
                           image::VolumeResult::Ok;
            if (trial == 0) {
                EXPECT_EQ(plain, g.heads == 2) << "round " << round;  // one side: other tracks
            }
            if (plain) {
                EXPECT_TRUE(regular && read.problems.empty())
                    << "round " << round << " trial " << trial;
                EXPECT_TRUE(directGeometry == modelGeometry)
                    << "round " << round << " trial " << trial;
                EXPECT_TRUE(direct == volume) << "round " << round << " trial " << trial;
            }
            ++(plain ? answered : refused);
        }
    }
    EXPECT_GT(answered, 30);
    EXPECT_GT(refused, 300);
}

}  // namespace
