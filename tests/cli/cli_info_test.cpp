// --help and --version, alone on the command line of every tool: the usage
// text or the version on standard output and status 0. Any other command
// line means what it always meant. And each manual page shows the usage text
// that its tool prints.
#include "run_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

struct Tool {
    const char* name;
    std::string path;
    // The usage text, "%s" standing for the program name as it was typed.
    std::string usage;
    // What it says of an input that cannot be opened (UTF-8).
    const char* cannotOpen;
    bool diskTool;
};

const std::string DiskUsageTail = "       -d : not make sub directory\n";
const char* CannotOpenImage = "ファイルをオープンできません\n";
const char* CannotOpenFile = "ファイルが開けません.\n";

const std::vector<Tool>& tools() {
    static const std::vector<Tool> all = {
        {"d88fat", D88FAT_PATH, "Usage: %s image [-d]\n" + DiskUsageTail, CannotOpenImage, true},
        {"d88fat384", D88FAT384_PATH, "Usage: %s image [-d]\n" + DiskUsageTail, CannotOpenImage,
         true},
        {"d88flat", D88FLAT_PATH, "Usage: %s [d88file]\n" + DiskUsageTail, CannotOpenImage, true},
        {"unlzss", UNLZSS_PATH, "Usage: %s (File) [-2]\n", CannotOpenFile, false},
        {"rv7d", RV7D_PATH, "Usage: rv7d (RV7 File)\n", CannotOpenFile, false},
    };
    return all;
}

std::string usageAs(const Tool& tool, const std::string& argv0) {
    std::string text = tool.usage;
    std::size_t at = text.find("%s");
    if (at != std::string::npos) {
        text.replace(at, 2, argv0);
    }
    return text;
}

std::string versionLine(const Tool& tool) {
    return std::string(tool.name) + " (d88tools) " + D88TOOLS_VERSION + "\n";
}

TEST(CliInfoTest, HelpAloneShowsTheUsageOnStandardOutput) {
    for (const Tool& tool : tools()) {
        for (std::string argv0 :
             {std::string(tool.name), "/opt/d88/bin/" + std::string(tool.name)}) {
            SCOPED_TRACE(argv0);
            TempDir dir;
            ToolResult r = runTool(tool.path, {"--help"}, dir.path(), "UTC", argv0);
            EXPECT_EQ(r.out, usageAs(tool, argv0));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(listDir(dir.path()).empty());
        }
    }
}

// The same text that a usage error puts on standard error.
TEST(CliInfoTest, HelpTextIsTheUsageErrorText) {
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        TempDir dir;
        ToolResult help = runTool(tool.path, {"--help"}, dir.path(), "UTC", tool.name);
        ToolResult wrong = runTool(tool.path, {}, dir.path(), "UTC", tool.name);
        EXPECT_EQ(wrong.out, "");
        EXPECT_EQ(wrong.err, help.out);
        EXPECT_EQ(wrong.status, 1);
    }
}

// The tool's own name, whatever name it was started by.
TEST(CliInfoTest, VersionAloneShowsTheToolAndProjectVersion) {
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        TempDir dir;
        ToolResult r = runTool(tool.path, {"--version"}, dir.path(), "UTC", "/tmp/renamed");
        EXPECT_EQ(r.out, versionLine(tool));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(listDir(dir.path()).empty());
    }
}

TEST(CliInfoTest, OtherCommandLinesKeepTheirMeaning) {
    enum class Outcome { CannotOpen, Usage };
    struct Row {
        Args args;
        Outcome disk;  // d88fat, d88fat384, d88flat: an image path and up to two more
        Outcome lzss;  // unlzss, rv7d: exactly one file name
    } rows[] = {
        {{"--help", "x"}, Outcome::CannotOpen, Outcome::Usage},
        {{"--version", "-d"}, Outcome::CannotOpen, Outcome::Usage},
        {{"--help", "--version", "x"}, Outcome::CannotOpen, Outcome::Usage},
        {{"--help", "a", "b", "c"}, Outcome::Usage, Outcome::Usage},
        {{"-h"}, Outcome::CannotOpen, Outcome::CannotOpen},
        {{"--HELP"}, Outcome::CannotOpen, Outcome::CannotOpen},
        {{"--versio"}, Outcome::CannotOpen, Outcome::CannotOpen},
        {{"--help="}, Outcome::CannotOpen, Outcome::CannotOpen},
        {{"./--help"}, Outcome::CannotOpen, Outcome::CannotOpen},
    };
    for (const Tool& tool : tools()) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(tool.name) + " " + row.args[0] + " (" +
                         std::to_string(row.args.size()) + " arguments)");
            TempDir dir;
            ToolResult r = runTool(tool.path, row.args, dir.path(), "UTC", tool.name);
            Outcome expected = tool.diskTool ? row.disk : row.lzss;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, expected == Outcome::Usage ? usageAs(tool, tool.name)
                                                        : sjis(tool.cannotOpen));
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(listDir(dir.path()).empty());
        }
    }
}

