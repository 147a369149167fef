// d88fat on the real images of tests/corpus (see tests/corpus/PROVENANCE.md),
// checked against what mtools and 7-Zip extracted from the same volumes.
#include "fat_fixture.h"
#include "gzip_file.h"
#include "host_system.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Unpacks gzip-packed disk images into a work directory, runs the tool on each and compares its
// output and the files it wrote with expectation files kept beside the images. CorpusRun unpacks
// and runs in its constructor, so a test starts from finished results. checkListing needs just the
// captured output, while checkManifest looks into the output directories through the FatRun. The
// small parsers above them turn listing lines, tab-separated rows and hex names into values that
// can be compared.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) {
        fields.push_back(field);
    }
    // getline gives no field after a final tab, so "a\tb\t" would yield two fields. The empty
    // third is added here; without it a row with an empty last column would be shorter than the
    // column indices taken from the header row.
    if (!line.empty() && line.back() == '\t') {
        fields.push_back("");
    }
    return fields;
}

std::string fromHex(const std::string& hex) {
    std::string out;
    // Two digits make one byte, so "4142" gives "AB". The bound i + 1 leaves out an odd last
    // digit, and an empty string gives an empty name.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The file's SHA-256, or "" when there is no file to read.
std::string sha256Of(const std::string& path) {
    return fileMtime(path) < 0 ? std::string() : sha256Hex(readBytes(path));
}

// The listing lines of each disk, keyed by the disk's directory.
std::map<std::string, std::vector<std::string>> linesByDisk(const std::string& out) {
    std::map<std::string, std::vector<std::string>> disks;
    std::istringstream in(out);
    std::string line;
    std::string current;
    while (std::getline(in, line)) {
        // A disk line ends in five separator characters and a three-character directory: in
        // "[FM7DISK] -> 000" position 8 starts "] -> " and the last three give "000". The size
        // test keeps both substr calls in range.
        if (line.size() > 8 && line.front() == '[' && line.substr(line.size() - 8, 5) == "] -> ") {
            current = line.substr(line.size() - 3);
            continue;
        }
        if (!line.empty()) {
            disks[current].push_back(line);
        }
    }
    return disks;
}

struct CorpusRun {
    FatRun run;
    ToolResult result;
    // FatRun starts with an empty image, which the body replaces with the unpacked one before the
    // tool runs.
    explicit CorpusRun(const std::string& image) : run(Bytes()) {
        std::string path = std::string(CORPUS_DIR) + "/d88/" + image + ".gz";
        writeBytes(run.image, gunzipFile(path));
        result = run.run();
    }
};

void checkListing(const std::string& name, const ToolResult& r) {
    auto disks = linesByDisk(r.out);
    std::ifstream in(std::string(CORPUS_DIR) + "/expected/" + name + "/listing_prefixes.txt",
                     std::ios::binary);
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        auto tab = line.find('\t');
        std::string disk = line.substr(0, tab);
        std::string prefix = line.substr(tab + 1);
        // A disk the output never named gets an empty list here, so its prefixes are reported as
        // not found.
        const auto& lines = disks[disk];
        bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.compare(0, prefix.size(), prefix) == 0;
        });
        EXPECT_TRUE(found) << name << " disk " << disk << ": " << prefix;
        ++checked;
    }
    // A missing or empty expectation file would skip the loop and pass unnoticed without this
    // count.
    EXPECT_GT(checked, 0) << name;
}

void checkManifest(const std::string& name, const FatRun& run) {
    std::ifstream in(std::string(CORPUS_DIR) + "/expected/" + name + "/manifest.tsv",
                     std::ios::binary);
    std::string line;
    std::getline(in, line);  // column names
    std::map<std::string, int> column;
    auto names = splitTabs(line);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Columns are found by name, so their order in the file is free. The names used below must
        // be in the header row, as operator[] gives an absent name index 0.
        column[names[i]] = static_cast<int>(i);
    }
    while (std::getline(in, line)) {
        auto f = splitTabs(line);
        // Under the host's safe name: on Windows a 0x05 first byte is '_'.
        std::string path = run.out(f[column["disk"]] + "/" +
                                   host::safeFileName(fromHex(f[column["name_hex"]]), true));
        if (f[column["dir"]] == "D") {
            EXPECT_FALSE(pathExists(path)) << line;
            continue;
        }
        std::string mtime = f[column["mtime_expected"]];
        if (mtime != "unset") {
            EXPECT_EQ(fileMtime(path), std::stoll(mtime)) << line;
        }
        std::string sha = f[column["sha256_mtools"]];
        // The mtools hash comes first and 7-Zip's stands in for an empty one. If both are empty,
        // the row matches when sha256Of finds no file.
        if (sha.empty()) {
            sha = f[column["sha256_7z"]];
        }
        EXPECT_EQ(sha256Of(path), sha) << line;
    }
}

TEST(D88FatCorpus, VolumesOfTheFixedLayout) {
    for (const std::string name :
         {"fat12_mtools", "fat12_freetownsos_runnerfd", "mixed_fat_then_2d"}) {
        CorpusRun c(name + ".d88");
        EXPECT_EQ(c.result.status, 0) << name;
        EXPECT_EQ(c.result.err, "") << name;
        checkListing(name, c.result);
        checkManifest(name, c.run);
    }
}

TEST(D88FatCorpus, MixedImageNamesTheSecondDisk) {
    CorpusRun c("mixed_fat_then_2d.d88");
    EXPECT_NE(c.result.out.find("\n[by_github_ORYZAP] -> 001\n"), std::string::npos);
}

TEST(D88FatCorpus, AVolumeOfAnotherLayoutIsReadWithoutHarm) {
    CorpusRun c("fat12_wrong_layout.d88");
    EXPECT_EQ(c.result.status, 0);
    checkListing("fat12_wrong_layout", c.result);
    for (const std::string disk : {"000", "001"}) {
        // The files of this volume are counted per disk; their contents are not compared.
        EXPECT_EQ(listDir(c.run.out(disk)).size(), 36u) << disk;
    }
}

TEST(D88FatCorpus, DisksOfOtherGeometriesGiveOnlyTheirDiskLine) {
    struct Case {
        std::string image;
        std::string out;
    };
    const Case cases[] = {
        {"x1_hubasic_2d.d88", "\n[by_github_ORYZAP] -> 000\n"},
        {"fm77av_demo_2d.d77", "\n[FM7DISK] -> 000\n"},
    };
    for (const Case& k : cases) {
        CorpusRun c(k.image);
        EXPECT_EQ(c.result.status, 0) << k.image;
        EXPECT_EQ(c.result.out, k.out) << k.image;
        EXPECT_EQ(c.result.err, "") << k.image;
        EXPECT_TRUE(listDir(c.run.out("000")).empty()) << k.image;
    }
}

}  // namespace
