#include "test_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

void setEnvironment(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    if (name == "TZ") {
        tzset();
    }
}

int exitStatusOf(int systemResult) {
    return WIFEXITED(systemResult) ? WEXITSTATUS(systemResult) : -1;
}

std::int64_t utcSeconds(const std::tm& fields) {
    std::tm copy = fields;
    return static_cast<std::int64_t>(timegm(&copy));
}

std::tm utcFields(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields = {};
    gmtime_r(&t, &fields);
    return fields;
}

Bytes writtenToStream(const std::function<void(std::FILE*)>& fill) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    if (out == nullptr) {
        return Bytes();
    }
    fill(out);
    std::fclose(out);
    Bytes bytes(data, data + size);
    std::free(data);
    return bytes;
}

bool writeAt(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
    return pwrite(fd, bytes, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

bool hostHasLinks(std::string&) {
    return true;
}

bool makeSymlink(const std::string& target, const std::string& path) {
    return symlink(target.c_str(), path.c_str()) == 0;
}

bool hostHasHardLinks(std::string&) {
    return true;
}

bool makeHardLink(const std::string& existing, const std::string& path) {
    return link(existing.c_str(), path.c_str()) == 0;
}

bool makeFifo(const std::string& path) {
    return mkfifo(path.c_str(), 0644) == 0;
}

bool isSymlink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string linkTarget(const std::string& path) {
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    return std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
}

bool isFifo(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool hostHasLinuxDevices(std::string&) {
    return true;
}

bool hostHasPermissionBits(std::string&) {
    return true;
}

bool hostTakesAnyName() {
    return true;
}

bool hostTakesZoneNames(std::string&) {
    return true;
}

bool haveStrace(std::string& why) {
    why = "strace is not installed (Debian package strace)";
    return haveProgram("strace");
}

bool hostHasPosixShell(std::string&) {
    return true;
}

std::int64_t fileMtime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

std::int64_t fileAtime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_atime : -1;
}
