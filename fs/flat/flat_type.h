// The flat directory table as one of d88's file systems: a table in
// logical sectors 1 to 4 of a 77 x 2 x 8 x 1024 disk naming each file by a
// start sector and a length in whole sectors. Three kinds are told apart by
// a signature at the table's start:
//
//   kind 1  "MOKA"                16-byte entries, 4 name bytes
//   kind 2  "KOR-SYSTEM" or "GOR"  8-byte entries, 2 name bytes
//   kind 0  none                   8-byte entries, 4 name bytes
//
// A table without a signature is read as the kind the disks before it in
// the same image left: that is carried from disk to disk (see carry).
#pragma once

#include "filesystem.h"

namespace fs::flat {

extern const FileSystemType Type;

}  // namespace fs::flat
