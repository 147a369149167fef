// The disk tools when the system fails them: a read of the image that fails
// (EIO, injected with strace at every read in turn) and a standard output
// that cannot be written (/dev/full).
#include "fault_fixture.h"
#include "test_host.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Two disks of one file each, so that a failure can fall on either.
Bytes twoDiskImage() {
    FatVolume one;
    one.addFile(0, "FIRST", "BIN", patternBytes(5000, 1), 2);
    FatVolume two;
    two.addFile(0, "SECOND", "BIN", patternBytes(7000, 2), 2);
    return buildImage({standardDisk("ONE", one.bytes()), standardDisk("TWO", two.bytes())});
}

// Every regular file under dir, by path relative to it, with its bytes.
std::map<std::string, Bytes> filesUnder(const std::string& dir) {
    std::map<std::string, Bytes> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) {
            files[fs::relative(e.path(), dir).string()] = readBytes(e.path().string());
        }
    }
    return files;
}

// The pread64 calls of a whole run, as strace counts them.
int countReads(const std::string& tool, const std::string& image, const std::string& work) {
    TempDir scratch;
    std::string trace = scratch / "trace";
    runTool("/usr/bin/strace",
            {"-E", tracedSanitizerOptions(), "-o", trace, "-e", "trace=pread64", tool, image},
            work);
    std::ifstream in(trace);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.rfind("pread64(", 0) == 0 ? 1 : 0;
    }
    return count;
}

// A read that fails is never a missing sector: the run stops with the
// message of an image that cannot be read and status 1, whichever read it
// is, and every file it wrote before is whole.
TEST(SystemFailure, AFailedReadOfTheImageStopsTheRun) {
    if (std::string why; !haveStrace(why)) {
        GTEST_SKIP() << why;
    }
    for (const std::string& tool : {std::string(D88FAT_PATH), std::string(D88FLAT_PATH)}) {
        SCOPED_TRACE(tool);
        FaultDir clean;
        writeBytes(clean.root("image.d88"), twoDiskImage());
        ToolResult good = runTool(tool, {clean.root("image.d88")}, clean.work());
        ASSERT_EQ(good.status, 0) << good.err;
        std::map<std::string, Bytes> expected = filesUnder(clean.work());

        FaultDir counting;
        writeBytes(counting.root("image.d88"), twoDiskImage());
        int reads = countReads(tool, counting.root("image.d88"), counting.work());
        ASSERT_GT(reads, 3) << "strace saw no reads";
        // The dynamic loader makes the first reads; the tool's own follow.
        for (int when = 3; when <= reads; ++when) {
            SCOPED_TRACE("EIO at read " + std::to_string(when));
            FaultDir dir;
            writeBytes(dir.root("image.d88"), twoDiskImage());
            ToolResult r =
                runTool("/usr/bin/strace",
                        {"-E", tracedSanitizerOptions(), "-o", "/dev/null", "-e", "trace=pread64",
                         "-e", "inject=pread64:error=EIO:when=" + std::to_string(when), tool,
                         dir.root("image.d88")},
                        dir.work());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, msgCannotOpen());
            for (const auto& [name, bytes] : filesUnder(dir.work())) {
                EXPECT_TRUE(expected.count(name) && expected[name] == bytes)
                    << name << " is not what a clean run writes";
            }
        }
    }
}

// A listing that cannot be written fails the run, after the files are
// written as always.
TEST(SystemFailure, AListingThatCannotBeWrittenFailsTheRun) {
    if (!pathExists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const std::string& tool : {std::string(D88FAT_PATH), std::string(D88FLAT_PATH)}) {
        SCOPED_TRACE(tool);
        FaultDir dir;
        writeBytes(dir.root("image.d88"), twoDiskImage());
        std::string command = "cd '" + dir.work() + "' && '" + tool +
                              "' ../image.d88 >/dev/full 2>'" + dir.root("err") + "'; echo $? >'" +
                              dir.root("status") + "'";
        ASSERT_TRUE(shell(command));
        Bytes status = readBytes(dir.root("status"));
        EXPECT_EQ(std::string(status.begin(), status.end()), "1\n");
        Bytes err = readBytes(dir.root("err"));
        EXPECT_EQ(std::string(err.begin(), err.end()), sjis("標準出力に書き込めません\n"));
        EXPECT_EQ(listDir(dir.work()), (std::vector<std::string>{"000", "001"}));
    }
}

}  // namespace
