// d88fat and d88fat384 as their user meets them: the built binary run in a
// fresh directory on images made by the test builders.
#include "fat_fixture.h"
#include "host_system.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

namespace {

// Builds small FAT volumes in memory, wraps them into disk images, runs the real binaries on them
// and compares exit status, both output streams and the files left behind. Expected text is put
// together from the same few helpers in the order the tool must print it, so a missing, extra or
// misplaced line fails the whole comparison. File times are compared as UTC instants made from
// calendar fields. Where several disks share an image, their order matters, because the tool
// carries on, stops or reuses its buffers from one disk to the next.
std::int64_t utcInstant(int year, int month, int day, int hour, int minute, int second) {
    std::tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return utcSeconds(t);
}

// The program name is a parameter because the usage text repeats the name the tool was started
// under.
std::string usage(const std::string& argv0) {
    return "Usage: " + argv0 + " image [-d]\n       -d : not make sub directory\n";
}

FatVolume oneFileVolume(const Bytes& data) {
    FatVolume v;
    // The file starts at cluster 2, the first data cluster. No date is passed, so the listing
    // shows the builder's default, 1995/01/01 12:34:56.
    v.addFile(0, "FILE", "BIN", data, 2);
    return v;
}

TEST(D88FatCommandLine, ArgumentCountsAndTheSwitch) {
    struct Case {
        const char* what;
        std::vector<std::string> extra;  // after the image path; nullopt image for none
        bool noImage;
        int status;
        bool usage;
        bool subdirectory;
    };
    // The switch counts when it is the one argument after the image: "-d x" and "x -d" both still
    // make the subdirectory. One to three arguments are accepted, none or four give the usage text
    // and status 1.
    const Case cases[] = {
        {"no argument", {}, true, 1, true, false},
        {"image only", {}, false, 0, false, true},
        {"-d", {"-d"}, false, 0, false, false},
        {"-D is not the switch", {"-D"}, false, 0, false, true},
        {"another third argument is ignored", {"x"}, false, 0, false, true},
        {"-d followed by a further argument", {"-d", "x"}, false, 0, false, true},
        {"a further argument followed by -d", {"x", "-d"}, false, 0, false, true},
        {"four arguments after the name", {"-d", "x", "y"}, false, 1, true, false},
    };
    Bytes data{'h', 'i'};
    for (const Case& c : cases) {
        FatRun run(oneDisk(oneFileVolume(data), "CMD"));
        std::vector<std::string> args;
        if (!c.noImage) {
            args.push_back(run.image);
        }
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // The last argument is the name the program runs under, which the usage text must show in
        // place of the path of the binary.
        ToolResult r = runTool(D88FAT_PATH, args, run.work, "UTC", "d88fat");
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.usage) {
            EXPECT_EQ(r.err, usage("d88fat")) << c.what;
            EXPECT_EQ(r.out, "") << c.what;
            // A usage error must leave the directory untouched, even in the case where a valid
            // image was named.
            EXPECT_TRUE(listDir(run.work).empty()) << c.what;
            continue;
        }
        EXPECT_EQ(r.err, "") << c.what;
        std::string line = listing("FILE.BIN", 2, "1995/01/01 12:34:56", "A ");
        if (c.subdirectory) {
            EXPECT_EQ(r.out, diskLine("CMD", 0) + line) << c.what;
            EXPECT_EQ(listDir(run.work), std::vector<std::string>{"000"}) << c.what;
            EXPECT_EQ(readBytes(run.out("000/FILE.BIN")), data) << c.what;
        } else {
            // With -d the disk line disappears together with the directory, and the file lands
            // straight in the working directory.
            EXPECT_EQ(r.out, line) << c.what;
            EXPECT_EQ(listDir(run.work), std::vector<std::string>{"FILE.BIN"}) << c.what;
        }
    }
}

TEST(D88FatCommandLine, ImagesThatCannotBeOpened) {
    TempDir dir;
    ASSERT_TRUE(makeDirectories(dir / "adir"));
    // One path does not exist and the other exists but is a directory. Both must end in the same
    // message and status, and the directory listing below shows that nothing was created on the
    // way.
    for (const std::string& path : {dir / "missing.d88", dir / "adir"}) {
        ToolResult r = runTool(D88FAT_PATH, {path}, dir.path());
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.out, "") << path;
        EXPECT_EQ(r.err, msgCannotOpen()) << path;
        EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"adir"}) << path;
    }
}

