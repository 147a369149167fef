// Hu-BASIC volumes read: byte lengths by the size field or the first 0x1A,
// BCD dates, modes and attribute letters, subdirectories, damaged chains
// (each case named after its defect), the probe, and the X1 sample of the
// corpus against what independent readers extract from it.
#include "gzip_file.h"
#include "hubasic_fixture.h"
#include "sha256.h"

#include "image_file.h"
#include "registry.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// --- Lengths --------------------------------------------------------------------

TEST(HuBasicRead, LengthsComeFromTheSizeFieldOrTheFirstTextEnd) {
    struct Row {
        const char* what;
        std::uint8_t mode;
        std::size_t stored;  // bytes laid on the disk
        int sizeField;       // -1: the stored length
        bool textEnd;
        std::size_t expected;
    };
    const Row rows[] = {
        {"binary", 0x01, 1000, -1, false, 1000},
        {"binary of no bytes", 0x01, 0, -1, false, 0},
        {"BASIC over three clusters", 0x02, 2 * 4096 + 5, -1, false, 2 * 4096 + 5},
        {"binary shorter than its sectors", 0x01, 1000, 600, false, 600},
        {"ASCII, size 0, cut at the 0x1A", 0x04, 300, 0, true, 300},
        {"ASCII, size 0, a whole last sector", 0x04, 512, 0, false, 512},
        {"ASCII, size 0, over two clusters", 0x04, 4096 + 700, 0, true, 4096 + 700},
        {"ASCII with its size field", 0x04, 700, 650, true, 650},
    };
    for (const Row& row : rows) {
        HuBasicDisk d;
        HuFilePlan f;
        f.name = "FILE";
        f.mode = row.mode;
        f.data = pattern(row.stored, 3);
        f.sizeField = row.sizeField;
        f.textEnd = row.textEnd;
        d.addFile(f);
        auto v = mountHu(d.bytes(), HuType::D2);
        fs::Entry e;
        ASSERT_TRUE(v->find("FILE", e).ok()) << row.what;
        EXPECT_EQ(e.size, row.expected) << row.what;
        EXPECT_FALSE(e.sizeInSectors) << row.what;
        Bytes back;
        ASSERT_EQ(readFile(*v, "FILE", back), fs::Error::None) << row.what;
        Bytes want = f.data;
        want.resize(row.expected);
        EXPECT_EQ(back, want) << row.what;
    }
}

// An ASCII file is cut in its last sector only: a 0x1A before it is data.
TEST(HuBasicRead, AnEarlierTextEndIsData) {
    HuBasicDisk d;
    HuFilePlan f;
    f.name = "TEXT";
    f.ext = "Asc";
    f.mode = 0x04;
    f.data = pattern(600, 1);
    f.data[10] = 0x1A;
    f.sizeField = 0;
    f.textEnd = true;
    d.addFile(f);
    auto v = mountHu(d.bytes(), HuType::D2);
    Bytes back;
    ASSERT_EQ(readFile(*v, "TEXT.Asc", back), fs::Error::None);
    EXPECT_EQ(back, f.data);
}

// --- Dates, modes, names ----------------------------------------------------------

TEST(HuBasicRead, DatesAreBcdWithYearsBefore80InThe2000s) {
    struct Row {
        std::array<std::uint8_t, 5> bytes;
        bool hasTime;
        fs::DateTime time;
    };
    const Row rows[] = {
        {{{0x22, 0x23, 0x02, 0x21, 0x33}}, true, {2022, 2, 2, 21, 33, 0}},
        {{{0x79, 0xC5, 0x31, 0x23, 0x59}}, true, {2079, 12, 31, 23, 59, 0}},
        {{{0x80, 0x12, 0x01, 0x00, 0x00}}, true, {1980, 1, 1, 0, 0, 0}},
        {{{0x99, 0x76, 0x15, 0x12, 0x05}}, true, {1999, 7, 15, 12, 5, 0}},
        {{{0x00, 0x00, 0x00, 0x00, 0x00}}, false, {}},
    };
    for (const Row& row : rows) {
        HuBasicDisk d;
        HuFilePlan f;
        f.name = "D";
        f.data = pattern(10, 0);
        f.date = row.bytes;
        d.addFile(f);
        auto v = mountHu(d.bytes(), HuType::D2);
        fs::Entry e;
        ASSERT_TRUE(v->find("D", e).ok());
        EXPECT_EQ(e.hasTime, row.hasTime) << int(row.bytes[0]);
        if (row.hasTime) {
            EXPECT_EQ(e.time.year, row.time.year);
            EXPECT_EQ(e.time.month, row.time.month);
            EXPECT_EQ(e.time.day, row.time.day);
            EXPECT_EQ(e.time.hour, row.time.hour);
            EXPECT_EQ(e.time.minute, row.time.minute);
            EXPECT_EQ(e.time.second, 0);
        }
    }
}

