#include "writer_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Retries when the file locked keeps being replaced before the lock is
// ours: each round means another writer finished, so this ends in practice
// long before the bound; the bound keeps a path that is replaced without
// end from holding the writer for ever.
constexpr int LockRounds = 1000;

// Errors that mean the file system cannot lock, not that the file is busy.
bool noLocksHere(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
}

}  // namespace

WriterLock::Identity WriterLock::identityOf(const struct stat& st) {
    Identity id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    return id;
}

WriterLock::Taken WriterLock::take(const std::string& path, bool wait) {
    release();
    locked_ = Identity();
    for (int round = 0; round < LockRounds; ++round) {
        // Read-only is enough for flock; O_NONBLOCK keeps a FIFO from
        // holding the open (it is then refused as no regular file anyway).
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            return errno == ENOENT ? Taken::Absent : Taken::Failed;
        }
        bool locks = true;
        if (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
            int why = errno;
            if (why == EINTR) {
                ::close(fd);
                continue;  // a signal that did not end the run: try again
            }
            if (!noLocksHere(why)) {
                ::close(fd);
                errno = why;
                return why == EWOULDBLOCK ? Taken::Busy : Taken::Failed;
            }
            locks = false;
        }
        // The file locked must be the one the path names now: a writer that
        // held the lock before may have renamed its new file over it.
        struct stat mine, named;
        if (fstat(fd, &mine) != 0) {
            int why = errno;
            ::close(fd);
            errno = why;
            return Taken::Failed;
        }
        if (stat(path.c_str(), &named) == 0 && named.st_dev == mine.st_dev &&
            named.st_ino == mine.st_ino) {
            fd_ = fd;
            held_ = locks;
            locked_ = identityOf(mine);
            return Taken::Locked;
        }
        ::close(fd);
    }
    errno = EAGAIN;
    return Taken::Failed;
}

bool WriterLock::unchanged(const std::string& path) const {
    struct stat st;
    Identity now;
    if (stat(path.c_str(), &st) == 0) {
        now = identityOf(st);
    } else if (errno != ENOENT) {
        return false;
    }
    return now == locked_;
}