TEST(D88FatCommandLine, AnImageWithNoDisk) {
    // A D88 disk header takes 688 bytes, so this image is one byte too short to hold a disk. That
    // is no error: the run ends with status 0 and prints nothing.
    FatRun run(Bytes(687, 0x41));
    ToolResult r = run.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(listDir(run.work).empty());
}

TEST(D88FatDisks, EachDiskGetsItsDirectoryAndLine) {
    std::vector<DiskPlan> disks;
    std::vector<Bytes> contents;
    for (int i = 0; i < 3; ++i) {
        // Sizes 100, 101 and 102 and a different seed for each disk make the files distinct, so
        // data written into the wrong directory would show.
        contents.push_back(patternBytes(100 + i, static_cast<std::uint32_t>(i)));
        disks.push_back(
            standardDisk("DISK" + std::to_string(i), oneFileVolume(contents[i]).bytes()));
    }
    FatRun run(buildImage(disks));
    // Twice: the second run reuses the directories and replaces the files.
    for (int pass = 0; pass < 2; ++pass) {
        ToolResult r = run.run();
        EXPECT_EQ(r.status, 0);
        std::string expected;
        for (int i = 0; i < 3; ++i) {
            expected += diskLine("DISK" + std::to_string(i), i) +
                        listing("FILE.BIN", 100 + i, "1995/01/01 12:34:56", "A ");
        }
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(listDir(run.work), (std::vector<std::string>{"000", "001", "002"}));
        for (int i = 0; i < 3; ++i) {
            char dir[16];
            std::snprintf(dir, sizeof dir, "%03d", i);
            EXPECT_EQ(readBytes(run.out(std::string(dir) + "/FILE.BIN")), contents[i]);
        }
    }
}

