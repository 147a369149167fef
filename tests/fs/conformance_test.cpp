// Every registered file system through the same cases, in memory: what a
// file system can do it must do right, and what it cannot it must refuse
// without changing a byte. The registry is iterated, so a new file system is
// covered by its registry line and its fixture (tests/support/fs_fixtures).
#include "fs_fixtures.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Puts each registered file system through one set of parameterised cases, on disks built in
// memory from its fixture. A case takes the fixture's blank disk, wraps it in a sector view with
// the fixture's geometry, mounts it and works through the volume's own calls. The type's
// capability flags decide which steps run, which must be refused and which cases are skipped.
// Where a change must be refused, the volume's sectors are compared with a copy taken earlier, so
// a failed call that still altered a byte is caught.
fs::SectorView viewOf(const FsFixture& f, Bytes bytes) {
    fs::SectorView v;
    v.bytes = std::move(bytes);
    v.regular = true;
    v.geometry = {f.cylinders, f.heads, f.sectors, f.sizeCode};
    v.sectorSize = static_cast<unsigned>(v.geometry.sectorBytes());
    return v;
}

// Takes the bytes by value, so changes to the volume never reach the caller's copy. A failed mount
// is recorded with its reason and null is returned, so callers assert on the pointer before using
// it.
std::unique_ptr<fs::Volume> mountAs(const fs::FileSystemType& t, const FsFixture& f, Bytes bytes) {
    fs::Result why;
    auto v = t.mount(viewOf(f, std::move(bytes)), fs::MountOptions(), why);
    EXPECT_NE(v, nullptr) << t.name << ": " << fs::errorText(why.error);
    return v;
}

// Reads a file the long way: find gives the entry, extents gives its pieces, and the pieces are
// joined in the order listed. Failures are recorded without stopping, so the result may then be
// short or empty.
Bytes contents(const fs::Volume& v, const std::string& path) {
    fs::Entry e;
    fs::Result r = v.find(path, e);
    EXPECT_TRUE(r.ok()) << path << ": " << fs::errorText(r.error);
    std::vector<fs::Extent> extents;
    r = v.extents(e, path, extents);
    EXPECT_TRUE(r.ok()) << path << ": " << fs::errorText(r.error);
    Bytes out;
    for (const fs::Extent& x : extents) {
        out.insert(out.end(), x.data, x.data + x.size);
    }
    return out;
}

// The generator comes by reference so that successive calls continue one sequence; a copy would
// give every file the same bytes.
Bytes randomBytes(std::size_t n, std::mt19937& rng) {
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rng());
    }
    return b;
}

class Conformance : public ::testing::TestWithParam<const fs::FileSystemType*> {
  protected:
    const fs::FileSystemType& type() const { return *GetParam(); }
    const FsFixture& fixture() const {
        const FsFixture* f = fsFixture(type().name);
        if (f == nullptr) {
            ADD_FAILURE() << type().name << " has no fixture in tests/support/fs_fixtures.cpp";
            // Static, because the function returns a reference that must outlive the call.
            static const FsFixture None{};
            return None;
        }
        return *f;
    }
};

TEST_P(Conformance, ItsOwnProbeChoosesIt) {
    const FsFixture& f = fixture();
    ASSERT_NE(f.blank, nullptr);
    fs::SectorView v = viewOf(f, f.blank());
    fs::Choice c = fs::choose(nullptr, &v, fs::MountOptions(), nullptr);
    // Types are compared by address, so the choice must be the registry's own object, not one with
    // an equal name.
    EXPECT_EQ(c.type, &type()) << (c.type ? c.type->name : "none");
    EXPECT_TRUE(c.tied.empty());
}

