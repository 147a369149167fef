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
