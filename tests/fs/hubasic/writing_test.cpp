// Hu-BASIC volumes changed: what put writes into an entry (type, addresses,
// BCD date, name), ASCII's 0x1A, the limits of names and sizes, rm and
// mkdir, the boot entry, and formatting; each change read back through the
// fixture reader of tests/support, and a refused one leaving every byte.
#include "hubasic_fixture.h"
#include "test_host.h"

#include "hubasic.h"

#include <cstdlib>
#include <ctime>

namespace {

class HuBasicWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        setEnvironment("TZ", "UTC");
        tzset();
    }
};

// 2024-03-05 14:07 UTC, a Tuesday.
constexpr std::time_t March5 = 1709647620;

HuListed listed(const Bytes& volume, const std::string& path, HuType type = HuType::D2) {
    std::vector<HuListed> all;
    std::string why;
    EXPECT_TRUE(readHuBasic(volume, type, all, why)) << why;
    for (const HuListed& l : all) {
        if (l.path == path) {
            return l;
        }
    }
    ADD_FAILURE() << path << " is not listed";
    return {};
}

fs::Result put(fs::Volume& v, const std::string& name, const Bytes& data,
               fs::PutOptions o = fs::PutOptions(), const std::string& dir = "") {
    std::string stored;
    bool renamed = false;
    return v.put(dir, name, data, o, stored, renamed);
}

TEST_F(HuBasicWrite, PutKeepsTypeAddressesDateAndName) {
    auto v = mountHu(HuBasicDisk().bytes(), HuType::D2);
    fs::PutOptions o;
    o.mtime = March5;
    o.hasLoad = o.hasExec = true;
    o.load = 0x3000;
    o.exec = 0x3010;
    ASSERT_TRUE(put(*v, "Prog.bin", pattern(5000, 1), o).ok());
    o.hasExec = false;
    o.kind = fs::FileKind::Basic;
    ASSERT_TRUE(put(*v, "Game", pattern(100, 2), o).ok());
    HuListed prog = listed(v->sectors(), "Prog.bin");
    EXPECT_EQ(prog.mode, 0x01);
    EXPECT_EQ(prog.sizeField, 5000u);
    EXPECT_EQ(prog.load, 0x3000u);
    EXPECT_EQ(prog.exec, 0x3010u);
    EXPECT_EQ(prog.date, (std::array<std::uint8_t, 5>{{0x24, 0x32, 0x05, 0x14, 0x07}}));
    EXPECT_EQ(prog.data, pattern(5000, 1));
    EXPECT_EQ(prog.cluster, 2u);
    HuListed game = listed(v->sectors(), "Game");
    EXPECT_EQ(game.mode, 0x02);
    EXPECT_EQ(game.exec, 0x3000u);  // no --exec: the load address
    EXPECT_EQ(game.cluster, 4u);    // Prog.bin holds 2 and 3
    // The entry's bytes: padded name and extension, no password.
    fs::Entry e;
    ASSERT_TRUE(v->find("Prog.bin", e).ok());
    const std::uint8_t* raw = v->sectors().data() + e.handle;
    EXPECT_EQ(std::string(raw + 1, raw + 17), "Prog         bin");
    EXPECT_EQ(raw[17], 0x20);
    EXPECT_TRUE(fs::hubasic::checkVolume(*fs::hubasic::layoutNamed("2d"), v->sectors()).clean());
}

TEST_F(HuBasicWrite, AsciiEndsWith0x1AWhereItsSectorHasRoom) {
    struct Row {
        std::size_t size;
        unsigned sizeField;
        std::size_t sectors;  // sectors the chain uses
        bool textEnd;
    };
    const Row rows[] = {
        {300, 300, 2, true}, {256, 256, 1, false}, {0, 0, 1, true}, {70000, 0, 274, true}};
    for (const Row& row : rows) {
        auto v = mountHu(HuBasicDisk().bytes(), HuType::D2);
        fs::PutOptions o;
        o.kind = fs::FileKind::Ascii;
        ASSERT_TRUE(put(*v, "T.Asc", pattern(row.size, 4), o).ok()) << row.size;
        fs::Entry e;
        ASSERT_TRUE(v->find("T.Asc", e).ok());
        EXPECT_EQ(e.sectors, row.sectors) << row.size;
        EXPECT_EQ(e.size, row.size);
        HuListed l = listed(v->sectors(), "T.Asc");
        EXPECT_EQ(l.mode, 0x04);
        EXPECT_EQ(l.sizeField, row.sizeField) << row.size;
        EXPECT_EQ(l.data, pattern(row.size, 4)) << row.size;
        Bytes back;
        ASSERT_EQ(readFile(*v, "T.Asc", back), fs::Error::None);
        EXPECT_EQ(back, pattern(row.size, 4)) << row.size;
        if (row.size < 4096) {
            // Right after the text in its cluster: 0x1A, or the next sector.
            const std::size_t at = e.start * 4096 + row.size;
            EXPECT_EQ(v->sectors()[at] == 0x1A, row.textEnd) << row.size;
        }
    }
}

