// N88-BASIC volumes in memory: disks built by tests/support/n88_builder
// (apart from the file system) read through the registry, hostile chains,
// and random changes checked after every step by the builder's own reader.
#include "d88_builder.h"
#include "image_file.h"
#include "n88_builder.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace {

constexpr std::uint8_t Asc = 0x00, Bin = 0x01, Bas = 0x80;

image::Disk diskOf(const DiskPlan& plan) {
    Bytes file = buildDisk(plan);
    image::ImageReader reader;
    image::DiskRead d;
    EXPECT_EQ(reader.openMemory(file.data(), file.size(), image::OpenOptions()),
              image::OpenResult::Ok);
    EXPECT_TRUE(reader.next(d));
    return d.disk;
}

struct Mounted {
    fs::Choice choice;
    std::unique_ptr<fs::Volume> volume;
};

Mounted mountDisk(const image::Disk& disk) {
    Mounted m;
    m.choice = fs::choose(&disk, nullptr, fs::MountOptions(), nullptr);
    if (m.choice.type == nullptr) {
        ADD_FAILURE() << "no file system chosen";
        return m;
    }
    fs::Result why;
    m.volume = m.choice.type->mount(std::move(m.choice.view), fs::MountOptions(), why);
    EXPECT_NE(m.volume, nullptr);
    return m;
}

const fs::FileSystemType& n88() {
    return *fs::findFileSystem("n88basic");
}

std::unique_ptr<fs::Volume> mountRegular(N88Kind kind, const Bytes& bytes) {
    const N88Shape& s = n88Shape(kind);
    fs::SectorView v;
    v.bytes = bytes;
    v.regular = true;
    v.geometry = {s.cylinders, s.heads, s.sectors, 1};
    v.sectorSize = 256;
    fs::Result why;
    return n88().mount(std::move(v), fs::MountOptions(), why);
}

Bytes contents(const fs::Volume& v, const std::string& name, fs::Result* result = nullptr) {
    fs::Entry e;
    fs::Result r = v.find(name, e);
    std::vector<fs::Extent> extents;
    if (r.ok()) {
        r = v.extents(e, name, extents);
    }
    if (result != nullptr) {
        *result = r;
    }
    Bytes out;
    for (const fs::Extent& x : extents) {
        out.insert(out.end(), x.data, x.data + x.size);
    }
    return out;
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(seed + i * 7);
        if (b[i] == 0x1A) {
            b[i] = 0x1B;
        }
    }
    return b;
}

// --- Reading ---------------------------------------------------------------------

struct ReadCase {
    N88Kind kind;
    int interleave;
    const char* said;  // what `d88 info` says
};

class Reading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reading, ListsAndReadsWhatTheDiskHolds) {
    const ReadCase& c = GetParam();
    N88Disk d(c.kind);
    const N88Shape& s = d.shape();
    const int perTrack = s.sectors / s.sectorsPerCluster;
    const int below = s.metadataTrack * perTrack - 1;  // a data cluster below the metadata
    Bytes text = pattern(300, 1);
    text.push_back(0x1A);
    Bytes program = pattern(2 * 256, 2);
    Bytes code = {0x00, 0xC0, 0x34, 0xC1};
    code.resize(256, 0x77);
    const std::size_t big = std::size_t(s.sectorsPerCluster) * 256 + 100;
    d.addFile(0, "HELLO", "TXT", Asc, {below}, text);
    d.addFile(1, "PROG", "BAS", Bas, {below - 1}, program);
    d.addFile(2, "DEAD", "", Asc, {below - 2}, Bytes(10, 'x'));
    d.entry(2)[0] = 0x00;  // killed: not listed
    d.addFile(3, "GAME", "", Bin, {below - 3}, code);
    d.addFile(4, "BIG", "DAT", Bin, {below - 5, 3}, pattern(big, 3));

    std::vector<N88File> expected;
    std::string why;
    ASSERT_TRUE(readN88(d.regular(), c.kind, expected, why)) << why;
    ASSERT_EQ(expected.size(), 4u);

