// Writing F-BASIC 2D volumes: what each kind of put stores, refusals that
// change nothing, and a randomized run of puts and removes held against a
// simple model, the volume's own consistency and the fixture builder's
// independent reader after every step.
#include "fbasic_builder.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

namespace {

const fs::FileSystemType& fbasic() {
    const fs::FileSystemType* t = fs::findFileSystem("fbasic");
    EXPECT_NE(t, nullptr);
    return *t;
}

std::unique_ptr<fs::Volume> mountFb(const Bytes& volume) {
    fs::SectorView v;
    v.bytes = volume;
    v.regular = true;
    v.geometry = {40, 2, 16, 1};
    v.sectorSize = 256;
    fs::Result why;
    return fbasic().mount(std::move(v), fs::MountOptions(), why);
}

Bytes formatted() {
    fs::SectorView v;
    v.bytes.assign(40 * 2 * 16 * 256, 0xE5);
    v.regular = true;
    v.geometry = {40, 2, 16, 1};
    v.sectorSize = 256;
    EXPECT_TRUE(fbasic().format("2d", v));
    return v.bytes;
}

Bytes contents(const fs::Volume& v, const std::string& name, fs::Entry& e) {
    Bytes out;
    EXPECT_TRUE(v.find(name, e).ok()) << name;
    std::vector<fs::Extent> extents;
    EXPECT_TRUE(v.extents(e, name, extents).ok()) << name;
    for (const fs::Extent& x : extents) {
        out.insert(out.end(), x.data, x.data + x.size);
    }
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(FbasicWrite, FormatIsWhatTheBuilderMakes) {
    const Bytes ours = formatted();
    const Bytes built = FbasicDisk().bytes();
    // IPL, ID sector, FAT and directory as the builder writes them; the
    // builder's ID sector holds "S" alone where F-BASIC writes "S  ".
    EXPECT_EQ(Bytes(ours.begin(), ours.begin() + 2), (Bytes{0x20, 0xFE}));
    EXPECT_EQ(ours[2 * 256], 'S');
    for (std::size_t i = 32 * 256; i < 64 * 256; ++i) {
        if (i < 33 * 256 || i >= 35 * 256) {
            ASSERT_EQ(ours[i], built[i]) << i;
        }
    }
    std::vector<FbListed> files;
    EXPECT_EQ(fbRead(ours, FbDensity::D2, files), "");
    EXPECT_TRUE(files.empty());
    auto v = mountFb(ours);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->info().freeBytes, 152u * 2048);
}

// Each kind of put: the entry it makes, what get then gives, and the
// bytes the disk holds (read back by the builder's reader).
TEST(FbasicWrite, EachKindOfPutStoresWhatF_BasicReads) {
    const Bytes program = {0x86, 0x41, 0x20, 0xFE};
    const Bytes tokenized = {0xFF, 0x00, 0x00, 0x06, 0x10, 0x00, 0x0A, 0x91, 0x00, 0x1A};
    struct Case {
        const char* what;
        std::string name;
        Bytes data;
        fs::PutOptions options;
        std::uint8_t type, ascii, random;
        Bytes stored;  // the file's bytes on the disk, up to its padding
        Bytes get;
        const char* kind;
    };
    fs::PutOptions ascii, basic, bin, bare, binNoLoad;
    ascii.kind = fs::FileKind::Ascii;
    ascii.typeGiven = true;
    basic.kind = fs::FileKind::Basic;
    basic.typeGiven = true;
    bin.kind = fs::FileKind::Binary;
    bin.typeGiven = true;
    bin.hasLoad = bin.hasExec = true;
    bin.load = 0x6000;
    bin.exec = 0x6002;
    bare.hasLoad = true;
    bare.load = 0x1000;
    binNoLoad.kind = fs::FileKind::Binary;
    binNoLoad.typeGiven = true;
    Bytes textEnded = text("LINE\r\n\x1A");
    const std::vector<Case> cases = {
        {"text gets its 0x1A", "T", text("LINE\r\n"), ascii, 1, 0xFF, 0x00, textEnded,
         text("LINE\r\n"), "DAT"},
        {"text that ends in 0x1A keeps one", "T2", textEnded, ascii, 1, 0xFF, 0x00, textEnded,
         text("LINE\r\n"), "DAT"},
        {"a BASIC listing is ASCII BASIC", "L", text("10 END\r\n"), basic, 0, 0xFF, 0x00,
         text("10 END\r\n\x1A"), text("10 END\r\n"), "BAS"},
        {"tokenized BASIC as given", "B", tokenized, basic, 0, 0x00, 0x00, tokenized, tokenized,
         "BAS"},
        {"--load and --exec wrap a program", "M", program, bin, 2, 0x00, 0x00,
         fbMachineCode(0x6000, 0x6002, program), fbMachineCode(0x6000, 0x6002, program), "BIN"},
        {"--load alone: exec at the load address", "M2", program, bare, 2, 0x00, 0x00,
         fbMachineCode(0x1000, 0x1000, program), fbMachineCode(0x1000, 0x1000, program), "BIN"},
        {"a stored body as it is", "S", fbMachineCode(0x6000, 0x6002, program), binNoLoad, 2, 0x00,
         0x00, fbMachineCode(0x6000, 0x6002, program), fbMachineCode(0x6000, 0x6002, program),
         "BIN"},
        {"anything else: random-access data", "D", Bytes(300, 0x1A), fs::PutOptions(), 1, 0x00,
         0xFF, Bytes(300, 0x1A),
         [] {
             Bytes b(300, 0x1A);
             b.resize(512, 0x00);
             return b;
         }(),
         "DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto v = mountFb(formatted());
        ASSERT_NE(v, nullptr);
        std::string stored;
        bool renamed = false;
        fs::Result r = v->put("", c.name, c.data, c.options, stored, renamed);
        ASSERT_TRUE(r.ok()) << fs::errorText(r.error) << " " << r.detail;
        EXPECT_EQ(stored, c.name);
        fs::Entry e;
        EXPECT_EQ(contents(*v, c.name, e), c.get);
        EXPECT_STREQ(e.kind, c.kind);
        std::vector<FbListed> files;
        ASSERT_EQ(fbRead(v->sectors(), FbDensity::D2, files), "");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].name, c.name);
        EXPECT_EQ(files[0].type, c.type);
        EXPECT_EQ(files[0].ascii, c.ascii);
        EXPECT_EQ(files[0].random, c.random);
        ASSERT_GE(files[0].sectors.size(), c.stored.size());
        EXPECT_EQ(Bytes(files[0].sectors.begin(),
                        files[0].sectors.begin() + static_cast<std::ptrdiff_t>(c.stored.size())),
                  c.stored);
        EXPECT_EQ(files[0].sectors.size(), (c.stored.size() + 255) / 256 * 256);
        EXPECT_EQ(fbContent(files[0]), c.get);
    }
}

