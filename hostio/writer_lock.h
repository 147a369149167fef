// One writer at a time on a file that is changed by replacing it: a new file
// written beside it and renamed over it. Without a lock, two such writers
// that read the same old file each rename their own change into place, and
// the later rename silently drops the earlier change.
//
// The lock is flock(2) on the file itself (on Windows LockFileEx on a byte
// past its end, which keeps no reader out), taken before the file is read and
// held until the process ends (after the rename). A writer that waited may
// find that the file it locked is no longer the one its path names: the
// writer before it renamed a new file there. It then opens the path again
// and locks that file, until the file it holds is the one its path names.
// So whatever the path names is locked from the first read to the rename.
//
// Readers take no lock and never wait: the rename puts a whole new file in
// place, so a reader sees the old file or the new one. Where the file system
// has no flock (some network mounts), take() goes on without the lock and
// unchanged() remains the only guard.
//
// A program that does not take the lock can still change the file
// meanwhile. unchanged(), asked just before the rename, tells whether the
// path still names the file locked, of the size and modification time it
// had when locked; the writer then refuses its change rather than apply it
// to bytes that are no longer the file's. What happens between that check
// and the rename cannot be seen: the window is a few system calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

class WriterLock {
  public:
    WriterLock() = default;
    ~WriterLock();  // releases the lock
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    enum class Taken {
        Locked,  // path's file is locked (or the file system has no locks)
        Busy,    // another writer holds it and wait was false
        Absent,  // path names no file: nothing to lock
        Failed,  // the file cannot be opened (errno set)
    };
    // Locks the file path names; with wait, until the writer holding it
    // ends. Busy only without wait.
    Taken take(const std::string& path, bool wait);

    // Whether path names the file locked, its size and modification time
    // as they were when it was locked; after Absent, whether it still names
    // no file.
    bool unchanged(const std::string& path) const;

    // Whether the lock is held (false where the file system has none).
    bool held() const { return held_; }

  private:
    struct Identity {
        bool exists = false;
        std::uint64_t device = 0;  // FileId's: device and inode, or volume and file index
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        struct timespec modified = {};
        bool operator==(const Identity& other) const;
    };
    static Identity identityOf(const struct stat& st);

    void release();

    int fd_ = -1;
    bool held_ = false;
    Identity locked_;
};