    image::Disk disk = diskOf(d.d88(c.interleave));
    EXPECT_EQ(fs::describe(disk).text, c.said);
    Mounted m = mountDisk(disk);
    ASSERT_NE(m.volume, nullptr);
    EXPECT_EQ(m.choice.type, &n88());
    std::vector<fs::Entry> listed;
    ASSERT_TRUE(m.volume
                    ->walk(
                        "",
                        [&](const std::string&, const fs::Entry& e) {
                            listed.push_back(e);
                            return true;
                        },
                        [](const fs::Result& f) {
                            ADD_FAILURE() << fs::errorText(f.error);
                            return true;
                        })
                    .ok());
    ASSERT_EQ(listed.size(), expected.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].name, expected[i].name);
        EXPECT_EQ(contents(*m.volume, listed[i].name), expected[i].bytes) << listed[i].name;
        EXPECT_EQ(listed[i].size, expected[i].bytes.size());
        EXPECT_EQ(listed[i].start, unsigned(expected[i].start));
    }
    EXPECT_EQ(listed[0].size, 300u);
    EXPECT_FALSE(listed[0].sizeInSectors);
    EXPECT_STREQ(listed[0].kind, "ASC");
    EXPECT_STREQ(listed[1].kind, "BAS");
    EXPECT_TRUE(listed[1].sizeInSectors);
    EXPECT_STREQ(listed[2].kind, "BIN");
    EXPECT_TRUE(listed[2].hasAddresses);
    EXPECT_EQ(listed[2].load, 0xC000u);
    EXPECT_EQ(listed[2].exec, 0xC134u);
    EXPECT_EQ(listed[3].size, std::size_t(s.sectorsPerCluster) * 256 + 256);
    fs::Entry e;
    EXPECT_TRUE(m.volume->find("hello.txt", e).ok());  // names answer in either case
    EXPECT_EQ(m.volume->find("DEAD", e).error, fs::Error::NotFound);
}

INSTANTIATE_TEST_SUITE_P(
    EveryGeometry, Reading,
    ::testing::Values(ReadCase{N88Kind::D1_35, 1, "N88-BASIC 1D; d88 get extracts it"},
                      ReadCase{N88Kind::D1_40, 3, "N88-BASIC 1D; d88 get extracts it"},
                      ReadCase{N88Kind::D2, 1, "N88-BASIC 2D; d88 get extracts it"},
                      ReadCase{N88Kind::D2, 3, "N88-BASIC 2D; d88 get extracts it"},
                      ReadCase{N88Kind::DD2, 5, "N88-BASIC 2DD; d88 get extracts it"},
                      ReadCase{N88Kind::HD2, 1, "N88-BASIC 2HD; d88 get extracts it"},
                      ReadCase{N88Kind::HD2, 7, "N88-BASIC 2HD; d88 get extracts it"},
                      ReadCase{N88Kind::HD2Pc98, 3,
                               "N88-BASIC 2HD (C0 H0 in FM); d88 get extracts it"}));

TEST(N88, ThePc98FmTrackIsKeptWhenWritten) {
    N88Disk d(N88Kind::HD2Pc98);
    image::Disk disk = diskOf(d.d88(5));
    const image::Disk before = disk;
    Mounted m = mountDisk(disk);
    ASSERT_NE(m.volume, nullptr);
    std::string stored;
    bool renamed = false;
    Bytes data = pattern(9000, 4);
    ASSERT_TRUE(m.volume->put("", "NEW.BIN", data, fs::PutOptions(), stored, renamed).ok());
    fs::SectorView order;
    image::Problem why;
    ASSERT_TRUE(n88().view(disk, order, why));
    EXPECT_FALSE(order.regular);
    order.bytes = m.volume->sectors();
    std::size_t changed = 0;
    ASSERT_TRUE(fs::writeBack(disk, order, changed, why));
    EXPECT_GT(changed, 0u);
    // Track 0 stays FM, 26 sectors of 128 bytes, as it was.
    ASSERT_EQ(disk.tracks[0].sectors.size(), before.tracks[0].sectors.size());
    for (std::size_t i = 0; i < disk.tracks[0].sectors.size(); ++i) {
        EXPECT_TRUE(disk.tracks[0].sectors[i].isFm());
        EXPECT_EQ(disk.tracks[0].sectors[i].data, before.tracks[0].sectors[i].data);
    }
    Mounted again = mountDisk(disk);
    ASSERT_NE(again.volume, nullptr);
    Bytes back = contents(*again.volume, "NEW.BIN");
    ASSERT_GE(back.size(), data.size());
    back.resize(data.size());
    EXPECT_EQ(back, data);
}