TEST_F(HuBasicWrite, NamesFitOrAreRefusedOrCut) {
    struct Row {
        const char* name;
        bool rename;
        fs::Error error;
        const char* stored;
    };
    const Row rows[] = {
        {"ThirteenBytes.Ext", false, fs::Error::None, "ThirteenBytes.Ext"},
        {"lower case", false, fs::Error::None, "lower case"},
        {"\x83\x65\x83\x58\x83\x67.TXT", false, fs::Error::None, "\x83\x65\x83\x58\x83\x67.TXT"},
        {"FourteenBytes!.BIN", false, fs::Error::BadName, ""},
        {"name.abcd", false, fs::Error::BadName, ""},
        {".hidden", false, fs::Error::BadName, ""},
        {"trailing.", false, fs::Error::BadName, ""},
        {"trailing .x", false, fs::Error::BadName, ""},
        {"tab\there", false, fs::Error::BadName, ""},
        {"FourteenBytes!.BINARY", true, fs::Error::None, "FourteenBytes.BIN"},
        {"\x83\x65\x83\x58\x83\x67\x83\x65\x83\x58\x83\x67\x83\x65", true, fs::Error::None,
         "\x83\x65\x83\x58\x83\x67\x83\x65\x83\x58\x83\x67"},
    };
    for (const Row& row : rows) {
        auto v = mountHu(HuBasicDisk().bytes(), HuType::D2);
        const Bytes before = v->sectors();
        fs::PutOptions o;
        o.rename = row.rename;
        std::string stored;
        bool renamed = false;
        fs::Result r = v->put("", row.name, Bytes(10, 1), o, stored, renamed);
        EXPECT_EQ(r.error, row.error) << row.name;
        if (r.ok()) {
            EXPECT_EQ(stored, row.stored);
            EXPECT_EQ(renamed, stored != row.name);
            fs::Entry e;
            EXPECT_TRUE(v->find(row.stored, e).ok()) << row.stored;
        } else {
            EXPECT_NE(r.detail.find("Hu-BASIC name"), std::string::npos) << r.detail;
            EXPECT_EQ(v->sectors(), before) << row.name;
        }
    }
}

TEST_F(HuBasicWrite, AnExistingFileIsReplacedOnlyWhenAsked) {
    auto v = mountHu(HuBasicDisk().bytes(), HuType::D2);
    ASSERT_TRUE(put(*v, "A", pattern(9000, 1)).ok());
    const std::uint64_t freeAfterFirst = v->info().freeBytes;
    const Bytes before = v->sectors();
    EXPECT_EQ(put(*v, "A", pattern(10, 2)).error, fs::Error::Exists);
    EXPECT_EQ(v->sectors(), before);
    fs::PutOptions o;
    o.replace = true;
    ASSERT_TRUE(put(*v, "A", pattern(9000, 3), o).ok());
    EXPECT_EQ(v->info().freeBytes, freeAfterFirst);
    EXPECT_EQ(listed(v->sectors(), "A").data, pattern(9000, 3));
    ASSERT_TRUE(v->makeDirectory("D", March5).ok());
    EXPECT_EQ(put(*v, "D", pattern(10, 2), o).error, fs::Error::IsADirectory);
}

