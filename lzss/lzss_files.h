// Output files of the expanders: creating them without harm to the input, and
// moving them into place without replacing anything.
#pragma once

#include "lzss_format.h"

#include <cstdio>
#include <string>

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

// unlzss's temporary file: a leftover file of that name is removed first
// (only the name: a link to another file leaves that file alone), then the
// name is created anew and exclusively. Null when it cannot be created.
std::FILE* createFreshFile(const char* name);

// A new temporary file beside name (name followed by ".XXXXXX"), with the
// permissions a newly created file gets. tempName receives its name.
std::FILE* createTempBeside(const char* name, std::string& tempName);

// Flushes and closes; false when a write or the close failed. The file is
// closed in either case.
bool finishOutput(std::FILE* file);

// The id of an open output file; false when it is not a regular file (a
// device, a pipe), which is never removed.
bool regularFileId(std::FILE* file, FileId& id);

// After a failed write: removes name if it still is the regular file of that
// id (and not a file put there meanwhile).
void discardOutput(const char* name, const FileId& id);