// Every shape of cluster chain, on one disk. Each cluster's bytes are
// distinct, so the file shows which clusters it was made of.
TEST(D88FatChains, EveryShapeOfChain) {
    FatVolume v;
    Bytes disk = patternBytes(RawDiskBytes, 7);
    // Cluster n lies at sector n + 9 of the disk. Cluster 2 is therefore sector 11, and cluster
    // 1222 is sector 1231, the last of 154 tracks with 8 sectors each.
    for (int n = 2; n <= 1222; ++n) {
        v.setClusterData(n, slice(disk, FatVolume::clusterOffset(n), 1024));
    }
    // This is a reference, not a copy: slices taken after the entries and chains are set show the
    // volume as it goes into the image. That matters for VIAZERO, whose second cluster comes from
    // the root directory area.
    const Bytes& raw = v.bytes();
    auto cluster = [&](int n, std::size_t count = 1024) {
        return slice(raw, FatVolume::clusterOffset(n), count);
    };
    auto join = [](std::vector<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    struct Case {
        std::string name;
        std::uint16_t first;
        std::uint32_t size;
        // Pairs of a cluster number and the value put into its FAT entry.
        std::vector<std::pair<int, std::uint16_t>> fat;
        // True when the tool must report the chain on the error stream. The file is still listed,
        // and the bytes gathered up to that point are kept.
        bool damaged;
    };
    // An entry of 0xFFF ends the chain, and what is left of the size is then taken straight on
    // from that cluster. SHORTER has one cluster in its chain but gets 5000 bytes, through
    // clusters 11 to 13 and 904 bytes of 14. ENDCUT asks for 3000 bytes and gets 1024, as the disk
    // ends there. Neither counts as damage. 0xFF8 is not taken as an end: NEXT is damaged after
    // its first cluster, while ZERO has no bytes to fetch and never gets that far.
    const std::vector<Case> cases = {
        {"CONS.BIN", 2, 2048, {{2, 3}, {3, 0xFFF}}, false},
        {"C1500.BIN", 4, 1500, {{4, 5}, {5, 0xFFF}}, false},
        {"LONGER.BIN", 6, 1500, {{6, 7}, {7, 8}, {8, 0xFFF}}, false},
        {"SHORTER.BIN", 10, 5000, {{10, 0xFFF}}, false},
        {"ENDCUT.BIN", 1222, 3000, {{1222, 0xFFF}}, false},
        {"FIRST.BIN", 1223, 100, {}, true},
        {"FIRSTMAX.BIN", 65535, 100, {}, true},
        {"NEXT.BIN", 20, 1500, {{20, 0xFF8}}, true},
        {"LOOP.BIN", 30, 2000000, {{30, 30}}, true},
        {"ZERO.BIN", 40, 0, {{40, 0xFF8}}, false},
        {"VIAZERO.BIN", 50, 3000, {{50, 0}}, true},  // cluster 0, then entry 0 = 0xFFE
        {"ONE.BIN", 60, 1, {{60, 0xFFF}}, false},
    };
    std::uint16_t date = fatDate(2001, 2, 3);
    std::uint16_t time = fatTime(4, 5, 6);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::string base = c.name.substr(0, c.name.find('.'));
        // The case index is also the root entry index, so the listing must come out in the order
        // of the table.
        v.setEntry(static_cast<int>(i), {base, "BIN", 0x20, time, date, c.first, c.size});
        for (auto [n, value] : c.fat) {
            v.setFat(n, value);
        }
    }
    FatRun run(oneDisk(v, "CHAINS"));
    ToolResult r = run.run();
    // Damaged chains do not change the exit status; the messages are their only trace outside the
    // files.
    EXPECT_EQ(r.status, 0);
    std::string expectedOut = diskLine("CHAINS", 0);
    std::string expectedErr;
    for (const Case& c : cases) {
        expectedOut += listing(c.name, c.size, "2001/02/03 04:05:06", "A ");
        if (c.damaged) {
            // The message carries no file name, so the comparison of the error stream comes down
            // to the number of messages.
            expectedErr += msgDamaged();
        }
    }
    EXPECT_EQ(r.out, expectedOut);
    EXPECT_EQ(r.err, expectedErr);

    Bytes loop;
    // The loop 30 -> 30 is cut after 1223 clusters, as many as there are cluster numbers from 0 to
    // 1222. That gives 1223 * 1024 = 1252352 bytes, less than the 2000000 the entry claims.
    for (int k = 0; k < 1223; ++k) {
        Bytes one = cluster(30);
        loop.insert(loop.end(), one.begin(), one.end());
    }
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"CONS.BIN", join({cluster(2), cluster(3)})},
        {"C1500.BIN", join({cluster(4), cluster(5, 476)})},
        {"LONGER.BIN", join({cluster(6), cluster(7)})},
        {"SHORTER.BIN", slice(raw, FatVolume::clusterOffset(10), 5000)},
        {"ENDCUT.BIN", cluster(1222)},
        {"FIRST.BIN", {}},
        {"FIRSTMAX.BIN", {}},
        {"NEXT.BIN", cluster(20)},
        {"LOOP.BIN", loop},
        {"ZERO.BIN", {}},
        {"VIAZERO.BIN", join({cluster(50), slice(raw, 9 * 1024, 1024)})},
        {"ONE.BIN", cluster(60, 1)},
    };
    std::int64_t stamp = utcInstant(2001, 2, 3, 4, 5, 6);
    for (const auto& [name, bytes] : files) {
        // Times first: reading the file may move its access time.
        if (name == "ZERO.BIN") {
            // A file of size 0 is created but not given the entry's date, so its time is that of
            // the run, far more than a day after the 2001 stamp.
            EXPECT_GT(fileMtime(run.out("000/" + name)), stamp + 86400) << "size 0 keeps its time";
        } else {
            // Damaged files get the entry's date too, even FIRST.BIN and FIRSTMAX.BIN, which end
            // up empty but have a size above 0 in their entries.
            EXPECT_EQ(fileMtime(run.out("000/" + name)), stamp) << name;
            EXPECT_EQ(fileAtime(run.out("000/" + name)), stamp) << name;
        }
        Bytes got = readBytes(run.out("000/" + name));
        EXPECT_EQ(got.size(), bytes.size()) << name;
        EXPECT_TRUE(got == bytes) << name;
    }
    EXPECT_EQ(loop.size(), 1252352u);
}

