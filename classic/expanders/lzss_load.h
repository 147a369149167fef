// Loading a compressed file from the file system into an InputBuffer: the
// POSIX side of the format, kept apart from the format itself.
#pragma once

#include "create_output.h"
#include "lzss_format.h"

#include <sys/types.h>

#include <memory>

enum class LoadResult {
    Loaded,
    NoMemory,    // the InputBuffer cannot be obtained
    CannotOpen,  // the file cannot be opened, is not a regular file, or cannot be read
    Busy,        // another run holds the file's lock
};

// Reads the first 65536 bytes of the named file (all of it when shorter) into
// a new zero-filled InputBuffer and closes the file before it returns. A short
// file is not an error; a read that fails is. Opened without blocking, so a
// FIFO without a writer reads as empty.
LoadResult loadCompressedFile(const char* name, std::unique_ptr<InputBuffer>& buffer, FileId& id);

// The expanders' input, open for the whole run when it is locked.
struct InputFile {
    int fd = -1;
    FileId id;
    mode_t permissions = 0;  // the file's permission bits, for the expansion
};

// Opens name as an expander's input: only a regular file is taken (a FIFO,
// a device or a directory is a file that cannot be opened, and a device is
// never even opened). With lock, an exclusive flock is taken without waiting:
// Busy when another run holds it. The caller closes in.fd; the lock lasts
// until then.
LoadResult openInputFile(const char* name, bool lock, InputFile& in);

// A new InputBuffer, every byte 0; null when the memory cannot be obtained.
std::unique_ptr<InputBuffer> newInputBuffer();

// Reads the open file from its start into buffer, up to its size; whatever
// a short file does not fill stays as it was. False when a read fails.
bool readInputFile(int fd, InputBuffer& buffer);
