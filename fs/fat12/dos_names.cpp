#include "dos_names.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fatfs {

namespace {

constexpr std::uint8_t Space = 0x20;

// Bytes DOS refuses in a short name, besides control bytes and the dot.
bool isForbiddenAscii(std::uint8_t b) {
    return b < 0x20 || b == 0x7F || std::strchr("\"*+,/:;<=>?[\\]| ", b) != nullptr;
}

std::uint8_t upperAscii(std::uint8_t b) {
    return (b >= 'a' && b <= 'z') ? static_cast<std::uint8_t>(b - 'a' + 'A') : b;
}

// Appends the characters of text to part, checking each; a Shift_JIS pair
// is one character. Stops with BadCharacter at a byte DOS refuses, unless
// replace is set, when it writes "_" instead.
NameError takeCharacters(const std::string& text, bool replace, std::string& part) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<std::uint8_t>(text[i]);
        if (isShiftJisLead(b)) {
            if (i + 1 >= text.size()) {
                if (!replace) {
                    return NameError::BadCharacter;
                }
                part += '_';
                continue;
            }
            part += text[i];
            part += text[i + 1];
            ++i;
            continue;
        }
        if (b == '.' || isForbiddenAscii(b)) {
            if (!replace) {
                return NameError::BadCharacter;
            }
            if (b != Space && b != '.') {  // DOS drops both in a numbered name
                part += '_';
            }
            continue;
        }
        part += static_cast<char>(upperAscii(b));
    }
    return NameError::None;
}

// Cuts part to at most max bytes without splitting a Shift_JIS pair.
std::string cutCharacters(const std::string& part, std::size_t max) {
    std::size_t i = 0;
    while (i < part.size()) {
        std::size_t width = isShiftJisLead(static_cast<std::uint8_t>(part[i])) ? 2 : 1;
        if (i + width > max) {
            break;
        }
        i += width;
    }
    return part.substr(0, i);
}

void fillField(const std::string& base, const std::string& ext, ShortName& out) {
    out.fill(Space);
    for (std::size_t i = 0; i < base.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(base[i]);
    }
    for (std::size_t i = 0; i < ext.size(); ++i) {
        out[ShortBaseLength + i] = static_cast<std::uint8_t>(ext[i]);
    }
    if (out[0] == DeletedMark) {
        out[0] = KanjiE5Stand;
    }
}

bool convert(const char* to, const char* from, const std::string& in, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    std::string result;
    std::string inCopy = in;
    char* src = inCopy.data();
    std::size_t srcLeft = inCopy.size();
    char buffer[256];
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        result.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false;  // EILSEQ or EINVAL: a byte with no counterpart, or a cut character
            break;
        }
        if (r != static_cast<std::size_t>(-1) && r > 0) {
            ok = false;  // irreversible conversions: a character changed on the way
            break;
        }
    }
    if (ok) {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        iconv(cd, nullptr, nullptr, &dst, &dstLeft);
        result.append(buffer, static_cast<std::size_t>(dst - buffer));
    }
    iconv_close(cd);
    if (ok) {
        out = result;
    }
    return ok;
}

}  // namespace

const char* nameErrorText(NameError error) {
    switch (error) {
    case NameError::None:
        return "valid";
    case NameError::Empty:
        return "empty name";
    case NameError::DotName:
        return "\".\" and \"..\" are not names";
    case NameError::BaseTooLong:
        return "more than 8 bytes before the dot";
    case NameError::ExtensionTooLong:
        return "more than 3 bytes after the dot";
    case NameError::BadCharacter:
        return "a character not allowed in a DOS name";
    }
    return "unknown";
}

NameError makeShortName(const std::string& name, ShortName& out) {
    if (name.empty()) {
        return NameError::Empty;
    }
    if (name == "." || name == "..") {
        return NameError::DotName;
    }
    // The dot that separates the extension is the first one; a second dot is
    // a bad character, found when the extension is taken.
    std::size_t dot = name.find('.');
    std::string base;
    std::string ext;
    NameError e = takeCharacters(name.substr(0, dot), false, base);
    if (e != NameError::None) {
        return e;
    }
    if (dot != std::string::npos) {
        e = takeCharacters(name.substr(dot + 1), false, ext);
        if (e != NameError::None) {
            return e;
        }
        if (ext.empty()) {
            return NameError::BadCharacter;  // a trailing dot
        }
    }
    if (base.empty()) {
        return NameError::Empty;
    }
    if (base.size() > static_cast<std::size_t>(ShortBaseLength)) {
        return NameError::BaseTooLong;
    }
    if (ext.size() > static_cast<std::size_t>(ShortExtLength)) {
        return NameError::ExtensionTooLong;
    }
    fillField(base, ext, out);
    return NameError::None;
}

NameError makeNumberedShortName(const std::string& name, unsigned n, ShortName& out) {
    if (n == 0 || n > MaxNumberedTail) {
        return NameError::BadCharacter;
    }
    std::size_t start = name.find_first_not_of('.');
    if (start == std::string::npos) {
        return NameError::DotName;
    }
    std::string trimmed = name.substr(start);
    std::size_t dot = trimmed.rfind('.');
    std::string base;
    std::string ext;
    takeCharacters(trimmed.substr(0, dot), true, base);  // replacing never fails
    if (dot != std::string::npos) {
        takeCharacters(trimmed.substr(dot + 1), true, ext);
    }
    if (base.empty()) {
        base = "_";
    }
    std::string tail = "~" + std::to_string(n);
    base = cutCharacters(base, std::min<std::size_t>(6, ShortBaseLength - tail.size())) + tail;
    ext = cutCharacters(ext, ShortExtLength);
    fillField(base, ext, out);
    return NameError::None;
}

std::string shortNameText(const std::uint8_t* field) {
    int baseEnd = ShortBaseLength;
    while (baseEnd > 0 && field[baseEnd - 1] == Space) {
        --baseEnd;
    }
    int extEnd = ShortNameLength;
    while (extEnd > ShortBaseLength && field[extEnd - 1] == Space) {
        --extEnd;
    }
    std::string text(reinterpret_cast<const char*>(field), static_cast<std::size_t>(baseEnd));
    if (!text.empty() && static_cast<std::uint8_t>(text[0]) == KanjiE5Stand) {
        text[0] = static_cast<char>(DeletedMark);
    }
    if (extEnd > ShortBaseLength) {
        text += '.';
        text.append(reinterpret_cast<const char*>(field + ShortBaseLength),
                    static_cast<std::size_t>(extEnd - ShortBaseLength));
    }
    return text;
}

bool diskToHost(const std::string& disk, std::string& host) {
    return convert("UTF-8", "CP932", disk, host);
}

bool hostToDisk(const std::string& host, std::string& disk) {
    return convert("CP932", "UTF-8", host, disk);
}

std::string escapedName(const std::string& disk) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : disk) {
        auto b = static_cast<std::uint8_t>(c);
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += Hex[b >> 4];
            out += Hex[b & 0x0F];
        }
    }
    return out;
}

}  // namespace fatfs
