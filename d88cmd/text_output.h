// The words and encodings of d88's output: disk names in the terminal's
// encoding, problems as sentences, JSON strings.
#pragma once

#include "disk_analysis.h"
#include "disk_image.h"

#include <cstdint>
#include <string>

// The name bytes up to the first NUL (at most the 17 of the name field).
std::string storedName(const image::Disk& disk);

// Shift_JIS (CP932) bytes in the encoding of the terminal's locale; a byte
// that cannot be converted is shown as \xNN. raw keeps the bytes as stored.
std::string nameForTerminal(const std::string& sjisBytes, bool raw);
// The same in UTF-8, for JSON; unconvertible bytes become U+FFFD.
std::string nameAsUtf8(const std::string& sjisBytes);
// Text typed in the terminal's encoding as Shift_JIS; false when a
// character has no Shift_JIS form.
bool nameFromTerminal(const std::string& text, std::string& sjisBytes);

std::string hexBytes(const std::string& bytes);
std::string jsonString(const std::string& utf8);

// A problem as a sentence without a final full stop, e.g.
// "track 5 (cylinder 2, head 1): sector C 2 H 1 R 3 N 3 has a deleted-data mark".
std::string describeProblem(const image::Problem& p);
// A short tag for JSON: "missing-sector", "error-status", ...
const char* problemKindTag(image::ProblemKind kind);
