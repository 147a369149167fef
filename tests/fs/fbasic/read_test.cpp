// F-BASIC volumes read through the registry: the three length rules and
// the whole-sector fallback, the program alone inside a machine-code file,
// hostile chains reported and never followed, the probes, and the corpus
// sample against what independent readers extracted from it.
#include "d88_builder.h"
#include "fbasic_builder.h"
#include "gzip_file.h"
#include "image_file.h"
#include "registry.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

// Reads F-BASIC volumes that are built in memory, damaged on purpose or taken from a corpus, and
// checks what the file system reports about them. viewOf wraps raw bytes as sectors, mountFb
// mounts that view through the registered type, and the tests then go from find to an entry, from
// the entry to its extents, and through joined to plain bytes. The probe test takes the longer
// way, through a disk image and the image reader, to see which type is chosen. The corpus test
// combines both and compares the results with a manifest.
fs::SectorView viewOf(const Bytes& volume, FbDensity density) {
    const FbGeometry& g = fbGeometry(density);
    fs::SectorView v;
    v.bytes = volume;
    v.regular = true;
    v.geometry = {g.cylinders, g.heads, g.sectors, 1};
    v.sectorSize = 256;
    return v;
}

// Found by name in the registry, so the tests also show that the type is registered under
// "fbasic".
const fs::FileSystemType& fbasic() {
    const fs::FileSystemType* t = fs::findFileSystem("fbasic");
    EXPECT_NE(t, nullptr);
    return *t;
}

// A failed mount is recorded here and null is returned, because ASSERT cannot be used in a
// function that returns a value. Callers have to check the pointer before using it.
std::unique_ptr<fs::Volume> mountFb(const Bytes& volume, FbDensity density = FbDensity::D2) {
    fs::Result why;
    auto v = fbasic().mount(viewOf(volume, density), fs::MountOptions(), why);
    EXPECT_NE(v, nullptr);
    return v;
}

// Copies the pieces in their order, so the result no longer depends on the memory the extents
// point at.
Bytes joined(const std::vector<fs::Extent>& extents) {
    Bytes out;
    for (const fs::Extent& x : extents) {
        out.insert(out.end(), x.data, x.data + x.size);
    }
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Appends the 0x1A that closes a text file. The argument is taken by value, so the caller's bytes
// stay as they were.
Bytes withEnd(Bytes b) {
    b.push_back(0x1A);
    return b;
}

Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The pattern repeats after 251 bytes, out of step with the 256-byte sectors, so a sector
        // that is swapped or read twice does not look like the right one.
        b[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
        // A 0x1A in the data would end a text file early. With seed 5 and i = 3 the sum is 26,
        // which is 0x1A, so 0x1B is stored.
        if (b[i] == 0x1A) {
            b[i] = 0x1B;
        }
    }
    return b;
}

// The sectors a file of these stored bytes holds: padded with 0xFF.
Bytes sectorsOf(const Bytes& stored) {
    Bytes b = stored;
    // Rounds up to whole sectors: 600 bytes become 768, while 0 stays 0.
    b.resize((stored.size() + 255) / 256 * 256, 0xFF);
    return b;
}

