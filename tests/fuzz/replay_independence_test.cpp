// Every fuzz target starts each input from the state a run starts with: an
// input gives the same output run alone as run after any other input, so a
// crash the fuzzer finds reproduces from its own input.
#include "d88_builder.h"
#include "fat_builder.h"
#include "flat_builder.h"
#include "run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The output that follows the marker line of path, up to the next marker.
std::string outputOf(const std::string& out, const std::string& path) {
    std::string marker = "== " + path + "\n";
    std::size_t at = out.find(marker);
    if (at == std::string::npos) {
        return "(no output for " + path + ")";
    }
    at += marker.size();
    std::size_t end = out.find("\n== ", at - 1);
    return out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

Bytes fatVolumeImage() {
    FatVolume v;
    int next = v.addFile(0, "HELLO", "TXT", patternBytes(1500, 1), 2);
    v.addFile(1, "LOOP", "BIN", patternBytes(100, 2), next);
    DiskPlan d = standardDisk("FAT", v.bytes());
    d.tracks.resize(4);
    return buildImage({d});
}

Bytes bareImage() {
    DiskPlan bare;
    bare.name = "BARE";
    return buildDisk(bare);
}

Bytes flatImage(const std::string& title) {
    FlatDisk d(FlatLayout::FourByteNames, title, 1);
    d.setEntry(2, "ABCD", 10, 1);
    d.setEntry(4, "EFGH", 11, 1);
    DiskPlan disk = standardDisk(title, d.bytes());
    disk.tracks.resize(3);
    return buildImage({disk});
}

// fuzz_filesystems' input: a control byte (FAT12 forced, the 2HD
// geometry), then the volume's first bytes. A volume cut short must read as
// zeros past its end, whatever the input before left in the target's buffer.
Bytes fatSectors(const std::string& name, std::size_t bytes, std::uint8_t seed) {
    FatVolume v;
    v.addFile(0, name, "TXT", patternBytes(3000, seed), 2);
    Bytes input(1 + bytes);
    input[0] = 0x10;
    std::copy_n(v.bytes().begin(), bytes, input.begin() + 1);
    return input;
}

// fuzz_lzss_pack's input read as a compressed file: a header asking for
// 300 bytes and a stream that ends after one group, so that both decoders
// read zeros past the input's end, whatever a longer input before left.
Bytes shortLzssFile() {
    return {0x0B, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0xFF, 'A', 'B', 'C'};
}

TEST(FuzzReplay, AnInputGivesTheSameOutputAloneAndAfterAnother) {
    struct Case {
        const char* target;
        Bytes first;   // run before
        Bytes second;  // the input compared
    };
    const Case cases[] = {
        {"fuzz_fat_walk", fatVolumeImage(), bareImage()},
        {"fuzz_fat384_walk", fatVolumeImage(), bareImage()},
        {"fuzz_fat_disk", fatVolumeImage(), bareImage()},
        {"fuzz_flat_walk", flatImage("MOKA DISK"), flatImage("PLAIN")},
        {"fuzz_filesystems", fatSectors("FIRST", FatVolume().bytes().size(), 1),
         fatSectors("SECOND", FatVolume::clusterOffset(3), 2)},
        {"fuzz_image_readers", fatVolumeImage(), bareImage()},
        {"fuzz_image_readers", fatVolumeImage(), flatImage("PLAIN")},
        {"fuzz_lzss_pack", Bytes(3000, 0xFF), shortLzssFile()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        TempDir dir;
        writeBytes(dir / "first", c.first);
        writeBytes(dir / "second", c.second);
        std::string replay = std::string(FUZZ_REPLAY_DIR) + "/" + c.target + "_replay";
        ToolResult alone = runTool(replay, {dir / "second"}, dir.path());
        ToolResult after = runTool(replay, {dir / "first", dir / "second"}, dir.path());
        ASSERT_EQ(alone.status, 0) << alone.err;
        ASSERT_EQ(after.status, 0) << after.err;
        EXPECT_EQ(outputOf(after.out, dir / "second"), outputOf(alone.out, dir / "second"));
        EXPECT_NE(outputOf(after.out, dir / "first"), "") << "the first input shows nothing";
    }
}

}  // namespace
