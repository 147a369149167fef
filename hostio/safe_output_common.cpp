// What the safe output is on every host: its lifetime. Making, writing,
// syncing and renaming the file are the host's: posix/ and windows/.
#include "safe_output.h"

#include <utility>

SafeOutput::~SafeOutput() {
    abandon();
}

SafeOutput::SafeOutput(SafeOutput&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_),
      error_(other.error_), written_(other.written_), writeback_(other.writeback_),
      finished_(other.finished_), synced_(other.synced_), committed_(other.committed_),
      modeGiven_(other.modeGiven_), unnamed_(other.unnamed_), closed_(other.closed_),
      guard_(other.guard_) {
    other.fd_ = -1;
    other.guard_ = -1;
    other.temp_.clear();
    other.committed_ = true;  // the moved-from output removes nothing
}
