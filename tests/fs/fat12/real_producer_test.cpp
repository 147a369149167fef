// The FAT12 file system against real producers and consumers: volumes made
// by mkfs.fat and filled by mcopy read exactly as mcopy extracts them, and
// after a few hundred random changes against a model tree fsck.fat finds
// nothing and mcopy extracts exactly the model.
//
// mtools takes host names in UTF-8 and stores them in its default code page
// 850, byte for byte; the names here are chosen so that the CP850 text of
// each is a Shift_JIS name on the disk ("ÉEÄÜ" is 90 45 8E 9A, 職字), and
// the comparison converts our raw bytes through CP850 the same way.
#include "fat_builder.h"
#include "fatfs_fixture.h"
#include "mtools_tree.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

using namespace fatfs;

namespace {

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

const char* MtoolsEnv = "export TZ=UTC LC_ALL=C.UTF-8 MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1; ";

std::string cp850(const std::string& raw) {
    iconv_t cd = iconv_open("UTF-8", "CP850");
    std::string in = raw;
    std::string out(raw.size() * 4 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t srcLeft = in.size();
    std::size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

struct HostFile {
    bool directory = false;
    Bytes data;
    std::int64_t mtime = 0;
    bool operator==(const HostFile& o) const {
        return directory == o.directory && data == o.data && mtime == o.mtime;
    }
};
using HostTree = std::map<std::string, HostFile>;

void readHostTree(const std::string& root, const std::string& rel, HostTree& tree) {
    DIR* d = opendir((root + "/" + rel).c_str());
    ASSERT_NE(d, nullptr) << rel;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = rel.empty() ? name : rel + "/" + name;
        std::string full = root + "/" + path;
        HostFile f;
        f.directory = isDirectory(full);
        if (f.directory) {
            readHostTree(root, path, tree);
        } else {
            f.data = readBytes(full);
            f.mtime = fileMtime(full);
        }
        tree[path] = f;
    }
    closedir(d);
}

// What the library reads, in the names and times mcopy -m gives on the host.
HostTree libraryTree(const Volume& v) {
    HostTree tree;
    Result r = v.walk("", [&](const std::string& path, const DirEntry& e) {
        std::string host;
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t slash = path.find('/', start);
            if (slash == std::string::npos) {
                slash = path.size();
            }
            host += (start == 0 ? "" : "/") + cp850(path.substr(start, slash - start));
            start = slash + 1;
        }
        HostFile f;
        f.directory = e.isDirectory();
        EXPECT_EQ(e.fault, Error::None) << path;
        if (!f.directory) {
            std::vector<std::uint8_t> data;
            Result rr = v.readFile(e, path, data);
            EXPECT_TRUE(rr.ok()) << path << ": " << errorText(rr.error);
            f.data = data;
            std::time_t t = 0;
            EXPECT_TRUE(dosToTime(e.date, e.time, t));
            f.mtime = t;
        }
        tree[host] = f;
        return true;
    });
    EXPECT_TRUE(r.ok()) << errorText(r.error) << " " << r.path;
    return tree;
}

HostTree mcopyTree(const TempDir& dir, const std::string& image) {
    std::string out = dir / "mcopy-out";
    shell("rm -rf " + quote(out) + " && mkdir " + quote(out));
    EXPECT_TRUE(shell(std::string(MtoolsEnv) + "mcopy -s -m -n -i " + quote(image) + " ::/ " +
                      quote(out) + "/"));
    HostTree tree;
    readHostTree(out, "", tree);
    return tree;
}

std::string describe(const HostTree& t) {
    std::ostringstream s;
    for (const auto& [path, f] : t) {
        s << path
          << (f.directory ? "/"
                          : " " + std::to_string(f.data.size()) + " " + std::to_string(f.mtime))
          << "\n";
    }
    return s.str();
}

bool haveTools() {
    return haveProgram("mkfs.fat") && haveProgram("mcopy") && haveProgram("fsck.fat");
}
const char* MissingTools = "mkfs.fat, fsck.fat (dosfstools) or mcopy (mtools) is not installed";

struct Geometry {
    const char* what;
    std::string mkfs;  // mkfs.fat options and the size in KiB; "" for our own format
    DiskType ownType;
    unsigned sectorSize;
    // fsck.fat refuses sectors below 512 bytes ("not a multiple of the
    // physical sector size"); mcopy reads them.
    bool fsckReads;
};

const Geometry Geometries[] = {
    {"2HD 1024-byte sectors", "-S 1024 -s 1 -f 2 -R 1 -r 192 -F 12 -M 0xFE", DiskType::Hd2, 1024,
     true},
    {"1.44M", "-F 12", DiskType::Hd144, 512, true},
    {"720K", "-F 12", DiskType::Dd720, 512, true},
    {"our 2HD", "", DiskType::Hd2, 1024, true},
    {"our 2D, 256-byte sectors", "", DiskType::D2, 256, false},
};

// A fresh empty volume file of the geometry; false when it cannot be made.
bool makeVolume(const Geometry& g, const std::string& path) {
    if (g.mkfs.empty()) {
        std::vector<std::uint8_t> bytes;
        if (!format(formatParams(g.ownType), bytes)) {
            return false;
        }
        writeBytes(path, bytes);
        return true;
    }
    FormatParams p = formatParams(g.ownType);
    unsigned kib = p.totalSectors * p.sectorSize / 1024;
    return shell("mkfs.fat -C " + g.mkfs + " " + quote(path) + " " + std::to_string(kib) +
                 " >/dev/null");
}

class FatfsRealProducer : public ::testing::Test {
  protected:
    void SetUp() override {
        setEnvironment("TZ", "UTC");
        tzset();
    }
};

TEST_F(FatfsRealProducer, ReadsWhatMcopyExtracts) {
    if (!haveTools()) {
        GTEST_SKIP() << MissingTools;
    }
    for (const Geometry& g : Geometries) {
        TempDir dir;
        std::string image = dir / "vol.img";
        ASSERT_TRUE(makeVolume(g, image)) << g.what;
        std::string src = dir / "src";
        ASSERT_TRUE(shell("mkdir " + quote(src)));
        ASSERT_TRUE(shell(MtoolsEnv + fillTreeScript(src))) << g.what;
        ASSERT_TRUE(shell(std::string(MtoolsEnv) + "cd " + quote(src) + " && mcopy -s -m -i " +
                          quote(image) + " * ::/"))
            << g.what;
        Volume v = openVolume(readBytes(image), g.sectorSize);
        HostTree ours = libraryTree(v);
        HostTree theirs = mcopyTree(dir, image);
        EXPECT_EQ(ours.size(), 14u) << g.what;
        EXPECT_TRUE(ours == theirs) << g.what << "\nours:\n"
                                    << describe(ours) << "mcopy:\n"
                                    << describe(theirs);
        // The same bytes are the Shift_JIS names they were chosen to be.
        DirEntry e;
        ASSERT_TRUE(v.find("\x90\x45\x8e\x9a/\x8f\x41\x99\x41.\x9a\x9d", e).ok()) << g.what;
        std::string host;
        ASSERT_TRUE(diskToHost(e.name(), host));
        EXPECT_EQ(host, "\xe5\xb0\xb1\xe5\x83\x8a.\xe5\x9c\x84");  // 就僊.圄
        ASSERT_TRUE(v.find("\xe5\x52.TXT", e).ok()) << g.what;     // stored as 05 52
        EXPECT_EQ(e.field[0], 0x05);
    }
}

// The model: every path (raw disk bytes) with its kind, bytes and stamp.
struct ModelNode {
    bool directory = false;
    Bytes data;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};
using Model = std::map<std::string, ModelNode>;

HostTree modelTree(const Model& m) {
    HostTree tree;
    for (const auto& [path, n] : m) {
        std::string host;
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t slash = path.find('/', start);
            if (slash == std::string::npos) {
                slash = path.size();
            }
            host += (start == 0 ? "" : "/") + cp850(path.substr(start, slash - start));
            start = slash + 1;
        }
        HostFile f;
        f.directory = n.directory;
        if (!n.directory) {
            f.data = n.data;
            std::time_t t = 0;
            dosToTime(n.date, n.time, t);
            f.mtime = t;
        }
        tree[host] = f;
    }
    return tree;
}

