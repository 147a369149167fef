// A few hundred random puts, removals and new directories on each disk type,
// against a model in memory: after every step the listing and every file's
// bytes equal the model's, the volume passes its own checks (chains end
// with markers that fit, no cluster in two chains, free clusters free), and
// on 2D the fixture reader of tests/support reads the same files. A refused
// change leaves every byte. A failure names the seed and step to repeat.
#include "hubasic_fixture.h"

#include "hubasic.h"

#include <map>
#include <random>

namespace {

constexpr unsigned Seed = 20240305;
constexpr int Steps = 300;

struct ModelFile {
    bool directory = false;
    Bytes data;
    const char* kind = "DIR";
    unsigned load = 0, exec = 0;
};
using Model = std::map<std::string, ModelFile>;

const char* const Names[] = {"a",    "A",       "Data.Bin", "data.bin", "LongestNameXY.Txt",
                             "b.c",  "Prog",    "\xB6\xC5", "Z.Asc",    "Game.Bas",
                             "x y",  "Save.1",  "q",        "Q.q",      "Twelve_Bytes",
                             "t.xt", "Last.Bin"};
const char* const DirNames[] = {"Sub", "Work", "sub"};

Bytes randomData(std::mt19937& rng, std::size_t size) {
    Bytes b(size);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rng());
        if (x == 0x1A) {
            x = 0x1B;  // texts over the size field end at their first 0x1A
        }
    }
    return b;
}

std::size_t randomSize(std::mt19937& rng) {
    switch (rng() % 8) {
    case 0:
        return 0;
    case 1:
        return 256 * (1 + rng() % 40);  // whole sectors
    case 2:
        return 4096 * (1 + rng() % 4);  // whole clusters
    case 3:
        return 30000 + rng() % 40000;  // past the size field sometimes
    default:
        return rng() % 6000;
    }
}

class Trip {
  public:
    Trip(HuType type, const char* typeName)
        : type_(type), layout_(*fs::hubasic::layoutNamed(typeName)),
          v_(mountHu(HuBasicDisk(type).bytes(), type)) {}

