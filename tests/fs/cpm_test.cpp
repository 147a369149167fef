// CP/M volumes in memory: which definition the probe takes from a
// directory, hostile directories that end with a fault named, and random
// puts and removes against a model, read back after every step and by
// cpmtools at the end.
#include "cpm_builder.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

// Images go from CpmDisk, or from a volume's own sectors(), through viewOf into the file system
// registered as "cpm", either to its probe or, by mountAs, to a mounted volume. A format name
// given to mountAs fixes the definition, which lets the reading tests mount damaged directories;
// an empty one leaves the choice to the probe. Tests then read files with contents, list them with
// walk, and compare sectors() before and after a refused change. The random test chains its steps
// through one byte buffer, so each step starts from the bytes the previous one left.
fs::SectorView viewOf(const CpmLayout& l, Bytes bytes) {
    fs::SectorView v;
    v.bytes = std::move(bytes);
    v.regular = true;
    v.geometry = {l.cylinders(), static_cast<int>(l.heads), static_cast<int>(l.sectorsPerTrack),
                  l.sizeCode()};
    v.sectorSize = l.sectorBytes;
    return v;
}

const fs::FileSystemType& cpmType() {
    // The lookup result is dereferenced at once, so the tests here need "cpm" to be registered
    // before they run.
    return *fs::findFileSystem("cpm");
}

// A refused mount comes back as a null pointer and its reason is dropped here, so callers check
// the pointer before they use the volume.
std::unique_ptr<fs::Volume> mountAs(const CpmLayout& l, Bytes bytes, const std::string& format) {
    fs::MountOptions o;
    o.cpmFormat = format;
    fs::Result why;
    return cpmType().mount(viewOf(l, std::move(bytes)), o, why);
}

// Looks the path up, then joins the extents in the order the volume gives them. Without a fault
// pointer, a missing file and an empty one both come back as no bytes; tests that must tell them
// apart pass one.
Bytes contents(const fs::Volume& v, const std::string& path, fs::Error* fault = nullptr) {
    fs::Entry e;
    Bytes out;
    fs::Result r = v.find(path, e);
    if (r.ok()) {
        std::vector<fs::Extent> extents;
        r = v.extents(e, path, extents);
        // This runs even when extents() reports an error, so a damaged file may yield the part
        // that was gathered before the fault.
        for (const fs::Extent& x : extents) {
            out.insert(out.end(), x.data, x.data + x.size);
        }
    }
    // r holds the error of find() if that failed, otherwise that of extents().
    if (fault != nullptr) {
        *fault = r.error;
    }
    return out;
}

// --- Which definition ---------------------------------------------------------------

struct ProbeRow {
    const char* what;
    const char* layout;   // the disk's own
    unsigned firstBlock;  // where its one file lies; 0: no file
    const char* chosen;   // what the probe says, "" for none alone
    const char* text;     // a part of d88 info's words ("": none), or of why it is none
};

// firstBlock has to lie past the directory of its layout. In pc88-2d block 1 still belongs to the
// directory, which a hostile row below relies on, so the file there starts at block 2.
const ProbeRow ProbeRows[] = {
    // An empty directory is what any blank disk of 0xE5 shows.
    {"empty 2D disk", "pc88-2d", 0, "", "as on any blank disk"},
    {"PC-88 2D with a file", "pc88-2d", 2, "pc88-2d", "CP/M pc88-2d volume"},
    {"X1 2D with a file", "x1-2d", 1, "x1-2d", "CP/M x1-2d volume"},
    {"Epson 2D with a file", "epson-2d", 2, "epson-2d", "CP/M epson-2d volume"},
    {"PC-88 2HD with a file", "pc88-2hd", 2, "pc88-2hd", "CP/M pc88-2hd volume"},
    {"PC-98 2HD with a file", "pc98-2hd", 4, "pc98-2hd", "CP/M pc98-2hd volume"},
    {"empty MZ-2500 2DD", "mz2500-2dd", 0, "", "as on any blank disk"},
};

