// d88's file commands (ls, get, put, rm, mkdir, new) as their user meets
// them: the built binary in a fresh folder, against real producers and
// consumers (mkfs.fat, mcopy, fsck.fat) and the classic tools (d88fat,
// d88flat), on hostile volumes, with the exact messages and files left.
//
// mtools takes host names in UTF-8 and stores them in its default code page
// 850, byte for byte; the names here are chosen so that the CP850 text of
// each is a Shift_JIS name on the disk ("ÉEÄÜ" is 90 45 8E 9A), and the
// comparisons take our --raw-names bytes through CP850 the same way.
#include "d88_builder.h"
#include "fat12_image.h"
#include "fat_builder.h"
#include "flat_builder.h"
#include "gzip_file.h"
#include "host_system.h"
#include "mtools_tree.h"
#include "run_tool.h"
#include "sha256.h"
#include "test_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* MtoolsEnv = "export TZ=UTC LC_ALL=C.UTF-8 MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1; ";

bool haveFatTools() {
    return haveProgram("mkfs.fat") && haveProgram("mcopy") && haveProgram("fsck.fat");
}
const char* MissingFatTools = "mkfs.fat, fsck.fat (dosfstools) or mcopy (mtools) is not installed";

class D88Files : public ::testing::Test {
  protected:
    void SetUp() override {
        setEnvironment("TZ", "UTC");
        setEnvironment("LC_ALL", "C.UTF-8");
        tzset();
    }
};

ToolResult d88(const TempDir& dir, const std::vector<std::string>& args) {
    return runTool(D88_PATH, args, dir.path(), "UTC", "d88");
}

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

std::string iconvText(const std::string& in, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    std::string src = in;
    std::string out(in.size() * 4 + 4, '\0');
    char* s = src.data();
    char* d = out.data();
    std::size_t sLeft = src.size(), dLeft = out.size();
    iconv(cd, &s, &sLeft, &d, &dLeft);
    iconv_close(cd);
    out.resize(out.size() - dLeft);
    return out;
}

std::string cp850(const std::string& raw) {
    return iconvText(raw, "CP850", "UTF-8");
}

// Every host path under root: directories with "/", files with their size,
// bytes and mtime.
struct HostFile {
    bool directory = false;
    Bytes data;
    std::int64_t mtime = 0;
    bool operator==(const HostFile& o) const {
        return directory == o.directory && data == o.data && mtime == o.mtime;
    }
};
using HostTree = std::map<std::string, HostFile>;

void readHostTree(const std::string& root, const std::string& rel, HostTree& tree, bool dirTimes) {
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
            readHostTree(root, path, tree, dirTimes);
            f.mtime = dirTimes ? fileMtime(full) : 0;
        } else {
            f.data = readBytes(full);
            f.mtime = fileMtime(full);
        }
        tree[path] = f;
    }
    closedir(d);
}

HostTree hostTree(const std::string& root, bool dirTimes = false) {
    HostTree t;
    readHostTree(root, "", t, dirTimes);
    return t;
}

// Names taken from raw disk bytes to what mcopy writes (CP850 as UTF-8).
HostTree throughCp850(const HostTree& raw) {
    HostTree out;
    for (const auto& [path, f] : raw) {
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
        out[host] = f;
    }
    return out;
}

std::string describe(const HostTree& t) {
    std::ostringstream s;
    for (const auto& [path, f] : t) {
        s << path << (f.directory ? "/" : " " + std::to_string(f.data.size())) << " " << f.mtime
          << "\n";
    }
    return s.str();
}

HostTree mcopyTree(const TempDir& dir, const std::string& image, bool dirTimes = false) {
    std::string out = dir / "mcopy-out";
    shell("rm -rf " + quote(out) + " && mkdir " + quote(out));
    EXPECT_TRUE(shell(std::string(MtoolsEnv) + "mcopy -s -m -n -i " + quote(image) + " ::/ " +
                      quote(out) + "/"));
    return hostTree(out, dirTimes);
}

// A raw volume wrapped into a one-disk D88 file: the 1024-byte 2HD layout
// by the test builder, others through d88 convert.
void wrapVolume(const TempDir& dir, const std::string& raw, const std::string& d88Path,
                bool standard) {
    if (standard) {
        writeBytes(d88Path, buildImage({standardDisk("FIRST", Bytes(RawDiskBytes, 0xE5)),
                                        standardDisk("VOLUME", readBytes(raw))}));
        return;
    }
    ToolResult r = d88(dir, {"convert", raw, d88Path});
    ASSERT_EQ(r.status, 0) << r.err;
}

// ---------------------------------------------------------------------------
// Real producers: what mcopy put in, d88 get takes out as mcopy does.

struct ProducerCase {
    const char* what;
    std::string mkfs;  // options and size in KiB
    bool standard;     // wrap with the 2HD builder (as disk 1 of two) or convert
};

TEST_F(D88Files, GetEqualsMcopyOnMkfsVolumes) {
    if (!haveFatTools()) {
        GTEST_SKIP() << MissingFatTools;
    }
    const ProducerCase cases[] = {
        {"2HD 1024-byte sectors", "-S 1024 -s 1 -f 2 -R 1 -r 192 -F 12 -M 0xFE v.img 1232", true},
        {"1.44M", "-F 12 v.img 1440", false},
        {"720K", "-F 12 v.img 720", false},
    };
    for (const ProducerCase& c : cases) {
        TempDir dir;
        ASSERT_TRUE(shell("cd " + quote(dir.path()) + " && mkfs.fat -C " + c.mkfs + " >/dev/null"))
            << c.what;
        ASSERT_TRUE(shell("mkdir " + quote(dir / "src")));
        ASSERT_TRUE(shell(MtoolsEnv + fillTreeScript(dir / "src"))) << c.what;
        ASSERT_TRUE(shell(std::string(MtoolsEnv) + "cd " + quote(dir / "src") +
                          " && mcopy -s -m -i ../v.img * ::/"))
            << c.what;
        wrapVolume(dir, dir / "v.img", dir / "v.d88", c.standard);
        std::vector<std::string> args{"get", "-r", "--raw-names", "v.d88", "out"};
        if (c.standard) {
            args.insert(args.begin() + 1, {"--disk", "1"});
        }
        ToolResult r = d88(dir, args);
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, "");
        HostTree ours = throughCp850(hostTree(dir / "out", true));
        HostTree theirs = mcopyTree(dir, dir / "v.img", true);
        EXPECT_EQ(ours.size(), 14u) << c.what;
        EXPECT_TRUE(ours == theirs) << c.what << "\nours:\n"
                                    << describe(ours) << "mcopy:\n"
                                    << describe(theirs);
    }
}

