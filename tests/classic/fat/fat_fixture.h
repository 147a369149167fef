// Shared helpers of the d88fat tests: run the tool on images built in memory.
#pragma once

#include "d88_builder.h"
#include "fat_builder.h"
#include "run_tool.h"

#include <cstdio>
#include <filesystem>
#include <string>

// The listing line of one entry, as d88fat prints it.
inline std::string listing(const std::string& name, long long size, const std::string& dateTime,
                           const std::string& letters) {
    char head[128];
    std::snprintf(head, sizeof head, "%-12s %8lld %s ", name.c_str(), size, dateTime.c_str());
    return head + letters + "   \n";
}

inline std::string diskLine(const std::string& name, int index) {
    char line[64];
    std::snprintf(line, sizeof line, "\n[%s] -> %03d\n", name.c_str(), index);
    return line;
}

inline const std::string& msgCannotWrite() {
    static const std::string m = sjis("ファイルを書き込めません. \n");
    return m;
}

inline const std::string& msgDamaged() {
    static const std::string m = sjis("\nクラスタが破損しています.\n");
    return m;
}

inline const std::string& msgCannotOpen() {
    static const std::string m = sjis("ファイルをオープンできません\n");
    return m;
}

// An image file in a fresh directory, and the directory the tool runs in.
struct FatRun {
    TempDir dir;
    std::string image;
    std::string work;
    explicit FatRun(const Bytes& bytes) : image(dir / "image.d88"), work(dir / "out") {
        writeBytes(image, bytes);
        std::filesystem::create_directories(work);
    }
    ToolResult run(std::vector<std::string> extra = {}, const std::string& tool = D88FAT_PATH,
                   const std::string& tz = "UTC") {
        std::vector<std::string> args{image};
        args.insert(args.end(), extra.begin(), extra.end());
        return runTool(tool, args, work, tz);
    }
    std::string out(const std::string& rel) const { return work + "/" + rel; }
};

inline Bytes oneDisk(const FatVolume& v, const std::string& name = "DISK") {
    return buildImage({standardDisk(name, v.bytes())});
}

inline Bytes slice(const Bytes& b, std::size_t from, std::size_t count) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + count));
}
