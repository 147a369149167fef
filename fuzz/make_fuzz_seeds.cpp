// Writes the seed inputs of the fuzz targets, made by the test builders:
// `make_fuzz_seeds DIR` fills DIR/<target>/.
#include "d88_builder.h"
#include "fat12_image.h"
#include "fat_builder.h"
#include "flat_builder.h"
#include "fs_fixtures.h"
#include "lzss_corpus.h"
#include "lzss_encoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

std::string Root;

void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    std::string dir = Root + "/" + target;
    mkdir(Root.c_str(), 0777);
    mkdir(dir.c_str(), 0777);
    writeBytes(dir + "/" + name, bytes);
}

// A FAT disk cut down to its first tracks, so that seeds stay small: the
// boot sector, the FATs, the root directory and clusters 2 to 22.
DiskPlan smallFatDisk(const FatVolume& v, const std::string& name) {
    DiskPlan d = standardDisk(name, v.bytes());
    d.tracks.resize(4);
    return d;
}

// A flat disk cut down to its first tracks, for the same reason.
DiskPlan smallFlatDisk(const Bytes& raw, const std::string& name) {
    DiskPlan d = standardDisk(name, raw);
    d.tracks.resize(3);
    return d;
}

void d88Seeds() {
    FatVolume v;
    DiskPlan two = smallFatDisk(v, "TWO");
    two.tracks[1]->sectors[3].n = 2;            // a sector of another size code
    two.tracks[2]->sectors[0].count = 0;        // a count of 0
    two.tracks[3]->sectors[5].dataSize = 4000;  // data size past the sector
    seed("fuzz_d88_image", "two_disks", buildImage({smallFatDisk(v, "ONE"), two}));
    DiskPlan zero = smallFatDisk(v, "ZERO");
    zero.sizeField = 0;
    seed("fuzz_d88_image", "size_zero", buildDisk(zero));
    DiskPlan far = smallFatDisk(v, "FAR");
    far.offsetOverrides = {{0, 0x80000000u}, {1, 0xFFFFFFFFu}};
    seed("fuzz_d88_image", "far_offsets", buildDisk(far));
}

void fatSeeds() {
    FatVolume v;
    int next = v.addFile(0, "HELLO", "TXT", patternBytes(1500, 1), 2);
    next = v.addFile(1, "EMPTY", "", Bytes(), next);
    v.setEntry(2, {"SUB", "", 0x10, 0, 0, 0, 0});
    v.setEntry(3, {"LOOP", "BIN", 0x20, 0, 0, 12, 5000});
    v.setFat(12, 12);
    v.setEntry(4, {"OUT", "BIN", 0x20, 0, 0, 1300, 10});
    v.setEntry(5, {"A/B", "C", 0x20, 0xFFFF, 0xFFFF, 13, 100});
    v.setFat(13, 0xFF8);
    FatVolume full;
    full.addFile(0, "LAST", "BIN", patternBytes(3000, 2), 1222);
    // A disk whose reads find nothing: what it lists comes from the state a
    // run starts with, never from an input run before it.
    DiskPlan bare;
    bare.name = "BARE";
    for (const char* target : {"fuzz_fat_disk", "fuzz_fat_walk", "fuzz_fat384_walk"}) {
        seed(target, "small_volume", buildImage({smallFatDisk(v, "FAT")}));
        seed(target, "two_disks", buildImage({smallFatDisk(v, "ONE"), smallFatDisk(full, "TWO")}));
        seed(target, "bare", buildDisk(bare));
    }
}

void flatSeeds() {
    FlatDisk moka(FlatLayout::FourByteNames, "MOKA DISK", 1);
    moka.setEntry(2, "PROG", 10, 3);
    moka.setEntry(4, "..", 0, 0);
    moka.setEntry(6, "DATA", 1230, 8);  // runs past the disk's end
    FlatDisk kor(FlatLayout::TwoByteNames, "KOR-SYSTEM", 2);
    kor.setEntry(2, "AB", 16, 3);
    kor.setEntry(3, "/x", 0, 0);
    kor.setEntry(4, "C/", 20, 255);
    FlatDisk none(FlatLayout::FourByteNames, "PLAIN", 3);
    none.setEntry(2, "ONE ", 0, 1);
    DiskPlan small = smallFlatDisk(none.bytes(), "PLAIN");
    seed("fuzz_flat_walk", "three_kinds",
         buildImage(
             {smallFlatDisk(moka.bytes(), "MOKA"), smallFlatDisk(kor.bytes(), "KOR"), small}));
}

