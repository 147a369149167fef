// The container readers and writers, the analyser and the logical-sector
// view, in process, over images built in memory.
#include "d88_builder.h"
#include "d88_container.h"
#include "disk_analysis.h"
#include "fat12_image.h"
#include "fat_builder.h"
#include "image_file.h"
#include "pc98_containers.h"
#include "random_disk.h"
#include "raw_container.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

using image::ProblemKind;

namespace {

// Checks the disk image library by building images in memory, damaging some of them, and comparing
// what the readers return with what went in. Model disks from randomDisk and regularDisk are
// encoded by the library's own writers, while DiskPlan fixtures go through buildImage and can
// carry deliberately wrong header fields. The bytes then pass through a reader, often by way of
// readAll, and the result is judged by diskDifference, by the logical volume or by the list of
// problem kinds. The random tests each start their own generator from this seed, so the draws of
// one do not shift the disks of another.
constexpr unsigned Seed = 20240601;

// Opens the bytes with a fresh reader and drains it, so the result holds no trace of earlier
// images. The name goes to the reader along with the options; tests of other containers pass a
// matching extension in place of the default.
std::vector<image::DiskRead> readAll(const Bytes& bytes, image::OpenOptions options = {},
                                     const std::string& name = "x.d88") {
    image::ImageReader reader;
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and so cannot be
    // used in a function that returns one. After a failed open the loop below still runs.
    EXPECT_EQ(reader.openMemory(bytes.data(), bytes.size(), options, name), image::OpenResult::Ok);
    std::vector<image::DiskRead> disks;
    image::DiskRead d;
    while (reader.next(d)) {
        // The move leaves d in an unspecified state, so this loop depends on next filling in the
        // whole DiskRead again on the following turn.
        disks.push_back(std::move(d));
    }
    return disks;
}

// Drops track numbers and other detail but keeps order and duplicates, so comparing two results
// also compares the order in which problems were reported.
std::vector<ProblemKind> kinds(const std::vector<image::Problem>& problems) {
    std::vector<ProblemKind> out;
    for (const auto& p : problems) {
        out.push_back(p.kind);
    }
    return out;
}

// Joins what the reader noticed while decoding with what findAnomalies sees in the decoded disk.
// The reader's problems come first, and the expected lists of the anomaly test depend on that
// order. Works on a copy, leaving d as it was read.
std::vector<image::Problem> allProblems(const image::DiskRead& d) {
    std::vector<image::Problem> p = d.problems;
    image::findAnomalies(d.disk, p);
    return p;
}

// The size is independent of n, so a caller can make the two disagree; the defaults do agree, as
// 128 << 3 is 1024. Filling the data with the record number makes sectors of different records
// differ in content.
SectorPlan sector(int c, int h, int r, int n = 3, std::size_t size = 1024) {
    SectorPlan s;
    s.c = static_cast<std::uint8_t>(c);
    s.h = static_cast<std::uint8_t>(h);
    s.r = static_cast<std::uint8_t>(r);
    s.n = static_cast<std::uint8_t>(n);
    s.data.assign(size, static_cast<std::uint8_t>(r));
    return s;
}

// Two tracks of four 1024-byte sectors; each test damages a copy.
DiskPlan smallDisk() {
    DiskPlan d;
    d.name = "SMALL";
    for (int t = 0; t < 2; ++t) {
        TrackPlan track;
        for (int r = 1; r <= 4; ++r) {
            // Track t holds cylinder t / 2, head t % 2, so track 0 is C 0 H 0 and track 1 is C 0 H
            // 1. A sector whose ID breaks this pattern is what the anomaly test expects to see as
            // IdElsewhere.
            track.sectors.push_back(sector(t / 2, t % 2, r));
        }
        d.tracks.push_back(track);
    }
    return d;
}

}  // namespace

// ---------------------------------------------------------------------------
// Round trips against the model, fixed seeds.

TEST(D88RoundTrip, RandomDisksBackToBackComeBackFieldForField) {
    std::mt19937 rng(Seed);
    for (int round = 0; round < 6; ++round) {
        std::vector<image::Disk> disks;
        Bytes file;
        for (int i = 0; i < 3; ++i) {
            disks.push_back(randomDisk(rng, {}));
            // Three disks are appended to one buffer, so the reader has to find where each ends
            // before it can read the next.
            image::appendD88(disks.back(), file);
        }
        std::vector<image::DiskRead> back = readAll(file);
        ASSERT_EQ(back.size(), disks.size()) << "seed " << Seed << " round " << round;
        for (std::size_t i = 0; i < disks.size(); ++i) {
            EXPECT_EQ(diskDifference(disks[i], back[i].disk), "")
                << "seed " << Seed << " round " << round << " disk " << i;
            // Looks at the reader's own problems and leaves findAnomalies out: randomDisk draws
            // sector IDs at random, which that check would be bound to report.
            EXPECT_TRUE(back[i].problems.empty());
            // Encoding both the disk read back and the original compares them byte for byte as
            // well, which would show a difference in a written field that diskDifference does not
            // compare.
            Bytes again;
            image::appendD88(back[i].disk, again);
            Bytes original;
            image::appendD88(disks[i], original);
            EXPECT_EQ(again, original);
        }
    }
}

