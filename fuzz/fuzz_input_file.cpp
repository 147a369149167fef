#include "fuzz_input_file.h"

#include <sys/mman.h>  // memfd_create
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path ScratchPath;

void removeScratchDirectory() {
    std::error_code ec;
    fs::current_path("/", ec);
    fs::remove_all(ScratchPath, ec);
}

// On tmpfs where there is one: the file-writing target writes many files.
fs::path makeScratchDirectory() {
    for (const char* parent : {"/dev/shm", "/tmp"}) {
        std::string pattern = std::string(parent) + "/d88tools-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            return pattern;
        }
    }
    std::perror("scratch directory");
    std::abort();
}

}  // namespace

const std::string& enterScratchDirectory() {
    static std::string path = [] {
        ScratchPath = makeScratchDirectory();
        std::error_code ec;
        fs::current_path(ScratchPath, ec);
        if (ec) {
            std::fprintf(stderr, "scratch directory: %s\n", ec.message().c_str());
            std::abort();
        }
        std::atexit(removeScratchDirectory);
        return ScratchPath.string();
    }();
    return path;
}

void emptyScratchDirectory() {
    enterScratchDirectory();
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(ScratchPath, ec)) {
        std::error_code removeError;
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add,
                        removeError);  // a file the tool made read-only still goes
        fs::remove_all(e.path(), removeError);
    }
}

std::string writeInputFile(const std::uint8_t* data, std::size_t size) {
    // One file in memory for the whole process: rewriting a file on disk for
    // every input would cost more than the code under test.
    static int fd = -1;
    static std::string path;
    if (fd < 0) {
        fd = memfd_create("fuzz-input", 0);
        if (fd < 0) {
            std::abort();
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    if (ftruncate(fd, 0) != 0) {
        std::abort();
    }
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) {
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
    return path;
}
