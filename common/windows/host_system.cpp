// The host calls on Windows: the Win32 API, names in UTF-16.
#include "host_system.h"

#include "wide_text.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

// Standard input, output and error carry the bytes as they are, as on
// Linux: the listings and messages of the classic tools are Shift_JIS bytes
// ending in a bare line feed, never given a carriage return. Set before main
// in every program, each of which calls into this file.
const bool StandardStreamsBinary = [] {
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    return true;
}();

}  // namespace

namespace host {

namespace {

// The UTF-16 of length bytes in code page cp; false when they are not
// text in it.
bool decode(UINT cp, const char* bytes, int length, std::wstring& out) {
    int wide = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes, length, nullptr, 0);
    if (wide == 0) {
        return false;
    }
    out.assign(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes, length, out.data(), wide);
    return true;
}

constexpr UINT ShiftJisCodePage = 932;

}  // namespace

std::wstring widen(const char* utf8) {
    // The names d88 and lzss make are UTF-8; the classic tools' names are
    // the disk's Shift_JIS bytes, which are seldom UTF-8 too, and are taken
    // as Shift_JIS when they are not (the name a Japanese Windows gives
    // them). Bytes neither reads become U+FFFD.
    int length = static_cast<int>(std::strlen(utf8));
    std::wstring out;
    if (length == 0 || decode(CP_UTF8, utf8, length, out) ||
        decode(ShiftJisCodePage, utf8, length, out)) {
        return out;
    }
    int wide = MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0);
    out.assign(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, length, out.data(), wide);
    return out;
}

std::wstring widen(const std::string& utf8) {
    return widen(utf8.c_str());
}

std::string narrow(const std::wstring& utf16) {
    if (utf16.empty()) {
        return std::string();
    }
    int length = static_cast<int>(utf16.size());
    int bytes = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), bytes, nullptr, nullptr);
    return out;
}

int errnoOfLastError() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    default:
        return EIO;
    }
}

namespace {

// What CreateFileW does when the file exists or not, from open(2)'s flags.
DWORD dispositionOf(int flags) {
    if ((flags & O_CREAT) != 0) {
        if ((flags & O_EXCL) != 0) {
            return CREATE_NEW;
        }
        return (flags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
    }
    return (flags & O_TRUNC) != 0 ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

DWORD accessOf(int flags) {
    switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY:
        return GENERIC_WRITE;
    case O_RDWR:
        return GENERIC_READ | GENERIC_WRITE;
    default:
        return GENERIC_READ;
    }
}

}  // namespace

int openFile(const char* path, int flags, mode_t mode) {
    // Shared for deleting too: a file open here can still be replaced by a
    // rename, as on Linux (d88 reads the image it then replaces).
    const std::wstring name = widen(path);
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if ((flags & O_CREAT) != 0 && (mode & S_IWUSR) == 0) {
        attributes = FILE_ATTRIBUTE_READONLY;  // the one permission a Windows file keeps
    }
    HANDLE file = CreateFileW(name.c_str(), accessOf(flags),
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              dispositionOf(flags), attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD found = GetFileAttributesW(name.c_str());
        bool directory = found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY);
        errno = directory ? EISDIR : errnoOfLastError();
        return -1;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file),
                             (flags & (O_RDONLY | O_WRONLY | O_RDWR | O_APPEND)) | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        errno = EMFILE;
    }
    return fd;
}

bool clearNonBlocking(int) {
    return true;  // no open waits on Windows: nothing was set
}