TEST(FbasicWrite, RefusedPutsChangeNothing) {
    fs::PutOptions ascii, binNoLoad, execOnly, tooLong;
    ascii.kind = fs::FileKind::Ascii;
    binNoLoad.typeGiven = true;
    execOnly.hasExec = true;
    tooLong.hasLoad = true;
    struct Case {
        const char* what;
        std::string name;
        Bytes data;
        fs::PutOptions options;
        fs::Error error;
    };
    const Case cases[] = {
        {"name of nine bytes", "NINECHARS", Bytes(10), fs::PutOptions(), fs::Error::BadName},
        {"name with a quote", "A\"B", Bytes(10), fs::PutOptions(), fs::Error::BadName},
        {"name with a trailing space", "AB ", Bytes(10), fs::PutOptions(), fs::Error::BadName},
        {"empty name", "", Bytes(10), fs::PutOptions(), fs::Error::BadName},
        {"text with a 0x1A inside", "T",
         text("A\x1A"
              "B"),
         ascii, fs::Error::NotSupported},
        {"--type bin of no stored body, no --load", "M", Bytes(10), binNoLoad,
         fs::Error::NotSupported},
        {"--exec without --load", "M", Bytes(10), execOnly, fs::Error::NotSupported},
        {"a program too long for its length field", "M", Bytes(0x10000), tooLong,
         fs::Error::TooLarge},
        {"more than the disk holds", "BIG", Bytes(152 * 2048 + 1), fs::PutOptions(),
         fs::Error::DiskFull},
        {"a name that is there", "HERE", Bytes(10), fs::PutOptions(), fs::Error::Exists},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto v = mountFb(formatted());
        ASSERT_NE(v, nullptr);
        std::string stored;
        bool renamed = false;
        ASSERT_TRUE(v->put("", "HERE", Bytes(3000, 1), fs::PutOptions(), stored, renamed).ok());
        const Bytes before = v->sectors();
        EXPECT_EQ(v->put("", c.name, c.data, c.options, stored, renamed).error, c.error);
        EXPECT_EQ(v->sectors(), before);
    }
    // --rename makes a name that fits.
    auto v = mountFb(formatted());
    std::string stored;
    bool renamed = false;
    fs::PutOptions rename;
    rename.rename = true;
    ASSERT_TRUE(v->put("", "LONGNAME.BIN", Bytes(10), rename, stored, renamed).ok());
    EXPECT_EQ(stored, "LONGNAME");
    EXPECT_TRUE(renamed);
    // Every directory entry used (232 files cannot each have a cluster of
    // their own on a 2D disk: they share one here): no room for another.
    FbasicDisk full;
    full.setFat(0, 0xC0);
    for (unsigned slot = 0; slot < 232; ++slot) {
        full.setEntryByte(slot, 0, 'Q');
        full.setEntryByte(slot, 1, static_cast<std::uint8_t>('0' + slot % 10));
        full.setEntryByte(slot, 14, 0);
    }
    v = mountFb(full.bytes());
    const Bytes before = v->sectors();
    EXPECT_EQ(v->put("", "ONEMORE", {}, fs::PutOptions(), stored, renamed).error,
              fs::Error::RootFull);
    EXPECT_EQ(v->sectors(), before);
}

