// The matcher of patterns inside an image: one row per case, with and
// without case folding.
#include "name_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MatchCase {
    const char* pattern;
    std::string name;
    bool folded;  // the answer where names fold case (FAT)
    bool exact;   // where they do not
};

TEST(NamePattern, MatchesAsMtoolsDoes) {
    const MatchCase cases[] = {
        {"*", "README.TXT", true, true},
        {"*", "", true, true},
        {"*.TXT", "README.TXT", true, true},
        {"*.TXT", "readme.txt", true, false},
        {"*.txt", "README.TXT", true, false},
        {"*.TXT", "README.TX", false, false},
        {"*.TXT", "A.TXT.BAK", false, false},
        {"*.*", "EMPTY", false, false},
        {"*T*", "DATA.BIN", true, true},
        {"*A*A*", "DATA.BIN", true, true},
        {"*A*A*A", "DATA.BIN", false, false},
        {"?", "A", true, true},
        {"?", "AB", false, false},
        {"TEXT0?.DAT", "TEXT01.DAT", true, true},
        {"TEXT0?.DAT", "TEXT1.DAT", false, false},
        {"[AB]*", "BOOT", true, true},
        {"[ab]*", "BOOT", true, false},
        {"[!AB]*", "BOOT", false, false},
        {"[^AB]*", "CAT", true, true},
        {"TEXT[0-4][0-9].DAT", "TEXT37.DAT", true, true},
        {"TEXT[0-4][0-9].DAT", "TEXT57.DAT", false, false},
        {"[]]", "]", true, true},
        {"[", "[", true, true},  // no end: an ordinary "["
        {"A[", "AB", false, false},
        // Shift_JIS: a pair is one character to "?", and its trail byte
        // (0x5B, 0x5C, 0x7C...) is never taken for a pattern's own.
        {"?.DAT", "\x83\x5C.DAT", true, true},
        {"??.DAT", "\x83\x5C.DAT", false, false},
        {"*.DAT", "\x83\x5C\x83\x7C.DAT", true, true},
        {"\x83\x5C*", "\x83\x5C\x83\x7C.DAT", true, true},
        {"\x83\x5B.DAT", "\x83\x5B.DAT", true, true},
        {"\x83\x5B.DAT", "\x83.DAT", false, false},
        {"", "", true, true},
        {"", "A", false, false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(matchName(c.pattern, c.name, true), c.folded);
        EXPECT_EQ(matchName(c.pattern, c.name, false), c.exact);
    }
}

TEST(NamePattern, TellsPatternsFromNames) {
    EXPECT_TRUE(hasPattern("*.TXT"));
    EXPECT_TRUE(hasPattern("SAVE/A?.DAT"));
    EXPECT_TRUE(hasPattern("[AB].DAT"));
    EXPECT_FALSE(hasPattern("MSG/TEXT01.DAT"));
    EXPECT_FALSE(hasPattern(""));
    EXPECT_FALSE(hasPattern("\x83\x5B.DAT"));  // a Shift_JIS pair whose trail byte is "["
}

}  // namespace
