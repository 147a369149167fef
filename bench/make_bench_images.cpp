// Makes the inputs of bench/run_bench.sh: full FAT12 disks and full flat
// disks, many of them, every byte and file time fixed by the disk number.
//
//   make_bench_images fat-files DIR DISKS     the files of each FAT disk in DIR/000, DIR/001,
//                                             ... for mkfs.fat and mcopy to make the volumes
//   make_bench_images fat-volumes DIR DISKS   the same disks as raw volumes DIR/000.img, ...,
//                                             made by the test builders instead
//   make_bench_images wrap IMAGE VOLUME...    one D88 image of the raw volumes, one disk each
//   make_bench_images flat IMAGE DISKS        one D88 image of full flat disks
#include "d88_builder.h"
#include "fat_builder.h"
#include "flat_builder.h"
#include "run_tool.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int ClusterBytes = 1024;
constexpr int FirstDataCluster = 2;
constexpr int DataClusters = 1221;       // clusters 2 to 1222 of the fixed layout
constexpr int MaxFileBytes = 62 * 1024;  // files of 1 byte to 62 KiB, about 31 KiB on average
constexpr int FlatFirstSector = 5;       // sectors 1 to 4 hold the directory table
constexpr int FlatLastSector = 1200;     // leaves room for the same files on a FAT volume
constexpr int FlatMaxSectors = 60;       // a flat entry's length is one byte of sectors
constexpr int MaxImageDisks = 64;

