// The host calls on Linux: the system calls themselves.
#include "host_system.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

int openFile(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

bool clearNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

ssize_t readAt(int fd, void* dest, std::size_t length, std::uint64_t offset) {
    return pread(fd, dest, length, static_cast<off_t>(offset));
}

int statPath(const char* path, struct stat* st) {
    return stat(path, st);
}

int statLink(const char* path, struct stat* st) {
    return lstat(path, st);
}

int makeDirectory(const char* path, mode_t mode) {
    return mkdir(path, mode);
}

bool setFileTimes(const char* path, std::time_t t, bool followLink) {
    struct timespec times[2];
    times[0].tv_sec = t;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path, times, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool localTime(std::time_t t, std::tm& out) {
    return localtime_r(&t, &out) != nullptr;
}

bool fullPath(const char* path, std::string& out) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) {
        return false;
    }
    out = resolved;
    return true;
}

FileId fileIdOf(const struct stat& st, int) {
    return FileId{st.st_dev, st.st_ino};
}

FileId fileIdOf(const struct stat& st, const char*) {
    return FileId{st.st_dev, st.st_ino};
}

Lock tryLockExclusive(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return Lock::Taken;
    }
    // ENOLCK, EINVAL: a file system without locks.
    return errno == EWOULDBLOCK ? Lock::Busy : Lock::NoLocks;
}

std::string safeFileName(const std::string& name, bool) {
    return name;
}

bool namesStandardInputPipe(const char* path) {
    struct stat in, named;
    return fstat(STDIN_FILENO, &in) == 0 && (S_ISFIFO(in.st_mode) || S_ISSOCK(in.st_mode)) &&
           stat(path, &named) == 0 && named.st_dev == in.st_dev && named.st_ino == in.st_ino;
}

std::size_t blockSize(const struct stat& st) {
    return st.st_blksize > 0 ? static_cast<std::size_t>(st.st_blksize) : 0;
}

ssize_t writeTwo(int fd, const void* a, std::size_t aSize, const void* b, std::size_t bSize) {
    iovec pieces[2];
    int count = 0;
    if (aSize > 0) {
        pieces[count++] = {const_cast<void*>(a), aSize};
    }
    if (bSize > 0) {
        pieces[count++] = {const_cast<void*>(b), bSize};
    }
    return writev(fd, pieces, count);
}

int holdCurrentDirectory() {
    return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool returnToDirectory(int held) {
    return held >= 0 && fchdir(held) == 0;
}

void releaseDirectory(int held) {
    if (held >= 0) {
        close(held);
    }
}

std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::uint64_t runSeed() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_nsec) ^
           (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
           (static_cast<std::uint64_t>(getpid()) << 40);
}

void populateMemory(std::uint8_t* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    if (to > from) {
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)size;
#endif
}

void keepFreedMemory(std::size_t keepBytes) {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(keepBytes));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(keepBytes));
}

char** utf8Arguments(int, char** argv) {
    return argv;  // names are bytes on Linux; d88 and lzss read them as UTF-8
}

char** classicArguments(int, char** argv) {
    return argv;
}

void showUtf8OnConsole() {
    // A terminal shows the bytes in its own encoding, which the locale names.
}

bool readWholeFile(const char* path, std::vector<std::uint8_t>& data, struct stat& st) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);  // only read from: nothing to lose
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    data.clear();
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + n);
    }
    bool ok = !std::ferror(f);
    std::fclose(f);  // only read from
    return ok;
}

bool listDirectory(const char* path, std::vector<std::string>& names) {
    DIR* d = opendir(path);
    if (d == nullptr) {
        return false;
    }
    names.clear();
    errno = 0;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    const int listError = errno;
    closedir(d);  // only read from
    errno = listError;
    return listError == 0;
}

}  // namespace host
