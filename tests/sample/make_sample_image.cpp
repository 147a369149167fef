// Writes a small sample D88 image of two FAT12 disks, for trying the tools
// out: `make_sample_image sample.d88`. Every volume is sound (no damage for
// d88 ls to report), so the first commands a newcomer runs show files. With
// a second name, also the one-disk game of README's translator's round trip
// (`make_sample_image sample.d88 game.d88`): a message folder of Shift_JIS
// text, a program and a file with a Japanese name.
#include "d88_builder.h"
#include "fat_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// A subdirectory at root slot index in cluster dir: "." naming it, ".."
// the root (cluster 0), then rows; dated as its entry.
void addDirectory(FatVolume& volume, int index, const std::string& name, int dir,
                  std::uint16_t date, std::uint16_t time, const std::vector<Bytes>& rows) {
    volume.setEntry(index, {name, "", 0x10, time, date, static_cast<std::uint16_t>(dir), 0});
    volume.setFat(dir, 0xFFF);
    Bytes directory(1024, 0);
    std::vector<Bytes> all = {
        entry(".", "", 0x10, date, time, static_cast<std::uint16_t>(dir), 0),
        entry("..", "", 0x10, date, time, 0, 0),
    };
    all.insert(all.end(), rows.begin(), rows.end());
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::copy(all[i].begin(), all[i].end(), directory.begin() + 32 * i);
    }
    volume.setClusterData(dir, directory);
}

// A file of one cluster for a subdirectory: its entry, its data and its FAT entry.
Bytes fileInCluster(FatVolume& volume, const std::string& name, const std::string& ext,
                    const Bytes& data, int cluster, std::uint16_t date, std::uint16_t time) {
    volume.setClusterData(cluster, data);
    volume.setFat(cluster, 0xFFF);
    return entry(name, ext, 0x20, date, time, static_cast<std::uint16_t>(cluster),
                 static_cast<std::uint32_t>(data.size()));
}

// The translator's game: MSG/TEXT01.DAT (Japanese text in Shift_JIS),
// MSG/TEXT02.DAT, START.EXE and a file named in katakana, all dated
// 1993-04-01 12:00.
Bytes gameImage() {
    const std::uint16_t date = fatDate(1993, 4, 1);
    const std::uint16_t time = fatTime(12, 0, 0);
    FatVolume game;
    const int msg = 2;
    const Bytes konnichiwa = {0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9, 0x82, 0xBF, 0x82, 0xCD};
    const std::vector<Bytes> texts = {
        fileInCluster(game, "TEXT01", "DAT", konnichiwa, msg + 1, date, time),
        fileInCluster(game, "TEXT02", "DAT", text("\r\n"), msg + 2, date, time),
    };
    addDirectory(game, 0, "MSG", msg, date, time, texts);
    int next =
        game.addFile(1, "START", "EXE", Bytes{0x4D, 0x5A, 0x90, 0x00, 0x03}, msg + 3, date, time);
    const std::string title = "\x83\x5E\x83\x43\x83\x67\x83\x8B";  // taitoru
    game.addFile(2, title, "DAT", text("1.0"), next, date, time);
    return buildImage({standardDisk("GAME", game.bytes())});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "Usage: %s OUTPUT.d88 [GAME.d88]\n", argv[0]);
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
    if (argc == 3) {
        writeBytes(argv[2], gameImage());
    }
    return 0;
}