TEST_P(Conformance, ListsWhatItFindsAndReadsWhatWasPut) {
    const FsFixture& f = fixture();
    ASSERT_NE(f.blank, nullptr);
    auto v = mountAs(type(), f, f.blank());
    ASSERT_NE(v, nullptr);
    // A fixed seed gives the same file contents on every run, so a failure can be repeated.
    std::mt19937 rng(19);
    std::vector<std::pair<std::string, Bytes>> put;
    if (type().caps.write) {
        for (const std::string& name : f.putNames) {
            Bytes data = randomBytes(f.smallFile, rng);
            std::string stored;
            bool renamed = false;
            fs::Result r = v->put("", name, data, fs::PutOptions(), stored, renamed);
            ASSERT_TRUE(r.ok()) << name << ": " << fs::errorText(r.error);
            EXPECT_FALSE(renamed) << name;
            // Keeps the name that put reports, since the walk and the later lookups are checked
            // against that spelling.
            put.emplace_back(stored, data);
        }
    }
    // Every listed entry is found by its path with the same size; every put
    // file is listed and reads back as put.
    std::vector<std::string> listed;
    fs::Result r = v->walk(
        "",
        [&](const std::string& path, const fs::Entry& e) {
            fs::Entry again;
            EXPECT_TRUE(v->find(path, again).ok()) << path;
            EXPECT_EQ(again.size, e.size) << path;
            EXPECT_EQ(e.fault, fs::Error::None) << path;
            listed.push_back(path);
            return true;
        },
        [](const fs::Result& fault) {
            ADD_FAILURE() << fault.path << ": " << fs::errorText(fault.error);
            return true;
        });
    EXPECT_TRUE(r.ok());
    for (const auto& [name, data] : put) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
        Bytes back = contents(*v, name);
        // For example, 300 bytes on 256-byte sectors may come back as 512: bytes 300 to 511 must
        // be zero, and the rest is cut off before the comparison. The size assertion comes first
        // because the iterator arithmetic needs at least data.size() bytes.
        if (!type().caps.byteLengths) {
            // Whole sectors: the data, then zeros to the sector's end.
            ASSERT_GE(back.size(), data.size()) << name;
            EXPECT_TRUE(std::all_of(back.begin() + static_cast<std::ptrdiff_t>(data.size()),
                                    back.end(), [](std::uint8_t b) { return b == 0; }))
                << name;
            back.resize(data.size());
        }
        EXPECT_EQ(back, data) << name;
    }
}

TEST_P(Conformance, ARefusedChangeLeavesEveryByte) {
    const FsFixture& f = fixture();
    ASSERT_NE(f.blank, nullptr);
    auto v = mountAs(type(), f, f.blank());
    ASSERT_NE(v, nullptr);
    // A copy, so it keeps the old contents whatever the volume does next.
    const Bytes before = v->sectors();
    std::string stored;
    bool renamed = false;
    // A file larger than the whole disk never fits.
    Bytes huge(before.size() + 1, 0x5A);
    EXPECT_FALSE(v->put("", f.putNames.front(), huge, fs::PutOptions(), stored, renamed).ok());
    EXPECT_EQ(v->sectors(), before);
    // Only ten bytes, so that the name and not the size is the ground for refusal.
    EXPECT_FALSE(v->put("", f.badName, Bytes(10, 1), fs::PutOptions(), stored, renamed).ok())
        << f.badName;
    EXPECT_EQ(v->sectors(), before);
    if (!type().caps.directories) {
        EXPECT_FALSE(v->makeDirectory("SUB", 0).ok());
        EXPECT_EQ(v->sectors(), before);
    }
    if (!type().caps.remove) {
        EXPECT_FALSE(v->remove(f.putNames.front(), false).ok());
        EXPECT_EQ(v->sectors(), before);
    }
}