void lzssSeeds() {
    std::string text = "The quick brown fox jumps over the lazy dog. ";
    Bytes prose;
    for (int i = 0; i < 40; ++i) {
        prose.insert(prose.end(), text.begin(), text.end());
    }
    seed("fuzz_lzss", "text", encodeLzss(prose));
    seed("fuzz_lzss", "random", encodeLzss(patternBytes(600, 9)));
    seed("fuzz_lzss", "runs", encodeLzss(Bytes(5000, 0x41)));
    seed("fuzz_lzss", "stored", storedLzssFile(patternBytes(100, 4)));
    seed("fuzz_lzss", "six_a", LzssStreamBuilder().literal('A').reference(4078, 5).file(4, 6));
    seed("fuzz_lzss", "empty", Bytes());
}

// Plain data to pack, and compressed files to unpack: the target does both
// with every input.
void lzssPackSeeds() {
    seed("fuzz_lzss_pack", "text", corpusText(1500, 1));
    seed("fuzz_lzss_pack", "script", corpusScript(800, 2));
    seed("fuzz_lzss_pack", "x86", corpusX86Code(1200, 3));
    seed("fuzz_lzss_pack", "records", corpusRecords(640, 4));
    seed("fuzz_lzss_pack", "prefill", corpusPrefillPattern());
    seed("fuzz_lzss_pack", "three_spaces", Bytes(3, 0x20));
    seed("fuzz_lzss_pack", "packed_text", encodeLzss(corpusText(1500, 5)));
    seed("fuzz_lzss_pack", "six_a", LzssStreamBuilder().literal('A').reference(4078, 5).file(4, 6));
}

// fuzz_fatfs takes a control byte (sector size, layout) before the volume.
Bytes withControl(std::uint8_t control, const Bytes& volume) {
    Bytes b(volume.size() + 1);
    b[0] = control;
    std::copy(volume.begin(), volume.end(), b.begin() + 1);
    return b;
}

void fatfsSeeds() {
    Fat12Geometry small;  // 64 sectors of 512 bytes: a tree in 32 KiB
    small.sectorSize = 512;
    small.totalSectors = 64;
    small.sectorsPerFat = 1;
    small.rootEntries = 16;
    small.media = 0xF8;
    Fat12Image tree(small);
    tree.setRootEntry(0, {"DISK", 0x08, 0, 0x0021, 0, 0});
    tree.setRootEntry(1, {"SUB", 0x10, 0, 0x0021, 2, 0});
    tree.makeDirCluster(2, 0);
    tree.setDirEntry(2, 2, {"DEEP", 0x10, 0, 0x0021, 3, 0});
    tree.makeDirCluster(3, 2);
    tree.setDirEntry(3, 2, {"FILE    TXT", 0x20, 0x645C, 0x1E21, 4, 1500});
    tree.addChain(4, patternBytes(1500, 1));
    tree.setRootEntry(2, {"\x93\xfa\x96\x7b  BIN", 0x20, 0, 0x0021, 7, 100});
    tree.addChain(7, patternBytes(100, 2));
    seed("fuzz_fatfs", "small_tree", withControl(1, tree.bytes()));

    Fat12Geometry tiny = small;  // 256-byte sectors, damage of every kind
    tiny.sectorSize = 256;
    tiny.rootEntries = 8;
    Fat12Image damaged(tiny);
    damaged.setRootEntry(0, {"LOOP    BIN", 0x20, 0, 0x0021, 2, 5000});
    damaged.setFat(2, 3);
    damaged.setFat(3, 2);
    damaged.setRootEntry(1, {"CROSS   BIN", 0x20, 0, 0x0021, 5, 600});
    damaged.setFat(5, 3);
    damaged.setRootEntry(2, {"SELF", 0x10, 0, 0x0021, 6, 0});
    damaged.makeDirCluster(6, 9);
    damaged.setDirEntry(6, 2, {"AGAIN", 0x10, 0, 0x0021, 6, 0});
    damaged.setRootEntry(3, {"FAR     BIN", 0x20, 0, 0x0021, 4000, 10});
    seed("fuzz_fatfs", "damaged", withControl(0, damaged.bytes()));

    Fat12Geometry bare;  // no BPB: the 160K layout told by media byte 0xFE
    bare.sectorSize = 512;
    bare.totalSectors = 320;
    bare.sectorsPerFat = 1;
    bare.rootEntries = 64;
    bare.bpb = false;
    Fat12Image noBpb(bare);
    noBpb.setRootEntry(0, {"HELLO   TXT", 0x20, 0, 0x0021, 2, 700});
    noBpb.addChain(2, patternBytes(700, 3));
    seed("fuzz_fatfs", "media_byte", withControl(1, noBpb.bytes()));
}

}  // namespace