TEST(N88, FatCopiesThatDifferAreSaidAndTheFirstIsRead) {
    N88Disk d(N88Kind::D2);
    d.addFile(0, "A", "", Bin, {73}, pattern(256, 5));
    d.setFatCopy(2, 73, 0xFF);  // the third copy lost the file
    image::Disk disk = diskOf(d.d88());
    EXPECT_EQ(fs::describe(disk).text,
              "N88-BASIC 2D; its FAT copies differ (the first is read); d88 get extracts it");
    Mounted m = mountDisk(disk);
    ASSERT_NE(m.volume, nullptr);
    std::vector<fs::Error> faults;
    int entries = 0;
    m.volume->walk(
        "",
        [&](const std::string&, const fs::Entry&) {
            ++entries;
            return true;
        },
        [&](const fs::Result& f) {
            faults.push_back(f.error);
            return true;
        });
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(faults, std::vector<fs::Error>{fs::Error::CopiesDiffer});
    EXPECT_EQ(contents(*m.volume, "A"), pattern(256, 5));
    // A change writes the first copy into all three.
    ASSERT_TRUE(m.volume->remove("A", false).ok());
    EXPECT_EQ(checkN88(m.volume->sectors(), N88Kind::D2), "");
}

TEST(N88, NothingOnADiskIsNoN88Volume) {
    for (std::uint8_t fill : {0x00, 0xE5, 0xFF}) {
        N88Disk d(N88Kind::D2);
        std::fill(d.regular().begin(), d.regular().end(), fill);
        EXPECT_EQ(fs::describe(diskOf(d.d88())).text, "no file system") << int(fill);
    }
}

TEST(N88, AllocationStartsBesideTheMetadataTrackAlternating) {
    // 2D: metadata clusters 74 and 75; 2DD: 80; 2HD: 70.
    const struct {
        N88Kind kind;
        std::vector<unsigned> starts;
    } Rows[] = {
        {N88Kind::D2, {73, 76, 72, 77}},
        {N88Kind::DD2, {79, 81, 78, 82}},
        {N88Kind::HD2, {69, 71, 68, 72}},
    };
    for (const auto& row : Rows) {
        auto v = mountRegular(row.kind, N88Disk(row.kind).regular());
        ASSERT_NE(v, nullptr);
        for (std::size_t i = 0; i < row.starts.size(); ++i) {
            std::string stored;
            bool renamed = false;
            const std::string name = "F" + std::to_string(i);
            ASSERT_TRUE(v->put("", name, Bytes(10, 1), fs::PutOptions(), stored, renamed).ok());
            fs::Entry e;
            ASSERT_TRUE(v->find(name, e).ok());
            EXPECT_EQ(e.start, row.starts[i]) << name;
        }
    }
}

TEST(N88, TextGetsOneEndMarkUnlessItFillsItsSector) {
    auto v = mountRegular(N88Kind::D2, N88Disk(N88Kind::D2).regular());
    ASSERT_NE(v, nullptr);
    fs::PutOptions text;
    text.kind = fs::FileKind::Ascii;
    std::string stored;
    bool renamed = false;
    for (std::size_t n : {0u, 1u, 255u, 256u, 257u, 2048u, 2049u}) {
        const std::string name = "T" + std::to_string(n);
        ASSERT_TRUE(v->put("", name, pattern(n, 9), text, stored, renamed).ok());
        EXPECT_EQ(contents(*v, name), pattern(n, 9)) << n;
    }
    std::vector<N88File> files;
    std::string why;
    ASSERT_TRUE(readN88(v->sectors(), N88Kind::D2, files, why)) << why;
    ASSERT_EQ(files.size(), 7u);
    EXPECT_EQ(files[3].bytes, pattern(256, 9));  // no 0x1A: a sector of its own
    EXPECT_EQ(files[4].bytes, pattern(257, 9));
    EXPECT_EQ(checkN88(v->sectors(), N88Kind::D2), "");
}