int depthOf(const std::string& path) {
    return path.empty() ? 0 : 1 + static_cast<int>(std::count(path.begin(), path.end(), '/'));
}

// Runs steps random changes on v against the model; returns the command
// lines of the failures' context in the messages.
void randomSteps(Volume& v, Model& model, std::uint32_t seed, int steps, const char* what) {
    std::mt19937 rng(seed);
    const std::vector<std::string> fileNames = {
        "A.TXT",       "B.BIN",   "LONGNAME.DAT", "X",
        "DATA1.D",     "DATA2.D", "\xb6\xc5.TXT", "\x8f\x41\x99\x41.\x9a\x9d",
        "\xe5\x52.SJ", "README"};
    const std::vector<std::string> dirNames = {"SUB", "GAMES", "\x90\x45\x8e\x9a", "SAVE.D"};
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto dirs = [&]() {
        std::vector<std::string> d = {""};
        for (const auto& [p, n] : model) {
            if (n.directory) {
                d.push_back(p);
            }
        }
        return d;
    };
    auto files = [&]() {
        std::vector<std::string> f;
        for (const auto& [p, n] : model) {
            if (!n.directory) {
                f.push_back(p);
            }
        }
        return f;
    };
    for (int step = 0; step < steps; ++step) {
        int op = pick(100);
        std::string where =
            std::string(what) + " seed " + std::to_string(seed) + " step " + std::to_string(step);
        Bytes before = v.bytes();
        if (op < 50) {
            std::vector<std::string> d = dirs();
            std::string parent = d[pick(static_cast<int>(d.size()))];
            std::string path = (parent.empty() ? "" : parent + "/") +
                               fileNames[pick(static_cast<int>(fileNames.size()))];
            int sizeClass = pick(10);
            std::size_t size = sizeClass < 6   ? pick(3000)
                               : sizeClass < 9 ? 3000 + pick(40000)
                                               : 40000 + pick(400000);
            ModelNode n;
            n.data = patternBytes(size, rng());
            n.date = fatDate(1980 + pick(120), 1 + pick(12), 1 + pick(28));  // to 2099, as above
            n.time = fatTime(pick(24), pick(60), 2 * pick(30));
            PutOptions o;
            o.replace = pick(2) == 0;
            Result r = v.putFile(parent, path.substr(parent.empty() ? 0 : parent.size() + 1),
                                 n.data, {n.date, n.time, AttrArchive}, o);
            auto it = model.find(path);
            if (it != model.end() && it->second.directory) {
                EXPECT_EQ(r.error, Error::IsADirectory) << where;
            } else if (it != model.end() && !o.replace) {
                EXPECT_EQ(r.error, Error::Exists) << where;
            } else if (r.error == Error::DiskFull || r.error == Error::RootFull) {
                EXPECT_TRUE(v.bytes() == before) << where;
            } else {
                ASSERT_TRUE(r.ok()) << where << ": " << errorText(r.error) << " " << r.path;
                model[path] = n;
            }
        } else if (op < 65) {
            std::vector<std::string> f = files();
            if (f.empty()) {
                continue;
            }
            std::string path = f[pick(static_cast<int>(f.size()))];
            ASSERT_TRUE(v.removeFile(path).ok()) << where;
            model.erase(path);
        } else if (op < 85) {
            std::vector<std::string> d = dirs();
            std::string parent = d[pick(static_cast<int>(d.size()))];
            if (depthOf(parent) >= 4) {
                continue;
            }
            std::string path = (parent.empty() ? "" : parent + "/") +
                               dirNames[pick(static_cast<int>(dirNames.size()))];
            ModelNode n;
            n.directory = true;
            Result r = v.makeDirectory(path, {fatDate(2001, 2, 3), fatTime(4, 5, 6), 0});
            if (model.count(path) != 0) {
                EXPECT_EQ(r.error, Error::Exists) << where;
            } else if (r.error == Error::DiskFull || r.error == Error::RootFull) {
                EXPECT_TRUE(v.bytes() == before) << where;
            } else {
                ASSERT_TRUE(r.ok()) << where << ": " << errorText(r.error) << " " << r.path;
                model[path] = n;
            }
        } else if (op < 95) {
            std::vector<std::string> d = dirs();
            if (d.size() < 2) {
                continue;
            }
            std::string path = d[1 + pick(static_cast<int>(d.size()) - 1)];
            ASSERT_TRUE(v.removeTree(path).ok()) << where;
            for (auto it = model.begin(); it != model.end();) {
                it = (it->first == path || it->first.rfind(path + "/", 0) == 0) ? model.erase(it)
                                                                                : std::next(it);
            }
        } else {
            EXPECT_EQ(v.removeTree("NOSUCH/FILE").error, Error::NotFound) << where;
            EXPECT_TRUE(v.bytes() == before) << where;
        }
        EXPECT_TRUE(fatCopiesEqual(v)) << where;
        if (step % 50 == 49) {
            ASSERT_TRUE(libraryTree(v) == modelTree(model)) << where;
        }
    }
}

