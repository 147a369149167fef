// The writers' lock as every host keeps it: a descriptor whose closing
// releases the lock (flock on Linux, LockFileEx on Windows), and the
// identity compared before a rename. Taking the lock and reading a file's
// identity are the host's: posix/ and windows/.
#include "writer_lock.h"

#include <unistd.h>

WriterLock::~WriterLock() {
    release();
}

void WriterLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing the last descriptor releases the lock
        fd_ = -1;
    }
    held_ = false;
}

// Windows gives whole seconds: its nanoseconds stay 0 on both sides.
bool WriterLock::Identity::operator==(const Identity& other) const {
    if (!exists || !other.exists) {
        return exists == other.exists;
    }
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}
