#include "text_output.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

constexpr const char* DiskEncoding = "CP932";  // Shift_JIS as Windows and the PC-98 tools wrote it

// Converts in from one encoding to another; bytes that do not convert are
// replaced by what bad() gives. False when iconv knows neither encoding.
template <typename Bad>
bool convert(const std::string& in, const char* from, const char* to, std::string& out, Bad bad) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    out.clear();
    std::string buffer(in.size() * 4 + 16, '\0');
    std::size_t at = 0;
    while (at < in.size()) {
        char* inp = const_cast<char*>(in.data()) + at;
        std::size_t inLeft = in.size() - at;
        char* outp = &buffer[0];
        std::size_t outLeft = buffer.size();
        std::size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        out.append(buffer.data(), buffer.size() - outLeft);
        at = in.size() - inLeft;
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                continue;
            }
            // EILSEQ or EINVAL: this byte has no form here.
            out += bad(static_cast<unsigned char>(in[at]));
            ++at;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return true;
}

std::string escapeByte(unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", b);
    return buf;
}

std::string trackText(int t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "track %d (cylinder %d, head %d)", t, t / image::Heads,
                  t % image::Heads);
    return buf;
}

std::string idText(const image::Problem& p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "sector C %d H %d R %d N %d", p.c, p.h, p.r, p.n);
    return buf;
}

const char* statusMeaning(std::int64_t status) {
    switch (status) {
    case 0x10:
        return "deleted data";
    case 0xA0:
        return "ID CRC error";
    case 0xB0:
        return "data CRC error";
    case 0xE0:
        return "no address mark";
    case 0xF0:
        return "no data mark";
    default:
        return "error";
    }
}

std::string format(const char* fmt, long long a = 0, long long b = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

}  // namespace

std::string storedName(const image::Disk& disk) {
    std::string name;
    for (std::uint8_t b : disk.name) {
        if (b == 0) {
            break;
        }
        name += static_cast<char>(b);
    }
    return name;
}

std::string nameForTerminal(const std::string& sjisBytes, bool raw) {
    if (raw) {
        return sjisBytes;
    }
    const char* codeset = nl_langinfo(CODESET);
    std::string out;
    if (!convert(sjisBytes, DiskEncoding, codeset, out, escapeByte)) {
        out.clear();
        for (char ch : sjisBytes) {
            unsigned char b = static_cast<unsigned char>(ch);
            out += (b >= 0x20 && b < 0x7F) ? std::string(1, ch) : escapeByte(b);
        }
    }
    std::string shown;
    for (char ch : out) {
        unsigned char b = static_cast<unsigned char>(ch);
        shown += (b < 0x20 || b == 0x7F) ? escapeByte(b) : std::string(1, ch);
    }
    return shown;
}

std::string nameAsUtf8(const std::string& sjisBytes) {
    std::string out;
    if (!convert(sjisBytes, DiskEncoding, "UTF-8", out,
                 [](unsigned char) { return std::string("\xEF\xBF\xBD"); })) {
        return sjisBytes;
    }
    return out;
}

bool nameFromTerminal(const std::string& text, std::string& sjisBytes) {
    bool ok = true;
    if (!convert(text, nl_langinfo(CODESET), DiskEncoding, sjisBytes, [&](unsigned char) {
            ok = false;
            return std::string();
        })) {
        return false;
    }
    return ok;
}

std::string hexBytes(const std::string& bytes) {
    static const char Digits[] = "0123456789abcdef";
    std::string out;
    for (char ch : bytes) {
        unsigned char b = static_cast<unsigned char>(ch);
        out += Digits[b >> 4];
        out += Digits[b & 15];
    }
    return out;
}

