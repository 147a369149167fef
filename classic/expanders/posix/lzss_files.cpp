#include "lzss_files.h"

#include "host_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

constexpr mode_t PrivateFileMode = 0600;  // only the owner reads a file being written
constexpr const char* TempPatternTail = ".XXXXXX";

// fdopen, closing the descriptor when no stream can be made of it.
std::FILE* streamFor(int fd) {
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

// mkostemp on a copy of pattern; made receives the name it made, or the
// pattern itself when it fails (-1).
int makeTemp(const std::string& pattern, std::string& made) {
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    int fd = mkostemp(path.data(), O_CLOEXEC);
    made = fd >= 0 ? std::string(path.data()) : pattern;  // a failure names the pattern
    return fd;
}

}  // namespace

bool renameReplacing(const char* from, const char* to) {
    return std::rename(from, to) == 0;
}

bool renameNoReplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;  // EEXIST among them: both names are as they were
    }
    return renameByLink(from, to);
}

bool renameByLink(const char* from, const char* to) {
    if (link(from, to) != 0) {
        return false;
    }
    // The file now has both names; losing the old one is all that is left.
    if (unlink(from) != 0) {
        // Both names stay on the file: the move is done in all but the old name.
    }
    return true;
}

bool isSameFile(const char* name, const FileId& id) {
    struct stat st;
    return stat(name, &st) == 0 && st.st_dev == id.device && st.st_ino == id.inode;
}

bool isStillOurFile(const char* name, const FileId& id) {
    struct stat st;
    return lstat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == id.device &&
           st.st_ino == id.inode;
}

std::FILE* createFreshFile(const char* name) {
    // A failed unlink (no such file) is answered by the exclusive create below.
    unlink(name);
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PrivateFileMode);
    if (fd < 0) {
        return nullptr;
    }
    return streamFor(fd);
}

std::FILE* createTempBeside(const char* name, const char* shortName, std::string& tempName) {
    int fd = makeTemp(std::string(name) + TempPatternTail, tempName);
    if (fd < 0 && errno == ENAMETOOLONG) {
        std::string dir = host::directoryOf(name);
        fd = makeTemp((dir == "." ? "" : dir + "/") + shortName + TempPatternTail, tempName);
    }
    if (fd < 0) {
        return nullptr;  // tempName: the pattern that could not be made
    }
    std::FILE* file = streamFor(fd);
    if (file == nullptr) {
        unlink(tempName.c_str());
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

bool finishForRename(std::FILE* file, mode_t permissions) {
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    int fd = fileno(file);
    if (fchmod(fd, permissions) != 0) {
        // A file system without Unix permissions: the file stays private.
    }
    if (ok && fsync(fd) != 0) {
        ok = false;  // EIO: what the disk holds cannot be trusted to replace anything
    }
    if (std::fclose(file) != 0) {
        ok = false;
    }
    return ok;
}

void syncDirectoryOf(const std::string& name) {
    int fd = open(host::directoryOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;  // the renames are done; only their durability is left to the system
    }
    if (fsync(fd) != 0) {
        // Some file systems cannot sync a directory; the renames stand.
    }
    close(fd);
}

bool regularFileId(std::FILE* file, FileId& id) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return true;
}

void discardOutput(const char* name, const FileId& id) {
    if (isStillOurFile(name, id)) {
        unlink(name);
    }
}

// --- Interrupts -------------------------------------------------------------

namespace {

constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Set only while the signals are held, read only by the handler.
const char* volatile CleanupName = nullptr;
FileId CleanupId;
volatile sig_atomic_t CleanupArmed = 0;

void interruptSet(sigset_t& set) {
    sigemptyset(&set);
    for (int sig : InterruptSignals) {
        sigaddset(&set, sig);
    }
}

// Only async-signal-safe calls: lstat, unlink, raise.
extern "C" void onInterrupt(int sig) {
    if (CleanupArmed != 0) {
        const char* name = CleanupName;
        struct stat st;
        if (lstat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == CleanupId.device &&
            st.st_ino == CleanupId.inode) {
            unlink(name);
        }
    }
    // SA_RESETHAND has put back the default action: the signal, held while
    // this handler runs, ends the process as soon as the handler returns.
    raise(sig);
}

}  // namespace

void removeOutputOnInterrupt() {
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    interruptSet(action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int sig : InterruptSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;  // nohup and background jobs ask for these to be ignored
        }
        sigaction(sig, &action, nullptr);
    }
}

void armInterruptCleanup(const char* name, const FileId& id) {
    CleanupName = name;
    CleanupId = id;
    CleanupArmed = 1;
}

void disarmInterruptCleanup() {
    CleanupArmed = 0;
}

namespace {

sigset_t maskBeforeHold;  // holds do not nest: one is enough

}  // namespace

InterruptsHeld::InterruptsHeld() {
    sigset_t set;
    interruptSet(set);
    sigprocmask(SIG_BLOCK, &set, &maskBeforeHold);
}

InterruptsHeld::~InterruptsHeld() {
    sigprocmask(SIG_SETMASK, &maskBeforeHold, nullptr);
}

// --- Standard output --------------------------------------------------------

bool closeStandardOutput() {
    bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (std::fclose(stdout) != 0) {
        ok = false;
    }
    return ok;
}
