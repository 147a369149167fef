#include "filesystem.h"

#include "sector_view.h"

namespace fs {

const char* errorText(Error error) {
    switch (error) {
    case Error::None:
        return "no error";
    case Error::NoFileSystem:
        return "no file system found";
    case Error::NotFound:
        return "no such file or directory";
    case Error::NotADirectory:
        return "not a directory";
    case Error::IsADirectory:
        return "is a directory";
    case Error::Exists:
        return "already exists";
    case Error::BadName:
        return "not a DOS 8.3 name";
    case Error::BadPath:
        return "bad path";
    case Error::DiskFull:
        return "disk full";
    case Error::RootFull:
        return "root directory full";
    case Error::DirectoryFull:
        return "directory full";
    case Error::TooLarge:
        return "file too large";
    case Error::ChainLoop:
        return "cluster chain loops";
    case Error::CrossLinked:
        return "cluster cross-linked with another file";
    case Error::ClusterOutOfRange:
        return "cluster past the end of the disk";
    case Error::FreeInChain:
        return "cluster chain runs into a free cluster";
    case Error::BadCluster:
        return "cluster chain runs into a bad cluster";
    case Error::ChainTooShort:
        return "cluster chain shorter than the file";
    case Error::DirectoryLoop:
        return "directory contains itself";
    case Error::BadDotEntry:
        return "\".\" or \"..\" entry points elsewhere";
    case Error::TooDeep:
        return "directories nested too deep";
    case Error::Ambiguous:
        return "more than one file of that name";
    case Error::NoRoom:
        return "no room for the file in its place";
    case Error::NotSupported:
        return "not something this file system can do";
    case Error::CopiesDiffer:
        return "FAT copies differ";
    case Error::DuplicateExtent:
        return "a part of the file is in two directory entries";
    case Error::BadEntry:
        return "directory entry damaged";
    }
    return "unknown error";
}

bool toTime(const DateTime& d, std::time_t& out) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    tm.tm_sec = d.second;
    tm.tm_isdst = -1;  // no disk stores such a flag: the zone's rules decide
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) {
        return false;
    }
    out = t;
    return true;
}

std::string safeHostName(const std::string& name) {
    if (name.find_first_not_of('.') == std::string::npos) {
        return std::string(name.empty() ? 1 : name.size(), '_');
    }
    std::string out = name;
    for (char& c : out) {
        auto b = static_cast<std::uint8_t>(c);
        if (c == '/' || b < 0x20 || b == 0x7F) {
            c = '_';
        }
    }
    return out;
}

bool regularView(const image::Disk& disk, SectorView& view, image::Problem& why) {
    view = SectorView();
    if (image::toLogicalSectors(disk, view.bytes, view.geometry, why) != image::VolumeResult::Ok) {
        view.bytes.clear();
        return false;
    }
    view.regular = true;
    view.sectorSize = static_cast<unsigned>(view.geometry.sectorBytes());
    return true;
}

bool writeBack(image::Disk& disk, const SectorView& view, std::size_t& changed,
               image::Problem& why) {
    image::VolumeResult r =
        view.regular ? image::fromLogicalSectors(disk, view.bytes, changed, why)
                     : image::fromPlacedSectors(disk, view.places, view.bytes, changed, why);
    return r == image::VolumeResult::Ok;
}

void bareExtents(const Entry& entry, std::vector<Extent>& extents) {
    if (entry.bareSize == 0) {
        return;
    }
    std::vector<Extent> out;
    std::uint64_t skip = entry.bareOffset, left = entry.bareSize;
    for (const Extent& x : extents) {
        if (left == 0) {
            break;
        }
        if (skip >= x.size) {
            skip -= x.size;
            continue;
        }
        std::size_t n = x.size - static_cast<std::size_t>(skip);
        if (n > left) {
            n = static_cast<std::size_t>(left);
        }
        out.push_back(Extent{x.data + skip, n});
        left -= n;
        skip = 0;
    }
    extents.swap(out);
}

}  // namespace fs