// Draws disks limited to what NFD holds, then has nfdMisfits confirm it before writing. Without
// that step a failed comparison could come from the generator rather than from the writer or
// reader.
TEST(NfdRoundTrip, RandomDisksNfdCanHoldComeBackFieldForField) {
    std::mt19937 rng(Seed + 1);
    RandomDiskShape shape;
    shape.nfdOnly = true;
    shape.maxTracks = image::nfd::Tracks;
    for (int round = 0; round < 10; ++round) {
        image::Disk disk = randomDisk(rng, shape);
        std::vector<image::Problem> misfits;
        image::nfdMisfits(disk, misfits);
        ASSERT_TRUE(misfits.empty()) << "round " << round;
        Bytes file;
        image::writeNfd(disk, file);
        std::vector<image::DiskRead> back = readAll(file, {}, "x.nfd");
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(diskDifference(disk, back[0].disk), "")
            << "seed " << Seed + 1 << " round " << round;
    }
}

// Starts from a regular disk that fits and breaks one thing at a time. Only the first misfit is
// compared, so a defect may bring further ones with it.
TEST(NfdRoundTrip, WhatNfdCannotHoldIsNamed) {
    std::mt19937 rng(Seed + 2);
    struct Case {
        const char* defect;
        void (*damage)(image::Disk&);
        ProblemKind expected;
    };
    const Case cases[] = {
        {"2D media", [](image::Disk& d) { d.media = image::Media2D; }, ProblemKind::MediaNotKept},
        {"odd data size", [](image::Disk& d) { d.tracks[0].sectors[0].data.resize(100); },
         ProblemKind::OddDataSize},
        {"reserved sector bytes", [](image::Disk& d) { d.tracks[0].sectors[0].reserved[2] = 1; },
         ProblemKind::SectorReservedUsed},
        {"count field", [](image::Disk& d) { d.tracks[0].sectors[1].countField = 99; },
         ProblemKind::CountDisagrees},
        {"track 163", [](image::Disk& d) { d.tracks[163] = d.tracks[0]; },
         ProblemKind::TooManyTracks},
        {"bytes after the name's end", [](image::Disk& d) { d.name[10] = 'X'; },
         ProblemKind::NameNotKept},
    };
    for (const Case& c : cases) {
        // Four tracks of eight 1024-byte sectors, made anew for each case so that damage does not
        // carry over. The cases index tracks 0 and sectors 0 and 1, which this shape has.
        image::Disk disk = regularDisk(rng, {2, 2, 8, 3});
        c.damage(disk);
        std::vector<image::Problem> misfits;
        image::nfdMisfits(disk, misfits);
        ASSERT_FALSE(misfits.empty()) << c.defect;
        EXPECT_EQ(misfits[0].kind, c.expected) << c.defect;
    }
}

// Takes each geometry through several containers and compares logical volumes, not sectors:
// regularDisk shuffles the sectors within a track, and a comparison by volume does not depend on
// their stored order.
TEST(RegularRoundTrip, RawFdiDimKeepEverySectorOfEachGeometry) {
    std::mt19937 rng(Seed + 3);
    const image::Geometry geometries[] = {{77, 2, 8, 3}, {80, 2, 18, 2}, {80, 2, 15, 2},
                                          {80, 2, 9, 2}, {40, 2, 16, 1}, {3, 1, 5, 0}};
    for (const image::Geometry& g : geometries) {
        image::Disk disk = regularDisk(rng, g);
        Bytes volume;
        image::Geometry found;
        image::Problem why;
        ASSERT_EQ(image::toLogicalSectors(disk, volume, found, why), image::VolumeResult::Ok);
        EXPECT_EQ(found, g);
        for (image::Container to : {image::Container::Raw, image::Container::Fdi,
                                    image::Container::Dim, image::Container::Nfd}) {
            Bytes file;
            std::vector<image::Problem> drops;
            image::EncodeResult r = image::encodeDisk(to, disk, {}, file, drops);
            // The rule for which geometries DIM can take: two heads and 8 sectors of 1024 bytes,
            // or 15 or 18 of 512. So 77 x 2 x 8 x 1024 passes and 80 x 2 x 9 x 512 must give
            // NoSuchType. For other containers the flag is true.
            bool dimType = to != image::Container::Dim ||
                           (g.heads == 2 && ((g.sectors == 8 && g.sizeCode == 3) ||
                                             (g.sectors == 15 && g.sizeCode == 2) ||
                                             (g.sectors == 18 && g.sizeCode == 2)));
            bool nfdMedia =
                to != image::Container::Nfd || image::mediaForGeometry(g) != image::Media2D;
            // A geometry whose media is 2D must be turned down by the NFD writer with the reason
            // in drops, the same MediaNotKept that nfdMisfits names. There is no file to read
            // back, so the round trip ends here.
            if (!nfdMedia) {
                EXPECT_EQ(r, image::EncodeResult::DoesNotFit);
                EXPECT_EQ(drops.at(0).kind, ProblemKind::MediaNotKept);
                continue;
            }
            if (!dimType) {
                EXPECT_EQ(r, image::EncodeResult::NoSuchType);
                continue;
            }
            ASSERT_EQ(r, image::EncodeResult::Ok) << image::containerName(to);
            EXPECT_TRUE(drops.empty());
            image::OpenOptions options;
            // Raw bytes do not state their geometry, and a size such as 3 x 1 x 5 x 128 = 1920 is
            // not one of the usual ones, so the reader is told what to use.
            options.geometry = g;
            std::vector<image::DiskRead> back =
                readAll(file, options, std::string("x.") + image::containerName(to));
            ASSERT_EQ(back.size(), 1u);
            Bytes again;
            ASSERT_EQ(image::toLogicalSectors(back[0].disk, again, found, why),
                      image::VolumeResult::Ok);
            EXPECT_EQ(again, volume) << image::containerName(to);
        }
    }
}

