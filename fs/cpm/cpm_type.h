// CP/M 2.2 as one of d88's file systems. The disk keeps no word of its
// layout, so the probe tries every definition of the disk's geometry
// (cpm_definitions.h) on the directory and takes one only when it alone
// fits; --cpm-format names one instead.
//
// Files of user 0 are at the root; those of user N (1 to 15) under "uN", a
// directory that exists only while the user has files. Names are shown in
// lower case, as cpmtools shows them, and stored in upper case.
#pragma once

#include "filesystem.h"

namespace fs::cpm {

extern const FileSystemType Type;

}  // namespace fs::cpm
