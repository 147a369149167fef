#include "cpm_builder.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Tracks counted over both sides; no layout here skews its sectors.
const CpmLayout Layouts[] = {
    {"pc88-2d", 256, 16, 80, 2, 2, 2048, 128, false},
    {"x1-2d", 256, 16, 80, 2, 2, 2048, 64, false},
    {"epson-2d", 256, 16, 80, 2, 4, 2048, 64, false},
    {"pc88-2hd", 256, 26, 154, 2, 2, 2048, 128, true},
    {"mz2500-2dd", 256, 16, 160, 2, 1, 2048, 128, true},
    {"pc98-2hd", 256, 26, 154, 2, 1, 2048, 256, true},
};

}  // namespace

int CpmLayout::sizeCode() const {
    int code = 0;
    while ((128u << code) < sectorBytes) {
        ++code;
    }
    return code;
}

const CpmLayout& cpmLayout(const std::string& name) {
    for (const CpmLayout& l : Layouts) {
        if (name == l.name) {
            return l;
        }
    }
    throw std::invalid_argument("no CP/M layout " + name);
}

std::string cpmDiskdefs() {
    std::string out;
    for (const CpmLayout& l : Layouts) {
        out += "diskdef " + std::string(l.name) + "\n  seclen " + std::to_string(l.sectorBytes) +
               "\n  tracks " + std::to_string(l.tracks) + "\n  sectrk " +
               std::to_string(l.sectorsPerTrack) + "\n  blocksize " + std::to_string(l.blockBytes) +
               "\n  maxdir " + std::to_string(l.directoryEntries) + "\n  skew 0\n  boottrk " +
               std::to_string(l.bootTracks) + "\n  os 2.2\nend\n\n";
    }
    return out;
}

CpmDisk::CpmDisk(const CpmLayout& layout, std::uint8_t fill)
    : layout_(layout), bytes_(layout.diskBytes(), fill) {}

std::size_t CpmDisk::blockOffset(unsigned block) const {
    return std::size_t{layout_.bootTracks} * layout_.sectorsPerTrack * layout_.sectorBytes +
           std::size_t{block} * layout_.blockBytes;
}

void CpmDisk::setEntry(unsigned slot, std::uint8_t user, const std::string& name, unsigned extent,
                       unsigned records, const std::vector<unsigned>& blocks,
                       std::uint8_t lastBytes) {
    std::uint8_t* e = bytes_.data() + entryOffset(slot);
    std::fill(e, e + 32, 0);
    std::fill(e + 1, e + 12, ' ');
    e[0] = user;
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    std::copy(base.begin(), base.end(), e + 1);
    std::copy(ext.begin(), ext.end(), e + 9);
    e[12] = static_cast<std::uint8_t>(extent & 31);
    e[13] = lastBytes;
    e[14] = static_cast<std::uint8_t>(extent >> 5);
    e[15] = static_cast<std::uint8_t>(records);
    for (std::size_t i = 0; i < blocks.size() && i < layout_.pointersPerEntry(); ++i) {
        if (layout_.widePointers) {
            e[16 + 2 * i] = static_cast<std::uint8_t>(blocks[i] & 0xFF);
            e[17 + 2 * i] = static_cast<std::uint8_t>(blocks[i] >> 8);
        } else {
            e[16 + i] = static_cast<std::uint8_t>(blocks[i]);
        }
    }
}

void CpmDisk::fillBlock(unsigned block, std::uint8_t value) {
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(blockOffset(block)),
                layout_.blockBytes, value);
}