TEST(HuBasicRead, ModesGiveTheKindAndTheAttributeLetters) {
    struct Row {
        std::uint8_t mode;
        std::uint8_t password;
        const char* kind;  // null: the entry is not listed
        const char* letters;
    };
    const Row rows[] = {
        {0x01, 0x20, "BIN", "----"}, {0x02, 0x20, "BAS", "----"}, {0x04, 0x20, "ASC", "----"},
        {0x41, 0x20, "BIN", "R---"}, {0x12, 0x20, "BAS", "-H--"}, {0x24, 0x20, "ASC", "--V-"},
        {0x01, 'x', "BIN", "---P"},  {0x71, 0x20, "BIN", "RHV-"}, {0x09, 0x20, nullptr, ""},
        {0x03, 0x20, nullptr, ""},   {0x40, 0x20, nullptr, ""},   {0x00, 0x20, nullptr, ""},
    };
    for (const Row& row : rows) {
        HuBasicDisk d;
        HuFilePlan f;
        f.name = "M";
        f.mode = row.mode;
        f.password = row.password;
        f.data = pattern(10, 0);
        d.addFile(f);
        auto v = mountHu(d.bytes(), HuType::D2);
        std::vector<fs::Entry> listed;
        v->walk(
            "",
            [&](const std::string&, const fs::Entry& e) {
                listed.push_back(e);
                return true;
            },
            nullptr);
        if (row.kind == nullptr) {
            EXPECT_TRUE(listed.empty()) << int(row.mode);
            continue;
        }
        ASSERT_EQ(listed.size(), 1u) << int(row.mode);
        EXPECT_STREQ(listed[0].kind, row.kind) << int(row.mode);
        EXPECT_EQ(listed[0].attributes, row.letters) << int(row.mode);
        EXPECT_TRUE(listed[0].hasAddresses);
    }
}

TEST(HuBasicRead, NamesKeepCaseAndBytesAndStopAtTheUnusedEntry) {
    HuBasicDisk d;
    HuFilePlan f;
    f.data = pattern(20, 0);
    f.load = 0x3000;
    f.exec = 0x3010;
    for (const auto& [name, ext] : std::vector<std::pair<std::string, std::string>>{
             {"ThirteenBytes", "Ext"}, {"lower", ""}, {"\xB6\xC5", "\xBA"}, {"a/b", "c"}}) {
        f.name = name;
        f.ext = ext;
        d.addFile(f);
    }
    // An entry after the first unused one is never read.
    d.entry(5)[0] = 0x01;
    auto v = mountHu(d.bytes(), HuType::D2);
    std::vector<std::string> names;
    v->walk(
        "",
        [&](const std::string& path, const fs::Entry& e) {
            names.push_back(path);
            EXPECT_EQ(e.load, 0x3000u);
            EXPECT_EQ(e.exec, 0x3010u);
            return true;
        },
        nullptr);
    EXPECT_EQ(names,
              (std::vector<std::string>{"ThirteenBytes.Ext", "lower", "\xB6\xC5.\xBA", "a_b.c"}));
    fs::Entry e;
    EXPECT_EQ(v->find("LOWER", e).error, fs::Error::NotFound);
}