// One reader opening image after image, of every container and of disks
// of many shapes: each disk is read into the sectors the disks before it
// left, in their tracks or set aside, and must come out as a fresh reader
// reads it, lent or handed over.
TEST(ReaderMemory, ImageAfterImageReadsAsAFreshReaderDoes) {
    std::mt19937 rng(Seed + 5);
    struct File {
        Bytes bytes;
        image::OpenOptions options;
        std::string name;
    };
    std::vector<File> files;
    RandomDiskShape nfdShape;
    nfdShape.nfdOnly = true;
    nfdShape.maxTracks = image::nfd::Tracks;
    // Indexed by round below, so the list needs at least as many entries as there are rounds. It
    // goes from large to tiny and back, so sectors left over from one disk differ in number and
    // size from what the next one needs.
    const image::Geometry geometries[] = {
        {77, 2, 8, 3}, {3, 1, 5, 0}, {80, 2, 18, 2}, {2, 2, 4, 1}};
    for (int round = 0; round < 4; ++round) {
        File d88{{}, {}, "x.d88"};
        for (int i = 0; i < 3; ++i) {
            image::appendD88(randomDisk(rng, {}), d88.bytes);
        }
        files.push_back(d88);
        File nfd{{}, {}, "x.nfd"};
        image::writeNfd(randomDisk(rng, nfdShape), nfd.bytes);
        files.push_back(nfd);
        const image::Geometry& g = geometries[round];
        for (image::Container to :
             {image::Container::Raw, image::Container::Fdi, image::Container::Dim}) {
            File regular{{}, {}, std::string("x.") + image::containerName(to)};
            std::vector<image::Problem> drops;
            // A geometry the container has no type for, such as 3 x 1 x 5 x 128 in DIM, is left
            // out rather than failed; the regular round trip checks those refusals.
            if (image::encodeDisk(to, regularDisk(rng, g), {}, regular.bytes, drops) ==
                image::EncodeResult::Ok) {
                regular.options.geometry = g;
                files.push_back(regular);
            }
        }
    }
    // Mixes containers and sizes so that the reader does not meet them in the order they were
    // made. The shuffle uses the seeded generator and so repeats with it.
    std::shuffle(files.begin(), files.end(), rng);
    image::ImageReader reader;
    // Declared outside the loops on purpose: the same object receives disk after disk, so remains
    // of an earlier one would show up as a difference.
    image::DiskRead handed;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const File& file = files[f];
        const std::vector<image::DiskRead> fresh = readAll(file.bytes, file.options, file.name);
        // Reads the file twice with the same reader, first through the pointer next() lends, then
        // through next(handed). Switching between the two leaves the reader with different memory
        // to reuse.
        for (bool lent : {true, false}) {
            ASSERT_EQ(
                reader.openMemory(file.bytes.data(), file.bytes.size(), file.options, file.name),
                image::OpenResult::Ok);
            std::size_t n = 0;
            for (;; ++n) {
                // Both ways of reading end with d null: the lent pointer is null after the last
                // disk, and a false from next(handed) leaves d unset. A lent disk is used only
                // within this turn of the loop.
                const image::DiskRead* d = lent ? reader.next() : nullptr;
                if (!lent && reader.next(handed)) {
                    d = &handed;
                }
                if (d == nullptr) {
                    break;
                }
                // Stops a reader that returns too many disks before fresh[n] is indexed out of
                // range. The check after the loop catches one that returns too few.
                ASSERT_LT(n, fresh.size());
                EXPECT_EQ(diskDifference(fresh[n].disk, d->disk), "")
                    << "seed " << Seed + 5 << " file " << f << " (" << file.name << ") disk " << n
                    << (lent ? " lent" : " handed over");
                EXPECT_EQ(kinds(d->problems), kinds(fresh[n].problems));
                EXPECT_EQ(d->layout.trackOffsets, fresh[n].layout.trackOffsets);
            }
            EXPECT_EQ(n, fresh.size()) << "file " << f << " (" << file.name << ")";
        }
    }
}

