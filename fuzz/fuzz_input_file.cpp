#include "fuzz_input_file.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// On tmpfs where there is one: the targets write many files per input.
char ScratchPath[] = "/dev/shm/d88tools-fuzz-XXXXXX";
char FallbackPath[] = "/tmp/d88tools-fuzz-XXXXXX";

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

void removeScratchDirectory() {
    if (chdir("/") == 0) {
        nftw(ScratchPath, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

}  // namespace

const std::string& enterScratchDirectory() {
    static std::string path = [] {
        if (mkdtemp(ScratchPath) == nullptr) {
            std::memcpy(ScratchPath, FallbackPath, sizeof FallbackPath);
            if (mkdtemp(ScratchPath) == nullptr) {
                std::perror("scratch directory");
                std::abort();
            }
        }
        if (chdir(ScratchPath) != 0) {
            std::perror("scratch directory");
            std::abort();
        }
        std::atexit(removeScratchDirectory);
        return std::string(ScratchPath);
    }();
    return path;
}

std::string writeInputFile(const std::uint8_t* data, std::size_t size) {
    // One file in memory for the whole process: rewriting a file on disk for
    // every input would cost more than the code under test.
    static int fd = -1;
    static std::string path;
    if (fd < 0) {
        enterScratchDirectory();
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