// The container readers: a D88 of two small disks and one with a damaged
// table, and headers of the other containers over a few tracks of sectors.
void imageSeeds() {
    FatVolume v;
    DiskPlan odd = smallFatDisk(v, "ODD");
    odd.tracks[1]->sectors[2].count = 0x1000;
    odd.offsetOverrides = {{2, 100}, {3, 0xFFFFFFFFu}};
    seed("fuzz_image_readers", "d88_two", buildImage({smallFatDisk(v, "A"), odd}));
    auto putU32 = [](Bytes& b, std::size_t at, std::uint32_t x) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x >> (8 * i));
    };
    Bytes fdi(4096 + 2 * 8 * 1024, 0xE5);  // FDI: 1 cylinder, 2 heads, 8 x 1024
    const std::uint32_t fields[] = {0, 0x90, 4096, 2 * 8 * 1024, 1024, 8, 2, 1};
    for (int i = 0; i < 8; ++i)
        putU32(fdi, static_cast<std::size_t>(4 * i), fields[i]);
    seed("fuzz_image_readers", "fdi_one_cylinder", fdi);
    Bytes dim(256 + 2 * 8 * 1024, 0xE5);  // DIM type 0 (2HD), tracks 0 and 1
    dim[0] = 0;
    dim[1] = dim[2] = 1;
    const std::string sig = "DIFC HEADER  ";
    std::copy(sig.begin(), sig.end(), dim.begin() + 0xAB);
    seed("fuzz_image_readers", "dim_two_tracks", dim);
    Bytes nfd(68112 + 2 * 1024, 0xE5);  // NFD r0: two sectors on track 0
    std::fill(nfd.begin(), nfd.begin() + 68112, 0);
    const std::string nsig = "T98FDDIMAGE.R0";
    std::copy(nsig.begin(), nsig.end(), nfd.begin());
    putU32(nfd, 0x110, 68112);
    nfd[0x115] = 2;
    for (int t = 0; t < 163; ++t) {
        for (int i = 0; i < 26; ++i) {
            std::size_t e = 0x120 + static_cast<std::size_t>(t * 26 + i) * 16;
            nfd[e] = (t == 0 && i < 2) ? 0 : 0xFF;
            nfd[e + 2] = static_cast<std::uint8_t>(i + 1);
            nfd[e + 3] = 3;
            nfd[e + 4] = 1;
        }
    }
    seed("fuzz_image_readers", "nfd_two_sectors", nfd);
}

// Every registered file system: the start of its test fixture (the target
// fills the rest of the disk with zeros; a small input keeps the fuzzer
// fast), with the control byte of the 77 x 2 x 8 x 1024 geometry, once
// probed and once forced.
void fileSystemSeeds() {
    constexpr std::size_t SeedBytes = 64 * 1024;
    std::uint8_t number = 1;
    for (const FsFixture& f : fsFixtures()) {
        Bytes volume = f.blank();
        volume.resize(std::min(volume.size(), SeedBytes));
        Bytes probed(volume.size() + 1);
        probed[0] = 0;
        std::copy(volume.begin(), volume.end(), probed.begin() + 1);
        seed("fuzz_filesystems", std::string(f.fileSystem) + "_probed", probed);
        probed[0] = static_cast<std::uint8_t>(number++ << 4);
        seed("fuzz_filesystems", std::string(f.fileSystem) + "_forced", probed);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s DIR\n", argv[0]);
        return 1;
    }
    Root = argv[1];
    d88Seeds();
    fatSeeds();
    flatSeeds();
    lzssSeeds();
    lzssPackSeeds();
    imageSeeds();
    fatfsSeeds();
    fileSystemSeeds();
    return 0;
}
