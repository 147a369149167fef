#include "d88_builder.h"

#include <algorithm>

namespace {

void putU16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void putU32(Bytes& b, std::size_t at, std::uint32_t v) {
    putU16(b, at, v & 0xFFFF);
    putU16(b, at + 2, v >> 16);
}

constexpr std::size_t HeaderSize = 688;

}  // namespace

Bytes buildDisk(const DiskPlan& disk) {
    Bytes out(HeaderSize, 0);
    for (std::size_t i = 0; i < disk.name.size() && i < 16; ++i) {
        out[i] = static_cast<std::uint8_t>(disk.name[i]);
    }
    out[0x1A] = disk.protect;
    out[0x1B] = disk.media;
    for (std::size_t t = 0; t < disk.tracks.size() && t < 164; ++t) {
        if (!disk.tracks[t]) {
            continue;
        }
        putU32(out, 0x20 + 4 * t, static_cast<std::uint32_t>(out.size()));
        const TrackPlan& track = *disk.tracks[t];
        for (const SectorPlan& s : track.sectors) {
            std::size_t at = out.size();
            out.resize(at + 16, 0);
            out[at] = s.c;
            out[at + 1] = s.h;
            out[at + 2] = s.r;
            out[at + 3] = s.n;
            putU16(out, at + 4, s.count.value_or(static_cast<std::uint16_t>(track.sectors.size())));
            out[at + 6] = s.density;
            out[at + 7] = s.deleted;
            out[at + 8] = s.status;
            putU16(out, at + 14, s.dataSize.value_or(static_cast<std::uint16_t>(s.data.size())));
            out.insert(out.end(), s.data.begin(), s.data.end());
        }
    }
    out.insert(out.end(), disk.extraBytes.begin(), disk.extraBytes.end());
    for (const auto& [t, offset] : disk.offsetOverrides) {
        putU32(out, 0x20 + 4 * static_cast<std::size_t>(t), offset);
    }
    putU32(out, 0x1C, disk.sizeField.value_or(static_cast<std::uint32_t>(out.size())));
    return out;
}

Bytes buildImage(const std::vector<DiskPlan>& disks) {
    Bytes out;
    for (const DiskPlan& d : disks) {
        Bytes one = buildDisk(d);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

TrackPlan standardTrack(int t, const Bytes& volume) {
    TrackPlan track;
    for (int r = 1; r <= 8; ++r) {
        SectorPlan s;
        s.c = static_cast<std::uint8_t>(t / 2);
        s.h = static_cast<std::uint8_t>(t % 2);
        s.r = static_cast<std::uint8_t>(r);
        s.n = 3;
        std::size_t from =
            static_cast<std::size_t>(t) * 8192 + static_cast<std::size_t>(r - 1) * 1024;
        s.data.assign(1024, 0);
        for (std::size_t i = 0; i < 1024 && from + i < volume.size(); ++i) {
            s.data[i] = volume[from + i];
        }
        track.sectors.push_back(std::move(s));
    }
    return track;
}

DiskPlan standardDisk(const std::string& name, const Bytes& volume) {
    DiskPlan disk;
    disk.name = name;
    for (int t = 0; t < 154; ++t) {
        disk.tracks.push_back(standardTrack(t, volume));
    }
    return disk;
}
