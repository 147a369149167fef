// DOS short names, the host names they become, and the names that are safe
// to write into a destination directory.
#include "dos_names.h"

#include <gtest/gtest.h>

#include <string>

using namespace fatfs;

namespace {

std::string field(const ShortName& f) {
    return std::string(f.begin(), f.end());
}

struct ShortCase {
    std::string name;
    NameError error;
    std::string field;
};

TEST(DosNames, ShortNames) {
    const ShortCase cases[] = {
        {"README.TXT", NameError::None, "README  TXT"},
        {"readme.txt", NameError::None, "README  TXT"},
        {"A", NameError::None, "A          "},
        {"ABCDEFGH.IJK", NameError::None, "ABCDEFGHIJK"},
        {"ABCDEFGHI", NameError::BaseTooLong, ""},
        {"A.BCDE", NameError::ExtensionTooLong, ""},
        {"A.B.C", NameError::BadCharacter, ""},
        {"A B", NameError::BadCharacter, ""},
        {"A+B", NameError::BadCharacter, ""},
        {"A\x01", NameError::BadCharacter, ""},
        {"A.", NameError::BadCharacter, ""},
        {".A", NameError::Empty, ""},
        {"", NameError::Empty, ""},
        {".", NameError::DotName, ""},
        {"..", NameError::DotName, ""},
        // Shift_JIS: pairs count as two bytes and are kept whole; a trail
        // byte in the ASCII range is not taken to upper case.
        {"\x93\xfa\x96\x7b.TXT", NameError::None, "\x93\xfa\x96\x7b    TXT"},
        {"\x83\x61.a", NameError::None, "\x83\x61      A  "},
        {"\x93\xfa\x93\xfa\x93\xfa\x93\xfa", NameError::None,
         "\x93\xfa\x93\xfa\x93\xfa\x93\xfa   "},
        {"A\x93\xfa\x93\xfa\x93\xfa\x93\xfa", NameError::BaseTooLong, ""},
        {"AB\x93", NameError::BadCharacter, ""},                 // a lead byte without its trail
        {"\xb6\xc5.DAT", NameError::None, "\xb6\xc5      DAT"},  // half-width kana
        // A first byte 0xE5 would read as a deleted entry: it is stored as 0x05.
        {"\xe5\x52.TXT", NameError::None, "\x05\x52      TXT"},
    };
    for (const ShortCase& c : cases) {
        ShortName f;
        EXPECT_EQ(makeShortName(c.name, f), c.error) << c.name;
        if (c.error == NameError::None) {
            EXPECT_EQ(field(f), c.field) << c.name;
            ShortName back;
            EXPECT_EQ(makeShortName(shortNameText(f.data()), back), NameError::None) << c.name;
            EXPECT_EQ(field(back), c.field) << c.name;
        }
    }
}

TEST(DosNames, NumberedNames) {
    const struct {
        std::string name;
        unsigned n;
        std::string field;
    } cases[] = {
        {"a long name.txt", 1, "ALONGN~1TXT"},
        {"verylongname.html", 2, "VERYLO~2HTM"},
        {"verylongname", 10, "VERYL~10   "},
        {"my.file.name.txt", 1, "MYFILE~1TXT"},
        {"A+B=C.TXT", 1, "A_B_C~1 TXT"},
        {".profile", 1, "PROFIL~1   "},
        {"\x93\xfa\x96\x7b\x8c\xea\x82\xcc.TXT", 1, "\x93\xfa\x96\x7b\x8c\xea~1TXT"},
        {"A\x93\xfa\x96\x7b\x8c\xea\x82\xcc", 1, "A\x93\xfa\x96\x7b~1    "},  // a pair is not cut
    };
    for (const auto& c : cases) {
        ShortName f;
        ASSERT_EQ(makeNumberedShortName(c.name, c.n, f), NameError::None) << c.name;
        EXPECT_EQ(field(f), c.field) << c.name;
    }
}

TEST(DosNames, ShortNameText) {
    const struct {
        std::string field;
        std::string text;
    } cases[] = {
        {"README  TXT", "README.TXT"},
        {"README     ", "README"},
        {"A       B  ", "A.B"},
        {"AB CD   EXE", "AB CD.EXE"},
        {"\x05\x52      TXT", "\xe5\x52.TXT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortNameText(reinterpret_cast<const std::uint8_t*>(c.field.data())), c.text);
    }
}

TEST(DosNames, HostConversion) {
    std::string host;
    ASSERT_TRUE(diskToHost("\x93\xfa\x96\x7b.TXT", host));
    EXPECT_EQ(host, "\xe6\x97\xa5\xe6\x9c\xac.TXT");  // 日本.TXT
    ASSERT_TRUE(diskToHost("\xb6\xc5", host));
    EXPECT_EQ(host, "\xef\xbd\xb6\xef\xbe\x85");  // ｶﾅ
    std::string disk;
    ASSERT_TRUE(hostToDisk("\xe6\x97\xa5\xe6\x9c\xac.TXT", disk));
    EXPECT_EQ(disk, "\x93\xfa\x96\x7b.TXT");
    // Failures leave the output alone and are reported.
    host = "kept";
    EXPECT_FALSE(diskToHost("AB\x93", host));    // a lead byte cut off
    EXPECT_FALSE(diskToHost("\x85\x40", host));  // an unassigned code
    EXPECT_EQ(host, "kept");
    disk = "kept";
    EXPECT_FALSE(hostToDisk("\xc3\xa9", disk));  // é: not in CP932
    EXPECT_FALSE(hostToDisk("\xff", disk));      // not UTF-8
    EXPECT_EQ(disk, "kept");
}

TEST(DosNames, EscapedAndSafeNames) {
    EXPECT_EQ(escapedName("A\x93\xfa\\\x01"), "A\\x93\\xFA\\\\\\x01");
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"README.TXT", "README.TXT"},
        {"A/B", "A_B"},
        {"..", "__"},
        {".", "_"},
        {"", "_"},
        {"...", "___"},
        {"\x01\x1f\x7f", "___"},
        {"..A", "..A"},
        {"\xe6\x97\xa5", "\xe6\x97\xa5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safeHostName(c.in), c.out) << c.in;
    }
}

}  // namespace
