// The fuzz targets hand their input to code that reads files by name: the
// input is written to a scratch file first, and the target that writes
// output files runs inside a scratch directory of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Enters a fresh scratch directory once per process; returns its path.
const std::string& enterScratchDirectory();

// Removes everything in the scratch directory, so that no input meets the
// files another input left.
void emptyScratchDirectory();

// Writes the input to an in-memory file; returns a path that opens it.
std::string writeInputFile(const std::uint8_t* data, std::size_t size);

// Asks the kernel for the pages of a fresh buffer in one call. A buffer of a
// whole disk (1.2 MB, above what the sanitizer's allocator keeps for reuse)
// is fresh memory for every input: taken page by page, its faults cost
// more than the code under test. Only a hint; where it is not had, the
// faults come.
void populatePages(void* data, std::size_t size);