TEST(N88, AFullDirectoryAndAFullDiskRefuseAndKeepEveryByte) {
    N88Disk full(N88Kind::D2);
    for (int i = 0; i < 12 * 16; ++i) {
        full.setEntry(i, "F" + std::to_string(i), "", Asc, 0);
        full.entry(i)[0] = 0x00;  // killed entries are free for a put...
    }
    full.entry(191)[0] = 'Z';
    full.addFile(191, "Z", "", Bin, {73}, Bytes(10, 1));
    auto v = mountRegular(N88Kind::D2, full.regular());
    ASSERT_NE(v, nullptr);
    std::string stored;
    bool renamed = false;
    ASSERT_TRUE(v->put("", "NEW", Bytes(10, 2), fs::PutOptions(), stored, renamed).ok());
    EXPECT_EQ(checkN88(v->sectors(), N88Kind::D2), "");
    // ...but with every entry used there is none.
    N88Disk used(N88Kind::D2);
    for (int i = 0; i < 12 * 16; ++i) {
        used.setEntry(i, "G" + std::to_string(i), "", Asc, 73);
    }
    used.addFile(0, "G0", "", Asc, {73}, Bytes(10, 3));
    v = mountRegular(N88Kind::D2, used.regular());
    ASSERT_NE(v, nullptr);
    Bytes before = v->sectors();
    EXPECT_EQ(v->put("", "NEW", Bytes(10, 2), fs::PutOptions(), stored, renamed).error,
              fs::Error::RootFull);
    EXPECT_EQ(v->sectors(), before);
    // A disk whose every data cluster is taken.
    N88Disk disk(N88Kind::D2);
    std::vector<int> all;
    for (int c = 0; c < 160; ++c) {
        if (c != 74 && c != 75) {
            all.push_back(c);
        }
    }
    disk.addFile(0, "ALL", "", Bin, all, Bytes(158 * 2048, 4));
    v = mountRegular(N88Kind::D2, disk.regular());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->info().freeBytes, 0u);
    before = v->sectors();
    EXPECT_EQ(v->put("", "NEW", Bytes(1, 2), fs::PutOptions(), stored, renamed).error,
              fs::Error::DiskFull);
    EXPECT_EQ(v->sectors(), before);
    EXPECT_EQ(contents(*v, "ALL").size(), 158u * 2048);
}

TEST(N88, NamesAndOptionsItRefuses) {
    auto v = mountRegular(N88Kind::D2, N88Disk(N88Kind::D2).regular());
    ASSERT_NE(v, nullptr);
    const Bytes before = v->sectors();
    std::string stored;
    bool renamed = false;
    for (const char* name : {"", "SEVENCH", "A.LONG", "A.B.C", " LEAD", "TAB\t", "Q\""}) {
        EXPECT_EQ(v->put("", name, Bytes(1), fs::PutOptions(), stored, renamed).error,
                  fs::Error::BadName)
            << name;
    }
    fs::PutOptions load;
    load.hasLoad = true;
    EXPECT_EQ(v->put("", "A", Bytes(1), load, stored, renamed).error, fs::Error::NotSupported);
    EXPECT_EQ(v->sectors(), before);
    fs::PutOptions rename;
    rename.rename = true;
    ASSERT_TRUE(v->put("", "SEVENCH.LONG", Bytes(1), rename, stored, renamed).ok());
    EXPECT_EQ(stored, "SEVENC.LON");
    EXPECT_TRUE(renamed);
    EXPECT_EQ(v->put("", "sevenc.lon", Bytes(1), fs::PutOptions(), stored, renamed).error,
              fs::Error::Exists);
    // 1D disks are read only.
    auto one = mountRegular(N88Kind::D1_35, N88Disk(N88Kind::D1_35).regular());
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->put("", "A", Bytes(1), fs::PutOptions(), stored, renamed).error,
              fs::Error::NotSupported);
}

// --- Hostile chains ----------------------------------------------------------------

struct Hostile {
    const char* defect;
    void (*damage)(N88Disk& d);
    fs::Error expected;
};

const Hostile HostileChains[] = {
    {"chain-loops", [](N88Disk& d) { d.setFat(72, 73); }, fs::Error::ChainLoop},
    {"chain-loops-on-itself", [](N88Disk& d) { d.setFat(73, 73); }, fs::Error::ChainLoop},
    {"link-past-the-disk", [](N88Disk& d) { d.setFat(72, 159 + 1); }, fs::Error::ClusterOutOfRange},
    {"link-to-a-free-cluster", [](N88Disk& d) { d.setFat(72, 10); }, fs::Error::FreeInChain},
    {"link-to-a-reserved-cluster",
     [](N88Disk& d) {
         d.setFat(72, 10);
         d.setFat(10, 0xFE);
     },
     fs::Error::ClusterOutOfRange},
    {"link-into-the-metadata-track", [](N88Disk& d) { d.setFat(72, 74); },
     fs::Error::ClusterOutOfRange},
    {"end-marker-past-the-cluster", [](N88Disk& d) { d.setFat(72, 0xC9); },
     fs::Error::ClusterOutOfRange},
    {"first-cluster-past-the-disk", [](N88Disk& d) { d.entry(0)[10] = 200; },
     fs::Error::ClusterOutOfRange},
    {"cross-linked",
     [](N88Disk& d) {
         d.addFile(1, "OTHER", "", Bin, {50, 72}, Bytes(4096, 1));
     },
     fs::Error::CrossLinked},
};

class Chains : public ::testing::TestWithParam<Hostile> {};

