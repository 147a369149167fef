// Writing an output file safely: the bytes go to a temporary file beside the
// target (mode 0600 while written), are synced, and the file is renamed into
// place only when complete, never over an existing file unless asked.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

class SafeOutput {
  public:
    SafeOutput() = default;
    ~SafeOutput();  // an output never committed is removed
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;
    SafeOutput(SafeOutput&& other) noexcept;

    // Creates the temporary file in target's directory; false (errno set)
    // when it cannot be made.
    bool begin(const std::string& target);
    bool write(const void* data, std::size_t size);
    // Syncs and closes the temporary file and gives it mode (the final
    // file's permissions); false (errno set) when any write failed. Files
    // extracted by the thousand are not synced one by one (sync false): the
    // rename still puts only a whole file in place.
    bool close(mode_t mode, bool sync = true);
    // Renames the closed temporary file onto the target: replacing an
    // existing one only when replace is set. False (errno set, EEXIST when
    // the target exists) with the temporary file still in place.
    bool commit(bool replace);
    // Removes the temporary file.
    void abandon();
    // Removes a committed target again (used when a later output of the same
    // command fails and this one was new).
    void undoCommit();

    const std::string& target() const { return target_; }
    const std::string& tempName() const { return temp_; }

  private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    int error_ = 0;  // the first write error
    bool committed_ = false;
};

// The permissions a new file gets: 0666 less the process's umask.
mode_t newFileMode();
