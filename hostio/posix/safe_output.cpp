#include "safe_output.h"

#include "host_system.h"
#include "temp_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace {

// --- Interrupts ---------------------------------------------------------------
// A run stopped by SIGINT, SIGTERM or SIGHUP would leave its named temporary
// files behind, each as large as its output. Each exists in this list from
// its creation until it is renamed or removed; the handler removes every one
// that is still the file this run made, then ends the run by the same
// signal. A signal ignored when the run starts stays ignored. (An unnamed
// file needs none of this: the kernel drops it with the process.)

constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct TempFile {
    char* name;  // owned; freed when the entry goes
    dev_t device;
    ino_t inode;
};

// Changed only while the signals are held, so that the handler, which reads
// it, never sees it half changed.
TempFile* tempFiles = nullptr;
std::size_t tempCount = 0;
std::size_t tempCapacity = 0;

void interruptSet(sigset_t& set) {
    sigemptyset(&set);
    for (int sig : InterruptSignals) {
        sigaddset(&set, sig);
    }
}

// Only async-signal-safe calls: lstat, unlink, raise.
extern "C" void removeTempFilesAndEnd(int sig) {
    for (std::size_t i = 0; i < tempCount; ++i) {
        const TempFile& f = tempFiles[i];
        struct stat st;
        if (lstat(f.name, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == f.device &&
            st.st_ino == f.inode) {
            unlink(f.name);
        }
    }
    // SA_RESETHAND has put back the default action: the signal, held while
    // this handler runs, ends the process as soon as the handler returns.
    raise(sig);
}

void installInterruptHandler() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    struct sigaction action = {};
    action.sa_handler = removeTempFilesAndEnd;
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

// Holds the interrupt signals back for its lifetime; one that arrives
// meanwhile takes effect when the hold ends.
class InterruptsHeld {
  public:
    InterruptsHeld() {
        sigset_t set;
        interruptSet(set);
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  private:
    sigset_t previous_;
};

// Puts the file just made under name, open on fd, on the list; called with
// the signals held, so that none comes between its creation and this. A
// name that cannot be listed (no memory) is only left behind by a signal.
void listTempFile(const std::string& name, int fd) {
    installInterruptHandler();
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return;
    }
    if (tempCount == tempCapacity) {
        std::size_t capacity = tempCapacity == 0 ? 8 : tempCapacity * 2;
        void* grown = std::realloc(tempFiles, capacity * sizeof(TempFile));
        if (grown == nullptr) {
            return;
        }
        tempFiles = static_cast<TempFile*>(grown);
        tempCapacity = capacity;
    }
    char* copy = strdup(name.c_str());
    if (copy == nullptr) {
        return;
    }
    tempFiles[tempCount++] = TempFile{copy, st.st_dev, st.st_ino};
}

// Takes name off the list once it no longer names the temporary file
// (renamed or removed). Called with the signals held.
void unlistTempFile(const std::string& name) {
    for (std::size_t i = 0; i < tempCount; ++i) {
        if (std::strcmp(tempFiles[i].name, name.c_str()) == 0) {
            char* gone = tempFiles[i].name;
            tempFiles[i] = tempFiles[--tempCount];
            std::free(gone);
            return;
        }
    }
}

// --- Temporary names ----------------------------------------------------------

constexpr mode_t NewFileBits = 0666;
constexpr const char* TempPattern = ".d88-XXXXXX";  // hidden, beside the target
// Bytes written before the kernel is asked to start putting them on the disk:
// large enough that the requests stay few and long, small enough that the
// disk starts early.
constexpr std::uint64_t WritebackChunk = 4u << 20;

// Creates a file of a new temporary name in dir with the given mode. O_EXCL
// makes an existing name (a symbolic link too) a new try.
int createTemp(const std::string& dir, mode_t mode, std::string& name) {
    int fd = -1;
    tryTempNames(dir + "/" + TempPattern, name, [&](const std::string& n) {
        fd = open(n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        return fd >= 0;
    });
    return fd;
}

// Whether unnamed files can be given a name afterwards: through the
// descriptor's entry in /proc, which every kernel that makes such files has
// where /proc is mounted. Asked once: a file is never begun unnamed that
// could not be named.
bool canNameUnnamedFiles() {
    static const bool can = access("/proc/self/fd", F_OK) == 0;
    return can;
}

// Creates a file without a name in dir with the given mode (less the
// umask). -1 with errno EOPNOTSUPP where the kernel or the file system
// cannot.
int createUnnamed(const std::string& dir, mode_t mode) {
    if (!canNameUnnamedFiles()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    // A kernel older than O_TMPFILE opens the directory itself, refused for
    // writing (EISDIR); a file system without it says EOPNOTSUPP.
    if (fd < 0 && (errno == EISDIR || errno == EINVAL)) {
        errno = EOPNOTSUPP;
    }
    return fd;
}

// Gives the unnamed file open on fd the name to, never replacing: EEXIST
// when to exists. The descriptor itself where the kernel lets its opener
// name it; else its entry in /proc.
bool nameUnnamed(int fd, const std::string& to) {
    if (linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// rename(2) without replacing: renameat2 where the file system has it, a
// hard link and an unlink where it does not.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    if (link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    unlink(from.c_str());  // the output is in place; a leftover name is only clutter
    return true;
}

// Each named temporary file is locked by its writer from the moment it has
// its name until it is renamed or removed, so that a later run can tell a
// file left by a run that was killed (which holds no lock: the kernel drops
// it with the process) from one being written. An unnamed file needs no
// mark (nothing can find it, and it goes with the process): one made by the
// thousand saves a system call each. Only a mark: where the file system has
// no locks, nothing is marked and nothing is reported.
void markInUse(int fd) {
    flock(fd, LOCK_EX | LOCK_NB);
}

// Whether the file at path is a regular temporary file that no writer
// holds: one whose lock is free.
bool leftBehind(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        return false;  // gone meanwhile, or not ours to read
    }
    struct stat st;
    bool left = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return left;
}

}  // namespace

std::vector<std::string> abandonedTempFiles(const std::string& dir) {
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return found;
    }
    while (const dirent* e = readdir(d)) {
        if (matchesTempPattern(e->d_name, TempPattern)) {
            std::string path = dir + "/" + e->d_name;
            if (leftBehind(path)) {
                found.push_back(path);
            }
        }
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

std::string outputDirectory(const std::string& target) {
    return host::directoryOf(target);
}

mode_t newFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return NewFileBits & ~mask;
}

bool SafeOutput::begin(const std::string& target) {
    target_ = target;
    // Unnamed where the file system can: a run killed now leaves nothing.
    fd_ = createUnnamed(host::directoryOf(target), 0600);
    if (fd_ >= 0) {
        unnamed_ = true;  // marked in use only if it is ever named beside the target
        return true;
    }
    if (errno != EOPNOTSUPP) {
        return false;
    }
    std::string pattern = host::directoryOf(target) + "/" + TempPattern;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    InterruptsHeld held;
    fd_ = mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd_ < 0) {
        return false;
    }
    markInUse(fd_);
    temp_ = name.data();
    listTempFile(temp_, fd_);
    return true;
}

bool SafeOutput::beginNewFile(const std::string& target) {
    target_ = target;
    modeGiven_ = true;
    fd_ = createUnnamed(host::directoryOf(target), NewFileBits);
    if (fd_ >= 0) {
        unnamed_ = true;  // marked in use only if it is ever named beside the target
        return true;
    }
    if (errno != EOPNOTSUPP) {
        return false;
    }
    InterruptsHeld held;
    fd_ = createTemp(host::directoryOf(target), NewFileBits, temp_);
    if (fd_ < 0) {
        temp_.clear();
        return false;
    }
    markInUse(fd_);
    listTempFile(temp_, fd_);
    return true;
}

bool SafeOutput::setTimes(std::time_t t) {
    struct timespec times[2];
    times[0].tv_sec = t;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return fd_ >= 0 && futimens(fd_, times) == 0;
}

bool SafeOutput::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0 && error_ == 0) {
        ssize_t done = ::write(fd_, p, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            error_ = done < 0 ? errno : ENOSPC;
            break;
        }
        p += done;
        size -= static_cast<std::size_t>(done);
        written_ += static_cast<std::uint64_t>(done);
    }
    if (error_ == 0 && written_ - writeback_ >= WritebackChunk) {
        startWriteback();
    }
    if (error_ != 0) {
        errno = error_;  // also when the write wrote nothing, which sets none
    }
    return error_ == 0;
}

