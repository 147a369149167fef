#include "fs_fixtures.h"

#include "cpm_builder.h"
#include "fat_builder.h"
#include "flat_builder.h"

namespace {

Bytes blankFat() {
    return FatVolume().bytes();
}

void loopFatChain(Bytes& volume, unsigned start) {
    FatVolume v;
    v.bytes() = volume;
    v.setFat(static_cast<int>(start), static_cast<std::uint16_t>(start));
    volume = v.bytes();
}

// A MOKA table whose entries leave room between them, so that put can
// replace each with data of up to eight sectors.
Bytes blankFlat() {
    FlatDisk d(FlatLayout::FourByteNames, "MOKA");
    d.setEntry(2, "AAAA", 20, 1);
    d.setEntry(4, "BBBB", 28, 1);
    d.setEntry(6, "CCCC", 36, 4);  // the last: its own length is its room
    return d.bytes();
}

// An empty MZ-2500 CP/M disk: the only definition of its geometry, so the
// probe takes it without --cpm-format.
Bytes blankCpm() {
    return CpmDisk(cpmLayout("mz2500-2dd")).bytes();
}

// The file's second block pointer made its first: one block twice in a file.
void repeatCpmBlock(Bytes& volume, unsigned start) {
    CpmDisk d(cpmLayout("mz2500-2dd"));
    d.bytes() = volume;
    for (unsigned slot = 0; slot < d.layout().directoryEntries; ++slot) {
        std::uint8_t* e = d.bytes().data() + d.entryOffset(slot);
        if (e[0] <= 15 && e[16] + (e[17] << 8) == static_cast<int>(start)) {
            e[18] = e[16];
            e[19] = e[17];
        }
    }
    volume = d.bytes();
}

const std::vector<FsFixture> Fixtures = {
    {"fat12",
     77,
     2,
     8,
     3,
     &blankFat,
     {"ONE.TXT", "TWO.BIN", "THREE"},
     "NAME.TOOLONG",
     3000,
     &loopFatChain},
    {"flat", 77, 2, 8, 3, &blankFlat, {"AAAA", "BBBB", "CCCC"}, "ZZZZ", 3000, nullptr},
    {"cpm",
     80,
     2,
     16,
     1,
     &blankCpm,
     {"one.txt", "two.bin", "three"},
     "NAME.TOOLONG",
     3000,
     &repeatCpmBlock},
};

}  // namespace

const std::vector<FsFixture>& fsFixtures() {
    return Fixtures;
}

const FsFixture* fsFixture(const std::string& fileSystem) {
    for (const FsFixture& f : Fixtures) {
        if (fileSystem == f.fileSystem) {
            return &f;
        }
    }
    return nullptr;
}
