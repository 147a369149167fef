// d88flat: copy out every file named by the flat directory table of every
// disk of a D88 image.
#include "disk_loop.h"
#include "flat_extract.h"
#include "flat_messages.h"

int main(int argc, char** argv) {
    // Sequenced on purpose: WriteFailed is only meaningful once every disk
    // has been walked.
    int status = DiskLoop(argc, argv, "d88flat", FlatUsageLine, extractFlatDisk);
    return (status != 0 || WriteFailed) ? 1 : 0;
}