std::string jsonString(const std::string& utf8) {
    std::string out = "\"";
    for (char ch : utf8) {
        unsigned char b = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (b < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", b);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

const char* problemKindTag(image::ProblemKind kind) {
    using K = image::ProblemKind;
    switch (kind) {
    case K::SizeFieldPastEnd:
        return "size-field-past-end";
    case K::SizeFieldTooSmall:
        return "size-field-too-small";
    case K::TrailingBytes:
        return "trailing-bytes";
    case K::TrackInHeader:
        return "track-in-header";
    case K::TrackPastEnd:
        return "track-past-end";
    case K::TrackOverlap:
        return "track-overlap";
    case K::SectorCutShort:
        return "sector-cut-short";
    case K::ContainerCutShort:
        return "file-cut-short";
    case K::MissingTrack:
        return "missing-track";
    case K::MissingSector:
        return "missing-sector";
    case K::DuplicateSector:
        return "duplicate-sector";
    case K::OddDataSize:
        return "odd-data-size";
    case K::CountDisagrees:
        return "count-disagrees";
    case K::DeletedData:
        return "deleted-data";
    case K::ErrorStatus:
        return "error-status";
    case K::IdElsewhere:
        return "id-elsewhere";
    case K::HeaderReservedUsed:
        return "header-reserved-used";
    case K::NotRegular:
        return "not-regular";
    case K::DensityNotKept:
        return "fm-density";
    case K::SectorReservedUsed:
        return "sector-reserved-used";
    case K::NameNotKept:
        return "name-not-kept";
    case K::MediaNotKept:
        return "media-not-kept";
    case K::ProtectNotKept:
        return "protect-not-kept";
    case K::TooManyTracks:
        return "too-many-tracks";
    case K::TooManySectors:
        return "too-many-sectors";
    case K::SizeCodeTooLarge:
        return "size-code-too-large";
    case K::NoSuchGeometry:
        return "no-such-geometry";
    case K::EmptyTrack:
        return "empty-track";
    }
    return "unknown";
}

std::string describeProblem(const image::Problem& p) {
    using K = image::ProblemKind;
    std::string where = p.track >= 0 ? trackText(p.track) + ": " : "";
    std::string sector = p.hasId ? idText(p) : "a sector";
    switch (p.kind) {
    case K::SizeFieldPastEnd:
        return format("size field says %lld bytes, only %lld are present", p.value, p.other);
    case K::SizeFieldTooSmall:
        return format("size field %lld is smaller than a header; the disk is taken to run to the "
                      "end of the file (%lld bytes)",
                      p.value, p.other);
    case K::TrailingBytes:
        return format("%lld bytes after the last disk are not a disk", p.value);
    case K::TrackInHeader:
        return where + format("offset %lld points into the header", p.value);
    case K::TrackPastEnd:
        return where +
               format("offset %lld points past the disk's end (%lld bytes)", p.value, p.other);
    case K::TrackOverlap:
        return where + format("overlaps track %lld", p.other);
    case K::SectorCutShort:
        return where + format("sector %lld runs past the end of the disk", p.value);
    case K::ContainerCutShort:
        return format("the file ends %lld bytes early", p.value);
    case K::MissingTrack:
        return where.substr(0, where.size() - 2) + " is missing";
    case K::MissingSector:
        return where + sector + " is missing";
    case K::DuplicateSector:
        return where + sector + " appears more than once";
    case K::OddDataSize:
        return where + sector +
               format(" holds %lld bytes, N says %lld", p.value,
                      static_cast<long long>(image::sizeForCode(p.n & 7)));
    case K::CountDisagrees:
        return where +
               format("sector count field says %lld, the track holds %lld", p.value, p.other);
    case K::DeletedData:
        return where + sector + " has a deleted-data mark";
    case K::ErrorStatus:
        return where + sector + format(" has status 0x%02llX (", p.value) + statusMeaning(p.value) +
               ")";
    case K::IdElsewhere:
        return where + sector + " names another cylinder or head";
    case K::HeaderReservedUsed:
        return "header bytes 0x11-0x19 are not zero";
    case K::NotRegular:
        if (!p.hasId) {
            return "the disk has no single geometry";
        }
        return where + sector + " does not fit the disk's geometry";
    case K::DensityNotKept:
        return where + sector + format(" is recorded in FM (density byte 0x%02llX)", p.value);
    case K::SectorReservedUsed:
        return where + sector + " has reserved header bytes that are not zero";
    case K::NameNotKept:
        return "the name has bytes after its end";
    case K::MediaNotKept: {
        const char* name = image::mediaName(static_cast<std::uint8_t>(p.value));
        return format("media type 0x%02llX", p.value) +
               (name ? std::string(" (") + name + ")" : "");
    }
    case K::ProtectNotKept:
        return format("write-protect byte 0x%02llX", p.value);
    case K::TooManyTracks:
        return where.substr(0, where.size() - 2) + " lies beyond the container's last track";
    case K::TooManySectors:
        return where + format("%lld sectors, at most %lld fit", p.value, p.other);
    case K::SizeCodeTooLarge:
        return where + sector + " has a size code above 7";
    case K::NoSuchGeometry:
        return format("no media type 0x%02llX in this container", p.value);
    case K::EmptyTrack:
        return where.substr(0, where.size() - 2) + " has no sectors";
    }
    return "problem";
}
