// d88fat and d88fat384: copy the root directory files out of every FAT12
// disk of a D88 image. The two programs differ only in RootEntryCount.
#include "disk_loop.h"
#include "fat_messages.h"
#include "fat_tool.h"
#include "host_system.h"

// FAT_TOOL_NAME comes from the build: "d88fat" or "d88fat384", for --version.
int main(int argc, char** argv) {
    argv = host::classicArguments(argc, argv);
    FatTool tool;
    return DiskLoop(argc, argv, FAT_TOOL_NAME, FatUsageLine, tool);
}