// An image named --help is read as ever when anything stands beside the
// word; this one holds no disk, so the run says nothing and succeeds.
TEST(CliInfoTest, DiskToolsReadAnImageNamedHelpBesideOtherArguments) {
    for (const Tool& tool : tools()) {
        if (!tool.diskTool) {
            continue;
        }
        for (const Args& args : {Args{"--help", "-d"}, Args{"--version", "x", "y"}}) {
            SCOPED_TRACE(std::string(tool.name) + " " + args[0]);
            TempDir dir;
            writeBytes(dir / args[0], Bytes{});
            ToolResult r = runTool(tool.path, args, dir.path(), "UTC", tool.name);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{args[0]});
        }
    }
}

TEST(CliInfoTest, UnlzssExpandsAFileNamedHelpThroughItsPath) {
    TempDir dir;
    const Bytes sixA = {0x04, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0x41, 0xEE, 0xF2};
    writeBytes(dir / "--help", sixA);
    ToolResult r = runTool(UNLZSS_PATH, {"./--help"}, dir.path(), "UTC", "unlzss");
    EXPECT_EQ(r.out, "compressed = 4 -> original = 6\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readBytes(dir / "--help"), Bytes(6, 0x41));
    EXPECT_EQ(readBytes(dir / "--help.BAK"), sixA);
}

// A text that never reached standard output is no success.
TEST(CliInfoTest, InfoThatCannotBeWrittenFails) {
    if (!pathExists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const Tool& tool : tools()) {
        for (const char* option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(tool.name) + " " + option);
            EXPECT_TRUE(shell("'" + tool.path + "' " + option + " >/dev/null"));
            EXPECT_FALSE(shell("'" + tool.path + "' " + option + " >/dev/full 2>/dev/null"));
        }
    }
}

// The lines between .EX and .EE in the page's SYNOPSIS, with the roff escapes
// that the pages use there turned back into their characters.
std::string synopsisUsage(const std::string& pagePath) {
    std::ifstream page(pagePath);
    std::string line;
    std::string usage;
    bool inSynopsis = false;
    bool inExample = false;
    while (std::getline(page, line)) {
        if (line.rfind(".SH", 0) == 0) {
            if (inSynopsis) {
                break;
            }
            inSynopsis = line == ".SH SYNOPSIS";
        } else if (inSynopsis && line == ".EX") {
            inExample = true;
        } else if (inSynopsis && line == ".EE") {
            break;
        } else if (inExample) {
            std::string text;
            for (std::size_t i = 0; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    char next = line[++i];
                    if (next == '-') {
                        text += '-';
                    } else if (next == 'e') {
                        text += '\\';
                    } else if (next != '&') {
                        text += '\\';
                        text += next;  // left as written: it shows as a mismatch
                    }
                } else {
                    text += line[i];
                }
            }
            usage += text + "\n";
        }
    }
    return usage;
}

TEST(CliInfoTest, ManualPageSynopsisShowsTheUsageTheToolPrints) {
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        std::string page = std::string(MAN_DIR) + "/" + tool.name + ".1";
        ASSERT_TRUE(pathExists(page));
        TempDir dir;
        ToolResult r = runTool(tool.path, {"--help"}, dir.path(), "UTC", tool.name);
        EXPECT_EQ(synopsisUsage(page), r.out);
        EXPECT_NE(r.out, "");
    }
}

}  // namespace
