// SHA-256 of bytes, as sha256sum prints it, for the tests that compare what
// a tool wrote with the digests other readers recorded: computed in process,
// so that the same comparison runs where no sha256sum is.
#pragma once

#include "run_tool.h"

#include <string>

// The digest of bytes in lowercase hexadecimal (64 characters).
std::string sha256Hex(const Bytes& bytes);