TEST_F(HuBasicWrite, WhatDoesNotFitIsRefusedWithEveryByteKept) {
    auto v = mountHu(HuBasicDisk().bytes(), HuType::D2);
    ASSERT_TRUE(put(*v, "Small", pattern(100, 1)).ok());
    const Bytes before = v->sectors();
    EXPECT_EQ(put(*v, "Big", Bytes(65536, 1)).error, fs::Error::TooLarge);
    fs::PutOptions text;
    text.kind = fs::FileKind::Ascii;
    Bytes endsEarly = pattern(70000, 1);
    endsEarly[69990] = 0x1A;  // in the last sector, where a reader would cut
    EXPECT_EQ(put(*v, "Text", endsEarly, text).error, fs::Error::TooLarge);
    EXPECT_EQ(put(*v, "Full", pattern(78 * 4096, 1), text).error, fs::Error::DiskFull);
    EXPECT_EQ(put(*v, "X", Bytes(1, 1), fs::PutOptions(), "Nowhere").error, fs::Error::NotFound);
    EXPECT_EQ(put(*v, "X", Bytes(1, 1), fs::PutOptions(), "Small").error, fs::Error::NotADirectory);
    EXPECT_EQ(v->sectors(), before);

    // 128 entries fill a directory (2HD: clusters for them all).
    auto root = mountHu(HuBasicDisk(HuType::HD2).bytes(), HuType::HD2);
    for (int i = 0; i < 128; ++i) {
        ASSERT_TRUE(put(*root, "R" + std::to_string(i), Bytes(1, 1)).ok()) << i;
    }
    Bytes full = root->sectors();
    EXPECT_EQ(put(*root, "R128", Bytes(1, 1)).error, fs::Error::RootFull);
    EXPECT_EQ(root->makeDirectory("More", March5).error, fs::Error::RootFull);
    EXPECT_EQ(root->sectors(), full);
    auto sub = mountHu(HuBasicDisk(HuType::HD2).bytes(), HuType::HD2);
    ASSERT_TRUE(sub->makeDirectory("Sub", March5).ok());
    for (int i = 0; i < 128; ++i) {
        ASSERT_TRUE(put(*sub, "S" + std::to_string(i), Bytes(1, 1), {}, "Sub").ok()) << i;
    }
    full = sub->sectors();
    EXPECT_EQ(put(*sub, "S128", Bytes(1, 1), {}, "Sub").error, fs::Error::DirectoryFull);
    EXPECT_EQ(sub->makeDirectory("Sub/More", March5).error, fs::Error::DirectoryFull);
    EXPECT_EQ(sub->sectors(), full);
}

TEST_F(HuBasicWrite, RemoveMarksTheEntryDeletedAndFreesTheChain) {
    auto v = mountHu(HuBasicDisk().bytes(), HuType::D2);
    const std::uint64_t empty = v->info().freeBytes;
    ASSERT_TRUE(put(*v, "A", pattern(9000, 1)).ok());
    ASSERT_TRUE(v->makeDirectory("D", March5).ok());
    ASSERT_TRUE(put(*v, "B", pattern(5000, 1), {}, "D").ok());
    fs::Entry a;
    ASSERT_TRUE(v->find("A", a).ok());
    const std::size_t entryAt = a.handle;
    ASSERT_TRUE(v->remove("A", false).ok());
    EXPECT_EQ(v->sectors()[entryAt], 0x00);
    // Cluster 2's FAT slot, low and high, back to 0.
    EXPECT_EQ(v->sectors()[14 * 256 + 2], 0x00);
    EXPECT_EQ(v->sectors()[14 * 256 + 128 + 2], 0x00);
    const Bytes before = v->sectors();
    EXPECT_EQ(v->remove("D", false).error, fs::Error::IsADirectory);
    EXPECT_EQ(v->remove("Nothing", false).error, fs::Error::NotFound);
    EXPECT_EQ(v->sectors(), before);
    ASSERT_TRUE(v->remove("D", true).ok());
    EXPECT_EQ(v->info().freeBytes, empty);
    EXPECT_TRUE(fs::hubasic::checkVolume(*fs::hubasic::layoutNamed("2d"), v->sectors()).clean());
    std::vector<HuListed> all;
    std::string why;
    ASSERT_TRUE(readHuBasic(v->sectors(), HuType::D2, all, why));
    EXPECT_TRUE(all.empty());
}

