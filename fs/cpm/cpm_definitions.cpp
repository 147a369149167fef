#include "cpm_definitions.h"

namespace fs::cpm {

// Tracks are logical (cylinder x heads + head); no machine here skews its
// sectors. fm-2hd and mz80b-2d are read only: no disk of theirs has
// confirmed the layout, and fm-2hd's 16-bit pointers over 247 blocks are not
// what a CP/M 2.2 BDOS derives from that block count.
const Definition Definitions[] = {
    // name        sector spt tracks heads boot block  dir   wide   skew inv    write
    {"pc88-2d", 256, 16, 80, 2, 2, 2048, 128, false, 0, false, true},
    {"x1-2d", 256, 16, 80, 2, 2, 2048, 64, false, 0, false, true},
    {"epson-2d", 256, 16, 80, 2, 4, 2048, 64, false, 0, false, true},
    {"pc88-2hd", 256, 26, 154, 2, 2, 2048, 128, true, 0, false, true},
    {"mz2500-2dd", 256, 16, 160, 2, 1, 2048, 128, true, 0, false, true},
    {"mz80b-2d", 512, 10, 70, 2, 1, 2048, 128, false, 0, true, false},
    {"pc98-2hd", 256, 26, 154, 2, 1, 2048, 256, true, 0, false, true},
    {"fm-2hd", 256, 26, 154, 2, 2, 4096, 128, true, 0, false, false},
};
const std::size_t DefinitionCount = sizeof Definitions / sizeof Definitions[0];

const Definition* findDefinition(const std::string& name) {
    for (std::size_t i = 0; i < DefinitionCount; ++i) {
        if (name == Definitions[i].name) {
            return &Definitions[i];
        }
    }
    return nullptr;
}

std::string definitionNames() {
    std::string out;
    for (std::size_t i = 0; i < DefinitionCount; ++i) {
        out += (i == 0 ? "" : ", ") + std::string(Definitions[i].name);
    }
    return out;
}

}  // namespace fs::cpm
