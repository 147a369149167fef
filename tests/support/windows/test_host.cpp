#include "test_host.h"

#include "wide_text.h"

#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

void setEnvironment(const std::string& name, const std::string& value) {
    _putenv_s(name.c_str(), value.c_str());
    if (name == "TZ") {
        _tzset();
    }
}

int exitStatusOf(int systemResult) {
    return systemResult;  // the command's own exit code
}

std::int64_t utcSeconds(const std::tm& fields) {
    std::tm copy = fields;
    return static_cast<std::int64_t>(_mkgmtime(&copy));
}

std::tm utcFields(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields = {};
    gmtime_s(&fields, &t);
    return fields;
}

Bytes writtenToStream(const std::function<void(std::FILE*)>& fill) {
    // Windows has no stream over memory: a file of a temporary folder.
    TempDir dir;
    const std::string path = dir / "stream";
    std::FILE* out = _wfopen(host::widen(path).c_str(), L"w+b");
    if (out == nullptr) {
        return Bytes();
    }
    fill(out);
    std::fclose(out);
    return readBytes(path);
}

bool writeAt(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
    return _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) >= 0 &&
           _write(fd, bytes, static_cast<unsigned>(size)) == static_cast<int>(size);
}

bool hostHasLinks(std::string& why) {
    why = "Windows gives an ordinary user no symbolic links, and no FIFOs in a folder";
    return false;
}

bool hostHasHardLinks(std::string& why) {
    // NTFS has them, and Wine's folders on a Linux file system; FAT has not:
    // one is made in a temporary folder, once.
    static const bool made = [] {
        TempDir dir;
        writeBytes(dir / "FILE", Bytes(1, 0));
        return makeHardLink(dir / "FILE", dir / "LINK");
    }();
    if (!made) {
        why = "the temporary folder's file system has no hard links";
    }
    return made;
}

bool makeSymlink(const std::string&, const std::string&) {
    return false;
}

bool makeHardLink(const std::string& existing, const std::string& path) {
    return CreateHardLinkW(host::widen(path).c_str(), host::widen(existing).c_str(), nullptr) != 0;
}

bool makeFifo(const std::string&) {
    return false;
}

bool isSymlink(const std::string&) {
    return false;
}

std::string linkTarget(const std::string&) {
    return std::string();
}

bool isFifo(const std::string&) {
    return false;
}

bool hostHasLinuxDevices(std::string& why) {
    why = "Windows has no /dev/full, /dev/null as a path, or signals to send";
    return false;
}

bool hostHasPermissionBits(std::string& why) {
    why = "a Windows file keeps no permission bits, only a read-only attribute";
    return false;
}

bool hostTakesAnyName() {
    return false;
}

bool hostTakesZoneNames(std::string& why) {
    why = "the Windows C runtime reads no zoneinfo name in TZ (Europe/Berlin)";
    return false;
}

bool haveStrace(std::string& why) {
    why = "strace traces Linux programs; a Windows program has nothing to hold or fail its calls";
    return false;
}

bool hostHasPosixShell(std::string& why) {
    why = "Windows has no POSIX shell to run the script (std::system runs cmd.exe)";
    return false;
}

namespace {

// 100-nanosecond intervals from 1601 to 1970, and in a second.
constexpr std::int64_t UnixEpochInFileTime = 116444736000000000;
constexpr std::int64_t FileTimeUnitsPerSecond = 10000000;

// A file's time as Windows keeps it, read without the C runtime's stat:
// Wine's gives nonsense for times past 2106, which a disk's dates reach.
std::int64_t unixSecondsOf(const std::string& path, FILETIME WIN32_FILE_ATTRIBUTE_DATA::*which) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(host::widen(path).c_str(), GetFileExInfoStandard, &data)) {
        return -1;
    }
    const FILETIME& t = data.*which;
    const std::int64_t units = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
    const std::int64_t sinceEpoch = units - UnixEpochInFileTime;
    // Whole seconds, rounded down as stat gives them before 1970 too.
    return sinceEpoch >= 0 ? sinceEpoch / FileTimeUnitsPerSecond
                           : -((-sinceEpoch + FileTimeUnitsPerSecond - 1) / FileTimeUnitsPerSecond);
}

}  // namespace

std::int64_t fileMtime(const std::string& path) {
    return unixSecondsOf(path, &WIN32_FILE_ATTRIBUTE_DATA::ftLastWriteTime);
}

std::int64_t fileAtime(const std::string& path) {
    return unixSecondsOf(path, &WIN32_FILE_ATTRIBUTE_DATA::ftLastAccessTime);
}
