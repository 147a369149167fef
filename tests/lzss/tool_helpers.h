// Running unlzss and rv7d as their users do, and looking at what they left.
#pragma once

#include "limited_run.h"
#include "run_tool.h"
#include "test_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

// A directory's entries with their contents: a file's bytes, "<dir>" for a
// directory, "-> target" for a symbolic link. Enough to tell that a run
// touched nothing.
using Snapshot = std::vector<std::pair<std::string, std::string>>;

inline Snapshot snapshot(const std::string& dir) {
    Snapshot entries;
    for (const std::string& name : listDir(dir)) {
        std::string path = dir + "/" + name;
        if (isSymlink(path)) {
            entries.emplace_back(name, "-> " + linkTarget(path));
        } else if (isDirectory(path)) {
            entries.emplace_back(name, "<dir>");
            for (auto& inner : snapshot(path)) {
                entries.emplace_back(name + "/" + inner.first, inner.second);
            }
        } else {
            Bytes b = readBytes(path);
            entries.emplace_back(name, std::string(b.begin(), b.end()));
        }
    }
    return entries;
}

inline std::string asText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The exact command, to repeat a failing run by hand.
inline std::string commandLine(const std::string& binary, const std::vector<std::string>& args) {
    std::string line = binary;
    for (const std::string& a : args) {
        line += " '" + a + "'";
    }
    return line;
}

inline ToolResult runIn(const TempDir& dir, const std::string& binary,
                        const std::vector<std::string>& args, const std::string& argv0 = "") {
    return runTool(binary, args, dir.path(), "UTC", argv0);
}

// Runs the tool with its file size limit at 512 bytes (one block of the
// shell's ulimit) and SIGXFSZ ignored: every write past 512 bytes fails with
// EFBIG, as on a full disk.
inline ToolResult runWithFileSizeLimit(const TempDir& dir, const std::string& binary,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> shellArgs = {"-c", "ulimit -f 1 && trap '' XFSZ && exec \"$0\" \"$@\"",
                                          binary};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return runTool("/bin/sh", shellArgs, dir.path());
}
