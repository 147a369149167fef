// What a disk looks like: the anomalies of its tracks and sectors and a
// summary of its geometry. What it holds is for the file systems' probes.
#pragma once

#include "disk_image.h"

#include <cstdint>
#include <vector>

namespace image {

// Every anomaly of the disk's tracks and sectors: missing tracks (between
// the first and the last present one) and missing records, duplicate IDs in
// a track, data sizes other than 128 << N, count fields that disagree with
// one another or with the sectors stored, deleted-data marks, error
// statuses, IDs naming another cylinder or head, reserved header bytes in
// use. The reader's own problems (offsets, sizes) are not repeated here.
void findAnomalies(const Disk& disk, std::vector<Problem>& out);

struct DiskSummary {
    int tracksPresent = 0;
    int firstTrack = -1, lastTrack = -1;
    int sectors = 0;                 // all tracks together
    bool uniform = false;            // every present track alike
    int sectorsPerTrack = 0;         // when uniform
    std::vector<std::size_t> sizes;  // distinct data sizes, ascending
};

DiskSummary summarise(const Disk& disk);

}  // namespace image