TEST(CpmProbe, TakesADefinitionOnlyWhereTheDirectoryFitsItAlone) {
    for (const ProbeRow& row : ProbeRows) {
        const CpmLayout& l = cpmLayout(row.layout);
        CpmDisk d(l);
        // The record count must match the two pointers: with the 2048-byte blocks of pc88-2d, 2 *
        // 2048 / 128 gives 32 records. A firstBlock of 0 skips this and leaves the directory
        // empty.
        if (row.firstBlock != 0) {
            // A text file of two blocks, as CP/M leaves it: printable data.
            d.setEntry(0, 0, "README.TXT", 0, 2 * l.blockBytes / 128,
                       {row.firstBlock, row.firstBlock + 1});
            d.fillBlock(row.firstBlock, 'A');
            d.fillBlock(row.firstBlock + 1, 'B');
        }
        fs::SectorView v = viewOf(l, d.bytes());
        // Default options name no format, so the score rests on what the probe finds in the view.
        fs::ProbeResult p = cpmType().probe(nullptr, &v, fs::MountOptions());
        // The expected words may stand in either string, depending on whether a definition was
        // chosen, so both are searched as one.
        EXPECT_NE((p.text + p.whyNot).find(row.text), std::string::npos)
            << row.what << ": " << p.text << p.whyNot;
        // A score above zero is expected exactly when the row names a definition; the two empty
        // disks must score 0.
        EXPECT_EQ(p.score > 0, row.chosen[0] != '\0') << row.what;
        if (row.chosen[0] != '\0') {
            fs::Result why;
            // A copy is mounted because v is probed once more below.
            auto volume = cpmType().mount(fs::SectorView(v), fs::MountOptions(), why);
            ASSERT_NE(volume, nullptr) << row.what;
        }
        // --cpm-format takes the disk whatever its directory says.
        fs::MountOptions forced;
        forced.cpmFormat = row.layout;
        EXPECT_GT(cpmType().probe(nullptr, &v, forced).score, 0) << row.what;
    }
}

TEST(CpmProbe, AnUnknownDefinitionIsNamed) {
    const CpmLayout& l = cpmLayout("pc88-2d");
    fs::SectorView v = viewOf(l, CpmDisk(l).bytes());
    fs::MountOptions o;
    o.cpmFormat = "pc88-3d";
    fs::ProbeResult p = cpmType().probe(nullptr, &v, o);
    EXPECT_EQ(p.score, 0);
    // A position of 0 means the message starts with these words; what follows x1-2d in the list is
    // not checked.
    EXPECT_EQ(p.whyNot.find("no CP/M disk definition 'pc88-3d' (d88 knows pc88-2d, x1-2d"), 0u)
        << p.whyNot;
}

TEST(CpmProbe, RandomBytesAreNoCpm) {
    const CpmLayout& l = cpmLayout("pc88-2d");
    // The standard fixes the output of mt19937 for a given seed, so the same bytes are tested on
    // every platform.
    std::mt19937 rng(5);
    Bytes b(l.diskBytes());
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rng());
    }
    fs::SectorView v = viewOf(l, b);
    EXPECT_EQ(cpmType().probe(nullptr, &v, fs::MountOptions()).score, 0);
}

// --- Reading ------------------------------------------------------------------------

TEST(CpmRead, ExtentsInAnyDirectoryOrderMakeOneFile) {
    const CpmLayout& l = cpmLayout("pc88-2d");  // 8-bit pointers: 32 KB an entry
    CpmDisk d(l);
    std::vector<unsigned> first, second;
    // Blocks 2 to 17 are each filled with their position in the file, 0 to 15, so one byte read
    // back shows whether a block landed in its place.
    for (unsigned b = 0; b < 16; ++b) {
        first.push_back(2 + b);
        d.fillBlock(2 + b, static_cast<std::uint8_t>(b));
    }
    second = {18};
    d.fillBlock(18, 0x77);
    // The second entry first; it holds logical extent 2 with 3 records.
    d.setEntry(0, 0, "BIG.DAT", 2, 3, second);
    // An entry of 16 pointers to 2048-byte blocks spans two logical extents of 16 KB and carries
    // the number of the last one in use. Extent 1 with 128 records therefore means both are full:
    // 256 records, or 32768 bytes.
    d.setEntry(1, 0, "BIG.DAT", 1, 128, first);
    // A file of user 5 with no records and no blocks: it must still be listed, and it brings the
    // directory u5 into the walk.
    d.setEntry(2, 5, "OTHER", 0, 0, {});
    auto v = mountAs(l, d.bytes(), "pc88-2d");
    ASSERT_NE(v, nullptr);
    Bytes back = contents(*v, "big.dat");
    // The full entry gives 256 records and the other 3, so 259 * 128 = 33152 bytes.
    ASSERT_EQ(back.size(), (2u * 128 + 3) * 128);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[2048 * 15], 15);
    // Offset 32768 is the first byte after the full entry, hence the start of block 18.
    EXPECT_EQ(back[32768], 0x77);
    std::vector<std::string> paths;
    v->walk(
        "",
        [&](const std::string& path, const fs::Entry& e) {
            paths.push_back(path + (e.directory ? "/" : "") + ":" + std::to_string(e.user));
            return true;
        },
        nullptr);
    // Files of user 0 stand at the top without a prefix; another user's files appear under a
    // directory named after the number.
    EXPECT_EQ(paths, (std::vector<std::string>{"big.dat:0", "u5/:5", "u5/other:5"}));
    fs::Entry e;
    // Both spellings, user with a colon and user as a directory, must reach the same file,
    // whatever the case of the letters.
    EXPECT_TRUE(v->find("5:OTHER", e).ok());
    EXPECT_TRUE(v->find("U5/Other", e).ok());
    EXPECT_EQ(v->find("u6/other", e).error, fs::Error::NotFound);
}