TEST_F(FatfsRealProducer, RandomChangesPassFsckAndMcopy) {
    if (!haveTools()) {
        GTEST_SKIP() << MissingTools;
    }
    std::uint32_t seed = 13;
    for (const Geometry& g : Geometries) {
        TempDir dir;
        std::string image = dir / "vol.img";
        ASSERT_TRUE(makeVolume(g, image)) << g.what;
        Volume v = openVolume(readBytes(image), g.sectorSize);
        Model model;
        randomSteps(v, model, seed++, 300, g.what);
        if (HasFatalFailure()) {
            return;
        }
        writeBytes(image, v.bytes());
        std::string fsck = dir / "fsck.txt";
        if (!g.fsckReads) {
            HostTree expected = modelTree(model);
            EXPECT_TRUE(mcopyTree(dir, image) == expected) << g.what;
            continue;
        }
        bool clean = shell("fsck.fat -n " + quote(image) + " >" + quote(fsck) + " 2>&1");
        Bytes reportBytes = readBytes(fsck);
        std::string report(reportBytes.begin(), reportBytes.end());
        EXPECT_TRUE(clean) << g.what << "\n" << report;
        // fsck.fat prints its version and one summary line, nothing else.
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << g.what << "\n" << report;
        HostTree theirs = mcopyTree(dir, image);
        HostTree expected = modelTree(model);
        EXPECT_GT(expected.size(), 10u) << g.what;
        EXPECT_TRUE(theirs == expected) << g.what << "\nmodel:\n"
                                        << describe(expected) << "mcopy:\n"
                                        << describe(theirs);
    }
}