TEST(D88FatEntries, AttributeLettersAndEntriesNotWritten) {
    struct Case {
        std::string name;
        std::uint8_t attributes;
        std::string letters;
        bool written;
    };
    // Each letter but R brings its own trailing space, and a bit that is not set leaves no gap:
    // 0x06 gives "S H " and 0x21 gives "A R". Bits 0x40 and 0x80 print nothing. An entry with 0x10
    // or 0x08 set is listed but not written, whatever its other bits.
    const std::vector<Case> cases = {
        {"ARCH", 0x20, "A ", true},
        {"DIR", 0x10, "D ", false},
        {"LABEL", 0x08, "V ", false},
        {"LFN", 0x0F, "V S H R", false},
        {"ALL", 0x3F, "A D V S H R", false},
        {"RO", 0x01, "R", true},
        {"SYSHID", 0x06, "S H ", true},
        {"NONE", 0x00, "", true},
        {"HIGH", 0xC0, "", true},
        {"ARO", 0x21, "A R", true},
    };
    FatVolume v;
    int cluster = 2;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The returned cluster is where the next file starts, so the files do not share clusters.
        // The seconds in the time are even because FAT stores them in steps of two.
        cluster = v.addFile(static_cast<int>(i), cases[i].name, "", patternBytes(10, i), cluster,
                            fatDate(1999, 9, 9), fatTime(9, 9, 10), cases[i].attributes);
    }
    FatRun run(oneDisk(v));
    ToolResult r = run.run();
    EXPECT_EQ(r.status, 0);
    std::string expected = diskLine("DISK", 0);
    std::vector<std::string> written;
    for (const Case& c : cases) {
        expected += listing(c.name, 10, "1999/09/09 09:09:10", c.letters);
        if (c.written) {
            written.push_back(c.name);
        }
    }
    EXPECT_EQ(r.out, expected);
    std::sort(written.begin(), written.end());
    EXPECT_EQ(listDir(run.out("000")), written);
}

TEST(D88FatEntries, NamesAreBuiltFromTheEntryBytes) {
    struct Case {
        std::string name, ext;
        std::string file;
    };
    // Name and extension are each cut at their first space or zero byte, so "AB CD" gives "AB" and
    // " X" gives an empty name before ".TXT". An empty extension brings no dot, case is kept and a
    // slash becomes an underscore, which keeps "/ETC" inside the output directory. In the
    // Shift_JIS name 0x5C is the second byte of a character and must stay, although alone it is a
    // backslash. The name with a zero byte needs its explicit length, as the literal would
    // otherwise end there.
    const std::vector<Case> cases = {
        {"AUTOEXEC", "BAT", "AUTOEXEC.BAT"},
        {"README", "", "README"},
        {"A", "B", "A.B"},
        {"AB CD", "", "AB"},
        {"AB", "C D", "AB.C"},
        {"abc", "txt", "abc.txt"},
        {"\x05XY", "TXT", "\x05XY.TXT"},
        {"\x83\x5c\x83\x74\x83\x67", "\x83\x5c", "\x83\x5c\x83\x74\x83\x67.\x83\x5c"},
        {"A/B", "C/", "A_B.C_"},
        {"/ETC", "", "_ETC"},
        {std::string("AB\0CD", 5), "TXT", "AB"},
        {" X", "TXT", ".TXT"},
    };
    FatVolume v;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each file holds its own case index three times, which tells later which entry a file on
        // disk came from.
        v.addFile(static_cast<int>(i), cases[i].name, cases[i].ext,
                  Bytes(3, static_cast<std::uint8_t>(i)), static_cast<int>(2 + i));
    }
    FatRun run(oneDisk(v));
    ToolResult r = run.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string expected = diskLine("DISK", 0);
    for (const Case& c : cases) {
        expected += listing(c.file, 3, "1995/01/01 12:34:56", "A ");
    }
    EXPECT_EQ(r.out, expected);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].file == "AB") {
            continue;  // two entries give AB; the later one wins
        }
        // Written under the host's safe name (the same bytes on Linux).
        EXPECT_EQ(readBytes(run.out("000/" + host::safeFileName(cases[i].file, true))),
                  Bytes(3, static_cast<std::uint8_t>(i)))
            << cases[i].file;
    }
    // Cases 3 and 10 both become "AB". The second replaces the first, so the bytes must be those
    // of case 10, while the listing shows both.
    EXPECT_EQ(readBytes(run.out("000/AB")), Bytes(3, 10));
    EXPECT_EQ(listDir(run.work), std::vector<std::string>{"000"}) << "nothing outside 000";
}

