// The fuzz targets hand their input to code that reads files by name: the
// input is written to a scratch file first, and the targets that write
// output files run inside a scratch directory of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Enters a fresh scratch directory once per process; returns its path.
const std::string& enterScratchDirectory();

// Writes the input to a file in the scratch directory; returns its path.
std::string writeInputFile(const std::uint8_t* data, std::size_t size);