// Each hostile directory is named after its defect; the file it touches
// reports the fault, and reading or removing it is refused.
struct HostileRow {
    const char* defect;
    void (*make)(CpmDisk& d);
    const char* path;  // the file that carries the fault; "" for a fault of no file
    // The walk, a read and a removal must all report this same error; None marks a row whose file
    // must be readable.
    fs::Error fault;
};

// In these entries 16 records fill one 2048-byte block, so counts and pointers agree except where
// the row's own defect breaks them.
const HostileRow HostileRows[] = {
    {"pointer-past-the-disk", [](CpmDisk& d) { d.setEntry(0, 0, "A", 0, 16, {200}); }, "a",
     fs::Error::ClusterOutOfRange},
    {"pointer-into-the-directory", [](CpmDisk& d) { d.setEntry(0, 0, "A", 0, 16, {1}); }, "a",
     fs::Error::ClusterOutOfRange},
    {"extent-twice",
     [](CpmDisk& d) {
         d.setEntry(0, 0, "A", 0, 16, {2});
         // Block 3 differs from the first entry's block 2, so the repeated extent is the only
         // clash and CrossLinked does not apply.
         d.setEntry(1, 0, "A", 0, 16, {3});
     },
     "a", fs::Error::DuplicateExtent},
    {"block-in-two-files",
     [](CpmDisk& d) {
         d.setEntry(0, 0, "A", 0, 16, {2});
         // The fault is expected on B, the later entry to claim block 2.
         d.setEntry(1, 0, "B", 0, 16, {2});
     },
     "b", fs::Error::CrossLinked},
    {"block-twice-in-one-file",
     [](CpmDisk& d) {
         d.setEntry(0, 0, "A", 0, 32, {2, 2});
     },
     "a", fs::Error::CrossLinked},
    {"record-count-past-128",
     [](CpmDisk& d) {
         d.setEntry(0, 0, "A", 0, 16, {2});
         // Byte 15 of a directory entry is its record count; 0x90 is 144, above the 128 records
         // one extent can hold.
         d.bytes()[d.entryOffset(0) + 15] = 0x90;
     },
     "a", fs::Error::BadEntry},
    {"user-byte-of-no-user",
     [](CpmDisk& d) {
         d.setEntry(0, 0, "A", 0, 16, {2});
         d.setEntry(1, 0x47, "B", 0, 16, {3});
     },
     "", fs::Error::BadEntry},
    {"last-extent-511",
     [](CpmDisk& d) {
         d.setEntry(0, 0, "A", 511, 128, {2, 3, 4, 5, 6, 7, 8, 9});
     },
     "a", fs::Error::None},
};

