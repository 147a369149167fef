// Shared pieces of the fault tests: a working directory inside a fresh
// directory of its own, so that a run can be shown to leave everything
// outside the working directory alone, and disks that d88fat and d88flat
// both understand, each holding one file over sectors chosen by the test.
#pragma once

#include "../classic/fat/fat_fixture.h"
#include "d88_builder.h"
#include "fat_builder.h"
#include "flat_builder.h"
#include "host_system.h"
#include "limited_run.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

// root/image.d88 (or any other input beside it) and root/work, where the
// tool runs. Whatever the tool does, root must afterwards hold what it held
// before the run.
class FaultDir {
  public:
    FaultDir() : work_(root_ / "work") { host::makeDirectory(work_.c_str(), 0777); }

    const std::string& work() const { return work_; }
    std::string root(const std::string& name) const { return root_ / name; }
    std::string at(const std::string& rel) const { return work_ + "/" + rel; }

    // Records what lies outside the working directory, just before a run.
    void markOutside() {
        outside_ = listDir(root_.path());
        struct stat st;
        bool regular = stat(root("image.d88").c_str(), &st) == 0 && S_ISREG(st.st_mode);
        image_ = regular ? readBytes(root("image.d88")) : Bytes();
    }
    void expectNothingNewOutside() const {
        EXPECT_EQ(listDir(root_.path()), outside_) << "outside the working directory";
        EXPECT_TRUE(readBytes(root("image.d88")) == image_) << "the image was changed";
    }

    // Lets the unprivileged user read the image and enter every directory.
    void openForTheUnprivileged() const { openForReading(root_.path()); }

    ToolResult run(const std::string& tool, std::vector<std::string> args,
                   const RunLimits& limits = {}) {
        markOutside();
        return runToolLimited(tool, args, work_, limits);
    }

    // A disk tool on root/image.d88, with further arguments.
    ToolResult runOnImage(const std::string& tool, const Bytes& image,
                          const std::vector<std::string>& extra = {},
                          const RunLimits& limits = {}) {
        writeBytes(root("image.d88"), image);
        std::vector<std::string> args{root("image.d88")};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(tool, args, limits);
    }

  private:
    TempDir root_;
    std::string work_;
    std::vector<std::string> outside_;
    Bytes image_;
};

// --- Disks for both disk tools ------------------------------------------------

enum class DiskTool { Fat, Flat };

inline const char* toolName(DiskTool t) {
    return t == DiskTool::Fat ? "d88fat" : "d88flat";
}
inline std::string toolPath(DiskTool t) {
    return t == DiskTool::Fat ? D88FAT_PATH : D88FLAT_PATH;
}

inline std::string dirName(int index) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d", index);
    return name;
}

// One disk holding one file over count sectors from firstSector (logical
// sector numbers, 1024 bytes each, track index x 8 + record - 1), laid out
// for the tool's directory.
struct ProbeDisk {
    Bytes volume;          // the raw 1,261,568 bytes
    std::string fileName;  // what the tool names the file
    std::string listing;   // what the tool prints for the disk after its disk line
    int firstSector;
    int count;

    // The bytes the file must hold when every sector is read.
    Bytes fileBytes() const {
        auto from = volume.begin() + static_cast<long>(firstSector) * 1024;
        return Bytes(from, from + static_cast<long>(count) * 1024);
    }
};

inline ProbeDisk probeDisk(DiskTool tool, int firstSector, int count, std::uint8_t seed) {
    ProbeDisk p;
    p.firstSector = firstSector;
    p.count = count;
    if (tool == DiskTool::Fat) {
        // Cluster n is logical sector n + 9.
        FatVolume v;
        v.addFile(0, "PROBE", "BIN", patternBytes(static_cast<std::size_t>(count) * 1024, seed),
                  firstSector - 9);
        p.volume = v.bytes();
        p.fileName = "PROBE.BIN";
        p.listing = listing("PROBE.BIN", count * 1024, "1995/01/01 12:34:56", "A ");
    } else {
        FlatDisk d(FlatLayout::FourByteNames, "PROBE", seed);
        d.setEntry(2, "DATA", static_cast<std::uint16_t>(firstSector),
                   static_cast<std::uint8_t>(count));
        p.volume = d.bytes();
        p.fileName = "000_DATA";
        char line[64];
        std::snprintf(line, sizeof line, "000_DATA  START:%04x  SIZE:%04x\n",
                      static_cast<unsigned>(firstSector), static_cast<unsigned>(count * 1024));
        p.listing = std::string("[ PROBE        ] type=0\n") + line;
    }
    return p;
}

// What each tool prints for a disk from which it reads nothing, as the first
// disk of a run.
inline std::string emptyDiskListing(DiskTool tool) {
    return tool == DiskTool::Fat ? "" : "[              ] type=0\n";
}

inline std::string flatCannotWrite(const std::string& name) {
    return sjis("ファイルを書き込めません: ") + name + "\n";
}

inline std::string cannotMakeDirectory(const std::string& name) {
    return sjis("ディレクトリを作成できません: ") + name + "\n";
}

// Bytes from..from + count of b replaced by zeros.
inline Bytes zeroed(Bytes b, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count && i < b.size(); ++i) {
        b[i] = 0;
    }
    return b;
}

// Skips the test when an ordinary user cannot be arranged.
#define REQUIRE_UNPRIVILEGED_RUNS(binary)                                                          \
    do {                                                                                           \
        std::string why_;                                                                          \
        if (!unprivilegedRunsPossible(binary, why_)) {                                             \
            GTEST_SKIP() << "a read-only directory cannot be arranged: " << why_;                  \
        }                                                                                          \
    } while (0)