// ---------------------------------------------------------------------------
// The randomized run.

struct ModelFile {
    Bytes get;             // what get gives
    Bytes bare;            // the program alone, machine code only
    std::size_t clusters;  // clusters the file takes
    const char* kind;
};

std::size_t clustersFor(std::size_t storedBytes) {
    const std::size_t sectors = (storedBytes + 255) / 256;
    return sectors == 0 ? 1 : (sectors + 7) / 8;
}

Bytes randomBytes(std::mt19937& rng, std::size_t n, bool textOnly) {
    Bytes b(n);
    for (auto& x : b) {
        x = textOnly ? static_cast<std::uint8_t>(0x20 + rng() % 0x5F)
                     : static_cast<std::uint8_t>(rng());
        if (textOnly && rng() % 20 == 0) {
            x = '\r';
        }
    }
    return b;
}

TEST(FbasicRoundTrip, RandomPutsAndRemovesMatchTheModel) {
    const unsigned Seed = 20;
    const int Steps = 400;
    std::mt19937 rng(Seed);
    auto v = mountFb(formatted());
    ASSERT_NE(v, nullptr);
    std::map<std::string, ModelFile> model;
    std::size_t freeClusters = 152;
    int removed = 0, put = 0, refusedThere = 0, refusedFull = 0;  // the run meets every outcome
    const std::vector<std::string> names = {
        "A",  "B",  "GAME", "DATA1", "DATA2", "LOADER", "TEXT",         "PROG",     "X1",
        "X2", "X3", "X4",   "X5",    "MAIN",  "SUB",    "\xB1\xB2\xB3", "12345678", "Z"};
    for (int step = 0; step < Steps; ++step) {
        SCOPED_TRACE("seed " + std::to_string(Seed) + ", step " + std::to_string(step));
        const std::string name = names[rng() % names.size()];
        const bool exists = model.count(name) != 0;
        if (exists && rng() % 6 == 0) {
            ASSERT_TRUE(v->remove(name, false).ok());
            freeClusters += model[name].clusters;
            model.erase(name);
            ++removed;
        } else {
            // One kind of file, of a size up to a fifth of the disk now and then.
            const std::size_t size = rng() % 2 == 0 ? rng() % 120000 : rng() % 6000;
            fs::PutOptions o;
            o.replace = rng() % 2 == 0;
            ModelFile f;
            Bytes data;
            std::size_t storedBytes = 0;
            switch (rng() % 5) {
            case 0:  // text
                data = randomBytes(rng, size, true);
                o.kind = fs::FileKind::Ascii;
                f.get = data;
                f.kind = "DAT";
                storedBytes = data.size() + 1;
                break;
            case 1: {  // a bare program with its addresses
                data = randomBytes(rng, size % 0x10000, false);
                o.hasLoad = o.hasExec = true;
                o.load = rng() % 0x10000;
                o.exec = rng() % 0x10000;
                f.get = fbMachineCode(o.load, o.exec, data);
                f.bare = data;
                f.kind = "BIN";
                storedBytes = f.get.size();
                break;
            }
            case 2:  // a stored body as it is
                data = fbMachineCode(0x6000, 0x6000, randomBytes(rng, size % 0x10000, false));
                f.get = data;
                f.bare = Bytes(data.begin() + 5, data.end() - 6);
                f.kind = "BIN";
                storedBytes = data.size();
                break;
            case 3: {  // tokenized BASIC
                data = randomBytes(rng, size + 1, true);
                data.insert(data.begin(), {0xFF, 0x00, 0x00});
                data.push_back(0x1A);
                o.kind = fs::FileKind::Basic;
                f.get = data;
                f.kind = "BAS";
                storedBytes = data.size();
                break;
            }
            default:  // data, read back in whole sectors
                data = randomBytes(rng, size, false);
                f.get = data;
                f.get.resize((data.size() + 255) / 256 * 256, 0x00);
                f.kind = "DAT";
                storedBytes = data.size();
                break;
            }
            f.clusters = clustersFor(storedBytes);
            std::string stored;
            bool renamed = false;
            const Bytes before = v->sectors();
            fs::Result r = v->put("", name, data, o, stored, renamed);
            const std::size_t room =
                freeClusters + (exists && o.replace ? model[name].clusters : 0);
            if (exists && !o.replace) {
                EXPECT_EQ(r.error, fs::Error::Exists);
                ++refusedThere;
            } else if (f.clusters > room) {
                EXPECT_EQ(r.error, fs::Error::DiskFull);
                ++refusedFull;
            } else {
                ASSERT_TRUE(r.ok()) << fs::errorText(r.error) << " " << r.detail;
                freeClusters = room - f.clusters;
                model[name] = f;
                ++put;
            }
            if (!r.ok()) {
                ASSERT_EQ(v->sectors(), before);
            }
        }

        // The listing and every file equal the model.
        std::map<std::string, fs::Entry> listed;
        v->walk(
            "",
            [&](const std::string& path, const fs::Entry& e) {
                EXPECT_EQ(e.fault, fs::Error::None) << path;
                listed[path] = e;
                return true;
            },
            nullptr);
        ASSERT_EQ(listed.size(), model.size());
        for (const auto& [n, f] : model) {
            ASSERT_EQ(listed.count(n), 1u) << n;
            fs::Entry e;
            EXPECT_EQ(contents(*v, n, e), f.get) << n;
            EXPECT_STREQ(e.kind, f.kind) << n;
            std::vector<fs::Extent> extents;
            v->extents(e, n, extents);
            fs::bareExtents(e, extents);
            Bytes bareBytes;
            for (const fs::Extent& x : extents) {
                bareBytes.insert(bareBytes.end(), x.data, x.data + x.size);
            }
            EXPECT_EQ(bareBytes, f.bare.empty() && e.bareSize == 0 ? f.get : f.bare) << n;
        }
        EXPECT_EQ(v->info().freeBytes, freeClusters * 2048);
        // The independent reader: the FAT consistent, the same files.
        std::vector<FbListed> files;
        ASSERT_EQ(fbRead(v->sectors(), FbDensity::D2, files), "");
        ASSERT_EQ(files.size(), model.size());
        for (const FbListed& f : files) {
            ASSERT_EQ(model.count(f.name), 1u) << f.name;
            EXPECT_EQ(fbContent(f), model[f.name].get) << f.name;
        }
        // And a volume mounted afresh from the bytes says the same.
        auto again = mountFb(v->sectors());
        ASSERT_NE(again, nullptr);
        for (const auto& [n, f] : model) {
            fs::Entry e;
            EXPECT_EQ(contents(*again, n, e), f.get) << n;
        }
    }
    EXPECT_GT(model.size(), 0u);
    EXPECT_GT(removed, 10);
    EXPECT_GT(put, 100);
    EXPECT_GT(refusedThere, 20);
    EXPECT_GT(refusedFull, 5);
    std::printf("%d puts, %d removes, %d refused as there, %d as too large\n", put, removed,
                refusedThere, refusedFull);
}

}  // namespace