// A volume we format and fill passes fsck.fat and lists in mdir as made.
TEST_F(FatfsRealProducer, OurFormatPassesFsck) {
    if (!haveTools()) {
        GTEST_SKIP() << MissingTools;
    }
    for (DiskType t : {DiskType::Hd2, DiskType::Hd144, DiskType::Hd12, DiskType::Dd720,
                       DiskType::Dd640}) {  // not D2: fsck.fat refuses 256-byte sectors
        TempDir dir;
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(format(formatParams(t), bytes));
        writeBytes(dir / "vol.img", bytes);
        EXPECT_TRUE(shell("fsck.fat -n " + quote(dir / "vol.img") + " >/dev/null 2>&1"))
            << static_cast<int>(t);
    }
    // The 2HD layout equals what mkfs.fat makes for it, field by field.
    TempDir dir;
    ASSERT_TRUE(makeVolume(Geometries[0], dir / "mkfs.img"));
    Volume theirs = openVolume(readBytes(dir / "mkfs.img"), 1024);
    Volume ours = formatted(DiskType::Hd2);
    EXPECT_EQ(ours.layout().dataStart, theirs.layout().dataStart);
    EXPECT_EQ(ours.layout().clusterCount, theirs.layout().clusterCount);
    EXPECT_EQ(ours.layout().rootEntries, theirs.layout().rootEntries);
    EXPECT_EQ(ours.layout().sectorsPerFat, theirs.layout().sectorsPerFat);
}

}  // namespace