// Names a Windows folder cannot hold: listed as the disk has them on both
// systems, with the same messages and status, and written under the safe
// name of host::safeFileName on Windows. Bytes that are no Shift_JIS
// character (a first byte before a control character, a pair code page 932
// has no character for, a first byte that ends the name) once made the
// write fail there, ending the run early.
TEST(D88FatEntries, NamesWindowsCannotHoldAreListedAsTheyAreAndWrittenSafe) {
    struct Case {
        std::string name, ext;
        std::string listed;
        std::string onWindows;
    };
    // On Windows each byte that cannot stay becomes one underscore, so the pair 0x81 0x05 gives
    // two and the lone 0x82 at the end gives one. The valid pair 0x83 0x5C is kept. The reserved
    // name CON keeps its letters and gets an underscore added.
    const std::vector<Case> cases = {
        {"\x81\x05X", "TXT", "\x81\x05X.TXT", "__X.TXT"},
        {"R\x86X", "BIN", "R\x86X.BIN", "R__.BIN"},
        {"AB\x82", "", "AB\x82", "AB_"},
        {"\x83\x5c", "TXT", "\x83\x5c.TXT", "\x83\x5c.TXT"},
        {"DOT.", "", "DOT.", "DOT_"},
        {"CON", "", "CON", "CON_"},
        {"A:B", "C|", "A:B.C|", "A_B.C_"},
    };
    // Past clusters 2 to 7, which d88fat384 reads as root entries too.
    constexpr std::size_t FirstCluster = 10;
    FatVolume v;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        v.addFile(static_cast<int>(i), cases[i].name, cases[i].ext,
                  Bytes(3, static_cast<std::uint8_t>(i)), static_cast<int>(FirstCluster + i));
    }
    // A plain file after the awkward names shows that none of them ended the run early.
    v.addFile(static_cast<int>(cases.size()), "LAST", "", Bytes(1, 'z'),
              static_cast<int>(FirstCluster + cases.size()));
    FatRun run(oneDisk(v));
    // Both tools write into the same directory, the second over the files of the first. The file
    // count at the end of the loop therefore stays the same, and a differently named leftover
    // would raise it.
    for (const char* tool : {D88FAT_PATH, D88FAT384_PATH}) {
        SCOPED_TRACE(tool);
        ToolResult r = run.run({}, tool);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::string expected = diskLine("DISK", 0);
        for (const Case& c : cases) {
            expected += listing(c.listed, 3, "1995/01/01 12:34:56", "A ");
        }
        expected += listing("LAST", 1, "1995/01/01 12:34:56", "A ");
        EXPECT_EQ(r.out, expected);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string host = hostTakesAnyName() ? cases[i].listed : cases[i].onWindows;
            // The table is checked against host::safeFileName itself as well, so a wrong expected
            // name is told apart from a tool that does not use it.
            EXPECT_EQ(host::safeFileName(cases[i].listed, true), host) << host;
            EXPECT_EQ(readBytes(run.out("000/" + host)), Bytes(3, static_cast<std::uint8_t>(i)))
                << host;
        }
        EXPECT_EQ(readBytes(run.out("000/LAST")), Bytes(1, 'z'));
        EXPECT_EQ(listDir(run.out("000")).size(), cases.size() + 1);
    }
}

TEST(D88FatEntries, UnusedEntriesArePassedOverWithoutEndingTheWalk) {
    FatVolume v;
    v.addFile(0, "FIRST", "", Bytes(1, 1), 2);
    // In FAT a zero first byte usually means that no entries follow. Here the walk must go on to
    // SECOND and to LAST.
    v.setEntryBytes(1, Bytes(32, 0));
    v.addFile(2, "SECOND", "", Bytes(1, 2), 3);
    // A first byte of 0xE5 marks a deleted file. The escape ends before the G, which is no hex
    // digit.
    v.addFile(3, "\xE5GONE", "", Bytes(1, 3), 4);
    // Index 191 is the last of the 192 root entries, so a walk that stops one short would miss it.
    v.addFile(191, "LAST", "", Bytes(1, 4), 5);
    FatRun run(oneDisk(v));
    ToolResult r = run.run();
    EXPECT_EQ(r.out, diskLine("DISK", 0) + listing("FIRST", 1, "1995/01/01 12:34:56", "A ") +
                         listing("SECOND", 1, "1995/01/01 12:34:56", "A ") +
                         listing("LAST", 1, "1995/01/01 12:34:56", "A "));
    EXPECT_EQ(listDir(run.out("000")), (std::vector<std::string>{"FIRST", "LAST", "SECOND"}));
}

