// Safe output on Windows: the bytes go to a hidden temporary file beside the
// target (.d88-XXXXXX), which is flushed to the disk and moved onto the
// target's name by MoveFileExW with MOVEFILE_WRITE_THROUGH, replacing an
// existing file only when asked (MOVEFILE_REPLACE_EXISTING). Windows has no
// unnamed files: every temporary file has its name from the start.
//
// A file being written is held open by its writer until it is moved or
// removed; one that no process holds open was left by a run that was
// killed, which abandonedTempFiles finds. Ctrl+C, Ctrl+Break and the
// console's closing remove the temporary files of the run before it ends.
#include "safe_output.h"

#include "host_system.h"
#include "temp_names.h"
#include "wide_text.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <utility>
#include <vector>

namespace {

constexpr mode_t NewFileBits = 0666;
constexpr const char* TempPattern = ".d88-XXXXXX";  // hidden, beside the target

// --- Interrupts -----------------------------------------------------------------
// The console's handler runs on a thread of its own while the program goes
// on: the list is guarded by a critical section, and the handler removes
// every temporary file still listed before the run ends.

CRITICAL_SECTION listLock;
std::vector<std::wstring>* tempFiles = nullptr;

BOOL WINAPI removeTempFilesAndEnd(DWORD) {
    EnterCriticalSection(&listLock);
    for (const std::wstring& name : *tempFiles) {
        DeleteFileW(name.c_str());
    }
    tempFiles->clear();
    LeaveCriticalSection(&listLock);
    return FALSE;  // the default handler ends the process, as the signal would
}

void installInterruptHandler() {
    if (tempFiles != nullptr) {
        return;
    }
    InitializeCriticalSection(&listLock);
    tempFiles = new std::vector<std::wstring>();  // kept to the end: the handler may run then
    SetConsoleCtrlHandler(removeTempFilesAndEnd, TRUE);
}

void listTempFile(const std::string& name) {
    installInterruptHandler();
    EnterCriticalSection(&listLock);
    tempFiles->push_back(host::widen(name));
    LeaveCriticalSection(&listLock);
}

void unlistTempFile(const std::string& name) {
    if (tempFiles == nullptr) {
        return;
    }
    const std::wstring wide = host::widen(name);
    EnterCriticalSection(&listLock);
    auto it = std::find(tempFiles->begin(), tempFiles->end(), wide);
    if (it != tempFiles->end()) {
        tempFiles->erase(it);
    }
    LeaveCriticalSection(&listLock);
}

// Whether no process holds the file open: it then opens unshared.
bool leftBehind(const std::string& path) {
    HANDLE file = CreateFileW(host::widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;  // gone meanwhile, or still being written
    }
    CloseHandle(file);
    return true;
}

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// FileRenameInfoEx, which MinGW's header declares only for a version
// number of another form than _WIN32_WINNT's.
constexpr auto RenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// A rename of from onto to with POSIX semantics (Windows 10 on NTFS): the
// name goes to the new file at once, and the handles open on the old one
// keep reading it.
bool renamePosix(const std::string& from, const std::string& to) {
    HANDLE file = CreateFileW(host::widen(from).c_str(), DELETE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    wchar_t* full = _wfullpath(nullptr, host::widen(to).c_str(), 0);
    bool ok = false;
    if (full != nullptr) {
        const std::size_t nameBytes = std::wcslen(full) * sizeof(wchar_t);
        std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
        auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
        info->RootDirectory = nullptr;
        info->FileNameLength = static_cast<DWORD>(nameBytes);
        std::memcpy(info->FileName, full, nameBytes);
        ok = SetFileInformationByHandle(file, RenameInfoEx, info,
                                        static_cast<DWORD>(buffer.size())) != 0;
        std::free(full);
    }
    CloseHandle(file);
    return ok;
}

bool moveW(const std::string& from, const std::string& to) {
    if (MoveFileExW(host::widen(from).c_str(), host::widen(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    DWORD why = GetLastError();
    errno =
        why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS ? EEXIST : host::errnoOfLastError();
    return false;
}

// Replaces to, which is open elsewhere (d88 reads the image it replaces and
// holds its lock on it), by from. Windows keeps the name of an open file
// until its last handle closes, so a replacing move fails there. A rename
// with POSIX semantics does it in one step where the file system has it;
// elsewhere (older Windows, FAT, Wine) the open file is first moved aside
// to a hidden name (an open file can be renamed), the new one takes its
// name, and the old one is deleted, which Windows does when its last handle
// closes. Between the two moves the name is briefly free; a failed second
// move puts the old file back.
bool replaceOpenFile(const std::string& from, const std::string& to) {
    if (renamePosix(from, to)) {
        return true;
    }
    std::string aside;
    if (!tryTempNames(host::directoryOf(to) + "/" + TempPattern, aside,
                      [&](const std::string& n) { return moveW(to, n); })) {
        return false;
    }
    if (!moveW(from, to)) {
        int why = errno;
        moveW(aside, to);  // a failure here leaves the old file under the hidden name
        errno = why;
        return false;
    }
    DeleteFileW(host::widen(aside).c_str());  // pending until this run closes the old file
    return true;
}

// MoveFileExW, flushed through to the disk before it returns.
bool moveFile(const std::string& from, const std::string& to, bool replace) {
    DWORD how = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(host::widen(from).c_str(), host::widen(to).c_str(), how)) {
        return true;
    }
    DWORD why = GetLastError();
    if (replace && why == ERROR_ACCESS_DENIED) {
        // A folder is refused too, and would otherwise be moved aside and
        // left there: only a file is replaced.
        const DWORD found = GetFileAttributesW(host::widen(to).c_str());
        if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            errno = EISDIR;
            return false;
        }
        return replaceOpenFile(from, to);
    }
    errno =
        why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS ? EEXIST : host::errnoOfLastError();
    return false;
}

}  // namespace

std::vector<std::string> abandonedTempFiles(const std::string& dir) {
    std::vector<std::string> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(host::widen(dir + "/.d88-*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return found;
    }
    do {
        const std::string name = host::narrow(entry.cFileName);
        if (matchesTempPattern(name, TempPattern) &&
            (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            std::string path = dir + "/" + name;
            if (leftBehind(path)) {
                found.push_back(path);
            }
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(found.begin(), found.end());
    return found;
}

std::string outputDirectory(const std::string& target) {
    return host::directoryOf(target);
}

mode_t newFileMode() {
    return NewFileBits;  // a Windows file keeps no other permission bits
}

bool SafeOutput::begin(const std::string& target) {
    target_ = target;
    int fd = -1;
    std::string name;
    bool made = tryTempNames(host::directoryOf(target) + "/" + TempPattern, name,
                             [&](const std::string& n) {
                                 fd = host::openFile(n.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                                 return fd >= 0;
                             });
    if (!made) {
        return false;
    }
    fd_ = fd;
    temp_ = name;
    listTempFile(temp_);
    return true;
}

bool SafeOutput::beginNewFile(const std::string& target) {
    modeGiven_ = true;
    return begin(target);
}

bool SafeOutput::setTimes(std::time_t t) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    // Seconds since 1601-01-01 in 100 ns ticks, as a FILETIME counts.
    constexpr std::int64_t FileTimeEpochSeconds = 11644473600;
    constexpr std::int64_t TicksPerSecond = 10000000;
    const auto ticks = static_cast<std::uint64_t>(
        (static_cast<std::int64_t>(t) + FileTimeEpochSeconds) * TicksPerSecond);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    if (!SetFileTime(handleOf(fd_), nullptr, &ft, &ft)) {
        errno = host::errnoOfLastError();
        return false;
    }
    return true;
}

bool SafeOutput::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    constexpr std::size_t MaxWrite = 1u << 30;  // one _write takes an unsigned count
    while (size > 0 && error_ == 0) {
        int done = _write(fd_, p, static_cast<unsigned>(std::min(size, MaxWrite)));
        if (done <= 0) {
            error_ = done < 0 ? errno : ENOSPC;
            break;
        }
        p += done;
        size -= static_cast<std::size_t>(done);
        written_ += static_cast<std::uint64_t>(done);
    }
    if (error_ != 0) {
        errno = error_;
    }
    return error_ == 0;
}

void SafeOutput::startWriteback() {
    // Windows starts writing on its own; FlushFileBuffers in close waits.
}

bool SafeOutput::finish(mode_t mode) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    setMode(mode);
    errno = error_;
    return error_ == 0;
}

void SafeOutput::setMode(mode_t) {
    // A Windows file keeps only a read-only attribute, which would stop the
    // next change from replacing it: the outputs stay writable.
    finished_ = true;
}

bool SafeOutput::syncTogether(SafeOutput* first, SafeOutput* last) {
    // Windows flushes one file at a time: each is flushed here, and close
    // need not.
    for (SafeOutput* o = first; o != last; ++o) {
        if (o->fd_ < 0 || o->error_ != 0 || !o->finished_) {
            return false;
        }
    }
    for (SafeOutput* o = first; o != last; ++o) {
        if (!FlushFileBuffers(handleOf(o->fd_))) {
            return false;
        }
        o->synced_ = true;
    }
    return true;
}

bool SafeOutput::close(mode_t mode, bool sync) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (!finished_) {
        setMode(mode);
    }
    if (sync && error_ == 0 && !synced_ && !FlushFileBuffers(handleOf(fd_))) {
        error_ = host::errnoOfLastError();
    }
    keepMark();
    if (_close(fd_) != 0 && error_ == 0) {
        error_ = errno;
    }
    fd_ = -1;
    closed_ = true;
    errno = error_;
    return error_ == 0;
}

// The file stays open from its close to its move, so that no other run
// takes it for one left behind.
void SafeOutput::keepMark() {
    if (guard_ < 0 && fd_ >= 0) {
        guard_ = _dup(fd_);
    }
}

void SafeOutput::dropMark() {
    if (guard_ >= 0) {
        _close(guard_);
        guard_ = -1;
    }
}

bool SafeOutput::commit(bool replace) {
    if (temp_.empty() || error_ != 0) {
        errno = error_ != 0 ? error_ : EBADF;
        return false;
    }
    if (!moveFile(temp_, target_, replace)) {
        return false;  // the temporary file is still in place
    }
    unlistTempFile(temp_);
    committed_ = true;
    temp_.clear();
    dropMark();
    return true;
}

bool SafeOutput::commitUnnamed(bool) {
    errno = EBADF;  // Windows files always have a name
    return false;
}

bool SafeOutput::nameBeside() {
    return !temp_.empty();
}

bool SafeOutput::closeDescriptor() {
    int fd = fd_;
    fd_ = -1;
    if (_close(fd) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

void SafeOutput::abandon() {
    if (fd_ >= 0) {
        _close(fd_);  // the file is removed next: what it held does not matter
        fd_ = -1;
    }
    dropMark();
    if (!temp_.empty()) {
        DeleteFileW(host::widen(temp_).c_str());
        unlistTempFile(temp_);
        temp_.clear();
    }
}

std::string SafeOutput::readPath() const {
    return temp_;
}

void SafeOutput::undoCommit() {
    if (committed_ && !target_.empty()) {
        DeleteFileW(host::widen(target_).c_str());
        committed_ = false;
    }
}
