// DOS short names (8.3) and the names a host file system sees.
//
// On the disk a name is eleven bytes: eight of base and three of extension,
// padded with spaces, in Shift_JIS (code page 932). A first byte 0xE5 marks a
// deleted entry, so a name whose first byte is the Shift_JIS lead byte 0xE5
// is stored with 0x05 there. The functions here work on those raw bytes; the
// conversion to and from the host's UTF-8 goes through iconv with CP932 and
// reports every byte it cannot carry, never changing a name silently.
#pragma once

#include "filesystem.h"

#include <array>
#include <cstdint>
#include <string>

namespace fatfs {

constexpr int ShortBaseLength = 8;   // bytes of the base name
constexpr int ShortExtLength = 3;    // bytes of the extension
constexpr int ShortNameLength = 11;  // the name field of a directory entry
static_assert(ShortBaseLength + ShortExtLength == ShortNameLength);
constexpr std::uint8_t DeletedMark = 0xE5;    // first name byte of a deleted entry
constexpr std::uint8_t KanjiE5Stand = 0x05;   // stored for a real first byte 0xE5
constexpr unsigned MaxNumberedTail = 999999;  // NAME~N: at most "~999999"

using ShortName = std::array<std::uint8_t, ShortNameLength>;

enum class NameError {
    None,
    Empty,             // nothing left of the name
    DotName,           // "." or ".."
    BaseTooLong,       // more than 8 bytes before the dot
    ExtensionTooLong,  // more than 3 bytes after the dot
    BadCharacter,      // a byte DOS does not allow in a short name (also a lone lead byte)
};

const char* nameErrorText(NameError error);

// Shift_JIS lead bytes: the first byte of a two-byte character.
inline bool isShiftJisLead(std::uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The 11-byte field for a name such as "readme.txt" (raw disk bytes): ASCII
// letters are taken to upper case, Shift_JIS pairs are kept as they are.
NameError makeShortName(const std::string& name, ShortName& out);

// The numbered name DOS makes for a name that does not fit: the first six
// characters of the base (fewer when N has more digits), "~N", and the first
// three of the last extension; characters DOS does not allow become "_".
NameError makeNumberedShortName(const std::string& name, unsigned n, ShortName& out);

// "NAME.EXT" from a name field: trailing spaces dropped, no dot without an
// extension, a first byte 0x05 given back as 0xE5.
std::string shortNameText(const std::uint8_t* field);

// Disk bytes (CP932) to UTF-8 and back. False, leaving out untouched, when a
// byte or character has no counterpart.
bool diskToHost(const std::string& disk, std::string& host);
bool hostToDisk(const std::string& host, std::string& disk);

// A name for listings when it cannot be converted: printable ASCII as it is,
// every other byte as \xNN (and a backslash as \\).
std::string escapedName(const std::string& disk);

using fs::safeHostName;

}  // namespace fatfs