TEST(CpmRead, HostileDirectoriesEndWithTheFaultNamed) {
    for (const HostileRow& row : HostileRows) {
        const CpmLayout& l = cpmLayout("pc88-2d");
        CpmDisk d(l);
        row.make(d);
        auto v = mountAs(l, d.bytes(), "pc88-2d");
        ASSERT_NE(v, nullptr) << row.defect;
        std::vector<fs::Error> faults;
        fs::Error onPath = fs::Error::None;
        v->walk(
            "",
            [&](const std::string& path, const fs::Entry& e) {
                if (path == row.path) {
                    onPath = e.fault;
                }
                return true;
            },
            [&](const fs::Result& f) {
                faults.push_back(f.error);
                return true;
            });
        if (row.path[0] == '\0') {
            // With no file to carry it, the fault must arrive through the walk's fault sink, once
            // and with no other beside it.
            EXPECT_EQ(faults, std::vector<fs::Error>{row.fault}) << row.defect;
            continue;
        }
        EXPECT_EQ(onPath, row.fault) << row.defect;
        fs::Error got;
        Bytes back = contents(*v, row.path, &got);
        EXPECT_EQ(got, row.fault) << row.defect;
        if (row.fault != fs::Error::None) {
            // The snapshot shows that a refused removal has not freed part of the file before it
            // met the damage.
            const Bytes before = v->sectors();
            EXPECT_EQ(v->remove(row.path, false).error, row.fault) << row.defect;
            EXPECT_EQ(v->sectors(), before) << row.defect;
        } else {
            // Extent 511 of 8-bit pointers: the file's last 32 KB of 8 MB,
            // the rest holes read as zeros.
            EXPECT_EQ(back.size(), 512u * 16384) << row.defect;
        }
    }
}

TEST(CpmWrite, RefusalsLeaveEveryByte) {
    const CpmLayout& l = cpmLayout("x1-2d");  // 64 entries, 155 blocks after the directory
    CpmDisk d(l);
    auto v = mountAs(l, d.bytes(), "x1-2d");
    ASSERT_NE(v, nullptr);
    std::string stored;
    bool renamed = false;
    const Bytes before = v->sectors();
    struct Row {
        std::string name;
        std::size_t size;
        fs::Error error;
    } rows[] = {
        {"TOOLONGNAME.TXT", 10, fs::Error::BadName},
        {"A.B.C.TOOLONG", 10, fs::Error::BadName},
        {"A*.TXT", 10, fs::Error::BadName},
        {"FULL.BIN", 156u * 2048, fs::Error::DiskFull},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(v->put("", r.name, Bytes(r.size, 1), fs::PutOptions(), stored, renamed).error,
                  r.error)
            << r.name;
        EXPECT_EQ(v->sectors(), before) << r.name;
    }
    // Each one-byte file takes one entry and one block. After 64 of them the directory is full
    // while 155 - 64 = 91 blocks are still free, so the next put must fail with RootFull and not
    // DiskFull.
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(
            v->put("", "F" + std::to_string(i), Bytes(1, 1), fs::PutOptions(), stored, renamed)
                .ok());
    }
    const Bytes full = v->sectors();
    EXPECT_EQ(v->put("", "ONEMORE", Bytes(1, 1), fs::PutOptions(), stored, renamed).error,
              fs::Error::RootFull);
    EXPECT_EQ(v->sectors(), full);
    fs::PutOptions rename;
    rename.rename = true;
    // This frees the one entry the renamed file needs.
    ASSERT_TRUE(v->remove("f0", false).ok());
    ASSERT_TRUE(v->put("", "long name.text", Bytes(3, 1), rename, stored, renamed).ok());
    // The stem is cut to eight characters and its space becomes an underscore; the extension is
    // cut to three.
    EXPECT_EQ(stored, "long_nam.tex");
    EXPECT_TRUE(renamed);
}

// --- Random changes -----------------------------------------------------------------

