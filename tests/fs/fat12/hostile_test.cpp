// Damaged volumes, each named after its defect: every one ends with a clear
// error for the path concerned, never a hang or a crash, and a change that
// meets the damage leaves the volume as it was.
#include "fat_builder.h"
#include "fatfs_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace fatfs;

namespace {

Fat12Entry file(const std::string& name, std::uint16_t cluster, std::uint32_t size) {
    return {name, 0x20, 0, 0x0021, cluster, size};
}

Fat12Entry dir(const std::string& name, std::uint16_t cluster) {
    return {name, 0x10, 0, 0x0021, cluster, 0};
}

Fat12Image loopingChain() {
    Fat12Image img;
    img.setRootEntry(0, file("LOOP    BIN", 2, 5000));
    img.setFat(2, 3);
    img.setFat(3, 2);
    return img;
}

Fat12Image chainPointsAtItself() {
    Fat12Image img;
    img.setRootEntry(0, file("SELF    BIN", 2, 5000));
    img.setFat(2, 2);
    return img;
}

Fat12Image crossLinked() {
    Fat12Image img;
    img.setRootEntry(0, file("FIRST   BIN", 2, 3000));
    img.addChain(2, patternBytes(3000, 1));
    img.setRootEntry(1, file("SECOND  BIN", 10, 2000));
    img.setFat(10, 3);  // runs into the middle of FIRST
    return img;
}

Fat12Image selfContainingDirectory() {
    Fat12Image img;
    img.setRootEntry(0, dir("SUB", 2));
    img.makeDirCluster(2, 0);
    img.setDirEntry(2, 2, dir("AGAIN", 2));
    return img;
}

Fat12Image directoryContainsItsParent() {
    Fat12Image img;
    img.setRootEntry(0, dir("A", 2));
    img.makeDirCluster(2, 0);
    img.setDirEntry(2, 2, dir("B", 3));
    img.makeDirCluster(3, 2);
    img.setDirEntry(3, 2, dir("UP", 2));
    return img;
}

Fat12Image directoryPointsAtRoot() {
    Fat12Image img;
    img.setRootEntry(0, dir("ROOT", 0));
    return img;
}

Fat12Image dotDotPointsAnywhere() {
    Fat12Image img;
    img.setRootEntry(0, dir("SUB", 2));
    img.makeDirCluster(2, 77);
    img.setDirEntry(2, 2, file("IN      TXT", 3, 5));
    img.addChain(3, patternBytes(5, 2));
    return img;
}

Fat12Image subdirectoryPastTheEnd() {
    Fat12Image img;
    img.setRootEntry(0, dir("SUB", 2));
    img.makeDirCluster(2, 0);
    img.setDirEntry(2, 2, dir("FAR", 4000));
    return img;
}

Fat12Image firstClusterPastTheEnd() {
    Fat12Image img;
    img.setRootEntry(0, file("FAR     BIN", 4000, 100));
    return img;
}

Fat12Image linkPastTheEnd() {
    Fat12Image img;
    img.setRootEntry(0, file("FAR     BIN", 2, 3000));
    img.setFat(2, 1223);
    return img;
}

Fat12Image linkToFreeCluster() {
    Fat12Image img;
    img.setRootEntry(0, file("FREE    BIN", 2, 3000));
    img.setFat(2, 0);
    return img;
}

Fat12Image linkToBadCluster() {
    Fat12Image img;
    img.setRootEntry(0, file("BAD     BIN", 2, 3000));
    img.setFat(2, 0xFF7);
    return img;
}

Fat12Image chainShorterThanFile() {
    Fat12Image img;
    img.setRootEntry(0, file("SHORT   BIN", 2, 5000));
    img.setFat(2, 0xFFF);
    return img;
}

Fat12Image directoryChainLoops() {
    Fat12Image img;
    img.setRootEntry(0, dir("SUB", 2));
    img.makeDirCluster(2, 0);
    img.setFat(2, 3);
    img.setFat(3, 2);
    return img;
}

Fat12Image directoriesTooDeep() {
    Fat12Image img;
    img.setRootEntry(0, dir("D", 2));
    for (unsigned c = 2; c < 2 + 100; ++c) {
        img.makeDirCluster(c, c == 2 ? 0 : c - 1);
        img.setDirEntry(c, 2, dir("D", static_cast<std::uint16_t>(c + 1)));
    }
    img.makeDirCluster(102, 101);
    return img;
}

struct HostileCase {
    const char* defect;
    std::function<Fat12Image()> build;
    std::string path;  // the damaged entry
    Error fault;       // what the walk says of it (or of the tree)
    Error readError;   // what reading that path says
};

TEST(FatfsHostile, EveryDefectEndsWithAClearError) {
    std::string deep = "D";
    for (int i = 0; i < MaxDirectoryDepth; ++i) {
        deep += "/D";
    }
    const HostileCase cases[] = {
        {"looping_chain", loopingChain, "LOOP.BIN", Error::ChainLoop, Error::ChainLoop},
        {"chain_points_at_itself", chainPointsAtItself, "SELF.BIN", Error::ChainLoop,
         Error::ChainLoop},
        {"cross_linked", crossLinked, "SECOND.BIN", Error::CrossLinked, Error::None},
        {"self_containing_directory", selfContainingDirectory, "SUB/AGAIN", Error::DirectoryLoop,
         Error::IsADirectory},
        {"directory_contains_its_parent", directoryContainsItsParent, "A/B/UP",
         Error::DirectoryLoop, Error::IsADirectory},
        {"directory_points_at_root", directoryPointsAtRoot, "ROOT", Error::DirectoryLoop,
         Error::IsADirectory},
        {"dotdot_points_anywhere", dotDotPointsAnywhere, "SUB/..", Error::BadDotEntry,
         Error::BadPath},
        {"subdirectory_past_the_end", subdirectoryPastTheEnd, "SUB/FAR", Error::ClusterOutOfRange,
         Error::IsADirectory},
        {"first_cluster_past_the_end", firstClusterPastTheEnd, "FAR.BIN", Error::ClusterOutOfRange,
         Error::ClusterOutOfRange},
        {"link_past_the_end", linkPastTheEnd, "FAR.BIN", Error::ClusterOutOfRange,
         Error::ClusterOutOfRange},
        {"link_to_free_cluster", linkToFreeCluster, "FREE.BIN", Error::FreeInChain,
         Error::FreeInChain},
        {"link_to_bad_cluster", linkToBadCluster, "BAD.BIN", Error::BadCluster, Error::BadCluster},
        {"chain_shorter_than_file", chainShorterThanFile, "SHORT.BIN", Error::ChainTooShort,
         Error::ChainTooShort},
        {"directory_chain_loops", directoryChainLoops, "SUB", Error::ChainLoop,
         Error::IsADirectory},
        {"directories_too_deep", directoriesTooDeep, deep, Error::TooDeep, Error::IsADirectory},
    };
    for (const HostileCase& c : cases) {
        Fat12Image img = c.build();
        Volume v = openVolume(img.bytes(), 1024);
        // The walk lists every entry once, marks the damaged one, and goes on.
        std::map<std::string, Error> seen;
        int entries = 0;
        Result r = v.walk(
            "",
            [&](const std::string& path, const DirEntry& e) {
                ++entries;
                if (e.fault != Error::None) {
                    seen[path] = e.fault;
                }
                return entries < 10000;
            },
            [&](const Result& f) {
                seen[f.path] = f.error;
                return true;
            });
        EXPECT_TRUE(r.ok()) << c.defect;
        EXPECT_LT(entries, 200) << c.defect;
        ASSERT_EQ(seen.count(c.path), 1u) << c.defect;
        EXPECT_EQ(seen[c.path], c.fault) << c.defect << ": " << errorText(seen[c.path]);
        // Without a fault sink the walk stops at the first fault and says so.
        if (c.fault == Error::BadDotEntry) {
            Result stop = v.walk("", [](const std::string&, const DirEntry&) { return true; });
            EXPECT_EQ(stop.error, Error::BadDotEntry);
            EXPECT_EQ(stop.path, "SUB/..");
        }
        std::vector<std::uint8_t> data;
        EXPECT_EQ(v.readFile(c.path, data).error, c.readError) << c.defect;
        // Removing what holds the damage fails, or succeeds cleanly; either
        // way nothing outside it changes and a second look does not hang.
        Bytes before = v.bytes();
        std::string top = c.path.substr(0, c.path.find('/'));
        Result rm = v.removeTree(top);
        if (!rm.ok()) {
            EXPECT_TRUE(v.bytes() == before) << c.defect;
        }
        EXPECT_TRUE(fatCopiesEqual(v)) << c.defect;
    }
}

// A put into a directory whose chain is damaged changes nothing.
TEST(FatfsHostile, ChangesRefuseDamage) {
    Fat12Image img = directoryChainLoops();
    Volume v = openVolume(img.bytes(), 1024);
    Bytes before = v.bytes();
    EXPECT_EQ(v.putFile("SUB", "X", patternBytes(10, 1), {}, {}).error, Error::ChainLoop);
    EXPECT_EQ(v.makeDirectory("SUB/X", {}).error, Error::ChainLoop);
    EXPECT_EQ(v.removeTree("SUB").error, Error::ChainLoop);
    EXPECT_TRUE(v.bytes() == before);

    Fat12Image loop = loopingChain();
    Volume w = openVolume(loop.bytes(), 1024);
    before = w.bytes();
    PutOptions replace;
    replace.replace = true;
    EXPECT_EQ(w.putFile("", "LOOP.BIN", patternBytes(10, 1), {}, replace).error, Error::ChainLoop);
    EXPECT_EQ(w.removeFile("LOOP.BIN").error, Error::ChainLoop);
    EXPECT_TRUE(w.bytes() == before);

    Fat12Image self = selfContainingDirectory();
    Volume s = openVolume(self.bytes(), 1024);
    before = s.bytes();
    EXPECT_EQ(s.removeTree("SUB").error, Error::DirectoryLoop);
    EXPECT_EQ(s.putFile("SUB/AGAIN", "X", {}, {}, {}).error, Error::DirectoryLoop);
    EXPECT_TRUE(s.bytes() == before);

    // Freeing a cross-linked chain would take clusters from the other file.
    Fat12Image cross = crossLinked();
    Volume c = openVolume(cross.bytes(), 1024);
    before = c.bytes();
    EXPECT_EQ(c.removeFile("SECOND.BIN").error, Error::CrossLinked);
    EXPECT_EQ(c.removeFile("FIRST.BIN").error, Error::CrossLinked);
    EXPECT_EQ(c.putFile("", "FIRST.BIN", {}, {}, replace).error, Error::CrossLinked);
    EXPECT_TRUE(c.bytes() == before);

    Fat12Image far = subdirectoryPastTheEnd();
    Volume f = openVolume(far.bytes(), 1024);
    before = f.bytes();
    EXPECT_EQ(f.removeTree("SUB").error, Error::ClusterOutOfRange);
    EXPECT_TRUE(f.bytes() == before);
}

}  // namespace
