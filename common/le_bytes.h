// Little-endian field readers for disk and file formats.
//
// Every multi-byte field of the D88 container, the FAT12 volume, the flat
// directory tables and the compressed file header is unsigned little-endian.
// They are assembled byte by byte so the host's byte order and alignment never
// matter; never lay a struct or a wider pointer over disk bytes.
#pragma once

#include <cstdint>

inline std::uint16_t readU16le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t readU32le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