// By default names come out in the locale's encoding: Shift_JIS 90 45 8E 9A
// is 職字 in UTF-8; one that CP932 cannot carry is refused, never changed.
TEST_F(D88Files, NamesInTheLocaleEncoding) {
    Fat12Image v;
    v.setRootEntry(0,
                   {"\x90\x45\x8e\x9a    TXT", 0x20, fatTime(1, 2, 4), fatDate(1990, 1, 2), 2, 3});
    v.addChain(2, {'a', 'b', 'c'});
    v.setRootEntry(1, {"\x85\x40      BIN", 0x20, 0, 0x0021, 3, 1});  // 85 40: no CP932 character
    v.addChain(3, {'z'});
    v.setRootEntry(2, {"PLAIN   TXT", 0x20, 0, 0x0021, 0, 0});
    TempDir dir;
    writeBytes(dir / "n.d88", buildImage({standardDisk("N", v.bytes())}));
    ToolResult r = d88(dir, {"get", "-r", "n.d88", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d88: n.d88: \\x85@.BIN: the name has no form in this locale's encoding; "
                     "not written (--raw-names writes the bytes as stored)\n");
    EXPECT_EQ(listDir(dir / "out"),
              (std::vector<std::string>{"PLAIN.TXT", "\xe8\x81\xb7\xe5\xad\x97.TXT"}));
    r = d88(dir, {"ls", "n.d88"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "         3  1990-01-02 01:02  \xe8\x81\xb7\xe5\xad\x97.TXT\n"
                     "         1  1980-01-01 00:00  \\x85@.BIN\n"
                     "         0  1980-01-01 00:00  PLAIN.TXT\n"
                     "3 files, 4 bytes; 1248256 bytes free\n");
    r = d88(dir, {"get", "-r", "--raw-names", "n.d88", "raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    if (hostTakesAnyName()) {
        EXPECT_EQ(listDir(dir / "raw"),
                  (std::vector<std::string>{"PLAIN.TXT", "\x85@.BIN", "\x90\x45\x8e\x9a.TXT"}));
    } else {
        // Windows names are characters, not bytes: a Shift_JIS name is
        // written as the characters it holds, and the bytes that make none
        // (85 40, a pair code page 932 leaves empty) become '_' each, as
        // host::safeFileName says of Shift_JIS names.
        EXPECT_EQ(listDir(dir / "raw"), (std::vector<std::string>{"PLAIN.TXT", "__.BIN",
                                                                  "\xe8\x81\xb7\xe5\xad\x97.TXT"}));
    }
}

// The d88fat384 case: a volume formatted for 384 root entries, 300 files
// put by mcopy -m; d88 get reads its own data area from the BPB.
TEST_F(D88Files, GetEqualsMcopyOn384RootEntries) {
    if (!haveFatTools()) {
        GTEST_SKIP() << MissingFatTools;
    }
    TempDir dir;
    ASSERT_TRUE(shell("cd " + quote(dir.path()) +
                      " && mkfs.fat -C -S 1024 -s 1 -f 2 -R 1 -r 384 -F 12 -M 0xFE v.img 1232 "
                      ">/dev/null"));
    std::ostringstream script;
    script << "set -e; mkdir " << quote(dir / "src") << "; cd " << quote(dir / "src")
           << "; for i in $(seq 0 299); do n=$(printf 'F%03d.DAT' $i);"
           << " head -c $((i * 37 % 3000)) /dev/urandom > $n;"
           << " touch -d \"$((1981 + i % 100))-$((1 + i % 12))-$((1 + i % 28)) 10:$((i % 60)):"
              "$((i % 30 * 2))\" $n; done"
           << "; mcopy -m -i ../v.img * ::/";
    ASSERT_TRUE(shell(MtoolsEnv + script.str()));
    writeBytes(dir / "v.d88", buildImage({standardDisk("WIDE", readBytes(dir / "v.img"))}));
    ToolResult r = d88(dir, {"get", "-r", "v.d88", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(shell(std::string(MtoolsEnv) + "mkdir " + quote(dir / "m") + " && mcopy -m -n -i " +
                      quote(dir / "v.img") + " '::/*' " + quote(dir / "m") + "/"));
    HostTree ours = hostTree(dir / "out");
    HostTree theirs = hostTree(dir / "m");
    EXPECT_EQ(ours.size(), 300u);
    EXPECT_TRUE(ours == theirs) << "ours:\n" << describe(ours) << "mcopy:\n" << describe(theirs);
}

// ---------------------------------------------------------------------------
// A few hundred random put, rm and mkdir runs against a model; then fsck.fat
// and mcopy see exactly the model.

struct ModelNode {
    bool directory = false;
    Bytes data;
    std::int64_t mtime = 0;
};
using Model = std::map<std::string, ModelNode>;  // disk paths (raw bytes)

TEST_F(D88Files, RandomChangesPassFsckAndMcopy) {
    if (!haveFatTools()) {
        GTEST_SKIP() << MissingFatTools;
    }
    TempDir dir;
    ToolResult r = d88(dir, {"new", "v.d88", "--type", "2hd", "--fat"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Host names (UTF-8) and what they become on the disk.
    const std::vector<std::pair<std::string, std::string>> fileNames = {
        {"A.TXT", "A.TXT"},        {"b.bin", "B.BIN"}, {"DATA1.D", "DATA1.D"},
        {"README", "README"},      {"x", "X"},         {"職字.TXT", "\x90\x45\x8e\x9a.TXT"},
        {"ｶﾅ.DAT", "\xb6\xc5.DAT"}};
    const std::vector<std::pair<std::string, std::string>> dirNames = {
        {"SUB", "SUB"}, {"GAMES", "GAMES"}, {"職字", "\x90\x45\x8e\x9a"}};
    std::mt19937 rng(15);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    Model model;
    auto dirs = [&]() {
        std::vector<std::string> d = {""};
        for (const auto& [p, n] : model) {
            if (n.directory) {
                d.push_back(p);
            }
        }
        return d;
    };
    // The host side of a disk path, for typing it to d88.
    std::map<std::string, std::string> typed{{"", ""}};
    for (int step = 0; step < 200; ++step) {
        const std::string where = "seed 15 step " + std::to_string(step);
        Bytes before = readBytes(dir / "v.d88");
        std::size_t op = pick(100);
        if (op < 60) {
            std::vector<std::string> d = dirs();
            std::string parent = d[pick(d.size())];
            const auto& name = fileNames[pick(fileNames.size())];
            std::string path = (parent.empty() ? "" : parent + "/") + name.second;
            ModelNode n;
            std::size_t size = pick(10) < 8 ? pick(3000) : 3000 + pick(60000);
            n.data = patternBytes(size, static_cast<std::uint32_t>(rng()));
            // Even seconds: a DOS time holds no odd ones.
            n.mtime = 315532800 + static_cast<std::int64_t>(pick(1500000000)) / 2 * 2;
            shell("rm -rf " + quote(dir / "h") + " && mkdir " + quote(dir / "h"));
            std::string host = dir / ("h/" + name.first);
            writeBytes(host, n.data);
            host::setFileTimes(host.c_str(), static_cast<std::time_t>(n.mtime), true);
            bool force = pick(2) == 0;
            std::vector<std::string> args{"put", "v.d88", host};
            if (!parent.empty()) {
                args.push_back("--to");
                args.push_back(typed[parent]);
            }
            if (force) {
                args.push_back("-f");
            }
            r = d88(dir, args);
            auto it = model.find(path);
            if (it != model.end() && (it->second.directory || !force)) {
                EXPECT_EQ(r.status, 1) << where;
                EXPECT_TRUE(readBytes(dir / "v.d88") == before) << where;
            } else if (r.status == 1 && r.err.find(" full") != std::string::npos) {
                EXPECT_TRUE(readBytes(dir / "v.d88") == before) << where;
            } else {
                ASSERT_EQ(r.status, 0) << where << "\n" << r.err;
                model[path] = n;
            }
        } else if (op < 70) {
            std::vector<std::string> files;
            for (const auto& [p, n] : model) {
                if (!n.directory) {
                    files.push_back(p);
                }
            }
            if (files.empty()) {
                continue;
            }
            std::string path = files[pick(files.size())];
            r = d88(dir, {"rm", "--raw-names", "v.d88", path});
            ASSERT_EQ(r.status, 0) << where << "\n" << r.err;
            model.erase(path);
        } else if (op < 96) {
            std::vector<std::string> d = dirs();
            std::string parent = d[pick(d.size())];
            if (std::count(parent.begin(), parent.end(), '/') >= 2) {
                continue;
            }
            const auto& name = dirNames[pick(dirNames.size())];
            std::string path = (parent.empty() ? "" : parent + "/") + name.second;
            std::string hostPath = (parent.empty() ? "" : typed[parent] + "/") + name.first;
            r = d88(dir, {"mkdir", "v.d88", hostPath});
            if (model.count(path) != 0) {
                EXPECT_EQ(r.status, 1) << where;
                EXPECT_TRUE(readBytes(dir / "v.d88") == before) << where;
            } else {
                ASSERT_EQ(r.status, 0) << where << "\n" << r.err;
                ModelNode n;
                n.directory = true;
                model[path] = n;
                typed[path] = hostPath;
            }
        } else {
            std::vector<std::string> d = dirs();
            if (d.size() < 2) {
                continue;
            }
            std::string path = d[1 + pick(d.size() - 1)];
            r = d88(dir, {"rm", "v.d88", typed[path]});
            EXPECT_EQ(r.status, 1) << where;  // a directory needs -r
            r = d88(dir, {"rm", "-r", "v.d88", typed[path]});
            ASSERT_EQ(r.status, 0) << where << "\n" << r.err;
            for (auto it = model.begin(); it != model.end();) {
                it = (it->first == path || it->first.rfind(path + "/", 0) == 0) ? model.erase(it)
                                                                                : std::next(it);
            }
        }
    }
    r = d88(dir, {"convert", "v.d88", "v.img"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(
        shell("fsck.fat -n " + quote(dir / "v.img") + " > " + quote(dir / "fsck.txt") + " 2>&1"));
    Bytes fsck = readBytes(dir / "fsck.txt");
    EXPECT_EQ(std::count(fsck.begin(), fsck.end(), '\n'), 2)
        << std::string(fsck.begin(), fsck.end());
    HostTree expected;
    for (const auto& [path, n] : model) {
        HostFile f;
        f.directory = n.directory;
        f.data = n.data;
        f.mtime = n.directory ? 0 : n.mtime;
        expected[path] = f;
    }
    expected = throughCp850(expected);
    HostTree theirs = mcopyTree(dir, dir / "v.img");
    EXPECT_GT(expected.size(), 10u);
    EXPECT_TRUE(theirs == expected) << "model:\n"
                                    << describe(expected) << "mcopy:\n"
                                    << describe(theirs);
}

// ---------------------------------------------------------------------------
// d88 new --fat, then put: d88fat extracts the root files as d88 get does.

TEST_F(D88Files, NewFatThenPutIsWhatD88fatExtracts) {
    TempDir dir;
    ToolResult r = d88(dir, {"new", "n.d88", "--type", "2hd", "--fat", "--name", "NEW"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"ONE.BIN", 1}, {"K1024.DAT", 1024}, {"BIG.BIN", 150000}, {"ZERO", 0}};
    std::vector<std::string> args{"put", "--to", "/", "n.d88"};
    std::uint32_t seed = 1;
    for (const auto& [name, size] : files) {
        writeBytes(dir / name, patternBytes(size, seed));
        std::int64_t t = 600000000 + seed * 86400 * 30 + 2 * seed;
        host::setFileTimes((dir / name).c_str(), static_cast<std::time_t>(t), true);
        args.push_back(name);
        ++seed;
    }
    r = d88(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    r = runTool(D88FAT_PATH, {"n.d88"}, dir.path(), "UTC");
    ASSERT_EQ(r.status, 0) << r.err;
    r = d88(dir, {"get", "-r", "n.d88", "ours"});
    ASSERT_EQ(r.status, 0) << r.err;
    HostTree theirs = hostTree(dir / "000");
    HostTree ours = hostTree(dir / "ours");
    // d88fat leaves the times of an empty file alone.
    theirs["ZERO"].mtime = ours["ZERO"].mtime;
    EXPECT_EQ(ours.size(), files.size());
    EXPECT_TRUE(ours == theirs) << "ours:\n" << describe(ours) << "d88fat:\n" << describe(theirs);
    for (const auto& [name, size] : files) {
        EXPECT_TRUE(ours[name].data == readBytes(dir / name)) << name;
        if (size > 0) {
            EXPECT_EQ(ours[name].mtime, fileMtime(dir / name)) << name;
        }
    }
}

// put's options for the file systems that keep a type and addresses per
// file: a usage error when malformed, refused on a FAT12 volume, which keeps
// neither, and the image left as it was.
TEST_F(D88Files, PutTypeOptionsNeedAFileSystemThatKeepsThem) {
    TempDir dir;
    ASSERT_EQ(d88(dir, {"new", "n.d88", "--type", "2hd", "--fat"}).status, 0);
    writeBytes(dir / "PROG.BIN", patternBytes(100, 1));
    const Bytes before = readBytes(dir / "n.d88");
    struct Row {
        std::vector<std::string> options;
        int status;
        const char* err;
    };
    const Row rows[] = {
        {{"--type", "exe"}, 2, "d88: put: unknown --type 'exe' (bin, bas or asc)\n"},
        {{"--load", "12345"}, 2, "d88: put: bad address '12345' (hexadecimal, 0000 to FFFF)\n"},
        {{"--exec", "0xG0"}, 2, "d88: put: bad address '0xG0' (hexadecimal, 0000 to FFFF)\n"},
        {{"--type", "bin"},
         1,
         "d88: n.d88: disk 0: a FAT12 volume keeps no file types or addresses (--type, --load, "
         "--exec); the image is unchanged\n"},
        {{"--load", "0x3000"},
         1,
         "d88: n.d88: disk 0: a FAT12 volume keeps no file types or addresses (--type, --load, "
         "--exec); the image is unchanged\n"},
        {{"--boot"},
         1,
         "d88: n.d88: disk 0: a FAT12 volume has no boot program d88 can write (--boot); the "
         "image is unchanged\n"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args{"put"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back("n.d88");
        args.push_back("PROG.BIN");
        ToolResult r = d88(dir, args);
        EXPECT_EQ(r.status, row.status) << row.options[0];
        EXPECT_EQ(r.err, row.status == 2 ? std::string(row.err) + "Try 'd88 put --help'.\n"
                                         : std::string(row.err));
        EXPECT_TRUE(readBytes(dir / "n.d88") == before) << row.options[0];
    }
}

// Every type makes an image that d88 info reads as the geometry asked for,
// and with --fat a volume fsck.fat passes.
TEST_F(D88Files, NewMakesEveryType) {
    struct Row {
        const char* type;
        std::size_t rawBytes;
    };
    const Row rows[] = {{"2hd", 1261568},    {"2hd-1.44", 1474560}, {"2hd-1.2", 1228800},
                        {"2dd-720", 737280}, {"2dd-640", 655360},   {"2d", 327680}};
    for (const Row& row : rows) {
        TempDir dir;
        ToolResult r = d88(dir, {"new", "x.img", "--type", row.type, "--fat"});
        ASSERT_EQ(r.status, 0) << row.type << r.err;
        EXPECT_EQ(readBytes(dir / "x.img").size(), row.rawBytes) << row.type;
        if (haveProgram("fsck.fat") && row.rawBytes != 327680 && row.rawBytes != 655360) {
            EXPECT_TRUE(shell("fsck.fat -n " + quote(dir / "x.img") + " >/dev/null 2>&1"))
                << row.type;
        }
        r = d88(dir, {"new", "x.d88", "--type", row.type});
        EXPECT_EQ(r.status, 0) << row.type;
        r = d88(dir, {"new", "x.d88", "--type", row.type});
        EXPECT_EQ(r.status, 1) << row.type;
        EXPECT_EQ(r.err, "d88: x.d88: exists (-f replaces it)\n");
        r = d88(dir, {"ls", "x.d88"});
        EXPECT_EQ(r.status, 1) << row.type;
        EXPECT_NE(r.err.find("holds no file system that d88 reads"), std::string::npos) << r.err;
    }
}

// ---------------------------------------------------------------------------
// Flat tables: get is d88flat, put replaces what fits and nothing else.

TEST_F(D88Files, FlatGetEqualsD88flat) {
    FlatDisk moka(FlatLayout::FourByteNames, "MOKA", 1);
    moka.setEntry(2, "ABCD", 10, 2);
    moka.setEntry(4, "EF", 20, 1);
    FlatDisk plain(FlatLayout::FourByteNames, "", 2);  // walked as the disk before it: MOKA
    plain.setEntry(2, "QQ", 30, 3);
    plain.setEntry(4, "RR", 40, 1);
    plain.setEntry(6, "SS", 50, 2);
    FlatDisk kor(FlatLayout::TwoByteNames, "KOR-SYSTEM", 3);
    kor.setEntry(2, "K1", 12, 4);
    kor.setEntry(3, "K2", 1230, 5);  // runs past the disk's end
    TempDir dir;
    writeBytes(dir / "f.d88",
               buildImage({standardDisk("M", moka.bytes()), standardDisk("P", plain.bytes()),
                           standardDisk("K", kor.bytes())}));
    ToolResult r = runTool(D88FLAT_PATH, {"f.d88"}, dir.path(), "UTC");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int disk = 0; disk < 3; ++disk) {
        std::string out = "d" + std::to_string(disk);
        r = d88(dir, {"get", "-r", "--raw-names", "--disk", std::to_string(disk), "f.d88", out});
        ASSERT_EQ(r.status, 0) << disk << r.err;
        char name[8];
        std::snprintf(name, sizeof name, "%03d", disk);
        HostTree theirs = hostTree(dir / name);
        HostTree ours = hostTree(dir / out);
        for (auto& [p, f] : ours) {
            f.mtime = theirs[p].mtime;  // a flat table holds no dates
        }
        EXPECT_FALSE(ours.empty());
        EXPECT_TRUE(ours == theirs) << disk << "\nours:\n"
                                    << describe(ours) << "d88flat:\n"
                                    << describe(theirs);
    }
    r = d88(dir, {"ls", "--disk", "1", "f.d88"});
    EXPECT_EQ(r.out, "      3072  000_QQ\n      1024  002_RR\n      2048  004_SS\n"
                     "3 files, 6144 bytes\n");
}

TEST_F(D88Files, FlatPutReplacesWhatFitsOnly) {
    FlatDisk disk(FlatLayout::FourByteNames, "MOKA", 7);
    disk.setEntry(2, "ABCD", 10, 2);
    disk.setEntry(4, "EF", 14, 1);
    disk.setEntry(6, "GH", 15, 1);
    TempDir dir;
    writeBytes(dir / "f.d88", buildImage({standardDisk("M", disk.bytes())}));
    struct Row {
        const char* what;
        std::string file;
        std::size_t size;
        int status;
        std::string err;
    };
    const Row rows[] = {
        // Up to the next entry's start: sectors 10 to 13.
        {"grows into the gap", "000_ABCD", 4000, 0, ""},
        {"bare name", "EF", 100, 0, ""},
        {"too large", "GH", 1025, 1,
         "d88: f.d88: GH takes 2 sectors of 1024 bytes; 004_GH has room for 1\n"
         "d88: f.d88: the image is unchanged\n"},
        {"no such entry", "ZZ", 10, 1,
         "d88: f.d88: ZZ: no such file; a flat table only takes new data for a file it lists\n"
         "d88: f.d88: the image is unchanged\n"},
    };
    for (const Row& row : rows) {
        Bytes data = patternBytes(row.size, 99);
        writeBytes(dir / row.file, data);
        Bytes before = readBytes(dir / "f.d88");
        ToolResult r = d88(dir, {"put", "f.d88", row.file});
        EXPECT_EQ(r.status, row.status) << row.what;
        EXPECT_EQ(r.err, row.err) << row.what;
        if (row.status != 0) {
            EXPECT_TRUE(readBytes(dir / "f.d88") == before) << row.what;
            continue;
        }
        EXPECT_EQ(readBytes(dir / "f.d88").size(), before.size()) << row.what;
        shell("rm -rf " + quote(dir / "000"));
        r = runTool(D88FLAT_PATH, {"f.d88"}, dir.path(), "UTC");
        ASSERT_EQ(r.status, 0) << r.err;
        std::string name = row.file.size() > 4 ? row.file : "002_" + row.file;
        Bytes got = readBytes(dir / ("000/" + name));
        Bytes want = data;
        want.resize((data.size() + 1023) / 1024 * 1024, 0);
        EXPECT_TRUE(got == want) << row.what << " " << got.size();
    }
}

// ---------------------------------------------------------------------------
// Hostile volumes: a clear message, no crash or hang, nothing outside DEST.

struct HostileCase {
    const char* defect;
    void (*build)(Fat12Image&);
    std::string message;  // a line standard error must hold
};

void loopingChain(Fat12Image& v) {
    v.setRootEntry(0, {"LOOP    BIN", 0x20, 0, 0x0021, 2, 5000});
    v.setFat(2, 3);
    v.setFat(3, 2);
}
void crossLinked(Fat12Image& v) {
    v.setRootEntry(0, {"ONE     BIN", 0x20, 0, 0x0021, 2, 2048});
    v.setRootEntry(1, {"TWO     BIN", 0x20, 0, 0x0021, 4, 2048});
    v.setFat(2, 3);
    v.setFat(3, 0xFFF);
    v.setFat(4, 3);
}
void selfContaining(Fat12Image& v) {
    v.setRootEntry(0, {"DIR        ", 0x10, 0, 0x0021, 2, 0});
    v.makeDirCluster(2, 0);
    v.setFat(2, 0xFFF);
    v.setDirEntry(2, 2, {"AGAIN      ", 0x10, 0, 0x0021, 2, 0});
}
void badDotDot(Fat12Image& v) {
    v.setRootEntry(0, {"DIR        ", 0x10, 0, 0x0021, 2, 0});
    v.makeDirCluster(2, 7);  // ".." names cluster 7, not the root
    v.setFat(2, 0xFFF);
}
void directoryAtTheRoot(Fat12Image& v) {
    v.setRootEntry(0, {"GAMES      ", 0x10, 0, 0x0021, 0, 0});  // cluster 0: the root again
}
void pastTheDisk(Fat12Image& v) {
    v.setRootEntry(0, {"FAR     BIN", 0x20, 0, 0x0021, 4000, 10});
}
void dotNames(Fat12Image& v) {
    v.setRootEntry(0, {"..         ", 0x20, 0, 0x0021, 2, 3});
    v.addChain(2, {'x', 'y', 'z'});
    v.setRootEntry(1, {"A/..    TXT", 0x20, 0, 0x0021, 3, 1});
    v.addChain(3, {'q'});
}

TEST_F(D88Files, HostileVolumesEndWithAMessage) {
    const HostileCase cases[] = {
        {"looping-chain", loopingChain, "LOOP.BIN: "},
        {"cross-linked", crossLinked, "TWO.BIN: "},
        {"self-containing-directory", selfContaining, "DIR/AGAIN: "},
        {"bad-dotdot", badDotDot, "DIR/..: "},
        {"directory-at-cluster-0", directoryAtTheRoot, "GAMES: "},
        {"cluster-past-disk", pastTheDisk, "FAR.BIN: "},
        {"dot-names", dotNames, ""},
    };
    for (const HostileCase& c : cases) {
        Fat12Image v;
        c.build(v);
        TempDir dir;
        writeBytes(dir / "h.d88", buildImage({standardDisk("H", v.bytes())}));
        makeDirectories(dir / "dest");
        ToolResult r = d88(dir, {"get", "-r", "h.d88", "dest"});
        EXPECT_LT(r.status, 2) << c.defect << r.err;
        if (!c.message.empty()) {
            EXPECT_EQ(r.status, 1) << c.defect;
            EXPECT_NE(r.err.find("d88: h.d88: " + c.message), std::string::npos) << c.defect << "\n"
                                                                                 << r.err;
        }
        EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"dest", "h.d88"})) << c.defect;
        r = d88(dir, {"ls", "-R", "-l", "h.d88"});
        EXPECT_LT(r.status, 2) << c.defect;
        r = d88(dir, {"ls", "--json", "-R", "h.d88"});
        EXPECT_LT(r.status, 2) << c.defect;
    }
    // A name holding "/" and dots stays inside DEST, its slash made "_" as d88fat
    // does; a root entry named ".." is passed over like the dot entries.
    Fat12Image v;
    dotNames(v);
    TempDir dir;
    writeBytes(dir / "h.d88", buildImage({standardDisk("H", v.bytes())}));
    ToolResult r = d88(dir, {"get", "-r", "h.d88", "dest"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listDir(dir / "dest"), (std::vector<std::string>{"A_...TXT"}));
}

// A directory whose cluster is also a file's, and a chain shorter than its
// file: a change that would write into the file, or free what ls calls
// damaged, is refused with the damage named and the image byte for byte as
// it was.
TEST_F(D88Files, ChangesMeetingACrossLinkOrAShortChainLeaveTheImage) {
    Fat12Image v;
    v.setRootEntry(0, {"SUB        ", 0x10, 0, 0x0021, 2, 0});
    v.makeDirCluster(2, 0);
    v.setRootEntry(1, {"FILE    BIN", 0x20, 0, 0x0021, 2, 100});  // SUB's cluster
    v.setRootEntry(2, {"SHORT   BIN", 0x20, 0, 0x0021, 3, 5000});
    v.setFat(3, 0xFFF);
    TempDir dir;
    const Bytes image = buildImage({standardDisk("X", v.bytes())});
    writeBytes(dir / "x.d88", image);
    writeBytes(dir / "new.txt", patternBytes(3000, 4));
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    const Row rows[] = {
        {{"put", "x.d88", "new.txt", "--to", "SUB"},
         "d88: x.d88: SUB: cluster cross-linked with another file\n"
         "d88: x.d88: the image is unchanged\n"},
        {{"mkdir", "x.d88", "SUB/NEW"},
         "d88: x.d88: SUB: cluster cross-linked with another file; the image is unchanged\n"},
        {{"rm", "x.d88", "SHORT.BIN"},
         "d88: x.d88: SHORT.BIN: cluster chain shorter than the file; the image is unchanged\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        ToolResult r = d88(dir, row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.err);
        EXPECT_TRUE(readBytes(dir / "x.d88") == image);
        EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"new.txt", "x.d88"}));
    }
}

// ---------------------------------------------------------------------------
// The frame of the file commands: disks, refusals, what is left as it was.

TEST_F(D88Files, MultiDiskImagesNeedDisk) {
    TempDir dir;
    ToolResult r = d88(dir, {"new", "a.d88", "--type", "2hd", "--fat", "--name", "A"});
    ASSERT_EQ(r.status, 0);
    r = d88(dir, {"merge", "two.d88", "a.d88", "a.d88"});
    ASSERT_EQ(r.status, 0) << r.err;
    writeBytes(dir / "f.txt", {'h', 'i'});
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Row rows[] = {
        {{"put", "two.d88", "f.txt"}, 1, "d88: two.d88: holds 2 disks: choose one with --disk\n"},
        {{"get", "two.d88", "F.TXT", "o"},
         1,
         "d88: two.d88: holds 2 disks: choose one with --disk\n"},
        {{"rm", "--disk", "2", "two.d88", "F.TXT"},
         1,
         "d88: two.d88: has 2 disks; there is no disk 2\n"},
        {{"put", "--disk", "1", "two.d88", "f.txt"}, 0, ""},
        {{"put", "--disk", "1", "two.d88", "f.txt"},
         1,
         "d88: two.d88: F.TXT: already exists (-f replaces it)\n"
         "d88: two.d88: the image is unchanged\n"},
        {{"get", "--disk", "1", "two.d88", "nosuch", "o"},
         1,
         "d88: two.d88: nosuch: no such file or directory\n"},
    };
    for (const Row& row : rows) {
        r = d88(dir, row.args);
        EXPECT_EQ(r.status, row.status) << row.args[0];
        EXPECT_EQ(r.err, row.err) << row.args[0];
    }
    r = d88(dir, {"ls", "two.d88"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "disk 0: A\n0 files, 0 bytes; 1250304 bytes free\n\n"
                     "disk 1: A\n         2  " +
                         r.out.substr(r.out.find("         2  ") + 12, 16) +
                         "  F.TXT\n1 file, 2 bytes; 1249280 bytes free\n");
    // Disk 0 and every header byte are as they were: only sectors changed.
    Bytes two = readBytes(dir / "two.d88");
    Bytes one = readBytes(dir / "a.d88");
    ASSERT_EQ(two.size(), 2 * one.size());
    EXPECT_TRUE(std::equal(one.begin(), one.end(), two.begin()));
    r = d88(dir, {"get", "--disk", "1", "two.d88", "F.TXT", "o/"});
    EXPECT_EQ(r.status, 0);
    r = d88(dir, {"get", "--disk", "1", "two.d88", "F.TXT", "o/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d88: two.d88: o/F.TXT: exists; not replaced (-f replaces it)\n");
    r = d88(dir, {"get", "-f", "--disk", "1", "two.d88", "f.txt", "o/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readBytes(dir / "o/F.TXT") == (Bytes{'h', 'i'}));
}

// --disk all and lists of disks: every disk chosen, in one run, into
// DEST/000/, DEST/001/, ... as d88fat numbers its folders, with exactly the
// files and times d88fat writes; a disk without a file system is said and
// gets no folder, the others are copied, and the run ends with status 1.
TEST_F(D88Files, GetEveryDiskInOneRun) {
    FatVolume first;
    int next = first.addFile(0, "ONE", "TXT", patternBytes(3000, 1), 2);
    first.addFile(1, "TWO", "BIN", patternBytes(5000, 2), next, fatDate(1993, 4, 1),
                  fatTime(12, 0, 0));
    FatVolume third;
    third.addFile(0, "THREE", "DAT", patternBytes(10, 3), 2, fatDate(1995, 1, 1),
                  fatTime(9, 30, 0));
    TempDir dir;
    writeBytes(dir / "m.d88", buildImage({standardDisk("ONE", first.bytes()),
                                          standardDisk("BLANK", Bytes(RawDiskBytes, 0xE5)),
                                          standardDisk("THREE", third.bytes())}));
    ToolResult r = runTool(D88FAT_PATH, {"m.d88"}, dir.path(), "UTC");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string noFileSystem = "d88: m.d88: disk 1 holds no file system that d88 reads "
                                     "(d88 info sees: no file system)\n";

    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::vector<std::string> folders;  // DEST's folders afterwards
    };
    const Row rows[] = {
        {{"get", "-r", "--disk", "all", "m.d88", "all"}, 1, noFileSystem, {"000", "002"}},
        {{"get", "-r", "-d", "2,0", "m.d88", "two/"}, 0, "", {"000", "002"}},
        {{"get", "-r", "--disk", "0-1", "m.d88", "range"}, 1, noFileSystem, {"000"}},
        // Messages about a file name its disk.
        {{"get", "--disk", "all", "m.d88", "TWO.BIN", "one"},
         1,
         noFileSystem + "d88: m.d88: disk 2: TWO.BIN: no such file or directory\n",
         {"000", "002"}},
        {{"get", "-r", "--disk", "1-3", "m.d88", "past"},
         1,
         "d88: m.d88: has 3 disks; there is no disk 3\n",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.back());
        r = d88(dir, row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.out, "");
        std::string dest = row.args.back();
        if (row.folders.empty()) {
            EXPECT_FALSE(pathExists(dir / dest));
            continue;
        }
        EXPECT_EQ(listDir(dir / dest), row.folders);
    }
    for (const char* folder : {"000", "002"}) {
        const std::string ours = dir / "all/" + folder;
        EXPECT_TRUE(hostTree(ours) == hostTree(dir / folder))
            << folder << "\nours:\n"
            << describe(hostTree(ours)) << "d88fat:\n"
            << describe(hostTree(dir / folder));
    }
    EXPECT_TRUE(hostTree(dir / "two") == hostTree(dir / "all"));
    EXPECT_EQ(listDir(dir / "one/000"), std::vector<std::string>{"TWO.BIN"});

    // A number that is no disk list, and the commands that work on one disk.
    const Row refused[] = {
        {{"get", "-r", "--disk", "2-1", "m.d88", "x"},
         2,
         "d88: get: bad disk number '2-1'\nTry 'd88 get --help'.\n",
         {}},
        {{"get", "-r", "--disk", "1,", "m.d88", "x"},
         2,
         "d88: get: bad disk number '1,'\nTry 'd88 get --help'.\n",
         {}},
        {{"cat", "--disk", "all", "m.d88", "TWO.BIN"},
         1,
         "d88: m.d88: --disk all names several disks; this command works on one\n",
         {}},
        {{"rm", "--disk", "0,2", "m.d88", "TWO.BIN"},
         1,
         "d88: m.d88: --disk 0,2 names several disks; this command works on one\n",
         {}},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.args[0] + " " + row.args[2]);
        r = d88(dir, row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
        EXPECT_FALSE(pathExists(dir / "x"));
    }

    // ls of chosen disks, each under its header line.
    r = d88(dir, {"ls", "--disk", "0,2", "m.d88"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "disk 0: ONE\n"
                     "      3000  1995-01-01 12:34  ONE.TXT\n"
                     "      5000  1993-04-01 12:00  TWO.BIN\n"
                     "2 files, 8000 bytes; 1242112 bytes free\n"
                     "\n"
                     "disk 2: THREE\n"
                     "        10  1995-01-01 09:30  THREE.DAT\n"
                     "1 file, 10 bytes; 1249280 bytes free\n");
}

// ls and info of several images: each under a header line, the JSON one
// document holding an array of the images' own documents; an image that
// cannot be read is said, the others are shown, and the status is 1.
TEST_F(D88Files, SeveralImagesInOneListing) {
    FatVolume v;
    v.addFile(0, "A", "TXT", patternBytes(7, 1), 2, fatDate(1993, 4, 1), fatTime(12, 0, 0));
    TempDir dir;
    writeBytes(dir / "a.d88", buildImage({standardDisk("A", v.bytes())}));
    writeBytes(dir / "two.d88",
               buildImage({standardDisk("X", v.bytes()), standardDisk("Y", v.bytes())}));
    writeBytes(dir / "A.TXT", {'n', 'o'});
    const std::string listing = "         7  1993-04-01 12:00  A.TXT\n"
                                "1 file, 7 bytes; 1249280 bytes free\n";

    ToolResult r = d88(dir, {"ls", "a.d88", "two.d88"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a.d88:\n" + listing + "\ntwo.d88:\ndisk 0: X\n" + listing + "\ndisk 1: Y\n" +
                         listing);
    // A second argument that is no image is a PATH in the first.
    r = d88(dir, {"ls", "a.d88", "A.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, listing);
    r = d88(dir, {"ls", "a.d88", "missing.d88", "a.d88"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "a.d88:\n" + listing + "\nmissing.d88:\n\na.d88:\n" + listing);
    EXPECT_EQ(r.err, "d88: missing.d88: cannot open: No such file or directory\n");

    // One image: the document as ever; several: an array of those documents.
    ToolResult one = d88(dir, {"ls", "--json", "a.d88"});
    ASSERT_EQ(one.status, 0);
    ASSERT_EQ(one.out.substr(0, 11), "{\"image\": \"");
    ToolResult two = d88(dir, {"ls", "--json", "two.d88"});
    r = d88(dir, {"ls", "--json", "a.d88", "missing.d88", "two.d88"});
    EXPECT_EQ(r.status, 1);
    // The single documents end in a line end; in the array, commas go between.
    EXPECT_EQ(r.out, "[\n" + one.out.substr(0, one.out.size() - 1) + ",\n" +
                         two.out.substr(0, two.out.size() - 1) + "\n]\n");

    r = d88(dir, {"info", "a.d88", "two.d88"});
    EXPECT_EQ(r.status, 0) << r.err;
    ToolResult a = d88(dir, {"info", "a.d88"});
    ToolResult b = d88(dir, {"info", "two.d88"});
    EXPECT_EQ(r.out, a.out + "\n" + b.out);
    EXPECT_EQ(b.out.substr(0, b.out.find('\n')), "two.d88: d88 image, 2 disks");
    a = d88(dir, {"info", "--json", "a.d88"});
    b = d88(dir, {"info", "--json", "two.d88"});
    r = d88(dir, {"info", "--json", "a.d88", "A.TXT", "two.d88"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d88: A.TXT: not a disk image d88 can read (D88, FDI, DIM, NFD r0, or a raw "
                     "image of a usual size; --format and --geometry say what it is)\n");
    EXPECT_EQ(r.out, "[\n" + a.out.substr(0, a.out.size() - 1) + ",\n" +
                         b.out.substr(0, b.out.size() - 1) + "\n]\n");
}

// put into every container: the image keeps its container and every byte
// but those of the sectors that changed.
TEST_F(D88Files, PutKeepsEveryContainer) {
    for (const char* name : {"v.d88", "v.hdm", "v.fdi", "v.dim", "v.nfd"}) {
        TempDir dir;
        ToolResult r = d88(dir, {"new", name, "--type", "2hd", "--fat"});
        ASSERT_EQ(r.status, 0) << name << r.err;
        Bytes before = readBytes(dir / name);
        writeBytes(dir / "DATA.BIN", patternBytes(5000, 5));
        r = d88(dir, {"put", name, "DATA.BIN"});
        ASSERT_EQ(r.status, 0) << name << r.err;
        Bytes after = readBytes(dir / name);
        ASSERT_EQ(after.size(), before.size()) << name;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            differing += after[i] != before[i];
        }
        // FAT copies, a root entry and five clusters: at most 9 sectors.
        EXPECT_LE(differing, 9u * 1024) << name;
        r = d88(dir, {"get", name, "DATA.BIN", "out/"});
        ASSERT_EQ(r.status, 0) << name << r.err;
        EXPECT_TRUE(readBytes(dir / "out/DATA.BIN") == patternBytes(5000, 5)) << name;
        r = d88(dir, {"info", name});
        EXPECT_EQ(r.status, 0) << name;
    }
}

// A full disk: the message, and the image byte for byte as it was.
TEST_F(D88Files, FullDiskLeavesTheImage) {
    TempDir dir;
    ToolResult r = d88(dir, {"new", "s.d88", "--type", "2hd", "--fat"});
    ASSERT_EQ(r.status, 0);
    writeBytes(dir / "A.BIN", patternBytes(700000, 1));
    writeBytes(dir / "B.BIN", patternBytes(700000, 2));
    Bytes before = readBytes(dir / "s.d88");
    r = d88(dir, {"put", "--to", "/", "s.d88", "A.BIN", "B.BIN"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d88: s.d88: B.BIN: disk full\n"
                     "d88: s.d88: the image is unchanged\n");
    EXPECT_TRUE(readBytes(dir / "s.d88") == before);
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"A.BIN", "B.BIN", "s.d88"}));
}

// get when the destination's file system fails it: without files made
// unnamed (as on file systems that cannot) the same files come out by the
// temporary-name way, and where a descriptor cannot be named itself, by
// /proc; a name that cannot be given fails the file with a message and
// leaves nothing in the destination, nor does a replacing rename that fails.
TEST_F(D88Files, GetWhenTheDestinationFails) {
    if (std::string why; !haveStrace(why)) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    ASSERT_EQ(d88(dir, {"new", "v.d88", "--type", "2hd", "--fat"}).status, 0);
    writeBytes(dir / "A.TXT", patternBytes(3000, 1));
    writeBytes(dir / "B.BIN", patternBytes(40000, 2));
    host::setFileTimes((dir / "B.BIN").c_str(), static_cast<std::time_t>(500000000), true);
    ASSERT_EQ(d88(dir, {"put", "--to", "/", "v.d88", "A.TXT", "B.BIN"}).status, 0);
    ASSERT_EQ(d88(dir, {"get", "-r", "v.d88", "clean"}).status, 0);

    const Bytes old = {'o', 'l', 'd'};
    // Absolute, as strace matches the path it is given once it exists.
    const std::string dest = dir / "dest";
    struct Row {
        const char* what;
        bool force;                      // get -f over an existing dest/A.TXT
        std::vector<std::string> trace;  // strace's options
        int status;
        std::string err;
        std::vector<std::string> clean;  // the files in dest as a clean run writes them
    };
    const Row rows[] = {
        {"no unnamed files",
         false,
         {"-P", dest, "-e", "trace=openat", "-e", "inject=openat:error=EOPNOTSUPP"},
         0,
         "",
         {"A.TXT", "B.BIN"}},
        {"named through /proc",  // as where the descriptor cannot be named itself
         false,
         {"-e", "trace=linkat", "-e", "inject=linkat:error=ENOENT:when=1+2"},
         0,
         "",
         {"A.TXT", "B.BIN"}},
        {"no name given",
         false,
         {"-e", "trace=linkat", "-e", "inject=linkat:error=ENOSPC"},
         1,
         "d88: v.d88: " + dest + "/A.TXT: cannot write: No space left on device\n" +
             "d88: v.d88: " + dest + "/B.BIN: cannot write: No space left on device\n",
         {}},
        {"the replacing rename fails",
         true,
         {"-e", "trace=rename,renameat,renameat2", "-e",
          "inject=rename,renameat,renameat2:error=EIO"},
         1,
         "d88: v.d88: " + dest + "/A.TXT: cannot write: Input/output error\n",
         {"B.BIN"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        shell("rm -rf " + quote(dest) + " && mkdir " + quote(dest));
        std::vector<std::string> args{"-E", tracedSanitizerOptions(), "-o", "/dev/null"};
        args.insert(args.end(), row.trace.begin(), row.trace.end());
        args.insert(args.end(), {D88_PATH, "get", "-r", "v.d88", dest});
        if (row.force) {
            writeBytes(dir / "dest/A.TXT", old);
            args.push_back("-f");
        }
        ToolResult r = runTool("/usr/bin/strace", args, dir.path(), "UTC");
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
        // Nothing else in dest: no temporary file left.
        std::vector<std::string> left = row.clean;
        if (row.force) {
            left.insert(left.begin(), "A.TXT");
            EXPECT_TRUE(readBytes(dir / "dest/A.TXT") == old);
        }
        EXPECT_EQ(listDir(dir / "dest"), left);
        for (const std::string& name : row.clean) {
            std::string got = dir / ("dest/" + name);
            std::string want = dir / ("clean/" + name);
            EXPECT_TRUE(readBytes(got) == readBytes(want)) << name;
            struct stat g, w;
            ASSERT_EQ(stat(got.c_str(), &g), 0);
            ASSERT_EQ(stat(want.c_str(), &w), 0);
            EXPECT_EQ(g.st_mtime, w.st_mtime) << name;
            EXPECT_EQ(g.st_mode, w.st_mode) << name;
        }
    }
}

// Where get writes, as cp and mcopy take their last argument: into a
// directory that exists or whose name ends in "/", to the name itself for one
// file, to standard output for "-"; several files never make a directory of
// a name meant for one file. cat writes files one after another.
TEST_F(D88Files, GetDestinationAsCpAndCat) {
    TempDir dir;
    ASSERT_EQ(d88(dir, {"new", "v.d88", "--type", "2hd", "--fat"}).status, 0);
    writeBytes(dir / "A.TXT", {'a', 'a', '\n'});
    writeBytes(dir / "B.TXT", {'b', '\n'});
    ASSERT_EQ(d88(dir, {"put", "--to", "/", "v.d88", "A.TXT", "B.TXT"}).status, 0);
    ASSERT_EQ(d88(dir, {"mkdir", "v.d88", "SUB"}).status, 0);
    ASSERT_EQ(d88(dir, {"put", "--to", "SUB", "v.d88", "B.TXT"}).status, 0);
    std::remove((dir / "A.TXT").c_str());
    std::remove((dir / "B.TXT").c_str());
    makeDirectories(dir / "there");
    writeBytes(dir / "plain", Bytes());

    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Row rows[] = {
        {{"get", "v.d88", "A.TXT", "B.TXT", "two"},
         1,
         "",
         "d88: two: no such directory; several PATHs are copied into a directory (a DEST "
         "ending in \"/\" is made)\n"},
        {{"get", "v.d88", "A.TXT", "B.TXT", "plain"},
         1,
         "",
         "d88: plain: not a directory; several PATHs are copied into a directory\n"},
        {{"get", "v.d88", "A.TXT", "B.TXT", "made/"}, 0, "", ""},
        {{"get", "v.d88", "A.TXT", "B.TXT", "there"}, 0, "", ""},
        {{"get", "v.d88", "A.TXT", "B.TXT", "plain/"}, 1, "", "d88: plain/: not a directory\n"},
        {{"get", "v.d88", "A.TXT", "copy.txt"}, 0, "", ""},
        {{"get", "v.d88", "B.TXT", "copy.txt"},
         1,
         "",
         "d88: v.d88: copy.txt: exists; not replaced (-f replaces it)\n"},
        {{"get", "v.d88", "a.txt", "-"}, 0, "aa\n", ""},
        {{"get", "v.d88", "A.TXT", "B.TXT", "-"},
         2,
         "",
         "d88: get: '-' as DEST writes one file to standard output; 'd88 cat' writes "
         "several\nTry 'd88 get --help'.\n"},
        {{"get", "v.d88", "SUB", "-"}, 1, "", "d88: v.d88: SUB: is a directory\n"},
        {{"get", "v.d88", "SUB", "subcopy"},
         1,
         "",
         "d88: v.d88: SUB: is a directory; -r copies it\n"},
        {{"get", "-r", "v.d88", "SUB", "subcopy"}, 0, "", ""},
        {{"get", "-r", "v.d88", "whole"}, 0, "", ""},
        {{"cat", "v.d88", "B.TXT", "nosuch", "SUB/B.TXT", "A.TXT"},
         1,
         "b\nb\naa\n",
         "d88: v.d88: nosuch: no such file or directory\n"},
        {{"cat", "v.d88"},
         2,
         "",
         "d88: cat: IMAGE and at least one PATH are needed\nTry 'd88 cat --help'.\n"},
    };
    for (const Row& row : rows) {
        std::string line;
        for (const std::string& a : row.args) {
            line += " " + a;
        }
        SCOPED_TRACE(line);
        ToolResult r = d88(dir, row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
    }
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"copy.txt", "made", "plain", "subcopy",
                                                             "there", "v.d88", "whole"}));
    EXPECT_EQ(listDir(dir / "made"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(listDir(dir / "there"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(listDir(dir / "subcopy"), (std::vector<std::string>{"B.TXT"}));
    EXPECT_EQ(listDir(dir / "whole"), (std::vector<std::string>{"A.TXT", "B.TXT", "SUB"}));
    EXPECT_TRUE(readBytes(dir / "copy.txt") == (Bytes{'a', 'a', '\n'}));
}

// The sample image the demo writes, as a newcomer's first commands meet it:
// d88 ls -R shows its tree with nothing damaged, and d88fat lists the root
// (the subdirectory as an entry) and writes the root's files.
TEST_F(D88Files, SampleImageIsSound) {
    TempDir dir;
    ToolResult r = runTool(MAKE_SAMPLE_IMAGE_PATH, {"sample.d88"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = d88(dir, {"ls", "-R", "sample.d88"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "disk 0: SAMPLE DISK 1\n"
                     "Volume label: SAMPLE\n"
                     "        42  1994-04-01 09:30  README.TXT\n"
                     "      3000  1995-12-24 18:45  DATA.BIN\n"
                     "     <DIR>  1994-04-02 10:00  GAMES/\n"
                     "        30  1994-04-02 10:05  GAMES/HISCORE.DAT\n"
                     "         0  1995-01-01 12:34  EMPTY\n"
                     "4 files, 3072 bytes; 1244160 bytes free\n"
                     "\n"
                     "disk 1: SAMPLE DISK 2\n"
                     "      2048  1996-07-07 07:07  SAVE.DAT\n"
                     "1 file, 2048 bytes; 1248256 bytes free\n");
    r = d88(dir, {"cat", "--disk", "0", "sample.d88", "GAMES/HISCORE.DAT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1. AAA  50000\r\n2. BBB  20000\r\n");
    r = runTool(D88FAT_PATH, {"sample.d88"}, dir.path(), "UTC");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\n[SAMPLE DISK 1] -> 000\n"
                     "SAMPLE              0 1994/04/01 09:00:00 V    \n"
                     "README.TXT         42 1994/04/01 09:30:00 A    \n"
                     "DATA.BIN         3000 1995/12/24 18:45:10 A    \n"
                     "GAMES               0 1994/04/02 10:00:00 D    \n"
                     "EMPTY               0 1995/01/01 12:34:56 A    \n"
                     "\n[SAMPLE DISK 2] -> 001\n"
                     "SAVE.DAT         2048 1996/07/07 07:07:08 A R   \n");
    EXPECT_EQ(listDir(dir / "000"), (std::vector<std::string>{"DATA.BIN", "EMPTY", "README.TXT"}));
    EXPECT_EQ(listDir(dir / "001"), (std::vector<std::string>{"SAVE.DAT"}));
}

// The demo as the Quick start runs it: d88fat's listing, what it left, the
// image's tree through d88, and where each of the seven programs was built,
// every one of them there.
TEST_F(D88Files, DemoShowsTheTreeAndEveryProgram) {
    std::string why;
    if (!hostHasPosixShell(why)) {
        GTEST_SKIP() << "the demo is an sh script: " << why;
    }
    TempDir dir;
    const std::vector<std::string> programs = {
        D88FAT_PATH, D88FAT384_PATH, D88FLAT_PATH, UNLZSS_PATH, RV7D_PATH, D88_PATH, LZSS_PATH};
    std::vector<std::string> args{dir / "demo", MAKE_SAMPLE_IMAGE_PATH};
    args.insert(args.end(), programs.begin(), programs.end());
    ToolResult r = runTool(DEMO_SCRIPT, args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string d88fat = "\n[SAMPLE DISK 1] -> 000\n"
                               "SAMPLE              0 1994/04/01 09:00:00 V    \n"
                               "README.TXT         42 1994/04/01 09:30:00 A    \n"
                               "DATA.BIN         3000 1995/12/24 18:45:10 A    \n"
                               "GAMES               0 1994/04/02 10:00:00 D    \n"
                               "EMPTY               0 1995/01/01 12:34:56 A    \n"
                               "\n[SAMPLE DISK 2] -> 001\n"
                               "SAVE.DAT         2048 1996/07/07 07:07:08 A R   \n";
    std::string tail = "\n$ d88 ls -R sample.d88\n"
                       "disk 0: SAMPLE DISK 1\n"
                       "Volume label: SAMPLE\n"
                       "        42  1994-04-01 09:30  README.TXT\n"
                       "      3000  1995-12-24 18:45  DATA.BIN\n"
                       "     <DIR>  1994-04-02 10:00  GAMES/\n"
                       "        30  1994-04-02 10:05  GAMES/HISCORE.DAT\n"
                       "         0  1995-01-01 12:34  EMPTY\n"
                       "4 files, 3072 bytes; 1244160 bytes free\n"
                       "\n"
                       "disk 1: SAMPLE DISK 2\n"
                       "      2048  1996-07-07 07:07  SAVE.DAT\n"
                       "1 file, 2048 bytes; 1248256 bytes free\n"
                       "\n"
                       "The seven programs, built:\n";
    for (const std::string& p : programs) {
        std::string name = p.substr(p.rfind('/') + 1);
        tail += "  " + name + std::string(name.size() < 10 ? 10 - name.size() : 0, ' ') + " " + p +
                "\n";
        EXPECT_EQ(access(p.c_str(), X_OK), 0) << p;
    }
    ASSERT_GE(r.out.size(), d88fat.size() + tail.size());
    EXPECT_EQ(r.out.substr(0, d88fat.size()), d88fat);
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    // Between them, ls -lR of what d88fat left.
    EXPECT_NE(r.out.find("README.TXT\n"), r.out.rfind("README.TXT\n"));
    // Beside what d88fat made, the files README's d88 examples start from.
    EXPECT_EQ(listDir(dir / "demo"),
              (std::vector<std::string>{"000", "001", "demo.d77", "game.bin", "game.d88",
                                        "hello.txt", "mixed_fat_then_2d.d88", "sample.d88"}));
}

// ---------------------------------------------------------------------------
// The real images of tests/corpus: every root file as mtools extracted it
// (bytes by SHA-256), with the time its fields name (mtools counts 2100 as a
// leap year, so its times after that are a day late).

std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

TEST_F(D88Files, CorpusRootFilesAsMtoolsExtracts) {
    for (const std::string name : {"fat12_mtools", "fat12_freetownsos_runnerfd"}) {
        TempDir dir;
        writeBytes(dir / "c.d88", gunzipFile(std::string(CORPUS_DIR) + "/d88/" + name + ".d88.gz"));
        auto rows = readTsv(std::string(CORPUS_DIR) + "/expected/" + name + "/manifest.tsv");
        ASSERT_GT(rows.size(), 1u);
        const auto& head = rows[0];
        auto column = [&](const char* c) {
            return static_cast<std::size_t>(std::find(head.begin(), head.end(), c) - head.begin());
        };
        std::size_t files = 0;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const auto& row = rows[i];
            if (row.size() < head.size() || row[column("dir")] == "D" ||
                row[column("sha256_mtools")].empty()) {
                continue;
            }
            std::string disk = row[column("disk")];
            if (!pathExists(dir / disk)) {
                ToolResult r = d88(dir, {"get", "-r", "--raw-names", "--disk",
                                         std::to_string(std::stoi(disk)), "c.d88", disk});
                EXPECT_EQ(r.status, 0) << name << " " << disk << "\n" << r.err;
            }
            // d88fat writes a first byte 0x05 as stored; d88 gives the name
            // back its 0xE5, as DOS and mtools do.
            std::string stored = unhex(row[column("name_hex")]);
            if (!stored.empty() && stored[0] == '\x05') {
                stored[0] = '\xE5';
            }
            std::string file = dir / (disk + "/" + stored);
            EXPECT_EQ(sha256Hex(readBytes(file)), row[column("sha256_mtools")])
                << name << " " << file;
            EXPECT_EQ(std::to_string(fileMtime(file)), row[column("mtime_std")])
                << name << " " << file;
            ++files;
        }
        EXPECT_GT(files, 5u) << name;
    }
}

}  // namespace