TEST(HuBasicRead, SubdirectoriesNestAndAreWalkedDepthFirst) {
    HuBasicDisk d;
    const unsigned sub = d.addDirectory("Sub");
    const unsigned inner = d.addDirectory("Inner", sub);
    HuFilePlan f;
    f.name = "Deep";
    f.ext = "Bin";
    f.data = pattern(5000, 9);
    d.addFile(f, inner);
    f.name = "Top";
    f.ext = "";
    f.data = pattern(10, 1);
    d.addFile(f);
    auto v = mountHu(d.bytes(), HuType::D2);
    std::vector<std::pair<std::string, int>> walked;
    ASSERT_TRUE(v->walk(
                     "",
                     [&](const std::string& path, const fs::Entry& e) {
                         walked.emplace_back(path, e.depth);
                         EXPECT_EQ(e.fault, fs::Error::None) << path;
                         return true;
                     },
                     nullptr)
                    .ok());
    EXPECT_EQ(walked, (std::vector<std::pair<std::string, int>>{
                          {"Sub", 0}, {"Sub/Inner", 1}, {"Sub/Inner/Deep.Bin", 2}, {"Top", 0}}));
    fs::Entry e;
    ASSERT_TRUE(v->find("Sub/Inner", e).ok());
    EXPECT_TRUE(e.directory);
    EXPECT_STREQ(e.kind, "DIR");
    Bytes back;
    EXPECT_EQ(readFile(*v, "/Sub/Inner/Deep.Bin", back), fs::Error::None);
    EXPECT_EQ(back.size(), 5000u);
    EXPECT_EQ(v->find("Top/x", e).error, fs::Error::NotADirectory);
    EXPECT_EQ(v->find("Sub/../Top", e).error, fs::Error::BadPath);
    walked.clear();
    v->walk(
        "Sub/Inner",
        [&](const std::string& path, const fs::Entry& entry) {
            walked.emplace_back(path, entry.depth);
            return true;
        },
        nullptr);
    EXPECT_EQ(walked, (std::vector<std::pair<std::string, int>>{{"Sub/Inner/Deep.Bin", 0}}));
}

// --- Damage ------------------------------------------------------------------------

struct Hostile {
    const char* defect;
    std::function<void(HuBasicDisk&)> make;  // leaves a file or directory "F" in the root
    fs::Error error;
};

unsigned plainFile(HuBasicDisk& d, std::size_t size) {
    HuFilePlan f;
    f.name = "F";
    f.data = pattern(size, 5);
    return d.addFile(f);
}

const std::vector<Hostile>& hostileVolumes() {
    static const std::vector<Hostile> List = {
        {"chain_points_at_itself",
         [](HuBasicDisk& d) {
             unsigned c = plainFile(d, 9000);
             d.setLink(c, c);
         },
         fs::Error::ChainLoop},
        {"chain_loops_back",
         [](HuBasicDisk& d) {
             unsigned c = plainFile(d, 9000);  // clusters c, c+1, c+2
             d.setLink(c + 2, c);
         },
         fs::Error::ChainLoop},
        {"chain_leaves_the_disk", [](HuBasicDisk& d) { d.setLink(plainFile(d, 9000), 200); },
         fs::Error::ClusterOutOfRange},
        {"chain_links_to_a_reserved_cluster",
         [](HuBasicDisk& d) { d.setLink(plainFile(d, 9000), 1); }, fs::Error::ClusterOutOfRange},
        {"chain_runs_into_a_free_cluster",
         [](HuBasicDisk& d) { d.setSlot(plainFile(d, 9000) + 1, 0, 0); }, fs::Error::FreeInChain},
        {"slot_of_no_meaning", [](HuBasicDisk& d) { d.setSlot(plainFile(d, 9000), 0x95, 0); },
         fs::Error::ClusterOutOfRange},
        {"marker_where_the_chain_goes_on", [](HuBasicDisk& d) { d.setEnd(plainFile(d, 9000), 16); },
         fs::Error::ChainTooShort},
        {"entry_points_at_a_reserved_cluster",
         [](HuBasicDisk& d) {
             plainFile(d, 100);
             d.entry(0)[30] = 1;
         },
         fs::Error::ClusterOutOfRange},
        {"entry_points_past_the_disk",
         [](HuBasicDisk& d) {
             plainFile(d, 100);
             d.entry(0)[29] = 1;  // the first cluster's bits above 16
         },
         fs::Error::ClusterOutOfRange},
        {"directory_is_the_root",
         [](HuBasicDisk& d) {
             d.addDirectory("F");
             d.entry(0)[30] = 1;
         },
         fs::Error::ClusterOutOfRange},
    };
    return List;
}