TEST(D88FatEntries, D88Fat384ReadsClustersTwoToSevenAsRootEntries) {
    FatVolume v;
    v.addFile(0, "ROOT", "TXT", Bytes(5, 'r'), 10);
    // Cluster 2 holds what d88fat384 takes for root entry 192; cluster 3's
    // first entry is a directory, listed and not written.
    v.setEntry(192, {"EXTRA", "TXT", 0x20, fatTime(1, 2, 4), fatDate(2002, 2, 2), 11, 4});
    // A cluster of 1024 bytes holds 32 entries of 32 bytes, so entry 192 + 32 = 224 is the first
    // one in cluster 3.
    v.setEntry(224, {"SUB", "", 0x10, fatTime(1, 2, 4), fatDate(2002, 2, 2), 0, 0});
    // The entry was written by hand, so its data and the end of its chain must be set by hand too.
    v.setClusterData(11, Bytes(4, 'x'));
    v.setFat(11, 0xFFF);
    FatRun run(oneDisk(v));
    // The tool with 192 entries runs first on the same volume and must take clusters 2 and 3 for
    // plain data, listing nothing from them.
    ToolResult fat192 = run.run();
    EXPECT_EQ(fat192.out,
              diskLine("DISK", 0) + listing("ROOT.TXT", 5, "1995/01/01 12:34:56", "A "));
    ToolResult fat384 = run.run({}, D88FAT384_PATH);
    EXPECT_EQ(fat384.status, 0);
    EXPECT_EQ(fat384.out, diskLine("DISK", 0) +
                              listing("ROOT.TXT", 5, "1995/01/01 12:34:56", "A ") +
                              listing("EXTRA.TXT", 4, "2002/02/02 01:02:04", "A ") +
                              listing("SUB", 0, "2002/02/02 01:02:04", "D "));
    EXPECT_EQ(readBytes(run.out("000/EXTRA.TXT")), Bytes(4, 'x'));
    EXPECT_EQ(listDir(run.out("000")), (std::vector<std::string>{"EXTRA.TXT", "ROOT.TXT"}));
}

TEST(D88FatTimes, FieldsOutOfRangeAreListedAsTheyAreAndCarriedOver) {
    struct Case {
        std::string name;
        std::uint16_t date, time;
        std::string listed;
        std::int64_t instant;  // under TZ=UTC
    };
    // The listing prints the raw fields, while the file time carries them over. Month 0 of 1980 is
    // December 1979, and day 0 is the day before its first, hence 30 November. All bits set give
    // year 1980 + 127, month 15, day 31, 31 hours, 63 minutes and 2 * 31 seconds. The 2038 case
    // lies three seconds past the largest signed 32-bit time, so a narrower time value would show.
    // 30 February 2001 becomes 2 March.
    const std::vector<Case> cases = {
        {"ZERO", 0x0000, 0x0000, "1980/00/00 00:00:00", utcInstant(1979, 11, 30, 0, 0, 0)},
        {"MAX", 0xFFFF, 0xFFFF, "2107/15/31 31:63:62", utcInstant(2107, 15, 31, 31, 63, 62)},
        {"Y2038", fatDate(2038, 1, 19), fatTime(3, 14, 10), "2038/01/19 03:14:10",
         utcInstant(2038, 1, 19, 3, 14, 10)},
        {"FEB30", fatDate(2001, 2, 30), fatTime(0, 0, 0), "2001/02/30 00:00:00",
         utcInstant(2001, 3, 2, 0, 0, 0)},
    };
    FatVolume v;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        v.addFile(static_cast<int>(i), cases[i].name, "", Bytes(1, 'x'), static_cast<int>(2 + i),
                  cases[i].date, cases[i].time);
    }
    FatRun run(oneDisk(v));
    ToolResult r = run.run();
    std::string expected = diskLine("DISK", 0);
    for (const Case& c : cases) {
        expected += listing(c.name, 1, c.listed, "A ");
    }
    EXPECT_EQ(r.out, expected);
    for (const Case& c : cases) {
        EXPECT_EQ(fileMtime(run.out("000/" + c.name)), c.instant) << c.name;
        EXPECT_EQ(fileAtime(run.out("000/" + c.name)), c.instant) << c.name;
    }
}