ssize_t readAt(int fd, void* dest, std::size_t length, std::uint64_t offset) {
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    constexpr std::size_t MaxRead = 1u << 30;  // one ReadFile takes a DWORD count
    DWORD got = 0;
    if (!ReadFile(file, dest, static_cast<DWORD>(length < MaxRead ? length : MaxRead), &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        errno = errnoOfLastError();
        return -1;
    }
    return static_cast<ssize_t>(got);
}

int statPath(const char* path, struct stat* st) {
    return _wstat64(widen(path).c_str(), st);
}

int statLink(const char* path, struct stat* st) {
    return statPath(path, st);
}

int makeDirectory(const char* path, mode_t) {
    return _wmkdir(widen(path).c_str());
}

namespace {

// Seconds between 1601-01-01, where a FILETIME counts from, and 1970-01-01.
constexpr std::int64_t FileTimeEpochSeconds = 11644473600;
constexpr std::int64_t FileTimeTicksPerSecond = 10000000;  // 100 ns ticks

FILETIME fileTimeOf(std::time_t t) {
    std::uint64_t ticks = static_cast<std::uint64_t>(
        (static_cast<std::int64_t>(t) + FileTimeEpochSeconds) * FileTimeTicksPerSecond);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

// A handle for the file's attributes only: readers and writers of the file
// are not disturbed, and a directory opens too.
HANDLE openForAttributes(const char* path, DWORD access) {
    return CreateFileW(widen(path).c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

FileId idOfHandle(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
        return FileId{};  // no identity: never taken for another file's
    }
    FileId id;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return id;
}

}  // namespace

OVERLAPPED* lockRegion() {
    // A Windows lock keeps every other handle from reading the bytes it
    // covers. The byte locked lies far past the end of any file, so the
    // lock says only who writes, as flock does, and readers go on reading.
    static OVERLAPPED region = {};
    region.Offset = 0xFFFFFFFFu;
    region.OffsetHigh = 0x7FFFFFFFu;
    return &region;
}

bool setFileTimes(const char* path, std::time_t t, bool) {
    HANDLE file = openForAttributes(path, FILE_WRITE_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errnoOfLastError();
        return false;
    }
    FILETIME ft = fileTimeOf(t);
    bool ok = SetFileTime(file, nullptr, &ft, &ft) != 0;
    if (!ok) {
        errno = errnoOfLastError();
    }
    CloseHandle(file);
    return ok;
}

bool localTime(std::time_t t, std::tm& out) {
    return localtime_s(&out, &t) == 0;
}

bool fullPath(const char* path, std::string& out) {
    struct stat st;
    if (statPath(path, &st) != 0) {
        return false;
    }
    wchar_t* full = _wfullpath(nullptr, widen(path).c_str(), 0);
    if (full == nullptr) {
        errno = ENOENT;
        return false;
    }
    out = narrow(full);
    std::free(full);
    return true;
}

FileId fileIdOf(const struct stat&, int fd) {
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return file == INVALID_HANDLE_VALUE ? FileId{} : idOfHandle(file);
}

FileId fileIdOf(const struct stat&, const char* path) {
    HANDLE file = openForAttributes(path, 0);
    if (file == INVALID_HANDLE_VALUE) {
        return FileId{};
    }
    FileId id = idOfHandle(file);
    CloseHandle(file);
    return id;
}

Lock tryLockExclusive(int fd) {
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   lockRegion())) {
        return Lock::Taken;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION ? Lock::Busy : Lock::NoLocks;
}

namespace {

// Whether bytes are text in code page cp, every one of them.
bool isText(UINT cp, const std::string& bytes) {
    return MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(),
                               static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

bool isShiftJisLead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool forbiddenInName(unsigned char b) {
    return b < 0x20 || std::strchr("<>:\"/\\|?*", b) != nullptr;
}

// Whether the part of name before its first dot is a device's name.
bool namesDevice(const std::string& name, std::size_t& partEnd) {
    static const char* const Devices[] = {"CON", "PRN", "AUX", "NUL"};
    partEnd = std::min(name.find('.'), name.size());
    std::string part;
    for (std::size_t i = 0; i < partEnd; ++i) {
        part += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    }
    for (const char* device : Devices) {
        if (part == device) {
            return true;
        }
    }
    // COM1 to COM9 and LPT1 to LPT9 (COM0 and LPT0 are names like any other).
    return part.size() == 4 && (part.compare(0, 3, "COM") == 0 || part.compare(0, 3, "LPT") == 0) &&
           part[3] >= '1' && part[3] <= '9';
}

}  // namespace

std::string safeFileName(const std::string& name, bool shiftJis) {
    std::string out = name;
    // A Shift_JIS name keeps only characters code page 932 has, so that the
    // whole name is read as Shift_JIS (widen): a byte that begins none (a
    // first byte without a second that belongs to it, a pair without a
    // character) would otherwise make it no text in either code page, and
    // its second byte could be a control character or a path separator.
    const bool keepShiftJis = shiftJis && !isText(CP_UTF8, out);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (!keepShiftJis || b < 0x80) {
            if (forbiddenInName(b)) {
                out[i] = '_';
            }
        } else if (isShiftJisLead(b) && i + 1 < out.size() &&
                   isText(ShiftJisCodePage, out.substr(i, 2))) {
            ++i;  // the second byte belongs to the character
        } else if (!isText(ShiftJisCodePage, out.substr(i, 1))) {
            out[i] = '_';
        }
    }
    // Windows drops a trailing dot or space, which would make two names one.
    for (std::size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) {
        out[i - 1] = '_';
    }
    std::size_t partEnd = 0;
    if (namesDevice(out, partEnd)) {
        out.insert(partEnd, 1, '_');
    }
    return out;
}

bool namesStandardInputPipe(const char*) {
    return false;
}

std::size_t blockSize(const struct stat&) {
    return 0;  // a Windows stat has no block size
}

ssize_t writeTwo(int fd, const void* a, std::size_t aSize, const void* b, std::size_t bSize) {
    int first = aSize > 0 ? _write(fd, a, static_cast<unsigned>(aSize)) : 0;
    if (first < 0) {
        return -1;
    }
    if (static_cast<std::size_t>(first) < aSize || bSize == 0) {
        return first;
    }
    int second = _write(fd, b, static_cast<unsigned>(bSize));
    return second < 0 ? first : first + second;
}

namespace {

// The folders held by holdCurrentDirectory, by number: Windows has no
// descriptor of a folder to change to.
std::vector<std::wstring> heldDirectories;

}  // namespace

int holdCurrentDirectory() {
    wchar_t* here = _wgetcwd(nullptr, 0);
    if (here == nullptr) {
        return -1;
    }
    heldDirectories.push_back(here);
    std::free(here);
    return static_cast<int>(heldDirectories.size() - 1);
}

bool returnToDirectory(int held) {
    return held >= 0 && static_cast<std::size_t>(held) < heldDirectories.size() &&
           _wchdir(heldDirectories[static_cast<std::size_t>(held)].c_str()) == 0;
}

void releaseDirectory(int) {
    // The path is kept: a number is never given to another folder.
}

void populateMemory(std::uint8_t*, std::size_t) {
    // The hint is Linux's; Windows takes the faults.
}

void keepFreedMemory(std::size_t) {
    // The Windows heap keeps its own counsel.
}

}  // namespace host