TEST(HuBasicRead, DamagedChainsEndWithAClearErrorAndNoChange) {
    for (const Hostile& h : hostileVolumes()) {
        HuBasicDisk d;
        h.make(d);
        auto v = mountHu(d.bytes(), HuType::D2);
        fs::Entry e;
        ASSERT_TRUE(v->find("F", e).ok()) << h.defect;
        EXPECT_EQ(e.fault, h.error) << h.defect;
        if (!e.directory) {
            Bytes back;
            EXPECT_EQ(readFile(*v, "F", back), h.error) << h.defect;
        }
        bool reported = false;
        v->walk(
            "",
            [&](const std::string& path, const fs::Entry& entry) {
                reported = reported || (path == "F" && entry.fault == h.error);
                return true;
            },
            nullptr);
        EXPECT_TRUE(reported) << h.defect;
        const Bytes before = v->sectors();
        fs::Result r = v->remove("F", true);
        EXPECT_EQ(r.error, h.error) << h.defect;
        EXPECT_EQ(v->sectors(), before) << h.defect;
        std::string stored;
        bool renamed = false;
        fs::PutOptions replace;
        replace.replace = true;
        EXPECT_FALSE(v->put("", "F", Bytes(10, 1), replace, stored, renamed).ok()) << h.defect;
        EXPECT_EQ(v->sectors(), before) << h.defect;
    }
}

TEST(HuBasicRead, ADirectoryThatHoldsItselfIsWalkedOnce) {
    HuBasicDisk d;
    const unsigned sub = d.addDirectory("Sub");
    d.addDirectory("Again", sub);
    d.entry(0, sub)[30] = static_cast<std::uint8_t>(sub);  // Sub/Again is Sub
    auto v = mountHu(d.bytes(), HuType::D2);
    std::vector<std::string> walked;
    fs::Error fault = fs::Error::None;
    v->walk(
        "",
        [&](const std::string& path, const fs::Entry& e) {
            walked.push_back(path);
            if (path == "Sub/Again") {
                fault = e.fault;
            }
            return true;
        },
        nullptr);
    EXPECT_EQ(walked, (std::vector<std::string>{"Sub", "Sub/Again"}));
    EXPECT_EQ(fault, fs::Error::DirectoryLoop);
    const Bytes before = v->sectors();
    EXPECT_EQ(v->remove("Sub", true).error, fs::Error::DirectoryLoop);
    EXPECT_EQ(v->sectors(), before);
}

// --- Probe --------------------------------------------------------------------------

TEST(HuBasicProbe, EachTypeIsToldAndOtherDisksAreNot) {
    for (HuType type : {HuType::D2, HuType::DD2, HuType::HD2}) {
        HuBasicDisk d(type);
        fs::SectorView view = huView(d.bytes(), type);
        fs::Choice c = fs::choose(nullptr, &view, fs::MountOptions(), nullptr);
        ASSERT_NE(c.type, nullptr);
        EXPECT_STREQ(c.type->name, "hubasic");
        const char* label = type == HuType::D2    ? "Hu-BASIC 2D "
                            : type == HuType::DD2 ? "Hu-BASIC 2DD "
                                                  : "Hu-BASIC 2HD ";
        EXPECT_NE(c.probe.text.find(label), std::string::npos) << c.probe.text;
    }
    struct Row {
        const char* what;
        std::function<void(HuBasicDisk&)> change;
    };
    const Row rows[] = {
        {"a formatter's 0xE5 everywhere",
         [](HuBasicDisk& d) { std::fill(d.bytes().begin(), d.bytes().end(), 0xE5); }},
        {"zeros", [](HuBasicDisk& d) { std::fill(d.bytes().begin(), d.bytes().end(), 0); }},
        {"FAT not starting 01 8F", [](HuBasicDisk& d) { d.setSlot(1, 0x80, 0); }},
        {"a slot of no meaning", [](HuBasicDisk& d) { d.setSlot(20, 0x95, 0); }},
        {"a link past the disk", [](HuBasicDisk& d) { d.setLink(20, 100); }},
        {"a mode with 0x08", [](HuBasicDisk& d) {
             HuFilePlan f;
             f.name = "X";
             f.mode = 0x09;
             d.addFile(f);
         }}};
    for (const Row& row : rows) {
        HuBasicDisk d;
        row.change(d);
        fs::SectorView view = huView(d.bytes(), HuType::D2);
        fs::Choice c = fs::choose(nullptr, &view, fs::MountOptions(), nullptr);
        EXPECT_TRUE(c.type == nullptr || std::string(c.type->name) != "hubasic") << row.what;
    }
}

