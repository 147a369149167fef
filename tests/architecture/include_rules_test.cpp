// The layers as the includes show them: d88's commands never reach the
// classic tools' wing, the containers and the file systems never reach each
// other, no file system reaches another, and no library prints. Headers are
// included by their bare names, each found in one folder of the tree.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fsys = std::filesystem;

const fsys::path Root = SOURCE_DIR;

// Folders of the program's own code (tests, benchmarks and fuzz targets are
// not layers).
const std::vector<std::string> CodeFolders = {"common",  "hostio", "disk",   "containers", "fs",
                                              "classic", "lzss",   "d88cmd", "lzsscmd"};

struct Source {
    std::string folder;  // relative to the root, "fs/fat12"
    std::string file;
    std::vector<std::string> includes;  // headers in quotes
    std::string text;
};

// The header of a line '#include "name"', if it is one.
bool quotedInclude(const std::string& line, std::string& name) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') {
        return false;
    }
    at = line.find_first_not_of(" \t", at + 1);
    const std::string word = "include";
    if (at == std::string::npos || line.compare(at, word.size(), word) != 0) {
        return false;
    }
    std::size_t open = line.find('"', at + word.size());
    std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos || line.find_first_not_of(" \t", at + word.size()) != open) {
        return false;
    }
    name = line.substr(open + 1, close - open - 1);
    return true;
}

// True when text calls a function that writes to a terminal stream, or
// names one of the C++ streams that do.
bool prints(const std::string& text) {
    static const char* const Calls[] = {"printf", "fprintf", "vfprintf", "puts",
                                        "fputs",  "perror",  "putchar"};
    for (const char* call : Calls) {
        const std::string name = call;
        for (std::size_t at = text.find(name); at != std::string::npos;
             at = text.find(name, at + 1)) {
            const char before = at == 0 ? ' ' : text[at - 1];
            const bool partOfName =
                std::isalnum(static_cast<unsigned char>(before)) || before == '_';
            std::size_t after = text.find_first_not_of(" \t", at + name.size());
            if (!partOfName && after != std::string::npos && text[after] == '(') {
                return true;
            }
        }
    }
    return text.find("std::cout") != std::string::npos ||
           text.find("std::cerr") != std::string::npos ||
           text.find("std::clog") != std::string::npos;
}

std::vector<Source> readSources() {
    std::vector<Source> out;
    for (const std::string& top : CodeFolders) {
        for (const auto& e : fsys::recursive_directory_iterator(Root / top)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".in")) {
                continue;
            }
            Source s;
            s.folder = fsys::relative(e.path().parent_path(), Root).generic_string();
            s.file = fsys::relative(e.path(), Root).generic_string();
            std::ifstream in(e.path());
            std::string line;
            while (std::getline(in, line)) {
                std::string include;
                if (quotedInclude(line, include)) {
                    s.includes.push_back(include);
                }
                s.text += line + "\n";
            }
            out.push_back(s);
        }
    }
    return out;
}

bool under(const std::string& folder, const std::string& top) {
    return folder == top || folder.rfind(top + "/", 0) == 0;
}

// The file system a folder belongs to ("fs/fat12"), "" for fs/ itself.
std::string fileSystemOf(const std::string& folder) {
    if (!under(folder, "fs") || folder == "fs") {
        return "";
    }
    std::size_t second = folder.find('/', 3);
    return folder.substr(0, second);
}

class Layers : public ::testing::Test {
  protected:
    void SetUp() override {
        sources_ = readSources();
        for (const Source& s : sources_) {
            std::string name = fsys::path(s.file).filename().string();
            if (name.size() > 3 && name.substr(name.size() - 3) == ".in") {
                name = name.substr(0, name.size() - 3);
            }
            folderOf_[name].insert(s.folder);
        }
    }

    // The folders an include of s resolves to (none: a system header).
    std::set<std::string> targets(const std::string& include) const {
        auto it = folderOf_.find(fsys::path(include).filename().string());
        return it == folderOf_.end() ? std::set<std::string>() : it->second;
    }

    std::vector<Source> sources_;
    std::map<std::string, std::set<std::string>> folderOf_;
};

TEST_F(Layers, EveryHeaderNameIsFoundInOneFolder) {
    for (const auto& [name, folders] : folderOf_) {
        if (name.size() > 2 && name.substr(name.size() - 2) == ".h") {
            EXPECT_EQ(folders.size(), 1u) << name;
        }
    }
}

TEST_F(Layers, IncludesFollowTheLayers) {
    ASSERT_FALSE(sources_.empty());
    for (const Source& s : sources_) {
        for (const std::string& inc : s.includes) {
            for (const std::string& to : targets(inc)) {
                const std::string where = s.file + " includes " + inc + " (" + to + ")";
                if (under(s.folder, "d88cmd") || under(s.folder, "lzsscmd")) {
                    EXPECT_FALSE(under(to, "classic")) << where;
                }
                if (under(s.folder, "containers") || under(s.folder, "disk")) {
                    EXPECT_FALSE(under(to, "fs")) << where;
                }
                if (under(s.folder, "fs")) {
                    EXPECT_FALSE(under(to, "containers")) << where;
                    EXPECT_FALSE(under(to, "classic")) << where;
                    const std::string mine = fileSystemOf(s.folder);
                    const std::string theirs = fileSystemOf(to);
                    // Only the registry names the file systems.
                    const bool registry = s.file == "fs/registry.cpp";
                    if (!theirs.empty() && !registry) {
                        EXPECT_EQ(mine, theirs) << where;
                    }
                }
                if (!under(s.folder, "d88cmd") && !under(s.folder, "lzsscmd")) {
                    EXPECT_FALSE(under(to, "d88cmd") || under(to, "lzsscmd")) << where;
                }
            }
        }
    }
}

TEST_F(Layers, NoLibraryPrints) {
    // The programs word every message: a library returns what happened.
    const std::vector<std::string> libraries = {
        "common", "hostio",      "disk",        "containers",   "fs",
        "lzss",   "classic/d88", "classic/fat", "classic/flat", "classic/expanders"};
    for (const Source& s : sources_) {
        bool library = false;
        for (const std::string& l : libraries) {
            library = library || under(s.folder, l);
        }
        const bool program = s.file.find("_main.cpp") != std::string::npos;
        if (library && !program) {
            EXPECT_FALSE(prints(s.text)) << s.file;
        }
    }
}

}  // namespace
