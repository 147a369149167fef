#include "name_pattern.h"

namespace {

// Shift_JIS lead bytes: the byte after one belongs to the same character.
bool isLeadByte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

std::size_t charLength(const std::string& s, std::size_t at) {
    return at + 1 < s.size() && isLeadByte(static_cast<unsigned char>(s[at])) ? 2 : 1;
}

unsigned char folded(unsigned char b, bool foldCase) {
    return foldCase && b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - 'a' + 'A') : b;
}

// Matches the set that starts at pattern[p] ("[") against the byte b; sets
// end at the "]" after it. False in matched and p unchanged when the set has
// no end: the "[" is then an ordinary character.
bool matchSet(const std::string& pattern, std::size_t& p, unsigned char b, bool foldCase,
              bool& matched) {
    std::size_t i = p + 1;
    bool negate = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negate = true;
        ++i;
    }
    const unsigned char want = folded(b, foldCase);
    bool in = false;
    bool first = true;
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == ']' && !first) {
            matched = in != negate;
            p = i + 1;
            return true;
        }
        first = false;
        unsigned char lo = folded(static_cast<unsigned char>(pattern[i]), foldCase);
        unsigned char hi = lo;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            hi = folded(static_cast<unsigned char>(pattern[i + 2]), foldCase);
            i += 2;
        }
        if (want >= lo && want <= hi) {
            in = true;
        }
    }
    return false;
}

bool matchFrom(const std::string& pattern, std::size_t p, const std::string& name, std::size_t n,
               bool foldCase) {
    // The last "*" seen and where in name its run ends now: on a mismatch
    // the run grows by one character and matching resumes after the "*".
    std::size_t starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                starP = ++p;
                starN = n;
                continue;
            }
            if (c == '?') {
                ++p;
                n += charLength(name, n);
                continue;
            }
            if (charLength(pattern, p) == 2) {
                // A Shift_JIS pair, whose trail byte may be "[": matched whole.
                if (pattern.compare(p, 2, name, n, 2) == 0) {
                    p += 2;
                    n += 2;
                    continue;
                }
            } else if (c == '[') {
                std::size_t q = p;
                bool matched = false;
                if (matchSet(pattern, q, static_cast<unsigned char>(name[n]), foldCase, matched)) {
                    if (matched) {
                        p = q;
                        ++n;
                        continue;
                    }
                } else if (name[n] == '[') {
                    ++p;
                    ++n;
                    continue;
                }
            } else if (folded(static_cast<unsigned char>(c), foldCase) ==
                       folded(static_cast<unsigned char>(name[n]), foldCase)) {
                ++p;
                ++n;
                continue;
            }
        }
        if (starP == std::string::npos) {
            return false;
        }
        starN += charLength(name, starN);
        p = starP;
        n = starN;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        if (slash > at) {
            parts.push_back(path.substr(at, slash - at));
        }
        at = slash + 1;
    }
    return parts;
}

std::string joined(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + "/" + name;
}

}  // namespace

bool hasPattern(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); i += charLength(text, i)) {
        if (text[i] == '*' || text[i] == '?' || text[i] == '[') {
            return true;
        }
    }
    return false;
}

bool matchName(const std::string& pattern, const std::string& name, bool foldCase) {
    return matchFrom(pattern, 0, name, 0, foldCase);
}

fs::Result expandPattern(const fs::Volume& volume, const std::string& pattern, bool foldCase,
                         std::vector<std::string>& paths) {
    const std::vector<std::string> parts = components(pattern);
    std::vector<std::string> level{std::string()};  // the matches so far; "" the root
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        std::vector<std::string> next;
        for (const std::string& dir : level) {
            if (!hasPattern(parts[i])) {
                fs::Entry e;
                const std::string path = joined(dir, parts[i]);
                if (volume.find(path, e).ok() && (last || e.directory)) {
                    next.push_back(path);
                }
                continue;
            }
            fs::Result r = volume.walk(
                dir,
                [&](const std::string&, const fs::Entry& e) {
                    if (e.depth == 0 && (last || e.directory) && e.name != "." && e.name != ".." &&
                        matchName(parts[i], e.name, foldCase)) {
                        next.push_back(joined(dir, e.name));
                    }
                    return true;
                },
                [](const fs::Result&) { return true; });  // damage is the listing's to tell
            if (!r.ok()) {
                return r;
            }
        }
        level.swap(next);
    }
    paths = parts.empty() ? std::vector<std::string>() : level;
    return {};
}