// --- The corpus sample --------------------------------------------------------------

std::string hex(const std::string& bytes) {
    static const char Digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += Digits[c >> 4];
        out += Digits[c & 15];
    }
    return out;
}

TEST(HuBasicCorpus, TheX1SampleGivesWhatIndependentReadersExtract) {
    TempDir dir;
    writeBytes(dir / "x1.d88", gunzipFile(std::string(CORPUS_DIR) + "/d88/x1_hubasic_2d.d88.gz"));
    Bytes file = readBytes(dir / "x1.d88");
    image::ImageReader reader;
    image::DiskRead disk;
    ASSERT_EQ(reader.openMemory(file.data(), file.size(), image::OpenOptions()),
              image::OpenResult::Ok);
    ASSERT_TRUE(reader.next(disk));
    EXPECT_NE(fs::describe(disk.disk).text.find("Hu-BASIC 2D"), std::string::npos);
    fs::Choice c = fs::choose(&disk.disk, nullptr, fs::MountOptions(), nullptr);
    ASSERT_NE(c.type, nullptr);
    ASSERT_STREQ(c.type->name, "hubasic");
    fs::Result why;
    auto v = c.type->mount(std::move(c.view), fs::MountOptions(), why);
    ASSERT_NE(v, nullptr);

    auto rows = readTsv(std::string(CORPUS_DIR) + "/expected/x1_hubasic_2d/manifest.tsv");
    ASSERT_EQ(rows.size(), 3u);
    const auto& head = rows[0];
    auto cell = [&](const std::vector<std::string>& row, const char* name) {
        auto at = std::find(head.begin(), head.end(), name);
        EXPECT_NE(at, head.end()) << name;
        return at == head.end() ? std::string() : row[static_cast<std::size_t>(at - head.begin())];
    };
    std::vector<fs::Entry> listed;
    std::vector<std::string> paths;
    v->walk(
        "",
        [&](const std::string& path, const fs::Entry& e) {
            listed.push_back(e);
            paths.push_back(path);
            return true;
        },
        nullptr);
    ASSERT_EQ(listed.size(), rows.size() - 1);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const fs::Entry& e = listed[static_cast<std::size_t>(std::stoi(cell(row, "index")))];
        const std::string& path = paths[static_cast<std::size_t>(std::stoi(cell(row, "index")))];
        EXPECT_EQ(hex(e.name), cell(row, "name_hex"));
        EXPECT_EQ(e.name, cell(row, "name"));
        EXPECT_EQ(e.kind, cell(row, "type"));
        const Bytes& raw = v->sectors();
        char mode[3];
        std::snprintf(mode, sizeof mode, "%02x", raw[e.handle]);
        EXPECT_EQ(mode, cell(row, "mode_hex"));
        EXPECT_EQ(std::to_string(raw[e.handle + 18] | raw[e.handle + 19] << 8),
                  cell(row, "size_field"));
        EXPECT_EQ(std::to_string(e.size), cell(row, "get_size"));
        Bytes data;
        ASSERT_EQ(readFile(*v, path, data), fs::Error::None);
        EXPECT_EQ(sha256Hex(data), cell(row, "get_sha256")) << path;
        char address[8];
        std::snprintf(address, sizeof address, "%04X", e.load);
        EXPECT_EQ(address, cell(row, "load_hex"));
        std::snprintf(address, sizeof address, "%04X", e.exec);
        EXPECT_EQ(address, cell(row, "exec_hex"));
        char when[32];
        std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", e.time.year, e.time.month,
                      e.time.day, e.time.hour, e.time.minute);
        EXPECT_EQ(when, cell(row, "datetime"));
        EXPECT_EQ(std::to_string(e.start), cell(row, "start_cluster"));
        EXPECT_EQ(e.fault, fs::Error::None);
    }
}

}  // namespace