void SafeOutput::startWriteback() {
    if (fd_ < 0 || written_ == writeback_) {
        return;
    }
    // Only a hint: where the file system cannot take it, fsync does it all.
    sync_file_range(fd_, static_cast<off_t>(writeback_), static_cast<off_t>(written_ - writeback_),
                    SYNC_FILE_RANGE_WRITE);
    writeback_ = written_;
}

bool SafeOutput::finish(mode_t mode) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    setMode(mode);
    startWriteback();
    errno = error_;
    return error_ == 0;
}

// The mode is set before the sync, so that the sync commits it with the data
// rather than leaving it for another journal commit.
void SafeOutput::setMode(mode_t mode) {
    if (error_ == 0 && !modeGiven_ && fchmod(fd_, mode) != 0) {
        error_ = errno;
    }
    finished_ = true;
}

bool SafeOutput::syncTogether(SafeOutput* first, SafeOutput* last) {
    if (first == last) {
        return true;
    }
    for (SafeOutput* o = first; o != last; ++o) {
        if (o->fd_ < 0 || o->error_ != 0 || !o->finished_) {
            return false;
        }
    }
    // syncfs reports a write-back error of any file of the file system
    // since the descriptor was opened: on one, each file is synced alone.
    if (syncfs(first->fd_) != 0) {
        return false;
    }
    for (SafeOutput* o = first; o != last; ++o) {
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
        if (sync) {
            finish(mode);
        } else {
            setMode(mode);
        }
    }
    if (sync && error_ == 0 && !synced_ && fsync(fd_) != 0) {
        error_ = errno;
    }
    if (unnamed_) {
        // Its descriptor is all that leads to an unnamed file: kept for
        // commit to give it the name, closed there.
        closed_ = true;
        errno = error_;
        return error_ == 0;
    }
    keepMark();
    if (::close(fd_) != 0 && error_ == 0) {
        error_ = errno;
    }
    fd_ = -1;
    errno = error_;
    return error_ == 0;
}