    void run(unsigned seed) {
        std::mt19937 rng(seed);
        for (step_ = 0; step_ < Steps; ++step_) {
            const unsigned op = rng() % 10;
            if (op < 6) {
                putOne(rng);
            } else if (op < 8) {
                removeOne(rng, false);
            } else if (op == 8) {
                makeOne(rng);
            } else {
                removeOne(rng, true);
            }
            compare();
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "repeat: seed " << seed << ", step " << step_;
                return;
            }
        }
        // The steps reached a full disk and still changed it most of the time.
        EXPECT_GT(done_, Steps / 2);
        EXPECT_GT(full_, 0);
    }

  private:
    std::vector<std::string> directories() const {
        std::vector<std::string> dirs{""};
        for (const auto& [path, f] : model_) {
            if (f.directory) {
                dirs.push_back(path);
            }
        }
        return dirs;
    }

    std::string joined(const std::string& dir, const std::string& name) const {
        return dir.empty() ? name : dir + "/" + name;
    }

    // A refusal for want of room leaves every byte; any other is a fault.
    void refused(const fs::Result& r, const Bytes& before, const std::string& what) {
        const bool room = r.error == fs::Error::DiskFull || r.error == fs::Error::RootFull ||
                          r.error == fs::Error::DirectoryFull || r.error == fs::Error::TooLarge;
        EXPECT_TRUE(room) << what << ": " << fs::errorText(r.error);
        ++full_;
        EXPECT_EQ(v_->sectors(), before) << what;
    }

    void putOne(std::mt19937& rng) {
        const auto dirs = directories();
        const std::string dir = dirs[rng() % dirs.size()];
        const std::string name = Names[rng() % (sizeof Names / sizeof *Names)];
        const std::string path = joined(dir, name);
        auto it = model_.find(path);
        if (it != model_.end() && it->second.directory) {
            return;
        }
        fs::PutOptions o;
        o.replace = true;
        o.mtime = 1700000000 + step_ * 60;
        const unsigned kind = rng() % 3;
        o.kind = kind == 0   ? fs::FileKind::Binary
                 : kind == 1 ? fs::FileKind::Basic
                             : fs::FileKind::Ascii;
        o.hasLoad = rng() % 2 == 0;
        o.load = rng() & 0xFFFF;
        o.hasExec = rng() % 2 == 0;
        o.exec = rng() & 0xFFFF;
        o.boot = dir.empty() && rng() % 20 == 0;
        const Bytes data = randomData(rng, randomSize(rng));
        const Bytes before = v_->sectors();
        std::string stored;
        bool renamed = false;
        fs::Result r = v_->put(dir, name, data, o, stored, renamed);
        if (!r.ok()) {
            refused(r, before, "put " + path);
            if (r.error == fs::Error::TooLarge) {
                EXPECT_TRUE(data.size() > 0xFFFF) << path;
            }
            return;
        }
        EXPECT_EQ(stored, name);
        EXPECT_FALSE(renamed);
        ++done_;
        ModelFile f;
        f.data = data;
        f.kind = kind == 0 ? "BIN" : kind == 1 ? "BAS" : "ASC";
        f.load = o.hasLoad ? o.load : 0;
        f.exec = o.hasExec ? o.exec : f.load;
        model_[path] = f;
    }

    void removeOne(std::mt19937& rng, bool directories) {
        std::vector<std::string> paths;
        for (const auto& [path, f] : model_) {
            if (f.directory == directories) {
                paths.push_back(path);
            }
        }
        if (paths.empty()) {
            return;
        }
        const std::string path = paths[rng() % paths.size()];
        ASSERT_TRUE(v_->remove(path, directories).ok()) << "rm " << path;
        ++done_;
        for (auto it = model_.begin(); it != model_.end();) {
            if (it->first == path || it->first.rfind(path + "/", 0) == 0) {
                it = model_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void makeOne(std::mt19937& rng) {
        const auto dirs = directories();
        const std::string dir = dirs[rng() % dirs.size()];
        if (std::count(dir.begin(), dir.end(), '/') >= 1) {
            return;  // two levels are enough to find a walk's faults
        }
        const std::string path = joined(dir, DirNames[rng() % 3]);
        if (model_.count(path) != 0) {
            EXPECT_EQ(v_->makeDirectory(path, 0).error, fs::Error::Exists) << path;
            return;
        }
        const Bytes before = v_->sectors();
        fs::Result r = v_->makeDirectory(path, 1700000000);
        if (!r.ok()) {
            refused(r, before, "mkdir " + path);
            return;
        }
        model_[path] = ModelFile{true, {}, "DIR", 0, 0};
        ++done_;
    }

    void compare() {
        Model seen;
        v_->walk(
            "",
            [&](const std::string& path, const fs::Entry& e) {
                EXPECT_EQ(e.fault, fs::Error::None) << path;
                ModelFile f;
                f.directory = e.directory;
                f.kind = e.kind;
                if (!e.directory) {
                    EXPECT_EQ(readFile(*v_, path, f.data), fs::Error::None) << path;
                    EXPECT_EQ(e.size, f.data.size()) << path;
                    f.load = e.load;
                    f.exec = e.exec;
                }
                seen[path] = f;
                return true;
            },
            [](const fs::Result& fault) {
                ADD_FAILURE() << fault.path << ": " << fs::errorText(fault.error);
                return true;
            });
        ASSERT_EQ(seen.size(), model_.size());
        for (const auto& [path, want] : model_) {
            auto it = seen.find(path);
            ASSERT_NE(it, seen.end()) << path;
            EXPECT_EQ(it->second.directory, want.directory) << path;
            EXPECT_STREQ(it->second.kind, want.kind) << path;
            EXPECT_EQ(it->second.data, want.data) << path;
            EXPECT_EQ(it->second.load, want.load) << path;
            EXPECT_EQ(it->second.exec, want.exec) << path;
        }
        fs::hubasic::CheckReport check = fs::hubasic::checkVolume(layout_, v_->sectors());
        for (const fs::Result& f : check.faults) {
            ADD_FAILURE() << f.path << ": " << fs::errorText(f.error);
        }
        EXPECT_TRUE(check.lost.empty()) << check.lost.size() << " clusters lost";
        EXPECT_FALSE(check.systemSlotsChanged);
        if (type_ == HuType::D2) {
            std::vector<HuListed> other;
            std::string why;
            ASSERT_TRUE(readHuBasic(v_->sectors(), type_, other, why)) << why;
            ASSERT_EQ(other.size(), model_.size());
            for (const HuListed& l : other) {
                auto it = model_.find(l.path);
                ASSERT_NE(it, model_.end()) << l.path;
                EXPECT_EQ(l.damage, "") << l.path;
                EXPECT_EQ(l.directory, it->second.directory) << l.path;
                EXPECT_EQ(l.data, it->second.data) << l.path;
                EXPECT_EQ(l.load, it->second.load) << l.path;
                EXPECT_EQ(l.exec, it->second.exec) << l.path;
            }
        }
    }

    HuType type_;
    const fs::hubasic::Layout& layout_;
    std::unique_ptr<fs::Volume> v_;
    Model model_;
    int step_ = 0;
    int done_ = 0;  // changes made
    int full_ = 0;  // changes refused for want of room
};

TEST(HuBasicRoundTrip, RandomChangesKeepTheModelOn2D) {
    Trip(HuType::D2, "2d").run(Seed);
}

TEST(HuBasicRoundTrip, RandomChangesKeepTheModelOn2DD) {
    Trip(HuType::DD2, "2dd").run(Seed + 1);
}

TEST(HuBasicRoundTrip, RandomChangesKeepTheModelOn2HD) {
    Trip(HuType::HD2, "2hd").run(Seed + 2);
}

}  // namespace