TEST(D88FatTimes, LocalTimeFollowsTheZoneDaylightSavingIncluded) {
    if (!pathExists("/usr/share/zoneinfo/Europe/Berlin")) {
        GTEST_SKIP() << "no time zone data";
    }
    std::string why;
    // The host must also accept zone names for a run; where it does not, the reason it gives
    // becomes the skip message.
    if (!hostTakesZoneNames(why)) {
        GTEST_SKIP() << why;
    }
    FatVolume v;
    v.addFile(0, "SUMMER", "", Bytes(1, 's'), 2, fatDate(2020, 7, 1), fatTime(12, 0, 0));
    v.addFile(1, "WINTER", "", Bytes(1, 'w'), 3, fatDate(2020, 1, 1), fatTime(12, 0, 0));
    FatRun run(oneDisk(v));
    ToolResult r = run.run({}, D88FAT_PATH, "Europe/Berlin");
    EXPECT_EQ(r.status, 0);
    // Noon in Berlin is 10:00 UTC in July and 11:00 UTC in January. Both files come from one run,
    // so the offset has to follow each file's date and not the day of the run.
    EXPECT_EQ(fileMtime(run.out("000/SUMMER")), utcInstant(2020, 7, 1, 10, 0, 0));
    EXPECT_EQ(fileMtime(run.out("000/WINTER")), utcInstant(2020, 1, 1, 11, 0, 0));
}

TEST(D88FatFailures, AFileThatCannotBeCreatedStopsTheRun) {
    FatVolume v;
    v.addFile(0, "A", "BIN", Bytes(1, 'a'), 2);
    v.addFile(1, "B", "BIN", Bytes(1, 'b'), 3);
    v.addFile(2, "C", "BIN", Bytes(1, 'c'), 4);
    FatRun run(buildImage({standardDisk("ONE", v.bytes()), standardDisk("TWO", v.bytes())}));
    // A directory already bearing the file's name makes creating B.BIN fail, whatever rights the
    // test runs with. It also makes 000 exist beforehand, which the tool must accept.
    std::filesystem::create_directories(run.out("000/B.BIN"));
    ToolResult r = run.run();
    EXPECT_EQ(r.status, 1);
    std::string partial = listing("B.BIN", 1, "1995/01/01 12:34:56", "A ");
    partial.pop_back();  // the line gets no end
    EXPECT_EQ(r.out,
              diskLine("ONE", 0) + listing("A.BIN", 1, "1995/01/01 12:34:56", "A ") + partial);
    EXPECT_EQ(r.err, msgCannotWrite());
    // A.BIN was finished before the failure and stays. C.BIN is missing because the run ends at
    // the first file it cannot create.
    EXPECT_EQ(listDir(run.out("000")), (std::vector<std::string>{"A.BIN", "B.BIN"}));
    EXPECT_EQ(listDir(run.work), std::vector<std::string>{"000"})
        << "later disks are not processed";
}

TEST(D88FatFailures, TheImageItselfIsNeverWrittenOver) {
    FatVolume v;
    v.addFile(0, "IMAGE", "D88", Bytes(10, 'x'), 2);
    v.addFile(1, "AFTER", "", Bytes(1, 'y'), 3);
    Bytes image = oneDisk(v);
    TempDir dir;
    writeBytes(dir / "IMAGE.D88", image);
    // The image is named by a relative path, and -d sends the output into its own directory, so
    // the entry IMAGE.D88 leads to the very file being read.
    ToolResult r = runTool(D88FAT_PATH, {"IMAGE.D88", "-d"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, msgCannotWrite());
    EXPECT_TRUE(readBytes(dir / "IMAGE.D88") == image);
    // AFTER is missing as well: refusing to write over the image ends the run like any other file
    // that cannot be created.
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"IMAGE.D88"});
}

TEST(D88FatFailures, AnOutputDirectoryThatCannotBeMadeSkipsThatDisk) {
    FatVolume v;
    v.addFile(0, "FILE", "", Bytes(1, 'f'), 2);
    FatRun run(buildImage({standardDisk("ONE", v.bytes()), standardDisk("TWO", v.bytes())}));
    // A plain file called 000 stands where the first disk's directory should go, and it must keep
    // its bytes.
    writeBytes(run.out("000"), Bytes(3, 'z'));
    ToolResult r = run.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, sjis("ディレクトリを作成できません: 000\n"));
    // The skipped disk gets no disk line, and the second keeps its number 001 and does not move
    // up. The failure is remembered in the exit status although the run goes on.
    EXPECT_EQ(r.out, diskLine("TWO", 1) + listing("FILE", 1, "1995/01/01 12:34:56", "A "));
    EXPECT_EQ(readBytes(run.out("000")), Bytes(3, 'z'));
    EXPECT_EQ(readBytes(run.out("001/FILE")), Bytes(1, 'f'));
}

