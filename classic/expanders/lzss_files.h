// Output files of the expanders: creating them privately and without harm to
// the input, finishing them durably, moving them into place without replacing
// anything, and removing the one being written when the run is interrupted.
#pragma once

#include "create_output.h"

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

// Renames from to to, replacing a file there, and puts the rename on the
// disk: std::rename on Linux, MoveFileExW (MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH) on Windows, whose rename never replaces. False
// (errno set) when it fails, both names as they were.
bool renameReplacing(const char* from, const char* to);

// Renames from to to, failing and changing nothing when to exists (errno
// EEXIST). renameat2 with RENAME_NOREPLACE does this in one step; where the
// kernel or the file system refuses the flag (EINVAL, ENOSYS) the same result
// comes from renameByLink.
bool renameNoReplace(const char* from, const char* to);

// link(from, to), which fails when to exists, then unlink(from). If the
// unlink fails both names are left on the file: nothing is lost.
bool renameByLink(const char* from, const char* to);

// True when name leads (following symbolic links) to the file id.
bool isSameFile(const char* name, const FileId& id);

// True when name itself (not a link's target) is the regular file id: the
// file this run made is still the one under its name.
bool isStillOurFile(const char* name, const FileId& id);

// unlzss's temporary file: a leftover file of that name is removed first
// (only the name: a link to another file leaves that file alone), then the
// name is created anew and exclusively, readable by its owner only until it
// is finished. Null when it cannot be created.
std::FILE* createFreshFile(const char* name);

// A new temporary file beside name (name followed by ".XXXXXX"), readable by
// its owner only. When that name is too long for the file system it is
// shortName followed by ".XXXXXX" in the same directory. tempName receives
// the file's name, or on failure the pattern of the name that could not be
// made.
std::FILE* createTempBeside(const char* name, const char* shortName, std::string& tempName);

// Flushes and closes; false when a write or the close failed. The file is
// closed in either case.
bool finishOutput(std::FILE* file);

// For a file that is to be renamed into place: gives it permissions, then
// flushes it, syncs it to the disk and closes it, so a rename never puts an
// incomplete file under the final name, not even after a crash. False when
// any of it failed; the file is closed in either case.
bool finishForRename(std::FILE* file, mode_t permissions);

// Syncs the directory that holds name, so renames in it outlive a crash.
void syncDirectoryOf(const std::string& name);

// The id of an open output file; false when it is not a regular file (a
// device, a pipe), which is never removed.
bool regularFileId(std::FILE* file, FileId& id);

// After a failed write: removes name if it still is the regular file of that
// id (and not a file put there meanwhile).
void discardOutput(const char* name, const FileId& id);

// --- Interrupts -------------------------------------------------------------
// SIGINT, SIGTERM and SIGHUP remove the file being written (when it still is
// the file this run made) and end the run by the same signal, so the status
// is 128 + the signal number. A signal ignored when the run starts stays
// ignored.
void removeOutputOnInterrupt();

// From here on an interrupt removes name, which must stay valid until
// disarmed. Call with interrupts held, so none comes between the file's
// creation and this.
void armInterruptCleanup(const char* name, const FileId& id);
void disarmInterruptCleanup();

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime; one that arrives
// meanwhile takes effect when the hold ends.
class InterruptsHeld {
  public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

    // Holds do not nest: the one mask kept is the one from before the hold.
};

// --- Standard output --------------------------------------------------------
// Flushes and closes standard output; false when anything written to it was
// lost (a full disk, /dev/full), so the run can say so and end with status 1.
bool closeStandardOutput();
