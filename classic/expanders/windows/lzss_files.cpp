// The expanders' output files on Windows: the same steps as on Linux, done
// with the Win32 API. Renames go through MoveFileExW, which never replaces
// unless asked; Ctrl+C, Ctrl+Break and the console's closing take the place
// of SIGINT, SIGTERM and SIGHUP.
#include "lzss_files.h"

#include "host_system.h"
#include "temp_names.h"
#include "wide_text.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

constexpr mode_t PrivateFileMode = 0600;  // only the owner reads a file being written
constexpr const char* TempTail = ".XXXXXX";
// The most UTF-16 units one part of a path holds (NTFS, and FAT's long
// names). A longer part is refused as a name not found or not valid, never
// as one too long, so the length is measured before the name is tried.
constexpr std::size_t MaxNamePart = 255;

bool lastPartFits(const std::string& path) {
    const std::wstring wide = host::widen(path);
    const std::size_t slash = wide.find_last_of(L"/\\");
    return wide.size() - (slash == std::wstring::npos ? 0 : slash + 1) <= MaxNamePart;
}

std::FILE* streamFor(int fd) {
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        _close(fd);
    }
    return file;
}

// As mkostemp: a new file of pattern's name, its X's replaced, created
// exclusively. made receives the name, or the pattern when none is made.
int makeTemp(const std::string& pattern, std::string& made) {
    int fd = -1;
    if (!tryTempNames(pattern, made, [&](const std::string& n) {
            fd = host::openFile(n.c_str(), O_WRONLY | O_CREAT | O_EXCL, PrivateFileMode);
            return fd >= 0;
        })) {
        made = pattern;  // a failure names the pattern
        return -1;
    }
    return fd;
}

