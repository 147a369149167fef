// d88flat: copy out every file named by the flat directory table of every
// disk of a D88 image.
#include "disk_loop.h"
#include "flat_messages.h"
#include "flat_tool.h"
#include "host_system.h"

int main(int argc, char** argv) {
    argv = host::classicArguments(argc, argv);
    FlatTool tool;
    return DiskLoop(argc, argv, "d88flat", FlatUsageLine, tool);
}
