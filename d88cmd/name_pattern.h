// Patterns inside an image, as mtools matches them: "*", "?" and "[...]" in
// any component of a disk path, matched by d88 against the entries of the
// volume, so the shell never sees them (the user quotes them).
#pragma once

#include "filesystem.h"

#include <string>
#include <vector>

// True when text holds a character that makes it a pattern.
bool hasPattern(const std::string& text);

// Whether name (one component, disk bytes) matches pattern. "*" matches any
// run of characters, "?" one character (a Shift_JIS pair counts as one),
// "[abc]", "[a-z]" and "[!a-z]" (or "[^a-z]") one byte of the set. With
// foldCase, ASCII letters match either case.
bool matchName(const std::string& pattern, const std::string& name, bool foldCase);

// The paths of the entries a disk path with pattern components matches, in
// the volume's order; every component before the last must match
// directories. Empty when nothing matches; a walk that fails comes back as
// its error.
fs::Result expandPattern(const fs::Volume& volume, const std::string& pattern, bool foldCase,
                         std::vector<std::string>& paths);

// The paths a command was given, each with a pattern replaced by the paths
// it matches on volume (a path with no pattern stays as it is). A pattern
// that matches nothing is said ("IMAGE: PATTERN: nothing matches") and
// dropped; false then.
bool expandPaths(const std::string& image, const fs::Volume& volume, bool foldCase, bool rawNames,
                 std::vector<std::string>& paths);
