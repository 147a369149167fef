#include "fs_fixtures.h"

#include "cpm_builder.h"
#include "fat_builder.h"
#include "fbasic_builder.h"
#include "flat_builder.h"
#include "hubasic_builder.h"
#include "msx_builder.h"
#include "n88_builder.h"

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

// What an MSX formats as a data disk under MSX-DOS 1.
Bytes blankMsx() {
    return msxVolume(0xF9, MsxBoot::Dos1).bytes();
}

void loopMsxChain(Bytes& volume, unsigned start) {
    Fat12Image v(msxGeometry(0xF9));
    v.bytes() = volume;
    v.setFat(start, static_cast<std::uint16_t>(start));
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

Bytes blankHuBasic() {
    return HuBasicDisk(HuType::D2).bytes();
}

void loopHuBasicChain(Bytes& volume, unsigned start) {
    HuBasicDisk d(HuType::D2);
    d.bytes() = volume;
    d.setLink(start, start);
    volume = d.bytes();
}

Bytes blankFbasic() {
    return FbasicDisk().bytes();
}

void loopFbasicChain(Bytes& volume, unsigned start) {
    FbasicDisk d;
    d.bytes() = volume;
    d.setFat(start, static_cast<std::uint8_t>(start));
    volume = d.bytes();
}

// A formatted 2D disk: no file yet.
Bytes blankN88() {
    return N88Disk(N88Kind::D2).regular();
}

void loopN88Chain(Bytes& volume, unsigned start) {
    N88Disk d(N88Kind::D2);
    d.regular() = volume;
    d.setFat(static_cast<int>(start), static_cast<std::uint8_t>(start));
    volume = d.regular();
}

// An MZ-2500 CP/M disk of one file: the only definition of its geometry, so
// the probe takes it without --cpm-format.
Bytes blankCpm() {
    CpmDisk d(cpmLayout("mz2500-2dd"));
    // An empty directory is any blank disk's: one file makes it CP/M's.
    d.setEntry(0, 0, "README", 0, 1, {2});
    d.fillBlock(2, 'R');
    return d.bytes();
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
    {"hubasic",
     40,
     2,
     16,
     1,
     &blankHuBasic,
     {"ONE.TXT", "Two.Bin", "THREE"},
     "FourteenBytes!.BIN",
     3000,
     &loopHuBasicChain},
    {"fbasic",
     40,
     2,
     16,
     1,
     &blankFbasic,
     {"ONE", "TWO.BIN", "THREE"},
     "NINECHARS",
     3000,
     &loopFbasicChain},
    {"n88basic",
     40,
     2,
     16,
     1,
     &blankN88,
     {"ONE", "TWO.BIN", "THREE.DAT"},
     "SEVENCH.BAS",
     3000,
     &loopN88Chain},
    {"msxdos",
     80,
     2,
     9,
     2,
     &blankMsx,
     {"ONE.TXT", "TWO.BIN", "THREE"},
     "NAME.TOOLONG",
     3000,
     &loopMsxChain},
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