// Small, fast and the same on every machine.
struct Random {
    std::uint32_t state;
    explicit Random(std::uint32_t seed) : state(seed * 2654435761u + 12345u) {}
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

struct PlannedFile {
    std::string name;  // 8.3, upper case: no long-name entry on a real volume
    std::string ext;
    std::uint32_t size;
    std::uint32_t seed;
    int year, month, day, hour, minute, second;  // second even: FAT keeps two-second steps
};

// Fills the data area: random sizes while they fit, then one last file that
// takes every cluster left, so that the disk is full.
std::vector<PlannedFile> planFatDisk(int disk) {
    Random random(static_cast<std::uint32_t>(disk) + 1);
    std::vector<PlannedFile> files;
    int freeClusters = DataClusters;
    while (freeClusters > 0) {
        int size = 1 + random.below(MaxFileBytes);
        int clusters = (size + ClusterBytes - 1) / ClusterBytes;
        if (clusters > freeClusters) {
            size = freeClusters * ClusterBytes - random.below(ClusterBytes);
            clusters = freeClusters;
        }
        freeClusters -= clusters;
        int n = static_cast<int>(files.size());
        char name[9];
        std::snprintf(name, sizeof name, "F%02d%04d", disk % 100, n);
        PlannedFile f;
        f.name = name;
        f.ext = n % 3 == 0 ? "TXT" : n % 3 == 1 ? "BIN" : "DAT";
        f.size = static_cast<std::uint32_t>(size);
        f.seed = static_cast<std::uint32_t>(disk * 1000 + n);
        f.year = 1985 + random.below(20);
        f.month = 1 + random.below(12);
        f.day = 1 + random.below(28);
        f.hour = random.below(24);
        f.minute = random.below(60);
        f.second = 2 * random.below(30);
        files.push_back(f);
    }
    return files;
}

std::string diskDirName(int disk) {
    char name[8];
    std::snprintf(name, sizeof name, "%03d", disk);
    return name;
}

// mcopy -m takes the source file's modification time, read as local time;
// the script runs everything under TZ=UTC, so the time is set as UTC here.
bool setUtcTime(const std::string& path, const PlannedFile& f) {
    std::tm t = {};
    t.tm_year = f.year - 1900;
    t.tm_mon = f.month - 1;
    t.tm_mday = f.day;
    t.tm_hour = f.hour;
    t.tm_min = f.minute;
    t.tm_sec = f.second;
    struct timespec times[2];
    times[0].tv_sec = timegm(&t);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

int writeFatFiles(const std::string& dir, int disks) {
    mkdir(dir.c_str(), 0777);
    for (int d = 0; d < disks; ++d) {
        std::string diskDir = dir + "/" + diskDirName(d);
        mkdir(diskDir.c_str(), 0777);
        for (const PlannedFile& f : planFatDisk(d)) {
            std::string path = diskDir + "/" + f.name + "." + f.ext;
            writeBytes(path, patternBytes(f.size, f.seed));
            if (!setUtcTime(path, f)) {
                std::fprintf(stderr, "cannot set the time of %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}

int writeFatVolumes(const std::string& dir, int disks) {
    mkdir(dir.c_str(), 0777);
    for (int d = 0; d < disks; ++d) {
        FatVolume volume;
        int cluster = FirstDataCluster;
        int index = 0;
        for (const PlannedFile& f : planFatDisk(d)) {
            cluster = volume.addFile(index++, f.name, f.ext, patternBytes(f.size, f.seed), cluster,
                                     fatDate(f.year, f.month, f.day),
                                     fatTime(f.hour, f.minute, f.second));
        }
        writeBytes(dir + "/" + diskDirName(d) + ".img", volume.bytes());
    }
    return 0;
}

int wrapVolumes(const std::string& imagePath, const std::vector<std::string>& volumes) {
    std::vector<DiskPlan> disks;
    for (const std::string& path : volumes) {
        Bytes volume = readBytes(path);
        if (volume.size() != RawDiskBytes) {
            std::fprintf(stderr, "%s: not a raw volume of %zu bytes\n", path.c_str(), RawDiskBytes);
            return 1;
        }
        disks.push_back(
            standardDisk("BENCH " + diskDirName(static_cast<int>(disks.size())), volume));
    }
    writeBytes(imagePath, buildImage(disks));
    return 0;
}

// Entries from sector 5 on, of random lengths, until the next one would pass
// sector 1200.
int writeFlatImage(const std::string& imagePath, int count) {
    std::vector<DiskPlan> disks;
    for (int d = 0; d < count; ++d) {
        FlatDisk disk(FlatLayout::FourByteNames, "BENCH", static_cast<std::uint8_t>(d));
        Random random(static_cast<std::uint32_t>(d) + 1000);
        int sector = FlatFirstSector;
        for (int slot = 2;; ++slot) {
            int length = 1 + random.below(FlatMaxSectors);
            if (sector + length > FlatLastSector + 1) {
                break;
            }
            char name[16];
            std::snprintf(name, sizeof name, "F%03d", slot - 2);
            disk.setEntry(slot, name, static_cast<std::uint16_t>(sector),
                          static_cast<std::uint8_t>(length));
            sector += length;
        }
        disks.push_back(standardDisk("FLAT " + diskDirName(d), disk.bytes()));
    }
    writeBytes(imagePath, buildImage(disks));
    return 0;
}

int usage() {
    std::fputs("usage: make_bench_images fat-files DIR DISKS\n"
               "       make_bench_images fat-volumes DIR DISKS\n"
               "       make_bench_images wrap IMAGE VOLUME...\n"
               "       make_bench_images flat IMAGE DISKS\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return usage();
    }
    std::string mode = argv[1];
    std::string path = argv[2];
    if (mode == "wrap") {
        if (argc - 3 > MaxImageDisks) {
            return usage();
        }
        return wrapVolumes(path, std::vector<std::string>(argv + 3, argv + argc));
    }
    int disks = std::atoi(argv[3]);
    if (argc != 4 || disks < 1 || disks > MaxImageDisks) {
        return usage();
    }
    if (mode == "fat-files") {
        return writeFatFiles(path, disks);
    }
    if (mode == "fat-volumes") {
        return writeFatVolumes(path, disks);
    }
    if (mode == "flat") {
        return writeFlatImage(path, disks);
    }
    return usage();
}
