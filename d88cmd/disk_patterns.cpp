// Patterns of the file commands, worded: expandPaths of name_pattern.h.
#include "commands.h"
#include "disk_files.h"
#include "name_pattern.h"

bool expandPaths(const std::string& image, const fs::Volume& volume, bool foldCase, bool rawNames,
                 std::vector<std::string>& paths) {
    std::vector<std::string> out;
    bool all = true;
    for (const std::string& path : paths) {
        if (!hasPattern(path)) {
            out.push_back(path);
            continue;
        }
        std::vector<std::string> matches;
        fs::Result r = expandPattern(volume, path, foldCase, matches);
        if (!r.ok()) {
            complain("%s: %s: %s", image.c_str(),
                     shownName(r.path.empty() ? "/" : r.path, rawNames).c_str(),
                     errorWords(r).c_str());
            all = false;
        } else if (matches.empty()) {
            complain("%s: %s: nothing matches", image.c_str(), shownName(path, rawNames).c_str());
            all = false;
        }
        out.insert(out.end(), matches.begin(), matches.end());
    }
    paths.swap(out);
    return all;
}