// The lock that marks a named temporary file in use lasts while a
// descriptor of it is open: one is kept from the close to the rename.
void SafeOutput::keepMark() {
    if (guard_ < 0 && fd_ >= 0) {
        guard_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    }
}

void SafeOutput::dropMark() {
    if (guard_ >= 0) {
        ::close(guard_);
        guard_ = -1;
    }
}

bool SafeOutput::commit(bool replace) {
    if (unnamed_) {
        return commitUnnamed(replace);
    }
    if (temp_.empty()) {
        errno = EBADF;
        return false;
    }
    InterruptsHeld held;  // the name is the target's, or still listed
    bool done =
        replace ? rename(temp_.c_str(), target_.c_str()) == 0 : renameNoReplace(temp_, target_);
    if (done) {
        unlistTempFile(temp_);
        committed_ = true;
        temp_.clear();
        dropMark();
    }
    return done;
}

// Names the unnamed file, then closes it: a close that fails takes the new
// name away again, which replaced nothing. To replace an existing target
// the file is named beside it, closed, and renamed over it as a named
// temporary file is, so that the old file goes only for a whole new one.
bool SafeOutput::commitUnnamed(bool replace) {
    if (fd_ < 0 || !closed_ || error_ != 0) {
        errno = error_ != 0 ? error_ : EBADF;
        return false;
    }
    if (nameUnnamed(fd_, target_)) {
        committed_ = true;
        if (closeDescriptor()) {
            return true;
        }
        undoCommit();
        errno = error_;
        return false;
    }
    if (errno != EEXIST || !replace || !nameBeside()) {
        return false;
    }
    unnamed_ = false;
    keepMark();
    return closeDescriptor() && commit(true);
}

// Closes fd_; false (errno set) when the close fails.
bool SafeOutput::closeDescriptor() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        int why = errno;
        error_ = why;
        errno = why;
        return false;
    }
    return true;
}

// Gives the unnamed file a hidden temporary name beside the target, into
// temp_ (left empty when none is given).
bool SafeOutput::nameBeside() {
    InterruptsHeld held;
    markInUse(fd_);  // before the name, so that no other run sees it unmarked
    if (tryTempNames(host::directoryOf(target_) + "/" + TempPattern, temp_,
                     [&](const std::string& n) { return nameUnnamed(fd_, n); })) {
        listTempFile(temp_, fd_);
        return true;
    }
    temp_.clear();
    return false;
}

void SafeOutput::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);  // the file is removed next: what it held does not matter
        fd_ = -1;
    }
    if (!temp_.empty()) {
        InterruptsHeld held;
        unlink(temp_.c_str());
        unlistTempFile(temp_);
        temp_.clear();
    }
    dropMark();
}

std::string SafeOutput::readPath() const {
    if (unnamed_ && fd_ >= 0) {
        return "/proc/self/fd/" + std::to_string(fd_);
    }
    return temp_;
}

void SafeOutput::undoCommit() {
    if (committed_ && !target_.empty()) {
        unlink(target_.c_str());
        committed_ = false;
    }
}
