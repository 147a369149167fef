/*
 * Turns the root directory held in a FatState into a stream of events for a FatSink. walkFatRoot
 * decodes an entry in use, announces it, and for a file with a size hands over to
 * walkClusterChain, which reports byte ranges of diskBuffer instead of copying data. The state is
 * only read, so loadFatVolume must have filled it first. A false from the sink's entry, extent or
 * fileEnd ends the walk at once, while a damaged chain ends only that file.
 */
#include "fat_walk.h"

#include "disk_names.h"
#include "le_bytes.h"

#include <algorithm>
#include <cstdio>

namespace {

// Also guards the table index: the highest cluster accepted is 1222, below the 1364 entries of
// clusterTable. There is no lower test because the callers' values come from unsigned 16-bit
// fields.
bool clusterInRange(std::int64_t c) {
    return clusterOffset(c) < DiskBytes;
}

void buildName(const std::uint8_t* entry, char* name) {
    int length = 0;
    for (int i = 0; i < EntryNameLength && entry[EntryNameOffset + i] != ' '; ++i) {
        name[length++] = static_cast<char>(entry[EntryNameOffset + i]);
    }
    if (entry[EntryExtOffset] != ' ') {
        name[length++] = '.';
        for (int i = 0; i < EntryExtLength && entry[EntryExtOffset + i] != ' '; ++i) {
            name[length++] = static_cast<char>(entry[EntryExtOffset + i]);
        }
    }
    // At most 8 + 1 + 3 characters precede this, so the terminator still fits the 13 bytes of
    // FatEntry::name. It must be set before replaceSlashes, which gets no length.
    name[length] = '\0';
    replaceSlashes(name);
}

// Time 0x6C52 gives 13:34:36, its low five bits holding 18 two-second steps; date 0x1EE9 gives
// 1995-07-09.
EntryTime decodeTime(const std::uint8_t* entry) {
    unsigned time = readU16le(entry + EntryTimeOffset);
    unsigned date = readU16le(entry + EntryDateOffset);
    EntryTime t;
    t.second = static_cast<int>(time & 0x1F) * 2;
    t.minute = static_cast<int>((time >> 5) & 0x3F);
    t.hour = static_cast<int>(time >> 11);
    t.day = static_cast<int>(date & 0x1F);
    t.month = static_cast<int>((date >> 5) & 0x0F);
    t.year = static_cast<int>(date >> 9) + FatEpochYear;
    return t;
}

FatEntry decodeEntry(const std::uint8_t* raw) {
    FatEntry e;
    buildName(raw, e.name);
    e.time = decodeTime(raw);
    e.attributes = raw[EntryAttrOffset];
    e.size = readU32le(raw + EntrySizeOffset);
    e.firstCluster = readU16le(raw + EntryClusterOffset);
    return e;
}

// Every cluster but the last one whole, then the end of the listing line,
// then the last piece, which runs on through the following sectors when the
// chain is shorter than the size. Contiguous whole clusters come as one
// extent, so a file laid down in one piece is written in one call.
bool walkClusterChain(const FatState& state, const FatEntry& entry, FatSink& sink) {
    const std::uint16_t* table = state.clusterTable;
    std::int64_t c = entry.firstCluster;
    std::int64_t remaining = entry.size;
    int whole = 0;
    bool endedNormally = false;

    if (!clusterInRange(c)) {
        sink.damagedChain();
    } else {
        for (;;) {
            if (table[c] == ChainEnd) {
                endedNormally = true;
                break;
            }
            // The run below stops at the same limit, so whole can reach it exactly but never step
            // over it.
            if (whole == MaxWholeClusters) {
                sink.damagedChain();  // a looping chain
                break;
            }
            std::int64_t first = c;
            int run = 1;
            // The run stops before a cluster marked ChainEnd, which belongs to the last piece.
            // With size 2500 and chain 5, 6, 7, clusters 5 and 6 go out as one extent of 2048
            // bytes, and 7 supplies the remaining 452.
            while (whole + run < MaxWholeClusters && table[c] == c + 1 && clusterInRange(c + 1) &&
                   table[c + 1] != ChainEnd) {
                ++c;
                ++run;
            }
            // Goes negative when the chain is longer than the size; the whole clusters are still
            // reported, and no last piece follows.
            remaining -= std::int64_t{run} * SectorSize;
            whole += run;
            if (!sink.extent(clusterOffset(first), std::int64_t{run} * SectorSize)) {
                return false;
            }
            c = table[c];
            if (!clusterInRange(c)) {
                sink.damagedChain();
                break;
            }
        }
    }

    sink.lineEnd();
    if (endedNormally && remaining > 0) {
        std::int64_t offset = clusterOffset(c);
        // From cluster 1222 only 1024 bytes are left, so a remainder of 3000 is cut to 1024.
        std::int64_t piece = std::min<std::int64_t>(remaining, DiskBytes - offset);
        if (!sink.extent(offset, piece)) {
            return false;
        }
        if (piece < remaining) {
            sink.cutAtDiskEnd();
        }
    }
    return true;
}

}  // namespace

bool walkFatRoot(const FatState& state, FatSink& sink) {
    for (int i = 0; i < RootEntryCount; ++i) {
        const std::uint8_t* raw = state.rootDirectory + i * FatDirEntrySize;
        if (raw[0] == EntryUnused || raw[0] == EntryDeleted) {
            continue;
        }
        FatEntry entry = decodeEntry(raw);
        if (!sink.entry(entry)) {
            return false;
        }
        if (!entry.isFile()) {
            sink.lineEnd();
            continue;
        }
        if (entry.size == 0) {
            // The first cluster is not looked at.
            sink.lineEnd();
        } else if (!walkClusterChain(state, entry, sink)) {
            return false;
        }
        // Reached after a damaged chain too, since walkClusterChain answers false only when the
        // sink stops it.
        if (!sink.fileEnd()) {
            return false;
        }
    }
    return true;
}

bool FatEventLog::entry(const FatEntry& entry) {
    char line[96];
    std::snprintf(line, sizeof line, "entry %s %u %04d-%02d-%02d %02d:%02d:%02d attr=%02x cl=%u",
                  entry.name, static_cast<unsigned>(entry.size), entry.time.year, entry.time.month,
                  entry.time.day, entry.time.hour, entry.time.minute, entry.time.second,
                  entry.attributes, static_cast<unsigned>(entry.firstCluster));
    events.push_back(line);
    return true;
}

bool FatEventLog::extent(std::int64_t offset, std::int64_t length) {
    events.push_back("extent " + std::to_string(offset) + " " + std::to_string(length));
    fileBytes += length;
    return true;
}

bool FatEventLog::fileEnd() {
    events.push_back("end");
    return true;
}
