// Names for temporary files beside a target: a pattern whose last
// TempLetters characters are X's, each try filling them with letters and
// digits from one sequence per run, until a name is free. This is what
// mkostemp does, for any way of making the file (creating it, naming an
// unnamed file, moving a file aside) and on every host. The names need only
// differ, not be secret: the sequence starts from host::runSeed().
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>

constexpr std::size_t TempLetters = 6;  // the X's at a pattern's end
// Names tried before giving up: each name in use means another file of the
// pattern's form in the folder, so this many are not met in practice.
constexpr int TempTries = 100;

// Fills the last TempLetters characters of name from the run's sequence.
void nextTempName(std::string& name);

// Whether name has pattern's form: the same but for letters and digits in
// place of the X's.
bool matchesTempPattern(const std::string& name, const std::string& pattern);

// Tries names of pattern's form until make takes one: make(name) returns
// false with errno EEXIST for a name in use, which is a new try, and any
// other errno ends the tries. True with name the one taken; false (errno
// set, EEXIST after TempTries names in use) with name the last one tried.
template <typename Make>
bool tryTempNames(const std::string& pattern, std::string& name, Make make) {
    name = pattern;
    for (int attempt = 0; attempt < TempTries; ++attempt) {
        nextTempName(name);
        if (make(name)) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    errno = EEXIST;
    return false;
}