// ---------------------------------------------------------------------------
// Logical sectors.

TEST(LogicalSectors, InterleavedTracksComeOutInRecordOrderAndOnlyChangedSectorsGoBack) {
    std::mt19937 rng(Seed + 4);
    image::Disk disk = regularDisk(rng, {77, 2, 8, 3});
    Bytes volume;
    image::Geometry g;
    image::Problem why;
    ASSERT_EQ(image::toLogicalSectors(disk, volume, g, why), image::VolumeResult::Ok);
    // 77 x 2 x 8 sectors of 1024 bytes: 1232 x 1024 = 1261568.
    ASSERT_EQ(volume.size(), 1261568u);
    // Logical sector 9 is track 1, record 2.
    const image::Sector* s = nullptr;
    // The sectors are shuffled within the track, so record 2 has to be looked up by its r; its
    // index says nothing about its place in the volume.
    for (const auto& x : disk.tracks[1].sectors) {
        if (x.r == 2)
            s = &x;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(std::equal(s->data.begin(), s->data.end(), volume.begin() + 9 * 1024));

    image::Disk before = disk;
    // Touches two different sectors: number 9 in the middle of its data, and number 1231, the last
    // of 1232, at its first byte. XOR with 0xFF changes the byte whatever random value it had, so
    // the count of changed sectors must be exactly 2.
    volume[9 * 1024 + 5] ^= 0xFF;
    volume[1231 * 1024] ^= 0xFF;
    std::size_t changed = 0;
    ASSERT_EQ(image::fromLogicalSectors(disk, volume, changed, why), image::VolumeResult::Ok);
    EXPECT_EQ(changed, 2u);
    Bytes again;
    image::toLogicalSectors(disk, again, g, why);
    EXPECT_EQ(again, volume);
    EXPECT_EQ(disk.tracks[0].sectors.size(), before.tracks[0].sectors.size());
}

// Each defect must stop the conversion in both directions, and the problem must give the kind and
// the track. The damaged tracks lie within the 4 x 2 = 8 tracks made below.
TEST(LogicalSectors, IrregularDisksAreRefusedNamingTheFirstMisfit) {
    std::mt19937 rng(Seed + 5);
    struct Case {
        const char* defect;
        void (*damage)(image::Disk&);
        ProblemKind expected;
        int track;
    };
    // The duplicate case expects MissingSector: giving sector 1 the record number of sector 0
    // takes its own record off the track, so one of records 1 to 8 can no longer be found.
    const Case cases[] = {
        {"missing track", [](image::Disk& d) { d.tracks[3] = image::Track(); },
         ProblemKind::MissingTrack, 3},
        {"missing sector", [](image::Disk& d) { d.tracks[2].sectors.pop_back(); },
         ProblemKind::MissingSector, 2},
        {"deleted sector", [](image::Disk& d) { d.tracks[1].sectors[0].deleted = 0x10; },
         ProblemKind::DeletedData, 1},
        {"error status", [](image::Disk& d) { d.tracks[4].sectors[3].status = 0xB0; },
         ProblemKind::ErrorStatus, 4},
        {"odd size", [](image::Disk& d) { d.tracks[5].sectors[0].data.resize(512); },
         ProblemKind::OddDataSize, 5},
        {"duplicate", [](image::Disk& d) { d.tracks[0].sectors[1].r = d.tracks[0].sectors[0].r; },
         ProblemKind::MissingSector, 0},
    };
    for (const Case& c : cases) {
        image::Disk disk = regularDisk(rng, {4, 2, 8, 3});
        c.damage(disk);
        Bytes volume;
        image::Geometry g;
        image::Problem why;
        EXPECT_EQ(image::toLogicalSectors(disk, volume, g, why), image::VolumeResult::Irregular)
            << c.defect;
        EXPECT_EQ(why.kind, c.expected) << c.defect;
        EXPECT_EQ(why.track, c.track) << c.defect;
        std::size_t changed;
        EXPECT_EQ(image::fromLogicalSectors(disk, volume, changed, why),
                  image::VolumeResult::Irregular);
    }
}

// ---------------------------------------------------------------------------
// Raw sizes.

TEST(RawSizes, UsualSizesGiveTheirGeometryAndTheSharedOneNone) {
    struct Row {
        std::uint64_t size;
        image::Geometry g;
    };
    const Row rows[] = {{1261568, {77, 2, 8, 3}},
                        {1474560, {80, 2, 18, 2}},
                        {1228800, {80, 2, 15, 2}},
                        {737280, {80, 2, 9, 2}},
                        {327680, {40, 2, 16, 1}}};
    for (const Row& r : rows) {
        ASSERT_TRUE(image::geometryForSize(r.size).has_value()) << r.size;
        EXPECT_EQ(*image::geometryForSize(r.size), r.g) << r.size;
    }
    // 655360 bytes is both 80 x 2 x 8 x 512 and 80 x 2 x 16 x 256, so size alone cannot settle it.
    // The answer is empty, as for the unknown size 1000, and ambiguousSize tells the two
    // situations apart.
    EXPECT_FALSE(image::geometryForSize(655360).has_value());
    EXPECT_TRUE(image::ambiguousSize(655360));
    EXPECT_FALSE(image::geometryForSize(1000).has_value());
    // A zero-filled image has no boot sector to decide by, and no geometry is given in the
    // options, so opening it must report the ambiguity.
    Bytes raw(655360);
    image::ImageReader reader;
    EXPECT_EQ(reader.openMemory(raw.data(), raw.size(), {}, "x.img"),
              image::OpenResult::AmbiguousSize);
}

// The shared size's geometry from a FAT boot sector: only a sound BPB whose
// sectors fill the image, and only one of the geometries the size may have.
TEST(RawSizes, TheSharedSizeTakesTheGeometryItsBootSectorStates) {
    // Scales the sector counts so that the volume is 655360 bytes for either sector size: 512
    // gives 1280 sectors, 2 per cluster and 4 per FAT; 256 gives 2560, 4 and 8. Sectors per track
    // and heads go in unchecked, so a row can state an impossible shape.
    auto volume = [](unsigned bytes, unsigned perTrack, unsigned heads) {
        Fat12Geometry g;
        g.sectorSize = bytes;
        g.totalSectors = 655360 / bytes;
        g.sectorsPerCluster = 1024 / bytes;
        g.sectorsPerFat = 2048 / bytes;
        g.rootEntries = 112;
        g.media = 0xFB;
        g.sectorsPerTrack = perTrack;
        g.heads = heads;
        return Fat12Image(g).bytes();
    };
    struct Row {
        const char* what;
        Bytes bytes;
        std::optional<image::Geometry> g;
    };
    // From here each copy breaks one field of an otherwise sound boot sector: the jump at 0, the
    // media byte at 0x15, the FAT count at 0x10, sectors per cluster at 0x0D (3 is no power of
    // two) and the little-endian sector size at 0x0B.
    Bytes badJump = volume(512, 8, 2);
    badJump[0] = 0x00;
    Bytes badMedia = volume(512, 8, 2);
    badMedia[0x15] = 0x12;
    Bytes noFats = volume(256, 16, 2);
    noFats[0x10] = 0;
    Bytes oddCluster = volume(512, 8, 2);
    oddCluster[0x0D] = 3;
    Bytes wideSectors = volume(512, 8, 2);
    wideSectors[0x0B] = 0x00;
    wideSectors[0x0C] = 0x08;  // 2048-byte sectors
    // The third and fourth rows do multiply out to 655360, 40 x 2 x 16 x 512 and 160 x 1 x 8 x
    // 512, so they show that filling the image is not enough: the geometry must also be one
    // accepted for this size.
    const Row rows[] = {
        {"80 x 2 x 8 x 512", volume(512, 8, 2), image::Geometry{80, 2, 8, 2}},
        {"80 x 2 x 16 x 256", volume(256, 16, 2), image::Geometry{80, 2, 16, 1}},
        {"40 x 2 x 16 x 512: not a usual geometry", volume(512, 16, 2), std::nullopt},
        {"160 x 1 x 8 x 512: one head", volume(512, 8, 1), std::nullopt},
        {"no sectors per track", volume(512, 0, 2), std::nullopt},
        {"three heads", volume(512, 8, 3), std::nullopt},
        {"no jump", badJump, std::nullopt},
        {"media 0x12", badMedia, std::nullopt},
        {"no FAT", noFats, std::nullopt},
        {"3 sectors per cluster", oddCluster, std::nullopt},
        {"2048-byte sectors", wideSectors, std::nullopt},
        {"zeros", Bytes(655360, 0), std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(r.bytes.size(), 655360u);
        image::MemorySource source(r.bytes.data(), r.bytes.size());
        // The function is asked directly and then through openMemory, so that an empty answer is
        // also seen to become AmbiguousSize for the caller.
        EXPECT_EQ(image::geometryFromBootSector(source), r.g);
        image::ImageReader reader;
        EXPECT_EQ(reader.openMemory(r.bytes.data(), r.bytes.size(), {}),
                  r.g ? image::OpenResult::Ok : image::OpenResult::AmbiguousSize);
    }
    // A sound BPB of a size that is no shared one decides nothing.
    Bytes cut = volume(512, 8, 2);
    // One 512-byte sector short, with the boot sector untouched, so the size is the one thing that
    // differs from the accepted row.
    cut.resize(655360 - 512);
    image::MemorySource source(cut.data(), cut.size());
    EXPECT_EQ(image::geometryFromBootSector(source), std::nullopt);
}

// ---------------------------------------------------------------------------
// Anomalies that info names, one defect per fixture.

TEST(Anomalies, EachDefectIsNamedWhereItIs) {
    struct Case {
        const char* defect;
        void (*damage)(DiskPlan&);
        std::vector<ProblemKind> expected;
    };
    // The expected lists are exact, in content and order. The clean case comes first and shows
    // that the fixture has no problems of its own. In the missing track case, track 3 is a copy of
    // track 0 and so carries IDs of C 0 H 0, hence IdElsewhere. A duplicate replaces record 4, so
    // record 4 is missing as well.
    const Case cases[] = {
        {"clean", [](DiskPlan&) {}, {}},
        {"missing track",
         [](DiskPlan& d) {
             d.tracks.push_back(std::nullopt);
             d.tracks.push_back(d.tracks[0]);
         },
         {ProblemKind::MissingTrack, ProblemKind::IdElsewhere}},
        {"missing sector",
         [](DiskPlan& d) { d.tracks[1]->sectors.erase(d.tracks[1]->sectors.begin() + 1); },
         {ProblemKind::MissingSector}},
        {"duplicate sector",
         [](DiskPlan& d) { d.tracks[0]->sectors[3] = sector(0, 0, 1); },
         {ProblemKind::MissingSector, ProblemKind::DuplicateSector}},
        {"odd data size",
         [](DiskPlan& d) { d.tracks[0]->sectors[2].data.resize(512); },
         {ProblemKind::OddDataSize}},
        {"count disagrees",
         [](DiskPlan& d) { d.tracks[1]->sectors[2].count = 5; },
         {ProblemKind::CountDisagrees}},
        {"deleted data",
         [](DiskPlan& d) { d.tracks[0]->sectors[0].deleted = 0x10; },
         {ProblemKind::DeletedData}},
        {"error status",
         [](DiskPlan& d) { d.tracks[1]->sectors[3].status = 0xB0; },
         {ProblemKind::ErrorStatus}},
        {"offset into header",
         [](DiskPlan& d) {
             d.offsetOverrides.push_back({5, 100});
         },
         {ProblemKind::TrackInHeader}},
        {"offset past the disk",
         [](DiskPlan& d) {
             d.offsetOverrides.push_back({5, 9000000});
         },
         {ProblemKind::TrackPastEnd}},
        {"overlapping tracks",
         [](DiskPlan& d) {
             // 688 is the header and 16 + 1024 is one sector with its own header, so the entry
             // lands exactly on the second sector header of track 0 and decodes as real sectors.
             d.offsetOverrides.push_back({1, 688 + 16 + 1024});
         },
         // track 1 starts inside track 0: track 0 keeps one sector, track 1 reads
         // track 0's other three and its own first
         {ProblemKind::TrackOverlap, ProblemKind::CountDisagrees, ProblemKind::IdElsewhere}},
        {"size field past the end",
         [](DiskPlan& d) { d.sizeField = 0xFFFFFFFF; },
         {ProblemKind::SizeFieldPastEnd}},
        {"size field zero", [](DiskPlan& d) { d.sizeField = 0; }, {ProblemKind::SizeFieldTooSmall}},
    };
    for (const Case& c : cases) {
        DiskPlan hostile = smallDisk();
        c.damage(hostile);
        Bytes file = buildImage({hostile});
        std::vector<image::DiskRead> disks = readAll(file);
        ASSERT_EQ(disks.size(), 1u) << c.defect;
        EXPECT_EQ(kinds(allProblems(disks[0])), c.expected) << c.defect;
    }
}

TEST(Anomalies, OldHeaderOf160EntriesIsToldBySmallestOffset) {
    DiskPlan hostile = smallDisk();
    Bytes file = buildImage({hostile});
    // Move the tracks 16 bytes earlier: a 672-byte header.
    Bytes old(file.begin(), file.begin() + 672);
    old.insert(old.end(), file.begin() + 688, file.end());
    for (int t = 0; t < 2; ++t) {
        // Two bytes of the offset are enough here: the tracks start at 688 and 688 + 4 x 1040 =
        // 4848, both below 65536, and become 672 and 4832.
        std::uint32_t o = static_cast<std::uint32_t>(old[0x20 + 4 * t] | old[0x21 + 4 * t] << 8);
        o -= 16;
        old[0x20 + 4 * t] = static_cast<std::uint8_t>(o);
        old[0x21 + 4 * t] = static_cast<std::uint8_t>(o >> 8);
    }
    // The size field must shrink with the file, from 9008 to 8992; the old value would reach past
    // the end and add a problem of its own.
    std::uint32_t size = static_cast<std::uint32_t>(old.size());
    for (int i = 0; i < 4; ++i)
        old[0x1C + i] = static_cast<std::uint8_t>(size >> (8 * i));
    std::vector<image::DiskRead> disks = readAll(old);
    ASSERT_EQ(disks.size(), 1u);
    // 672 is 0x20 + 4 x 160, against 0x20 + 4 x 164 = 688 for the longer table. The first track at
    // 672 leaves no room for the last four entries.
    EXPECT_EQ(disks[0].layout.headerSize, 672);
    EXPECT_TRUE(allProblems(disks[0]).empty());
    EXPECT_EQ(disks[0].disk.tracks[1].sectors.size(), 4u);
}

// ---------------------------------------------------------------------------
// Hostile headers end with a result.

TEST(Hostile, SixtyFiveDisksAreAllRead) {
    // The plans are identical, so the count is what is tested: a reader with a fixed limit below
    // 65 would come up short.
    std::vector<DiskPlan> plans(65, smallDisk());
    Bytes file = buildImage(plans);
    EXPECT_EQ(readAll(file).size(), 65u);
}

TEST(Hostile, ZeroAndHugeSizeFieldsAndWildOffsetsEndWithAResult) {
    for (std::uint32_t size : {0u, 1u, 687u, 0xFFFFFFFFu, 0x80000000u}) {
        DiskPlan hostile = smallDisk();
        hostile.sizeField = size;
        // Offset 0xFFFFFFF0 wraps to 0 in 32 bits once 16 is added. Entries 7 and 8 share an
        // offset that falls inside the first sector header, at 688 to 703, and entry 9 points far
        // beyond the file.
        hostile.offsetOverrides = {{0, 0xFFFFFFF0u}, {7, 700}, {8, 700}, {9, 0x7FFFFFFF}};
        Bytes file = buildImage({hostile, hostile});
        std::vector<image::DiskRead> disks = readAll(file);
        // How many disks are found depends on how the size field is taken, so the test accepts one
        // or two. What matters is that the loop in readAll ends and does not invent disks.
        EXPECT_GE(disks.size(), 1u);
        EXPECT_LE(disks.size(), 2u);
    }
    // Sector counts of 0xFFFF and data sizes past the disk.
    DiskPlan hostile = smallDisk();
    // The first sector claims 65535 sectors on its track, and the other claims 65535 bytes of data
    // in an image of about 9000 bytes.
    hostile.tracks[0]->sectors[0].count = 0xFFFF;
    hostile.tracks[1]->sectors[0].dataSize = 0xFFFF;
    Bytes file = buildImage({hostile});
    std::vector<image::DiskRead> disks = readAll(file);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_FALSE(disks[0].problems.empty());
}

TEST(Hostile, TwoGigabyteSparseFileIsReadWithoutHoldingIt) {
    TempDir dir;
    std::string path = dir / "sparse.d88";
    DiskPlan hostile = smallDisk();
    hostile.sizeField = 0xFFFFFFFF;
    writeBytes(path, buildDisk(hostile));
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Growing the file with ftruncate leaves a hole that reads as zeros, so the test need not
    // write 2 GB. The LL matters, as 2 << 30 does not fit a 32-bit int.
    ASSERT_EQ(ftruncate(fd, (2LL << 30) + 12345), 0);
    close(fd);
    image::ImageReader reader;
    ASSERT_EQ(reader.open(path, {}), image::OpenResult::Ok);
    // Counting comes before reading on purpose: the next call must still return the first disk, so
    // countDisks may not use it up.
    EXPECT_EQ(reader.countDisks(), 1);
    image::DiskRead d;
    ASSERT_TRUE(reader.next(d));
    EXPECT_EQ(d.disk.tracks[0].sectors.size(), 4u);
    EXPECT_EQ(kinds(d.problems).front(), ProblemKind::SizeFieldPastEnd);
    EXPECT_FALSE(reader.next(d));
}

TEST(Hostile, ShortAndGarbageFilesOfEachContainerEndWithAResult) {
    std::mt19937 rng(Seed + 6);
    for (image::Container c : {image::Container::D88, image::Container::Fdi, image::Container::Dim,
                               image::Container::Nfd, image::Container::Raw}) {
        for (std::size_t size : {0u, 10u, 300u, 700u, 5000u, 70000u}) {
            Bytes junk(size);
            for (auto& b : junk)
                b = static_cast<std::uint8_t>(rng());
            image::OpenOptions options;
            // Naming the format sends the junk to that container's decoder instead of leaving the
            // choice to detection. A refusal to open is as good a result as an open that yields
            // disks.
            options.format = c;
            image::ImageReader reader;
            if (reader.openMemory(junk.data(), junk.size(), options) == image::OpenResult::Ok) {
                image::DiskRead d;
                int n = 0;
                // The limit ends the test if a reader keeps returning disks without getting
                // further through the file; n then reaches 1000 and the check below fails.
                while (reader.next(d) && n < 1000)
                    ++n;
                EXPECT_LT(n, 1000);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// A read that fails is no short file.

namespace {

// An image in memory whose read number failAt (from 0) fails as an I/O error
// does. Only reads of bytes inside the file are counted and can fail, as
// with a file: a read past the end is refused before any system call.
class FailingSource : public image::ByteSource {
  public:
    FailingSource(const Bytes& bytes, int failAt)
        : memory_(bytes.data(), bytes.size()), failAt_(failAt) {}
    std::uint64_t size() const override { return memory_.size(); }
    bool read(std::uint64_t offset, void* dest, std::size_t length) const override {
        // The offset is tested first so that the subtraction cannot wrap, and the sum of offset
        // and length, which could overflow, is not formed.
        if (offset > size() || length > size() - offset) {
            return false;
        }
        // Exactly one read fails; later ones succeed again, since the counter has moved on. A
        // reader that tried again or carried on would therefore get data and return disks the test
        // does not allow. A failAt of -1 matches no read, as counting starts at 0.
        if (reads_++ == failAt_) {
            readError_ = EIO;
            return false;
        }
        return memory_.read(offset, dest, length);
    }
    int reads() const { return reads_; }

  private:
    image::MemorySource memory_;
    int failAt_;
    mutable int reads_ = 0;
};

// Each disk D88Reader hands out from source, written back as D88 bytes.
std::vector<Bytes> readDisks(const image::ByteSource& source) {
    std::vector<Bytes> disks;
    image::D88Reader reader(source);
    image::DiskRead d;
    // The limit is well above the three disks used here and keeps a reader that does not end from
    // looping forever.
    while (reader.next(d) && disks.size() < 10) {
        disks.emplace_back();
        image::appendD88(d.disk, disks.back());
    }
    return disks;
}

}  // namespace

// Whichever read of a three-disk image fails, the disks before it come out
// as they are and then none: the source says EIO. A file cut short is read
// to its end with no error, its last disk short.
TEST(ReadErrors, AFailedReadEndsTheDisksWhereAShortFileDoesNot) {
    Bytes file = buildImage({smallDisk(), smallDisk(), smallDisk()});
    FailingSource clean(file, -1);
    const std::vector<Bytes> want = readDisks(clean);
    ASSERT_EQ(want.size(), 3u);
    EXPECT_EQ(clean.readError(), 0);
    // The clean run also tells how many reads there are, which sets the range of the loop below.
    // That works because the same bytes lead to the same reads up to the one that fails.
    ASSERT_GT(clean.reads(), 3);
    for (int failAt = 0; failAt < clean.reads(); ++failAt) {
        SCOPED_TRACE(failAt);
        FailingSource source(file, failAt);
        std::vector<Bytes> got = readDisks(source);
        EXPECT_EQ(source.readError(), EIO);
        // Must hold before the comparison below, which walks got and takes as many elements from
        // want. It also says that a failure at any read costs at least one disk.
        ASSERT_LT(got.size(), want.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
    }
    image::DiskRead d;
    // The three disks are the same size, so a third of the file is the first one. The same call
    // with no failing read succeeds, which pins the false result on the error.
    EXPECT_FALSE(image::readD88Disk(FailingSource(file, 0), 0, file.size() / 3, d));
    EXPECT_TRUE(image::readD88Disk(FailingSource(file, -1), 0, file.size() / 3, d));

    // Removes 100 bytes from the data of the last sector, so the size field of the third disk
    // reaches past the end while its header and the earlier disks stay whole.
    Bytes cut(file.begin(), file.end() - 100);
    FailingSource shortSource(cut, -1);
    image::D88Reader reader(shortSource);
    int disks = 0;
    while (reader.next(d)) {
        ++disks;
    }
    EXPECT_EQ(disks, 3);
    EXPECT_EQ(shortSource.readError(), 0);
    // Reads d after next has returned false, so it relies on that last call leaving the third
    // disk's problems in place.
    EXPECT_EQ(kinds(d.problems).front(), ProblemKind::SizeFieldPastEnd);
}
