#include "gzip_file.h"

#include <zlib.h>

#include <stdexcept>

namespace {

// inflateInit2's window bits for a gzip stream: the largest window, plus 16.
constexpr int GzipWindowBits = MAX_WBITS + 16;

}  // namespace

Bytes gunzipFile(const std::string& path) {
    Bytes packed = readBytes(path);
    if (packed.empty()) {
        throw std::runtime_error("cannot read " + path);
    }
    z_stream stream = {};
    if (inflateInit2(&stream, GzipWindowBits) != Z_OK) {
        throw std::runtime_error("zlib cannot start");
    }
    stream.next_in = packed.data();
    stream.avail_in = static_cast<uInt>(packed.size());
    Bytes out;
    std::uint8_t buf[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = buf;
        stream.avail_out = sizeof buf;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - stream.avail_out));
    }
    inflateEnd(&stream);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error(path + " is no whole gzip file");
    }
    return out;
}