TEST_F(HuBasicWrite, MakeDirectoryTakesOneClusterOfUnusedEntries) {
    auto v = mountHu(HuBasicDisk().bytes(), HuType::D2);
    ASSERT_TRUE(v->makeDirectory("Work", March5).ok());
    EXPECT_EQ(v->makeDirectory("Work", March5).error, fs::Error::Exists);
    EXPECT_EQ(v->makeDirectory("Work/../x", March5).error, fs::Error::BadPath);
    ASSERT_TRUE(v->makeDirectory("Work/Inner", March5).ok());
    HuListed w = listed(v->sectors(), "Work");
    EXPECT_EQ(w.mode, 0x80);
    EXPECT_EQ(w.date, (std::array<std::uint8_t, 5>{{0x24, 0x32, 0x05, 0x14, 0x07}}));
    EXPECT_EQ(v->sectors()[14 * 256 + w.cluster], 0x8F);  // one whole cluster
    HuListed inner = listed(v->sectors(), "Work/Inner");
    EXPECT_EQ(inner.mode, 0x80);
    // Past Inner's entry every byte of Work's cluster is 0xFF.
    const std::size_t at = w.cluster * 4096;
    EXPECT_TRUE(std::all_of(v->sectors().begin() + static_cast<std::ptrdiff_t>(at + 32),
                            v->sectors().begin() + static_cast<std::ptrdiff_t>(at + 4096),
                            [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(HuBasicWrite, TheBootProgramLiesInARowAndLba0NamesItsFirstSector) {
    auto v = mountHu(HuBasicDisk().bytes(), HuType::D2);
    ASSERT_TRUE(put(*v, "A", pattern(100, 1)).ok());  // cluster 2
    ASSERT_TRUE(put(*v, "B", pattern(100, 1)).ok());  // cluster 3
    ASSERT_TRUE(v->remove("A", false).ok());          // 2 free, alone
    fs::PutOptions o;
    o.boot = true;
    o.hasLoad = true;
    o.load = 0x1000;
    o.mtime = March5;
    ASSERT_TRUE(put(*v, "IPL", pattern(6000, 7), o).ok());
    HuListed ipl = listed(v->sectors(), "IPL");
    EXPECT_EQ(ipl.cluster, 4u);
    EXPECT_EQ(ipl.data, pattern(6000, 7));
    const std::uint8_t* boot = v->sectors().data();
    EXPECT_EQ(boot[0], 0x01);
    EXPECT_EQ(std::string(boot + 1, boot + 17), "IPL          Sys");
    EXPECT_EQ(boot[17], 0x20);
    EXPECT_EQ(boot[18] | boot[19] << 8, 6000);
    EXPECT_EQ(boot[20] | boot[21] << 8, 0x1000);
    EXPECT_EQ(boot[22] | boot[23] << 8, 0x1000);
    EXPECT_EQ(boot[30] | boot[31] << 8, 4 * 16);  // the first sector, not the cluster
    // Removing another file leaves the boot entry; removing the program
    // takes the entry with it, so the IPL never loads freed clusters.
    ASSERT_TRUE(v->remove("B", false).ok());
    EXPECT_EQ(v->sectors()[0], 0x01);
    ASSERT_TRUE(v->remove("IPL", false).ok());
    EXPECT_EQ(v->sectors()[0], 0x00);
    // A boot program that no free run holds is refused.
    auto frag = mountHu(HuBasicDisk().bytes(), HuType::D2);
    for (int i = 0; i < 78; ++i) {
        ASSERT_TRUE(put(*frag, "F" + std::to_string(i), Bytes(1, 1)).ok());
    }
    for (int i = 0; i < 78; i += 2) {
        ASSERT_TRUE(frag->remove("F" + std::to_string(i), false).ok());
    }
    const Bytes before = frag->sectors();
    fs::Result r = put(*frag, "IPL", pattern(6000, 7), o);
    EXPECT_EQ(r.error, fs::Error::DiskFull);
    EXPECT_EQ(frag->sectors(), before);
    EXPECT_TRUE(put(*frag, "Loose", pattern(6000, 7)).ok());
}

TEST_F(HuBasicWrite, FormatMakesWhatTheBuilderMakes) {
    struct Row {
        const char* type;
        HuType hu;
    };
    for (const Row& row :
         {Row{"2d", HuType::D2}, Row{"2dd", HuType::DD2}, Row{"2hd", HuType::HD2}}) {
        image::Geometry g;
        ASSERT_TRUE(fs::hubasic::Type.geometry(row.type, g)) << row.type;
        const HuGeometry& want = huGeometry(row.hu);
        EXPECT_EQ(g, (image::Geometry{want.cylinders, want.heads, want.sectors, 1}));
        fs::SectorView blank = huView(Bytes(g.totalBytes(), 0xE5), row.hu);
        ASSERT_TRUE(fs::hubasic::Type.format(row.type, blank)) << row.type;
        EXPECT_EQ(blank.bytes, HuBasicDisk(row.hu).bytes()) << row.type;
        auto v = mountHu(blank.bytes, row.hu);
        EXPECT_EQ(v->info().freeBytes, std::uint64_t{want.clusters - want.reserved} * 4096);
    }
    image::Geometry g;
    EXPECT_FALSE(fs::hubasic::Type.geometry("2hd-1.44", g));
    fs::SectorView wrong = huView(Bytes(40 * 2 * 16 * 256, 0xE5), HuType::D2);
    EXPECT_FALSE(fs::hubasic::Type.format("2hd", wrong));
}

}  // namespace
