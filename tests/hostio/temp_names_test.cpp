// The temporary names: their form, and how tryTempNames answers each way a
// try can end (the name taken, in use, refused for another reason).
#include "temp_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* Pattern = "dir/.d88-XXXXXX";

struct FormCase {
    const char* name;
    const char* pattern;
    bool matches;
};

const FormCase FormCases[] = {
    {".d88-a0Zb9Y", ".d88-XXXXXX", true},
    {".d88-XXXXXX", ".d88-XXXXXX", true},    // the X's are letters too
    {".d88-a0Zb9", ".d88-XXXXXX", false},    // one letter short
    {".d88-a0Zb9Yq", ".d88-XXXXXX", false},  // one too many
    {".d88-a0Zb.Y", ".d88-XXXXXX", false},   // not a letter or digit
    {".d89-a0Zb9Y", ".d88-XXXXXX", false},   // another fixed part
    {"GAME.CMP.q1W2e3", "GAME.CMP.XXXXXX", true},
    {"GAME.CMP.q1W2e3", ".d88-XXXXXX", false},
};

TEST(TempNames, Form) {
    for (const FormCase& c : FormCases) {
        EXPECT_EQ(matchesTempPattern(c.name, c.pattern), c.matches)
            << c.name << " against " << c.pattern;
    }
}

TEST(TempNames, EachNameHasThePatternsFormAndDiffers) {
    std::set<std::string> seen;
    std::string name = Pattern;
    for (int i = 0; i < 1000; ++i) {
        nextTempName(name);
        ASSERT_TRUE(matchesTempPattern(name, Pattern)) << name;
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(TempNames, NamesInUseAreTriedAgain) {
    std::vector<std::string> tried;
    std::string name;
    const bool taken = tryTempNames(Pattern, name, [&](const std::string& n) {
        tried.push_back(n);
        errno = EEXIST;
        return tried.size() == 3;
    });
    ASSERT_TRUE(taken);
    ASSERT_EQ(tried.size(), 3u);
    EXPECT_EQ(name, tried.back());
    EXPECT_TRUE(matchesTempPattern(name, Pattern)) << name;
}

// A make that never takes a name: how many names are tried for each errno.
struct RefusalCase {
    int error;
    int tries;
};

const RefusalCase RefusalCases[] = {
    {EACCES, 1},          // another reason ends the tries at once
    {EEXIST, TempTries},  // every name in use: given up after TempTries
};

TEST(TempNames, Refusals) {
    for (const RefusalCase& c : RefusalCases) {
        int tries = 0;
        std::string name;
        const bool taken = tryTempNames(Pattern, name, [&](const std::string&) {
            ++tries;
            errno = c.error;
            return false;
        });
        EXPECT_FALSE(taken);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(tries, c.tries) << "errno " << c.error;
    }
}

}  // namespace
