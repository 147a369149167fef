// The writers' lock on Windows: LockFileEx on one byte far past the end of
// the file (wide_text.h's lockRegion), so the lock orders the writers and
// keeps no reader out, as flock does on Linux. The lock goes with the
// handle: closing it, or the end of the process, releases it.
#include "writer_lock.h"

#include "host_system.h"
#include "wide_text.h"

#include <io.h>
#include <windows.h>

#include <cerrno>

namespace {

// As on Linux: each round means another writer finished; the bound keeps a
// path that is replaced without end from holding the writer for ever.
constexpr int LockRounds = 1000;

}  // namespace

namespace {

// Volume, file index, size and modification time (whole seconds: what a
// stat on Windows gives) of the file fd has open.
bool identityOfDescriptor(int fd, FileId& id, struct stat& st) {
    if (fstat(fd, &st) != 0) {
        return false;
    }
    id = host::fileIdOf(st, fd);
    return true;
}

}  // namespace

WriterLock::Taken WriterLock::take(const std::string& path, bool wait) {
    release();
    locked_ = Identity();
    for (int round = 0; round < LockRounds; ++round) {
        int fd = host::openFile(path.c_str(), O_RDONLY);
        if (fd < 0) {
            return errno == ENOENT ? Taken::Absent : Taken::Failed;
        }
        bool locks = true;
        HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        DWORD how = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
        if (!LockFileEx(file, how, 0, 1, 0, host::lockRegion())) {
            DWORD why = GetLastError();
            if (why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING) {
                _close(fd);
                errno = EWOULDBLOCK;
                return Taken::Busy;
            }
            locks = false;  // a file system without locks: unchanged() guards alone
        }
        // The file locked must be the one the path names now: a writer that
        // held the lock before may have renamed its new file over it.
        FileId mine;
        struct stat st;
        if (!identityOfDescriptor(fd, mine, st)) {
            int why = errno;
            _close(fd);
            errno = why;
            return Taken::Failed;
        }
        struct stat namedSt;
        if (host::statPath(path.c_str(), &namedSt) == 0 &&
            host::fileIdOf(namedSt, path.c_str()) == mine) {
            fd_ = fd;
            held_ = locks;
            locked_.exists = true;
            locked_.device = mine.device;
            locked_.inode = mine.inode;
            locked_.size = st.st_size;
            locked_.modified.tv_sec = st.st_mtime;
            return Taken::Locked;
        }
        _close(fd);
    }
    errno = EAGAIN;
    return Taken::Failed;
}

bool WriterLock::unchanged(const std::string& path) const {
    struct stat st;
    Identity now;
    if (host::statPath(path.c_str(), &st) == 0) {
        FileId id = host::fileIdOf(st, path.c_str());
        now.exists = true;
        now.device = id.device;
        now.inode = id.inode;
        now.size = st.st_size;
        now.modified.tv_sec = st.st_mtime;
    } else if (errno != ENOENT) {
        return false;
    }
    return now == locked_;
}