// Puts and removes on a PC-88 disk against a model of its files; the volume
// is mounted again from its bytes and read back in full after every step,
// and cpmtools reads the last one.
TEST(CpmWrite, RandomChangesReadBackEveryStep) {
    const CpmLayout& l = cpmLayout("pc88-2d");
    CpmDisk d(l);
    Bytes bytes = d.bytes();
    // Keys are spelled as walk() reports paths, in lower case and with a prefix such as u1/ for
    // users other than 0, so both maps can be compared directly.
    std::map<std::string, Bytes> model;
    std::mt19937 rng(2109);
    const std::vector<std::string> names = {"a.txt", "b.bin", "c",     "long.dat", "u1/x.com",
                                            "u1/y",  "u15/z", "e.txt", "f.bin",    "g"};
    for (int step = 0; step < 120; ++step) {
        auto v = mountAs(l, bytes, "pc88-2d");
        ASSERT_NE(v, nullptr);
        const std::string& path = names[rng() % names.size()];
        const std::size_t slash = path.find('/');
        // put takes the directory and the name apart, while remove takes the whole path: "u15/z"
        // splits into "u15" and "z", and "c" into "" and "c".
        const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const Bytes before = v->sectors();
        if (rng() % 3 == 0) {
            fs::Result r = v->remove(path, false);
            // A removal must succeed exactly when the model holds the file; erasing a key that is
            // absent changes nothing.
            EXPECT_EQ(r.ok(), model.count(path) == 1) << "step " << step << " rm " << path;
            model.erase(path);
        } else {
            // Sizes up to a third of the disk, often on a record's edge.
            std::size_t size = rng() % 3 == 0 ? (rng() % 800) * 128 : rng() % 100000;
            Bytes data(size);
            for (auto& x : data) {
                x = static_cast<std::uint8_t>(rng());
            }
            fs::PutOptions o;
            o.replace = true;
            std::string stored;
            bool renamed = false;
            fs::Result r = v->put(dir, name, data, o, stored, renamed);
            if (r.ok()) {
                EXPECT_EQ(stored, path);
                model[path] = data;
            } else {
                // The largest size, 799 * 128 = 102272 bytes, needs four entries of 32 KB, so ten
                // names take at most 40 and a lack of blocks is the one refusal accepted.
                EXPECT_TRUE(r.error == fs::Error::DiskFull) << fs::errorText(r.error);
                EXPECT_EQ(v->sectors(), before) << "step " << step;
            }
        }
        bytes = v->sectors();
        auto again = mountAs(l, bytes, "");  // the probe alone must find it
        ASSERT_NE(again, nullptr) << "step " << step;
        std::map<std::string, Bytes> seen;
        again->walk(
            "",
            [&](const std::string& p, const fs::Entry& e) {
                EXPECT_EQ(e.fault, fs::Error::None) << p;
                if (!e.directory) {
                    seen[p] = contents(*again, p);
                }
                return true;
            },
            [&](const fs::Result& f) {
                ADD_FAILURE() << f.path << ": " << fs::errorText(f.error);
                return true;
            });
        // Equal maps mean the same names and the same bytes, with lengths exact even when a size
        // is no multiple of 128. A mismatch ends the test, because later steps build on this disk.
        ASSERT_EQ(seen, model) << "step " << step;
        std::uint64_t blocksUsed = 0;
        for (const auto& [p, data] : model) {
            // Rounds up to whole blocks: 0 bytes take none, 1 byte takes one and 2049 take two.
            blocksUsed += (data.size() + l.blockBytes - 1) / l.blockBytes;
        }
        // This fails if a removed or replaced file left blocks allocated, even when all contents
        // read back correctly.
        EXPECT_EQ(again->info().freeBytes,
                  (l.blocks() - l.directoryBlocks() - blocksUsed) * l.blockBytes);
    }
    if (!haveProgram("cpmcp") || !haveProgram("cpmls")) {
        GTEST_SKIP() << "cpmtools is not installed: the last disk is not read by cpmcp";
    }
    TempDir dir;
    const std::string defs = cpmDiskdefs();
    // cpmtools looks for diskdefs in the current directory, which is why the commands below change
    // into this one first.
    writeBytes(dir / "diskdefs", Bytes(defs.begin(), defs.end()));
    writeBytes(dir / "disk.img", bytes);
    // With -n the check only reports and repairs nothing, so cpmcp reads the disk as the library
    // wrote it.
    ASSERT_TRUE(shell("cd " + dir.path() + " && fsck.cpm -n -f pc88-2d disk.img >/dev/null"));
    for (const auto& [p, data] : model) {
        const std::size_t slash = p.find('/');
        // cpmtools writes the user as a number and a colon: "u15/z" becomes "15:z" and "a.txt"
        // becomes "0:a.txt".
        const std::string cpmName = slash == std::string::npos
                                        ? "0:" + p
                                        : p.substr(1, slash - 1) + ":" + p.substr(slash + 1);
        ASSERT_TRUE(
            shell("cd " + dir.path() + " && cpmcp -f pc88-2d disk.img '" + cpmName + "' out.bin"))
            << p;
        EXPECT_EQ(readBytes(dir / "out.bin"), data) << p;
        // Without this, a copy that produced no file could be compared with the previous one's
        // output.
        std::remove((dir / "out.bin").c_str());
    }
}

}  // namespace