TEST_P(Conformance, RemoveFreesTheSpace) {
    if (!type().caps.remove) {
        GTEST_SKIP() << type().name << " does not remove files";
    }
    const FsFixture& f = fixture();
    auto v = mountAs(type(), f, f.blank());
    ASSERT_NE(v, nullptr);
    const fs::VolumeInfo before = v->info();
    std::string stored;
    bool renamed = false;
    ASSERT_TRUE(
        v->put("", f.putNames.front(), Bytes(f.smallFile, 7), fs::PutOptions(), stored, renamed)
            .ok());
    if (type().caps.knowsFree) {
        EXPECT_LT(v->info().freeBytes, before.freeBytes);
    }
    ASSERT_TRUE(v->remove(stored, false).ok());
    fs::Entry e;
    EXPECT_EQ(v->find(stored, e).error, fs::Error::NotFound);
    // Checked for every type that removes files: one without knowsFree need only report the same
    // figure as at the start.
    EXPECT_EQ(v->info().freeBytes, before.freeBytes);
}

TEST_P(Conformance, DirectoriesHoldFiles) {
    if (!type().caps.directories) {
        GTEST_SKIP() << type().name << " has no directories";
    }
    const FsFixture& f = fixture();
    auto v = mountAs(type(), f, f.blank());
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->makeDirectory("SUB", 0).ok());
    std::string stored;
    bool renamed = false;
    Bytes data(f.smallFile, 3);
    ASSERT_TRUE(v->put("SUB", f.putNames.front(), data, fs::PutOptions(), stored, renamed).ok());
    // put reports the name without its directory, so the path is joined here.
    EXPECT_EQ(contents(*v, "SUB/" + stored), data);
    fs::Entry e;
    ASSERT_TRUE(v->find("SUB", e).ok());
    EXPECT_TRUE(e.directory);
}

TEST_P(Conformance, ADamagedChainIsReportedNotFollowed) {
    const FsFixture& f = fixture();
    if (f.damageChain == nullptr) {
        GTEST_SKIP() << type().name << " keeps no chains";
    }
    auto v = mountAs(type(), f, f.blank());
    ASSERT_NE(v, nullptr);
    std::string stored;
    bool renamed = false;
    ASSERT_TRUE(
        v->put("", f.putNames.front(), Bytes(f.smallFile, 9), fs::PutOptions(), stored, renamed)
            .ok());
    fs::Entry e;
    ASSERT_TRUE(v->find(stored, e).ok());
    // The damage goes into a copy taken after the put, starting from the file's first unit as its
    // entry gives it. That copy is then mounted as a second volume.
    Bytes damaged = v->sectors();
    f.damageChain(damaged, e.start);
    auto d = mountAs(type(), f, damaged);
    ASSERT_NE(d, nullptr);
    // The directory entry must still be found: the damage may show only when the chain is
    // followed.
    ASSERT_TRUE(d->find(stored, e).ok());
    std::vector<fs::Extent> extents;
    EXPECT_FALSE(d->extents(e, stored, extents).ok());
    bool reported = false;
    d->walk(
        "",
        [&](const std::string& path, const fs::Entry& entry) {
            // Either report counts: a fault on the file's own entry, or a call to the fault
            // callback below.
            reported = reported || (path == stored && entry.fault != fs::Error::None);
            return true;
        },
        [&](const fs::Result&) {
            reported = true;
            return true;
        });
    EXPECT_TRUE(reported);
    // A change that would free the chain is refused, the bytes as they were.
    if (type().caps.remove) {
        // damaged was passed to the mount by value, so it still holds the bytes to compare with.
        EXPECT_FALSE(d->remove(stored, false).ok());
        EXPECT_EQ(d->sectors(), damaged);
    }
}

// GoogleTest accepts only letters, digits and underscores in this suffix and needs each to be
// unique, so registry names must keep to that.
std::string typeName(const ::testing::TestParamInfo<const fs::FileSystemType*>& info) {
    return info.param->name;
}

INSTANTIATE_TEST_SUITE_P(EveryFileSystem, Conformance, ::testing::ValuesIn(fs::fileSystems()),
                         typeName);

}  // namespace
