// Writing an output file safely: the bytes go to a temporary file beside the
// target (mode 0600 while written), are synced, and the file is renamed into
// place only when complete, never over an existing file unless asked.
//
// The sync is what costs: the disk writes every byte before the rename, and
// each sync ends with the device flushing its cache, a few milliseconds
// however little it holds. So the kernel is asked to start writing each few
// megabytes as soon as they are written, while the rest is still being
// produced; and a command with many outputs in one folder syncs them all
// with one sync of their file system, one flush instead of one per file.
//
// A run ended by SIGINT, SIGTERM or SIGHUP removes the named temporary files
// it has not yet renamed or removed, then ends by the same signal (status
// 128 + its number): an interrupted command leaves no hidden file as large
// as its output. The handler is set when the first such file is made; a
// signal ignored at that time stays ignored.
//
// Where the file system can (O_TMPFILE), the temporary file has no name at
// all while it is written: a run killed by SIGKILL, where no handler runs,
// leaves nothing. A file replacing an existing one is named beside the
// target only for the moment of the rename. Elsewhere the file has a hidden
// name (.d88-XXXXXX) from the start; abandonedTempFiles finds those left.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class SafeOutput {
  public:
    SafeOutput() = default;
    ~SafeOutput();  // an output never committed is removed
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;
    SafeOutput(SafeOutput&& other) noexcept;

    // Creates the temporary file in target's directory, unnamed where the
    // file system can; false (errno set) when it cannot be made.
    bool begin(const std::string& target);
    // The same, the file made with the permissions a new file gets (0666
    // less the umask) from the start, so that close need not set them: for
    // files extracted by the thousand, whose bytes are no secret. Where the
    // file system can, the file has no name at all until commit gives it
    // the target's: nothing to rename, and nothing left behind by a run
    // that is killed.
    bool beginNewFile(const std::string& target);
    // False (errno set) when this write or an earlier one failed.
    bool write(const void* data, std::size_t size);
    // Sets the file's access and modification times to t (after the last
    // write, which would set them anew). False (errno set) when it cannot.
    bool setTimes(std::time_t t);
    // Ends the writing: gives the file mode (the final file's permissions)
    // and asks the kernel to start putting it on the disk, without waiting.
    // False (errno set) when any write failed.
    bool finish(mode_t mode);
    // Puts outputs [first, last), all finished and in one folder, on the
    // disk with one sync of their file system, so that close need not sync
    // each. False when that sync fails; each close then syncs its own file
    // and says whether that one is on the disk.
    static bool syncTogether(SafeOutput* first, SafeOutput* last);
    // Gives the file mode unless finish or beginNewFile did, syncs it (unless syncTogether
    // did) and closes it; false (errno set) when any write failed. Files
    // extracted by the thousand are not synced one by one (sync false): the
    // rename still puts only a whole file in place.
    bool close(mode_t mode, bool sync = true);
    // Renames the closed temporary file onto the target (or names the
    // unnamed one so): replacing an existing one only when replace is set.
    // False (errno set, EEXIST when the target exists) with the temporary
    // file still in place.
    bool commit(bool replace);
    // Removes the temporary file.
    void abandon();
    // Removes a committed target again (used when a later output of the same
    // command fails and this one was new).
    void undoCommit();

    const std::string& target() const { return target_; }
    const std::string& tempName() const { return temp_; }
    // A path that opens the file for reading after close and before commit:
    // its temporary name, or for an unnamed file its descriptor in /proc.
    std::string readPath() const;

  private:
    bool commitUnnamed(bool replace);
    bool nameBeside();
    bool closeDescriptor();
    void startWriteback();
    void setMode(mode_t mode);
    void keepMark();
    void dropMark();

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    int error_ = 0;                // the first write error
    std::uint64_t written_ = 0;    // bytes written to the temporary file
    std::uint64_t writeback_ = 0;  // bytes before this one handed to the disk
    bool finished_ = false;        // the mode is set: no more writes
    bool synced_ = false;          // on the disk by syncTogether
    bool committed_ = false;
    bool modeGiven_ = false;  // made with its final mode by beginNewFile
    bool unnamed_ = false;    // made without a name: fd_ stays open until commit
    bool closed_ = false;     // close has checked an unnamed file
    int guard_ = -1;          // keeps the in-use mark of a closed named file
};

// The permissions a new file gets: 0666 less the process's umask.
mode_t newFileMode();

// The hidden temporary files (.d88-XXXXXX) in dir that no running program
// is writing: each is locked (flock) by its writer from before it has its
// name until it is renamed or removed, and the kernel drops the lock of a process that
// is killed, so one whose lock is free was left by a run killed (SIGKILL, a
// crash, a power cut) where the file system could not make it unnamed.
// Paths as dir + "/" + name, sorted; none where the file system has no
// locks, for a file being written could not be told from one left.
std::vector<std::string> abandonedTempFiles(const std::string& dir);
// The folder a target's temporary file goes in.
std::string outputDirectory(const std::string& target);
