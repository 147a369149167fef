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

// A subdirectory whose cluster is also a file's first: a new entry in SUB
// would be written over the file's bytes.
Fat12Image directorySharesAFilesCluster() {
    Fat12Image img;
    img.setRootEntry(0, dir("SUB", 2));
    img.makeDirCluster(2, 0);
    img.setRootEntry(1, file("FILE    BIN", 2, 100));
    return img;
}

// A file whose chain runs on into a directory's cluster.
Fat12Image fileRunsIntoADirectory() {
    Fat12Image img;
    img.setRootEntry(0, file("FILE    BIN", 5, 2000));
    img.setFat(5, 2);
    img.setRootEntry(1, dir("SUB", 2));
    img.makeDirCluster(2, 0);
    return img;
}

// The same two levels down: A/B's cluster is also a file's in the root.
Fat12Image nestedDirectorySharesAFilesCluster() {
    Fat12Image img;
    img.setRootEntry(0, dir("A", 2));
    img.makeDirCluster(2, 0);
    img.setDirEntry(2, 2, dir("B", 3));
    img.makeDirCluster(3, 2);
    img.setRootEntry(1, file("FILE    BIN", 3, 100));
    return img;
}

Fat12Image chainShorterThanFileInADirectory() {
    Fat12Image img;
    img.setRootEntry(0, dir("SUB", 2));
    img.makeDirCluster(2, 0);
    img.setDirEntry(2, 2, file("SHORT   BIN", 3, 5000));
    img.setFat(3, 0xFFF);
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

// A change that would write into another chain is refused, naming where:
// an entry into a directory whose cluster a file also holds (the directory),
// a cluster taken that a damaged chain still passes (the new entry). The
// volume stays as it was; damage the change does not touch lets it pass.
TEST(FatfsHostile, WritesIntoAnotherChainAreRefused) {
    enum class Op { Put, Mkdir };
    struct Row {
        const char* defect;
        std::function<Fat12Image()> build;
        Op op;
        std::string path;  // the file or directory made
        Error error;
        std::string named;  // the path the refusal names
    };
    const Row rows[] = {
        {"directory_shares_a_files_cluster", directorySharesAFilesCluster, Op::Put, "SUB/NEW.TXT",
         Error::CrossLinked, "SUB"},
        {"directory_shares_a_files_cluster", directorySharesAFilesCluster, Op::Mkdir, "SUB/NEWDIR",
         Error::CrossLinked, "SUB"},
        {"file_runs_into_a_directory", fileRunsIntoADirectory, Op::Put, "SUB/NEW.TXT",
         Error::CrossLinked, "SUB"},
        {"file_runs_into_a_directory", fileRunsIntoADirectory, Op::Mkdir, "SUB/NEWDIR",
         Error::CrossLinked, "SUB"},
        {"nested_directory_shares_a_files_cluster", nestedDirectorySharesAFilesCluster, Op::Put,
         "A/B/NEW.TXT", Error::CrossLinked, "A/B"},
        // FREE.BIN starts at cluster 2, which the FAT calls free: the lowest
        // free cluster, the first a change takes.
        {"link_to_free_cluster", linkToFreeCluster, Op::Put, "NEW.TXT", Error::CrossLinked,
         "NEW.TXT"},
        {"link_to_free_cluster", linkToFreeCluster, Op::Mkdir, "NEWDIR", Error::CrossLinked,
         "NEWDIR"},
        // Beside them, in a directory of its own and in free clusters: allowed.
        {"directory_shares_a_files_cluster", directorySharesAFilesCluster, Op::Put, "NEW.TXT",
         Error::None, ""},
        {"cross_linked", crossLinked, Op::Put, "NEW.TXT", Error::None, ""},
        {"cross_linked", crossLinked, Op::Mkdir, "NEWDIR", Error::None, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.defect) + " " + row.path);
        Fat12Image img = row.build();
        Volume v = openVolume(img.bytes(), 1024);
        const Bytes before = v.bytes();
        std::size_t slash = row.path.rfind('/');
        std::string dirPath = slash == std::string::npos ? "" : row.path.substr(0, slash);
        std::string name = row.path.substr(slash + 1);
        Result r = row.op == Op::Put ? v.putFile(dirPath, name, patternBytes(3000, 7), {}, {})
                                     : v.makeDirectory(row.path, {});
        EXPECT_EQ(r.error, row.error) << errorText(r.error);
        EXPECT_EQ(r.path, row.named);
        if (row.error != Error::None) {
            EXPECT_TRUE(v.bytes() == before);
        } else {
            DirEntry e;
            EXPECT_TRUE(v.find(row.path, e).ok());
            EXPECT_TRUE(fatCopiesEqual(v));
        }
    }
}

// A chain shorter than its file, which ls and get call damaged, is not
// freed by a removal either, alone or inside a directory removed whole.
TEST(FatfsHostile, RemovalRefusesAChainShorterThanItsFile) {
    struct Row {
        std::function<Fat12Image()> build;
        std::string removed;
        std::string named;
    };
    const Row rows[] = {
        {chainShorterThanFile, "SHORT.BIN", "SHORT.BIN"},
        {chainShorterThanFileInADirectory, "SUB", "SUB/SHORT.BIN"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.removed);
        Fat12Image img = row.build();
        Volume v = openVolume(img.bytes(), 1024);
        const Bytes before = v.bytes();
        Result r = v.removeTree(row.removed);
        EXPECT_EQ(r.error, Error::ChainTooShort) << errorText(r.error);
        EXPECT_EQ(r.path, row.named);
        EXPECT_TRUE(v.bytes() == before);
    }
    Fat12Image img = chainShorterThanFile();
    Volume v = openVolume(img.bytes(), 1024);
    EXPECT_EQ(v.removeFile("SHORT.BIN").error, Error::ChainTooShort);
}

}  // namespace
