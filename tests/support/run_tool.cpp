#include "run_tool.h"

#include "host_system.h"
#include "limited_run.h"

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

void removeTree(const std::string& path) {
    std::error_code ec;
    // A test may leave a read-only directory behind.
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

}  // namespace

ToolResult runTool(const std::string& binary, const std::vector<std::string>& args,
                   const std::string& workdir, const std::string& tz, const std::string& argv0) {
    RunLimits limits;
    limits.tz = tz;
    limits.argv0 = argv0;
    return runToolLimited(binary, args, workdir, limits);
}

ToolResult runToolWithInput(const std::string& binary, const std::vector<std::string>& args,
                            const std::string& workdir, const Bytes& input,
                            const std::string& argv0) {
    RunLimits limits;
    limits.argv0 = argv0;
    limits.input = input;
    return runToolLimited(binary, args, workdir, limits);
}

TempDir::TempDir() : path_(makeTempDirectory()) {}

TempDir::~TempDir() {
    removeTree(path_);
}

// Opened as the programs open their files (host::openFile), so that a name
// the programs wrote from a disk's bytes is read under the same host name.
Bytes readBytes(const std::string& path) {
    Bytes bytes;
    int fd = host::openFile(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    std::uint8_t buf[65536];
    for (;;) {
        auto n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    close(fd);
    return bytes;
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

void writeText(const std::string& path, const std::string& text) {
    writeBytes(path, Bytes(text.begin(), text.end()));
}

bool pathExists(const std::string& path) {
    struct stat st;
    return host::statLink(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return host::statPath(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectories(const std::string& path) {
    std::error_code ec;
    fs::create_directories(fs::u8path(path), ec);
    return isDirectory(path);
}

std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::u8path(path), ec)) {
        names.push_back(e.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string sjis(const std::string& utf8) {
    iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("no Shift_JIS converter");
    }
    std::string in = utf8;
    std::string out(in.size() * 2 + 16, '\0');
    char* inp = in.data();
    size_t inLeft = in.size();
    char* outp = out.data();
    size_t outLeft = out.size();
    size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) {
        throw std::runtime_error("cannot convert to Shift_JIS: " + utf8);
    }
    out.resize(out.size() - outLeft);
    return out;
}

bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

bool haveProgram(const std::string& name) {
    return shell("command -v " + name + " >/dev/null 2>&1");
}

std::string tracedSanitizerOptions() {
    const char* given = std::getenv("ASAN_OPTIONS");
    std::string options = given && *given ? std::string(given) + ":" : "";
    return "ASAN_OPTIONS=" + options + "detect_leaks=0";
}

std::vector<std::vector<std::string>> readTsv(const std::string& path) {
    Bytes bytes = readBytes(path);
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
             start = tab + 1) {
            cells.push_back(line.substr(start, tab - start));
        }
        cells.push_back(line.substr(start));
        rows.push_back(cells);
    }
    return rows;
}