// A disk of another geometry: no sector of 1024 bytes is ever found on it.
DiskPlan otherGeometryDisk(const std::string& name, int sizeCode, int sectorsPerTrack) {
    DiskPlan disk;
    disk.name = name;
    for (int t = 0; t < 154; ++t) {
        TrackPlan track;
        for (int r = 1; r <= sectorsPerTrack; ++r) {
            SectorPlan s;
            // Tracks alternate between the two sides, so track 5 is cylinder 2, side 1. The IDs
            // are regular ones and just the size code and sector count differ from the FAT disk.
            s.c = static_cast<std::uint8_t>(t / 2);
            s.h = static_cast<std::uint8_t>(t % 2);
            s.r = static_cast<std::uint8_t>(r);
            s.n = static_cast<std::uint8_t>(sizeCode);
            // The size code doubles from 128 bytes: code 1 gives 256 and code 2 gives 512.
            s.data = Bytes(static_cast<std::size_t>(128 << sizeCode), 0x99);
            track.sectors.push_back(s);
        }
        disk.tracks.push_back(track);
    }
    return disk;
}

// What a disk's reads do not deliver keeps what the disk before left there:
// a disk none of whose sectors can be read lists and writes the FAT disk
// before it once more, into its own directory.
TEST(D88FatBuffers, ADiskThatDeliversNothingRepeatsTheDiskBefore) {
    struct Case {
        const char* what;
        int sizeCode;
        int sectorsPerTrack;
    };
    const Case cases[] = {{"512-byte sectors", 2, 15}, {"256-byte sectors", 1, 26}};
    FatVolume v;
    // 3000 bytes fill clusters 2 and 3 and part of 4, so the repeated file shows that the data
    // area is kept along with the FAT and the directory.
    Bytes data = patternBytes(3000, 3);
    v.addFile(0, "KEEP", "BIN", data, 2);
    std::string line = listing("KEEP.BIN", 3000, "1995/01/01 12:34:56", "A ");
    for (const Case& c : cases) {
        DiskPlan other = otherGeometryDisk("OTHER", c.sizeCode, c.sectorsPerTrack);
        FatRun run(buildImage({standardDisk("FAT", v.bytes()), other}));
        ToolResult r = run.run();
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, diskLine("FAT", 0) + line + diskLine("OTHER", 1) + line) << c.what;
        EXPECT_EQ(readBytes(run.out("001/KEEP.BIN")), data) << c.what;

        // The same disk first in a run: all buffers are zero, nothing listed.
        FatRun first(buildImage({other}));
        ToolResult alone = first.run();
        EXPECT_EQ(alone.status, 0) << c.what;
        EXPECT_EQ(alone.out, diskLine("OTHER", 0)) << c.what;
        EXPECT_TRUE(listDir(first.out("000")).empty()) << c.what;
    }
}

TEST(D88FatBuffers, AnAbsentTrackKeepsTheBytesOfTheDiskBefore) {
    // Cluster 31 is logical sector 40, record 1 of track index 5.
    FatVolume before;
    // The 2048 bytes take clusters 30 and 31, which lie on either side of a track boundary: sector
    // 39 is the last of track index 4, sector 40 the first of index 5.
    before.addFile(0, "FILE", "BIN", Bytes(2048, 'B'), 30);
    FatVolume after;
    after.addFile(0, "FILE", "BIN", Bytes(2048, 'A'), 30);
    DiskPlan second = standardDisk("AFTER", after.bytes());
    // Clearing the optional makes the track absent from the image, so nothing is read over the
    // buffer's bytes for it.
    second.tracks[5].reset();
    FatRun run(buildImage({standardDisk("BEFORE", before.bytes()), second}));
    ToolResult r = run.run();
    EXPECT_EQ(r.status, 0);
    Bytes expected(1024, 'A');
    // The first half comes from the second disk's track 4, the other from the first disk, whose
    // track 5 is still in the buffer.
    expected.insert(expected.end(), 1024, 'B');
    EXPECT_EQ(readBytes(run.out("001/FILE.BIN")), expected);
}

}  // namespace