TEST_P(Chains, EndWithTheirErrorAndChangeNothing) {
    N88Disk d(N88Kind::D2);
    d.addFile(0, "VICTIM", "", Bin, {73, 72}, Bytes(4000, 6));
    GetParam().damage(d);
    auto v = mountRegular(N88Kind::D2, d.regular());
    ASSERT_NE(v, nullptr);
    fs::Entry e;
    ASSERT_TRUE(v->find("VICTIM", e).ok());
    EXPECT_EQ(e.fault, GetParam().expected);
    fs::Result r;
    contents(*v, "VICTIM", &r);
    EXPECT_EQ(r.error, GetParam().expected);
    const Bytes before = v->sectors();
    EXPECT_FALSE(v->remove("VICTIM", false).ok());
    fs::PutOptions replace;
    replace.replace = true;
    std::string stored;
    bool renamed = false;
    EXPECT_FALSE(v->put("", "VICTIM", Bytes(1), replace, stored, renamed).ok());
    EXPECT_EQ(v->sectors(), before);
}

INSTANTIATE_TEST_SUITE_P(Hostile, Chains, ::testing::ValuesIn(HostileChains),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                             std::string n = info.param.defect;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// --- Random changes --------------------------------------------------------------

struct Modelled {
    fs::FileKind kind;
    Bytes data;
};

Bytes expectedBack(const Modelled& m) {
    if (m.kind == fs::FileKind::Ascii) {
        return m.data;
    }
    Bytes b = m.data;
    b.resize(std::max<std::size_t>(1, (b.size() + 255) / 256) * 256, 0);
    return b;
}

class RoundTrip : public ::testing::TestWithParam<N88Kind> {};

TEST_P(RoundTrip, RandomPutsAndRemovesKeepTheRules) {
    const N88Kind kind = GetParam();
    const unsigned seed = 88;
    std::mt19937 rng(seed);
    auto v = mountRegular(kind, N88Disk(kind).regular());
    ASSERT_NE(v, nullptr);
    const std::uint64_t empty = v->info().freeBytes;
    std::map<std::string, Modelled> model;
    const char* const Names[] = {"A",  "B.BAS", "PROG.BIN", "TEXT.TXT", "LONGNM.EXT", "X1",
                                 "X2", "X3",    "X4",       "X5",       "DATA.DAT",   "Z"};
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
        const std::string name = Names[rng() % (sizeof Names / sizeof Names[0])];
        std::string stored;
        bool renamed = false;
        if (rng() % 3 == 0) {
            fs::Result r = v->remove(name, false);
            EXPECT_EQ(r.ok(), model.count(name) == 1) << name;
            model.erase(name);
        } else {
            Modelled m;
            m.kind = static_cast<fs::FileKind>(rng() % 3);
            // Sizes up to a tenth of the disk, now and then far more.
            std::size_t n = rng() % (empty / 10);
            if (rng() % 20 == 0) {
                n = empty / 2 + rng() % (empty / 2);
            }
            m.data.resize(n);
            for (auto& b : m.data) {
                b = static_cast<std::uint8_t>(rng());
                if (m.kind == fs::FileKind::Ascii && b == 0x1A) {
                    b = 0x0A;
                }
            }
            fs::PutOptions o;
            o.kind = m.kind;
            o.replace = true;
            const Bytes before = v->sectors();
            fs::Result r = v->put("", name, m.data, o, stored, renamed);
            if (r.ok()) {
                EXPECT_EQ(stored, name);
                model[name] = m;
            } else {
                EXPECT_EQ(r.error, fs::Error::DiskFull) << name;
                EXPECT_EQ(v->sectors(), before);
            }
        }
        ASSERT_EQ(checkN88(v->sectors(), kind), "");
        std::vector<N88File> files;
        std::string why;
        ASSERT_TRUE(readN88(v->sectors(), kind, files, why)) << why;
        ASSERT_EQ(files.size(), model.size());
        for (const N88File& f : files) {
            ASSERT_EQ(model.count(f.name), 1u) << f.name;
            const Modelled& m = model[f.name];
            ASSERT_EQ(f.bytes, expectedBack(m)) << f.name;
            ASSERT_EQ(contents(*v, f.name), f.bytes) << f.name;
        }
    }
    for (const auto& [name, m] : model) {
        ASSERT_TRUE(v->remove(name, false).ok());
    }
    EXPECT_EQ(v->info().freeBytes, empty);
}

INSTANTIATE_TEST_SUITE_P(Writable, RoundTrip,
                         ::testing::Values(N88Kind::D2, N88Kind::DD2, N88Kind::HD2));

}  // namespace
