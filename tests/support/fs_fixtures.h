// One fixture per registered file system, for the tests that run every file
// system through the same cases: a small volume in the regular sector order,
// the names a put takes and one it refuses, and a way to damage a file's
// chain. A file system added to the registry without a fixture here fails
// the conformance suite, so that it is never left out.
#pragma once

#include "run_tool.h"

#include <string>
#include <vector>

struct FsFixture {
    const char* fileSystem;                   // the name it is registered under
    int cylinders, heads, sectors, sizeCode;  // the volume's geometry
    // The volume's sectors, in the regular order: empty, or with the
    // entries a put needs where the file system only replaces files.
    Bytes (*blank)();
    // Names put takes on the blank volume (each with room for smallFile
    // bytes) and one it must refuse.
    std::vector<std::string> putNames;
    std::string badName;
    std::size_t smallFile;
    // Points the chain of the file whose first cluster is `start` back at
    // itself; null for a file system that keeps no chains.
    void (*damageChain)(Bytes& volume, unsigned start);
};

const std::vector<FsFixture>& fsFixtures();
const FsFixture* fsFixture(const std::string& fileSystem);
