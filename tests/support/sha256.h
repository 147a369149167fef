// SHA-256 of bytes in memory, as lower-case hex: what `sha256sum` prints,
// computed in the test itself so that corpus checks need no shell (Windows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string sha256Hex(const std::vector<std::uint8_t>& bytes);
