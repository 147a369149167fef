/*
 * Converts text by way of UTF-16: iconv_open turns two encoding names into a pair of code pages,
 * and iconv decodes each character with the first and encodes it with the second. The pair lives
 * on the heap behind the opaque handle until iconv_close deletes it, so a handle must come from a
 * successful open and be closed once. Nothing else is kept between calls.
 */
#include "iconv.h"
#include "langinfo.h"

#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr UINT ShiftJisCodePage = 932;

struct Converter {
    UINT from;
    UINT to;
};

// The code page an encoding's name means; 0 for none known.
UINT codePageOf(const char* name) {
    std::string upper;
    for (const char* p = name; *p != '\0'; ++p) {
        // toupper is undefined for negative values, which a plain char above 0x7F may be.
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    if (upper == "UTF-8" || upper == "UTF8") {
        return CP_UTF8;
    }
    if (upper == "CP932" || upper == "SHIFT_JIS" || upper == "SJIS" || upper == "WINDOWS-31J") {
        return ShiftJisCodePage;
    }
    return 0;
}

// The bytes of the character at in in code page cp: 0 when the input ends
// inside it, -1 when the bytes are no character's start.
int characterLength(UINT cp, const unsigned char* in, std::size_t left) {
    unsigned char b = in[0];
    int length = 1;
    if (cp == CP_UTF8) {
        if (b < 0x80) {
            length = 1;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
        } else {
            return -1;
        }
    } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
        length = 2;  // a Shift_JIS lead byte
    }
    // Only the lead byte is judged here; the bytes after it are left to MultiByteToWideChar. In
    // UTF-8, 0xE3 with two bytes left needs 3, so the result is 0.
    return static_cast<std::size_t>(length) > left ? 0 : length;
}

}  // namespace

iconv_t iconv_open(const char* to, const char* from) {
    UINT fromPage = codePageOf(from);
    UINT toPage = codePageOf(to);
    if (fromPage == 0 || toPage == 0) {
        errno = EINVAL;
        return reinterpret_cast<iconv_t>(-1);
    }
    return new Converter{fromPage, toPage};
}

int iconv_close(iconv_t cd) {
    delete static_cast<Converter*>(cd);
    return 0;
}

std::size_t iconv(iconv_t cd, char** in, std::size_t* inLeft, char** out, std::size_t* outLeft) {
    if (in == nullptr || *in == nullptr) {
        return 0;  // neither side keeps a shift state
    }
    const Converter& c = *static_cast<Converter*>(cd);
    while (*inLeft > 0) {
        const auto* src = reinterpret_cast<const unsigned char*>(*in);
        int length = characterLength(c.from, src, *inLeft);
        if (length == 0) {
            errno = EINVAL;
            return static_cast<std::size_t>(-1);
        }
        // Two units, since a four-byte UTF-8 character becomes a surrogate pair.
        wchar_t wide[2];
        int wideLength =
            length < 0 ? 0
                       : MultiByteToWideChar(c.from, MB_ERR_INVALID_CHARS, *in, length, wide, 2);
        if (wideLength == 0) {
            errno = EILSEQ;
            return static_cast<std::size_t>(-1);
        }
        char bytes[8];
        BOOL usedDefault = FALSE;
        const bool utf8 = c.to == CP_UTF8;
        // For UTF-8 the API demands a null used-default pointer, so that flag is passed only for
        // code page 932, where it reveals a character with no equivalent.
        int byteLength =
            WideCharToMultiByte(c.to, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, wideLength, bytes,
                                sizeof bytes, nullptr, utf8 ? nullptr : &usedDefault);
        if (byteLength == 0 || usedDefault) {
            errno = EILSEQ;
            return static_cast<std::size_t>(-1);
        }
        // Checked before anything is copied or advanced: on each error the pointers and counts
        // still stand at the unconverted character, so a caller can resume there with more room.
        if (static_cast<std::size_t>(byteLength) > *outLeft) {
            errno = E2BIG;
            return static_cast<std::size_t>(-1);
        }
        std::memcpy(*out, bytes, static_cast<std::size_t>(byteLength));
        *out += byteLength;
        *outLeft -= static_cast<std::size_t>(byteLength);
        *in += length;
        *inLeft -= static_cast<std::size_t>(length);
    }
    return 0;
}

const char* nl_langinfo(int) {
    return "UTF-8";
}
