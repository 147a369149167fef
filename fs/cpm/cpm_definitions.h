// The CP/M disk definitions d88 knows: CP/M keeps none of its layout on the
// disk, so each machine's is a row of data here (the parameters a diskdefs
// entry of cpmtools gives), under the name --cpm-format takes.
#pragma once

#include <cstddef>
#include <string>

namespace fs::cpm {

struct Definition {
    const char* name;           // "pc88-2d": --cpm-format NAME, `d88 new --type NAME`
    unsigned sectorBytes;       // bytes of one sector
    unsigned sectorsPerTrack;   // records 1..S of every track
    unsigned tracks;            // logical tracks, cylinder x heads + head
    unsigned heads;             // sides the tracks alternate over
    unsigned bootTracks;        // tracks before the directory
    unsigned blockBytes;        // allocation block
    unsigned directoryEntries;  // 32-byte entries from block 0
    bool widePointers;          // 8 pointers of 16 bits to an entry, else 16 of 8 bits
    unsigned skew;              // 0: sectors in ID order; else logical to physical step
    bool inverted;              // every byte stored complemented (MZ-80B)
    bool writable;              // a disk of cpmtools confirms the layout: d88 writes it
};

extern const Definition Definitions[];
extern const std::size_t DefinitionCount;

// The definition of that name, or null.
const Definition* findDefinition(const std::string& name);
// "pc88-2d, x1-2d, ...": every name, for messages.
std::string definitionNames();

}  // namespace fs::cpm