TEST(FbasicRead, EachKindOfFileEndsWhereItsRuleSays) {
    const Bytes program = pattern(300, 3);
    // The 0x1A at index 3 is part of the program's head and must not count as its end. Only the
    // one withEnd appends, at index 12, does, which makes the file 13 bytes long.
    const Bytes basic = {0xFF, 0x00, 0x00, 0x1A, 0x06, 0x10, 0x00, 0x0A, 0x91, 0x00, 0x00, 0x00};
    Bytes longBody = fbMachineCode(0x6000, 0x6000, pattern(100, 1));
    // Byte 1 is the high half of the stored length, so the body now claims 8292 bytes while its
    // chain holds one sector of 256.
    longBody[1] = 0x20;  // a length of 0x2000 + 100 bytes in one sector
    Bytes badTrailer = fbMachineCode(0x6000, 0x6000, pattern(100, 1));
    // Five bytes stand before the program, so index 5 + 100 is the first byte after it, where the
    // trailer begins.
    badTrailer[5 + 100] = 0x00;
    // A file as stored and what reading it must give. inSectors is true where no exact end can be
    // worked out, so the size is a count of whole sectors.
    struct Case {
        const char* what;
        FbDensity density;
        FbFile file;
        const char* kind;
        std::string attributes;
        Bytes get;  // what get gives
        bool inSectors;
        bool addresses;
        unsigned load, exec;
        Bytes bare;  // empty: no program inside
    };
    // The type number selects BAS, DAT or BIN, and the two bytes after it are the ASCII and random
    // flags shown as A and R. Text drops its 0x1A, while tokenized BASIC keeps it. The long bodies
    // are sized to cross clusters at each density: 5011 bytes over clusters of 2048, 9011 over
    // 4096, and 8001 over 6656.
    const std::vector<Case> cases = {
        {"ASCII text, cut before its 0x1A",
         FbDensity::D2,
         {"TEXT", 1, 0xFF, 0x00, withEnd(text("10 PRINT\r\n"))},
         "DAT",
         "A-",
         text("10 PRINT\r\n"),
         false,
         false,
         0,
         0,
         {}},
        {"ASCII BASIC source",
         FbDensity::D2,
         {"SRC", 0, 0xFF, 0x00, withEnd(text("10 END\r\n"))},
         "BAS",
         "A-",
         text("10 END\r\n"),
         false,
         false,
         0,
         0,
         {}},
        {"ASCII without 0x1A: whole sectors",
         FbDensity::D2,
         {"NOEND", 1, 0xFF, 0x00, Bytes(512, 'x')},
         "DAT",
         "A-",
         Bytes(512, 'x'),
         true,
         false,
         0,
         0,
         {}},
        {"tokenized BASIC, to and with the 0x1A after byte 3",
         FbDensity::D2,
         {"PROG", 0, 0x00, 0x00, withEnd(basic)},
         "BAS",
         "--",
         withEnd(basic),
         false,
         false,
         0,
         0,
         {}},
        {"tokenized BASIC without 0x1A: whole sectors",
         FbDensity::D2,
         {"PROG2", 0, 0x00, 0x00, basic},
         "BAS",
         "--",
         sectorsOf(basic),
         true,
         false,
         0,
         0,
         {}},
        {"machine code: the whole stored body",
         FbDensity::D2,
         {"GAME", 2, 0x00, 0x00, fbMachineCode(0x6000, 0x6010, program)},
         "BIN",
         "--",
         fbMachineCode(0x6000, 0x6010, program),
         false,
         true,
         0x6000,
         0x6010,
         program},
        {"machine code across clusters",
         FbDensity::D2,
         {"BIG", 2, 0x00, 0x00, fbMachineCode(0x1000, 0x2000, pattern(5000, 9))},
         "BIN",
         "--",
         fbMachineCode(0x1000, 0x2000, pattern(5000, 9)),
         false,
         true,
         0x1000,
         0x2000,
         pattern(5000, 9)},
        {"machine code whose length runs past the chain: whole sectors",
         FbDensity::D2,
         {"LONG", 2, 0x00, 0x00, longBody},
         "BIN",
         "--",
         sectorsOf(longBody),
         true,
         false,
         0,
         0,
         {}},
        {"machine code without its end mark: whole sectors",
         FbDensity::D2,
         {"BROKEN", 2, 0x00, 0x00, badTrailer},
         "BIN",
         "--",
         sectorsOf(badTrailer),
         true,
         false,
         0,
         0,
         {}},
        {"random-access data: whole sectors",
         FbDensity::D2,
         {"RND", 1, 0x00, 0xFF, pattern(600, 2)},
         "DAT",
         "-R",
         sectorsOf(pattern(600, 2)),
         true,
         false,
         0,
         0,
         {}},
        {"an empty chain (0xFD)",
         FbDensity::D2,
         {"EMPTY", 1, 0x00, 0xFF, {}},
         "DAT",
         "-R",
         {},
         true,
         false,
         0,
         0,
         {}},
        {"2DD: machine code over 16-sector clusters",
         FbDensity::DD2,
         {"DDPROG", 2, 0x00, 0x00, fbMachineCode(0x2000, 0x2000, pattern(9000, 4))},
         "BIN",
         "--",
         fbMachineCode(0x2000, 0x2000, pattern(9000, 4)),
         false,
         true,
         0x2000,
         0x2000,
         pattern(9000, 4)},
        {"2HD: text over 26-sector clusters",
         FbDensity::HD2,
         {"HDTEXT", 1, 0xFF, 0x00, withEnd(pattern(8000, 5))},
         "DAT",
         "A-",
         pattern(8000, 5),
         false,
         false,
         0,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FbasicDisk d(c.density);
        // FIRST occupies the start of the disk, so a reader that assumed the first cluster or the
        // first directory slot would return the wrong file.
        d.add({"FIRST", 1, 0xFF, 0x00, withEnd(text("x"))});
        // Chains out of order: a free cluster between each two.
        const unsigned first = d.add(c.file, 1);
        auto v = mountFb(d.bytes(), c.density);
        ASSERT_NE(v, nullptr);
        fs::Entry e;
        ASSERT_TRUE(v->find(c.file.name, e).ok());
        EXPECT_STREQ(e.kind, c.kind);
        EXPECT_EQ(e.attributes, c.attributes);
        // The listed size has to equal what get delivers, not what the chain could hold.
        EXPECT_EQ(e.size, c.get.size());
        EXPECT_EQ(e.sizeInSectors, c.inSectors);
        EXPECT_EQ(e.hasAddresses, c.addresses);
        EXPECT_EQ(e.start, first);
        EXPECT_EQ(e.fault, fs::Error::None);
        if (c.addresses) {
            EXPECT_EQ(e.load, c.load);
            EXPECT_EQ(e.exec, c.exec);
        }
        std::vector<fs::Extent> extents;
        ASSERT_TRUE(v->extents(e, c.file.name, extents).ok());
        EXPECT_EQ(joined(extents), c.get);
        // Narrows the extents in place to the program inside a machine-code body. For a file
        // without addresses it leaves them as they are, which is why an empty bare falls back to
        // get.
        fs::bareExtents(e, extents);
        EXPECT_EQ(joined(extents), c.bare.empty() ? c.get : c.bare);
    }
}

// Damage named after what it is; each is reported on its entry, its bytes
// are not given, removing it is refused with every byte kept, and a new
// file takes no cluster the damaged chain reaches.
TEST(FbasicRead, HostileChainsAreReportedNotFollowed) {
    // damage receives the first cluster of the file to hurt, and error is the fault expected from
    // find, extents and remove alike.
    struct Case {
        const char* what;
        void (*damage)(FbasicDisk& d, unsigned first);
        fs::Error error;
    };
    // HURT's 3011 stored bytes span two 2048-byte clusters, so d.fat(f) names the second one and a
    // case can break either link. Its directory entry is number 1, and byte 14 there holds the
    // first cluster. The highest cluster of a 2D disk is 0x97, so 0x98 and 200 both lie outside.
    const Case cases[] = {
        {"cluster-points-at-itself", [](FbasicDisk& d, unsigned f) { d.setFat(f, f); },
         fs::Error::ChainLoop},
        {"two-clusters-in-a-ring",
         [](FbasicDisk& d, unsigned f) { d.setFat(d.fat(f), static_cast<std::uint8_t>(f)); },
         fs::Error::ChainLoop},
        {"link-past-the-last-cluster", [](FbasicDisk& d, unsigned f) { d.setFat(f, 0x97 + 1); },
         fs::Error::BadCluster},
        {"first-cluster-past-the-disk", [](FbasicDisk& d, unsigned) { d.setEntryByte(1, 14, 200); },
         fs::Error::ClusterOutOfRange},
        {"link-to-a-free-cluster", [](FbasicDisk& d, unsigned f) { d.setFat(f, 100); },
         fs::Error::FreeInChain},
        {"link-to-a-reserved-cluster",
         [](FbasicDisk& d, unsigned f) {
             // The target is marked reserved before the link is made; an unmarked cluster 100 is
             // free and would give FreeInChain, as in the case above.
             d.setFat(100, 0xFE);
             d.setFat(f, 100);
         },
         fs::Error::ClusterOutOfRange},
        {"entry-at-a-reserved-cluster",
         [](FbasicDisk& d, unsigned) {
             d.setFat(120, 0xFE);
             d.setEntryByte(1, 14, 120);
         },
         fs::Error::ClusterOutOfRange},
        {"end-marker-larger-than-a-cluster",
         [](FbasicDisk& d, unsigned f) { d.setFat(d.fat(f), 0xC8); }, fs::Error::BadCluster},
        {"chain-into-another-file", [](FbasicDisk& d, unsigned f) { d.setFat(d.fat(f), 0); },
         fs::Error::CrossLinked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FbasicDisk d;
        // Added first, so OTHER owns cluster 0, the one chain-into-another-file links to.
        d.add({"OTHER", 1, 0xFF, 0x00, withEnd(text("other"))});
        const unsigned first = d.add({"HURT", 2, 0x00, 0x00, fbMachineCode(0, 0, Bytes(3000))});
        // The damage goes in after both files are built and before the mount, so the volume meets
        // it as it would on a real disk.
        c.damage(d, first);
        auto v = mountFb(d.bytes());
        ASSERT_NE(v, nullptr);
        fs::Entry e;
        ASSERT_TRUE(v->find("HURT", e).ok());
        EXPECT_EQ(e.fault, c.error) << fs::errorText(e.fault);
        std::vector<fs::Extent> extents;
        // The same fault comes back when the data is asked for, not a shortened file.
        EXPECT_EQ(v->extents(e, "HURT", extents).error, c.error);
        const Bytes before = v->sectors();
        // Freeing a broken chain could release clusters that belong to another file, so the
        // removal stops before it writes anything.
        EXPECT_EQ(v->remove("HURT", false).error, c.error);
        EXPECT_EQ(v->sectors(), before);
        // The undamaged file still reads.
        ASSERT_TRUE(v->find("OTHER", e).ok());
        ASSERT_TRUE(v->extents(e, "OTHER", extents).ok());
        EXPECT_EQ(joined(extents), text("other"));
        // A put goes around every cluster the damaged chain reaches.
        std::string stored;
        bool renamed = false;
        fs::PutOptions o;
        o.kind = fs::FileKind::Ascii;
        // 10000 bytes need five clusters, enough to run into the damaged chain if its clusters
        // were taken for free ones.
        ASSERT_TRUE(v->put("", "NEW", Bytes(10000, 'n'), o, stored, renamed).ok());
        ASSERT_TRUE(v->find("NEW", e).ok());
        ASSERT_TRUE(v->extents(e, "NEW", extents).ok());
        EXPECT_EQ(joined(extents), Bytes(10000, 'n'));
        ASSERT_TRUE(v->find("HURT", e).ok());
        // The fault is the same after the put, so the new file neither repaired the chain nor
        // changed its kind of damage.
        EXPECT_EQ(e.fault, c.error);
    }
}

// Builds an image holding one disk and reads that disk back, so the probes see what they would see
// for a file. The buffer is declared before the reader and therefore outlives it.
image::Disk diskOf(const DiskPlan& plan) {
    Bytes file = buildImage({plan});
    image::ImageReader reader;
    image::DiskRead d;
    EXPECT_EQ(reader.openMemory(file.data(), file.size(), image::OpenOptions()),
              image::OpenResult::Ok);
    EXPECT_TRUE(reader.next(d));
    return d.disk;
}

TEST(FbasicRead, ProbesNameEachDensityAndNothingElse) {
    struct Case {
        const char* what;
        FbDensity density;
        // Alters the volume before it is wrapped into an image; the three plain cases leave it as
        // built.
        void (*change)(FbasicDisk& d);
        std::string text;  // the start of d88 info's words
    };
    // Each of the changed volumes differs from a good one in one respect: the ID at the start of
    // sector 2, a header byte of the FAT in sector 32, a FAT value that is neither a link nor a
    // mark, or an entry's flag. One such flaw is enough to turn the probe down.
    const Case cases[] = {
        {"2D", FbDensity::D2, [](FbasicDisk&) {}, "F-BASIC 2D"},
        {"2DD", FbDensity::DD2, [](FbasicDisk&) {}, "F-BASIC 2DD"},
        {"2HD", FbDensity::HD2, [](FbasicDisk&) {}, "F-BASIC 2HD"},
        {"no ID mark", FbDensity::D2, [](FbasicDisk& d) { d.bytes()[2 * 256] = 'X'; },
         "no file system"},
        {"FAT header changed", FbDensity::D2, [](FbasicDisk& d) { d.bytes()[32 * 256 + 1] = 0; },
         "no file system"},
        {"a FAT value no cluster holds", FbDensity::D2, [](FbasicDisk& d) { d.setFat(3, 0xA0); },
         "no file system"},
        {"a directory flag neither 0x00 nor 0xFF", FbDensity::D2,
         [](FbasicDisk& d) {
             // The directory needs an entry before its flag at byte 13 can be wrong, so a file is
             // added first.
             d.add({"X", 1, 0xFF, 0x00, {0x1A}});
             d.setEntryByte(0, 13, 0x01);
         },
         "no file system"},
        {"zeros", FbDensity::D2,
         [](FbasicDisk& d) { std::fill(d.bytes().begin(), d.bytes().end(), 0); }, "no file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FbasicDisk d(c.density);
        c.change(d);
        image::Disk disk = diskOf(fbDiskPlan("FB", d.bytes(), c.density));
        fs::ProbeResult p = fs::describe(disk);
        // Only the start is compared, because the description may go on after the name.
        EXPECT_EQ(p.text.substr(0, c.text.size()), c.text) << p.text;
        fs::Choice choice = fs::choose(&disk, nullptr, fs::MountOptions(), nullptr);
        // describe and choose have to agree: the type is chosen exactly when the text names
        // F-BASIC. The null test comes first so that name is read only from a type that exists.
        EXPECT_EQ(choice.type != nullptr && std::string(choice.type->name) == "fbasic",
                  c.text != "no file system");
        EXPECT_TRUE(choice.tied.empty());
    }
}

// ---------------------------------------------------------------------------
// The corpus sample (tests/corpus/PROVENANCE.md) against what independent
// readers extracted from it.

std::string hexOf(const std::string& raw) {
    std::string out;
    char buf[3];
    for (char c : raw) {
        // The cast through an unsigned byte stops sign extension: where char is signed, 0xE5 would
        // otherwise print as ffffffe5 and be cut to "ff" by the three-byte buffer.
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
        out += buf;
    }
    return out;
}

std::string hex4(unsigned v) {
    char buf[8];
    // Pads to four digits to match the manifest's columns, so 0x60 gives "0060".
    std::snprintf(buf, sizeof buf, "%04x", v);
    return buf;
}

TEST(FbasicRead, TheCorpusSampleGivesWhatIndependentReadersExtract) {
    TempDir dir;
    const std::string image = dir.path() + "/demo.d77";
    writeBytes(image, gunzipFile(std::string(CORPUS_DIR) + "/d88/fm77av_demo_2d.d77.gz"));
    Bytes file = readBytes(image);
    image::ImageReader reader;
    image::DiskRead d;
    ASSERT_EQ(reader.openMemory(file.data(), file.size(), image::OpenOptions()),
              image::OpenResult::Ok);
    ASSERT_TRUE(reader.next(d));
    EXPECT_EQ(fs::describe(d.disk).text.substr(0, 10), "F-BASIC 2D");
    fs::Choice c = fs::choose(&d.disk, nullptr, fs::MountOptions(), nullptr);
    ASSERT_NE(c.type, nullptr);
    ASSERT_STREQ(c.type->name, "fbasic");
    fs::Result why;
    // The view is moved into the volume, so c.view must not be used after this; c.type remains
    // usable.
    auto v = c.type->mount(std::move(c.view), fs::MountOptions(), why);
    ASSERT_NE(v, nullptr);

    // Kept in walk order, because the manifest's index column counts files in that order.
    std::vector<std::pair<std::string, fs::Entry>> listed;
    v->walk(
        "",
        [&](const std::string& path, const fs::Entry& e) {
            listed.emplace_back(path, e);
            return true;
        },
        nullptr);
    auto rows = readTsv(std::string(CORPUS_DIR) + "/expected/fm77av_demo_2d/manifest.tsv");
    // Row 0 holds the column names, so at least one more row is needed for the test to check
    // anything.
    ASSERT_GT(rows.size(), 1u);
    const auto& head = rows[0];
    // Finds a column by its heading, so the manifest's columns can be reordered. A heading that
    // does not exist gives a position past the end, which fails the check and returns an empty
    // string instead of reading outside the row.
    auto col = [&](const auto& row, const char* name) {
        std::size_t i =
            static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin());
        EXPECT_LT(i, row.size()) << name;
        return i < row.size() ? row[i] : std::string();
    };
    // Equal counts mean that no file is missing or extra, and they have to be settled before the
    // index column is used to reach into listed.
    ASSERT_EQ(listed.size(), rows.size() - 1);
    const char* kinds[] = {"BAS", "DAT", "BIN"};
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto& [path, e] = listed[std::stoul(col(row, "index"))];
        SCOPED_TRACE(path);
        // The hex form compares the raw name bytes, so a mismatch in an unprintable character can
        // still be read from the failure.
        EXPECT_EQ(hexOf(e.name), col(row, "name_hex"));
        EXPECT_EQ(e.name, col(row, "name"));
        EXPECT_STREQ(e.kind, kinds[std::stoi(col(row, "type"))]);
        EXPECT_EQ(e.attributes[0] == 'A' ? "yes" : "no", col(row, "ascii"));
        EXPECT_EQ(e.attributes[1] == 'R' ? "yes" : "no", col(row, "random"));
        EXPECT_EQ(std::to_string(e.size), col(row, "get_size"));
        // No file in the sample may fall back to whole sectors; each one's exact end has to be
        // found.
        EXPECT_FALSE(e.sizeInSectors);
        EXPECT_EQ(std::to_string(e.start), col(row, "start_cluster"));
        std::vector<fs::Extent> extents;
        ASSERT_TRUE(v->extents(e, path, extents).ok());
        EXPECT_EQ(sha256Hex(joined(extents)), col(row, "get_sha256"));
        // An empty bare_size marks a file with no machine-code program inside, so it must have no
        // addresses either, and the remaining columns do not apply.
        if (col(row, "bare_size").empty()) {
            EXPECT_FALSE(e.hasAddresses);
            EXPECT_EQ(e.bareSize, 0u);
            EXPECT_EQ(col(row, "load_hex"), "");
            continue;
        }
        EXPECT_TRUE(e.hasAddresses);
        EXPECT_EQ(hex4(e.load), col(row, "load_hex"));
        EXPECT_EQ(hex4(e.exec), col(row, "exec_hex"));
        EXPECT_EQ(std::to_string(e.bareSize), col(row, "bare_size"));
        // This rewrites extents, so the hash of the whole stored file has to be taken before it.
        fs::bareExtents(e, extents);
        EXPECT_EQ(sha256Hex(joined(extents)), col(row, "bare_sha256"));
    }
}

}  // namespace
