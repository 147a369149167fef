// Writes a small sample D88 image of two FAT12 disks, for trying the tools
// out: `make_sample_image sample.d88`. Every volume is sound (no damage for
// d88 ls to report), so the first commands a newcomer runs show files.
#include "d88_builder.h"
#include "fat_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// One 32-byte directory entry, as the root's are written.
Bytes entry(const std::string& name, const std::string& ext, std::uint8_t attributes,
            std::uint16_t date, std::uint16_t time, std::uint16_t cluster, std::uint32_t size) {
    Bytes raw(32, 0);
    for (std::size_t i = 0; i < 11; ++i) {
        const std::string& field = i < 8 ? name : ext;
        const std::size_t at = i < 8 ? i : i - 8;
        raw[i] = at < field.size() ? static_cast<std::uint8_t>(field[at]) : ' ';
    }
    raw[11] = attributes;
    const std::uint32_t fields[] = {time, date, cluster};
    for (std::size_t i = 0; i < 3; ++i) {
        raw[22 + 2 * i] = static_cast<std::uint8_t>(fields[i]);
        raw[23 + 2 * i] = static_cast<std::uint8_t>(fields[i] >> 8);
    }
    for (int i = 0; i < 4; ++i) {
        raw[28 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    return raw;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s OUTPUT.d88\n", argv[0]);
        return 1;
    }
    FatVolume first;
    first.setEntry(0, {"SAMPLE", "", 0x08, fatTime(9, 0, 0), fatDate(1994, 4, 1), 0, 0});
    int next =
        first.addFile(1, "README", "TXT", text("This disk was made by make_sample_image.\r\n"), 2,
                      fatDate(1994, 4, 1), fatTime(9, 30, 0));
    next = first.addFile(2, "DATA", "BIN", patternBytes(3000, 1), next, fatDate(1995, 12, 24),
                         fatTime(18, 45, 10));
    // A sound subdirectory: a cluster of its own, "." naming it, ".." the
    // root (cluster 0), and a file inside; d88fat lists it as a root entry,
    // and d88 ls -R shows the tree.
    const std::uint16_t gamesDate = fatDate(1994, 4, 2);
    const std::uint16_t gamesTime = fatTime(10, 0, 0);
    const int games = next;
    const int score = games + 1;
    const Bytes scores = text("1. AAA  50000\r\n2. BBB  20000\r\n");
    first.setEntry(3,
                   {"GAMES", "", 0x10, gamesTime, gamesDate, static_cast<std::uint16_t>(games), 0});
    first.setFat(games, 0xFFF);
    Bytes directory(1024, 0);
    const Bytes rows[] = {
        entry(".", "", 0x10, gamesDate, gamesTime, static_cast<std::uint16_t>(games), 0),
        entry("..", "", 0x10, gamesDate, gamesTime, 0, 0),
        entry("HISCORE", "DAT", 0x20, gamesDate, fatTime(10, 5, 0),
              static_cast<std::uint16_t>(score), static_cast<std::uint32_t>(scores.size())),
    };
    for (std::size_t i = 0; i < 3; ++i) {
        std::copy(rows[i].begin(), rows[i].end(), directory.begin() + 32 * i);
    }
    first.setClusterData(games, directory);
    first.setClusterData(score, scores);
    first.setFat(score, 0xFFF);
    first.addFile(4, "EMPTY", "", Bytes(), score + 1);

    FatVolume second;
    second.addFile(0, "SAVE", "DAT", patternBytes(2048, 2), 2, fatDate(1996, 7, 7),
                   fatTime(7, 7, 8), 0x21);

    Bytes image = buildImage({standardDisk("SAMPLE DISK 1", first.bytes()),
                              standardDisk("SAMPLE DISK 2", second.bytes())});
    writeBytes(argv[1], image);
    return 0;
}
