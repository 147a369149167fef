#include "temp_names.h"

#include "host_system.h"

#include <cctype>
#include <cstdint>

namespace {

constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr unsigned LetterCount = sizeof Letters - 1;
static_assert(LetterCount == 62, "letters and digits, any case");

std::uint64_t state = 0;  // 0: not started yet

}  // namespace

void nextTempName(std::string& name) {
    if (state == 0) {
        state = host::runSeed() ^ 1;
    }
    // A 64-bit linear congruential step (Knuth's MMIX constants).
    state = state * 6364136223846793005u + 1442695040888963407u;
    std::uint64_t bits = state >> 16;
    for (std::size_t i = name.size() - TempLetters; i < name.size(); ++i) {
        name[i] = Letters[bits % LetterCount];
        bits /= LetterCount;
    }
}

bool matchesTempPattern(const std::string& name, const std::string& pattern) {
    const std::size_t fixed = pattern.size() - TempLetters;
    if (name.size() != pattern.size() || pattern.compare(0, fixed, name, 0, fixed) != 0) {
        return false;
    }
    for (std::size_t i = fixed; i < pattern.size(); ++i) {
        if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) {
            return false;
        }
    }
    return true;
}
