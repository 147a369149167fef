// The host calls on Windows: the Win32 API, names in UTF-16.
#include "host_system.h"

#include "wide_text.h"

#include <io.h>
#include <shellapi.h>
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

bool isShiftJisLead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// A lead byte makes a character only with one of these after it; before any
// other byte (a control character among them, on a damaged disk) it stands
// alone, and the byte after it is judged on its own.
bool isShiftJisTrail(unsigned char b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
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
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (!shiftJis || b < 0x80) {
            if (forbiddenInName(b)) {
                out[i] = '_';
            }
            continue;
        }
        // The bytes of one Shift_JIS character. Bytes that make none (a
        // damaged disk's) would turn the whole name into something else
        // when Windows is given it, a '\\' of a second byte among them:
        // each becomes '_'.
        const std::size_t width = isShiftJisLead(b) && i + 1 < out.size() &&
                                          isShiftJisTrail(static_cast<unsigned char>(out[i + 1]))
                                      ? 2
                                      : 1;
        std::wstring character;
        const bool halfWidthKana = b >= 0xA1 && b <= 0xDF;  // the one byte a character can be
        if (width == 1 ? !halfWidthKana
                       : !decode(ShiftJisCodePage, &out[i], static_cast<int>(width), character)) {
            out.replace(i, width, width, '_');
        }
        i += width - 1;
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

std::string directoryOf(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::uint64_t runSeed() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart) ^
           (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40);
}

void populateMemory(std::uint8_t*, std::size_t) {
    // The hint is Linux's; Windows takes the faults.
}

void keepFreedMemory(std::size_t) {
    // The Windows heap keeps its own counsel.
}

namespace {

// The arguments as given to main, kept for the whole run.
std::vector<std::string> argumentTexts;
std::vector<char*> argumentPointers;

char** keptArguments() {
    argumentPointers.clear();
    for (std::string& text : argumentTexts) {
        argumentPointers.push_back(&text[0]);
    }
    argumentPointers.push_back(nullptr);
    return argumentPointers.data();
}

// The command line as UTF-16 arguments, split as the C runtime split argv;
// empty when the two do not count the same (then argv is kept as it is).
std::vector<std::wstring> wideArguments(int argc) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> out;
    if (wide != nullptr && count == argc) {
        out.assign(wide, wide + count);
    }
    LocalFree(wide);
    return out;
}

// The Shift_JIS bytes of text when code page 932 holds all of it; false
// otherwise.
bool shiftJisOf(const std::wstring& text, std::string& out) {
    if (text.empty()) {
        out.clear();
        return true;
    }
    const int length = static_cast<int>(text.size());
    BOOL lost = FALSE;
    int bytes = WideCharToMultiByte(ShiftJisCodePage, WC_NO_BEST_FIT_CHARS, text.data(), length,
                                    nullptr, 0, nullptr, &lost);
    if (bytes == 0 || lost) {
        return false;
    }
    out.assign(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(ShiftJisCodePage, WC_NO_BEST_FIT_CHARS, text.data(), length, &out[0], bytes,
                        nullptr, &lost);
    return !lost;
}

}  // namespace

char** utf8Arguments(int argc, char** argv) {
    std::vector<std::wstring> wide = wideArguments(argc);
    if (wide.empty()) {
        return argv;
    }
    argumentTexts.clear();
    for (const std::wstring& arg : wide) {
        argumentTexts.push_back(narrow(arg));
    }
    return keptArguments();
}

char** classicArguments(int argc, char** argv) {
    std::vector<std::wstring> wide = wideArguments(argc);
    if (wide.empty()) {
        return argv;
    }
    argumentTexts.clear();
    for (const std::wstring& arg : wide) {
        // Shift_JIS bytes that also read as UTF-8 would open another name
        // (widen tries UTF-8 first): such a name is given in UTF-8.
        std::string shiftJis;
        if (shiftJisOf(arg, shiftJis) && widen(shiftJis) == arg) {
            argumentTexts.push_back(shiftJis);
        } else {
            argumentTexts.push_back(narrow(arg));
        }
    }
    return keptArguments();
}

namespace {

// The console's output code page before the run set UTF-8; 0 when the run
// did not change it.
UINT consoleCodePageBefore = 0;

void restoreConsoleCodePage() {
    if (consoleCodePageBefore != 0) {
        SetConsoleOutputCP(consoleCodePageBefore);
    }
}

BOOL WINAPI restoreConsoleOnInterrupt(DWORD) {
    restoreConsoleCodePage();
    return FALSE;  // the next handler, or the default one, ends the run
}

bool isConsole(DWORD stream) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(stream), &mode) != 0;
}

}  // namespace

void showUtf8OnConsole() {
    // The console is shared with the shell that started the run, which gets
    // its code page back at the end (by Ctrl+C too; not when the run is
    // killed).
    if (!isConsole(STD_OUTPUT_HANDLE) && !isConsole(STD_ERROR_HANDLE)) {
        return;
    }
    const UINT before = GetConsoleOutputCP();
    if (before == 0 || before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) {
        return;
    }
    consoleCodePageBefore = before;
    std::atexit(restoreConsoleCodePage);
    SetConsoleCtrlHandler(restoreConsoleOnInterrupt, TRUE);
}

bool readWholeFile(const char* path, std::vector<std::uint8_t>& data, struct stat& st) {
    int fd = openFile(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        _close(fd);  // only read from: nothing to lose
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    data.clear();
    std::uint8_t buf[65536];
    int n;
    while ((n = _read(fd, buf, sizeof buf)) > 0) {
        data.insert(data.end(), buf, buf + n);
    }
    const int readError = errno;
    _close(fd);  // only read from
    errno = readError;
    return n == 0;
}

bool listDirectory(const char* path, std::vector<std::string>& names) {
    std::wstring pattern = widen(path);
    if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        errno = errnoOfLastError();
        return false;
    }
    names.clear();
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(narrow(name));
        }
    } while (FindNextFileW(find, &found));
    const DWORD why = GetLastError();
    FindClose(find);  // only read from
    if (why != ERROR_NO_MORE_FILES) {
        SetLastError(why);
        errno = errnoOfLastError();
        return false;
    }
    return true;
}

}  // namespace host