bool moveFile(const char* from, const char* to, DWORD how) {
    if (MoveFileExW(host::widen(from).c_str(), host::widen(to).c_str(),
                    how | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    DWORD why = GetLastError();
    errno =
        why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS ? EEXIST : host::errnoOfLastError();
    return false;
}

}  // namespace

bool renameReplacing(const char* from, const char* to) {
    return moveFile(from, to, MOVEFILE_REPLACE_EXISTING);
}

bool renameNoReplace(const char* from, const char* to) {
    return moveFile(from, to, 0);
}

bool renameByLink(const char* from, const char* to) {
    if (!CreateHardLinkW(host::widen(to).c_str(), host::widen(from).c_str(), nullptr)) {
        DWORD why = GetLastError();
        errno = why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS ? EEXIST
                                                                        : host::errnoOfLastError();
        return false;
    }
    if (!DeleteFileW(host::widen(from).c_str())) {
        // Both names stay on the file: the move is done in all but the old name.
    }
    return true;
}

bool isSameFile(const char* name, const FileId& id) {
    struct stat st;
    return host::statPath(name, &st) == 0 && host::fileIdOf(st, name) == id;
}

bool isStillOurFile(const char* name, const FileId& id) {
    struct stat st;
    return host::statPath(name, &st) == 0 && S_ISREG(st.st_mode) && host::fileIdOf(st, name) == id;
}

namespace {

// Removes a leftover file of name. Windows keeps the name of a file that is
// open until its last handle closes, and a leftover that is a hard link to
// the input (open for the whole run) is such a file: its name is moved
// aside first, to a name of its own, and deleted there. A folder stays, for
// the exclusive create to refuse.
void removeLeftover(const char* name) {
    const std::wstring wide = host::widen(name);
    const DWORD found = GetFileAttributesW(wide.c_str());
    if (found == INVALID_FILE_ATTRIBUTES || (found & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return;
    }
    std::string aside;
    if (tryTempNames(std::string(name) + TempTail, aside,
                     [&](const std::string& n) { return moveFile(name, n.c_str(), 0); })) {
        DeleteFileW(host::widen(aside).c_str());  // pending until the input is closed
    } else {
        DeleteFileW(wide.c_str());
    }
}

}  // namespace

std::FILE* createFreshFile(const char* name) {
    // A leftover that cannot be removed is answered by the exclusive create below.
    removeLeftover(name);
    int fd = host::openFile(name, O_WRONLY | O_CREAT | O_EXCL, PrivateFileMode);
    if (fd < 0) {
        return nullptr;
    }
    return streamFor(fd);
}

std::FILE* createTempBeside(const char* name, const char* shortName, std::string& tempName) {
    const std::string pattern = std::string(name) + TempTail;
    int fd = -1;
    if (lastPartFits(pattern)) {
        fd = makeTemp(pattern, tempName);
    } else {
        errno = ENAMETOOLONG;
    }
    if (fd < 0 && errno == ENAMETOOLONG) {
        std::string dir = host::directoryOf(name);
        fd = makeTemp((dir == "." ? "" : dir + "/") + shortName + TempTail, tempName);
    }
    if (fd < 0) {
        return nullptr;  // tempName: the pattern that could not be made
    }
    std::FILE* file = streamFor(fd);
    if (file == nullptr) {
        DeleteFileW(host::widen(tempName).c_str());
    }
    return file;
}

bool finishOutput(std::FILE* file) {
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    if (std::fclose(file) != 0) {
        ok = false;
    }
    return ok;
}

bool finishForRename(std::FILE* file, mode_t) {
    // A Windows file keeps no permissions but read-only, which would stop
    // the rename over the compressed file: it stays writable.
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (ok && !FlushFileBuffers(handle)) {
        ok = false;  // what the disk holds cannot be trusted to replace anything
    }
    if (std::fclose(file) != 0) {
        ok = false;
    }
    return ok;
}

void syncDirectoryOf(const std::string&) {
    // MOVEFILE_WRITE_THROUGH has put each rename on the disk.
}

bool regularFileId(std::FILE* file, FileId& id) {
    struct stat st;
    int fd = _fileno(file);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    id = host::fileIdOf(st, fd);
    return true;
}

void discardOutput(const char* name, const FileId& id) {
    if (isStillOurFile(name, id)) {
        DeleteFileW(host::widen(name).c_str());
    }
}

// --- Interrupts -------------------------------------------------------------

namespace {

// The console's handler runs on a thread of its own: the name and id are
// set and read under the lock.
CRITICAL_SECTION cleanupLock;
bool cleanupReady = false;
std::string cleanupName;
FileId cleanupId;
bool cleanupArmed = false;

BOOL WINAPI onInterrupt(DWORD) {
    EnterCriticalSection(&cleanupLock);
    if (cleanupArmed) {
        discardOutput(cleanupName.c_str(), cleanupId);
        cleanupArmed = false;
    }
    LeaveCriticalSection(&cleanupLock);
    return FALSE;  // the default handler ends the run
}

void prepareCleanup() {
    if (!cleanupReady) {
        InitializeCriticalSection(&cleanupLock);
        cleanupReady = true;
    }
}

}  // namespace

void removeOutputOnInterrupt() {
    prepareCleanup();
    SetConsoleCtrlHandler(onInterrupt, TRUE);
}

void armInterruptCleanup(const char* name, const FileId& id) {
    prepareCleanup();
    EnterCriticalSection(&cleanupLock);
    cleanupName = name;
    cleanupId = id;
    cleanupArmed = true;
    LeaveCriticalSection(&cleanupLock);
}

void disarmInterruptCleanup() {
    prepareCleanup();
    EnterCriticalSection(&cleanupLock);
    cleanupArmed = false;
    LeaveCriticalSection(&cleanupLock);
}

InterruptsHeld::InterruptsHeld() {
    prepareCleanup();
    EnterCriticalSection(&cleanupLock);  // the handler waits until the hold ends
}

InterruptsHeld::~InterruptsHeld() {
    LeaveCriticalSection(&cleanupLock);
}

// --- Standard output --------------------------------------------------------

bool closeStandardOutput() {
    bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (std::fclose(stdout) != 0) {
        ok = false;
    }
    return ok;
}
