// README's examples as a reader runs them: those of the Quick start and of
// the d88 sections, in order, in a fresh folder, with the built programs on
// PATH, each checked for its status and for what README shows it print.
//
// What is taken from README.md, and how:
// - The sections "## Quick start" and "## d88: ...", each up to the next
//   "## " heading. Their fenced blocks, in order:
// - A ```sh block is a script: run by `sh -e` in the folder, it must end
//   with status 0.
// - A ``` block whose first line starts with "$ " is a transcript: each
//   "$ " line is a command, run by sh in the folder with its standard error
//   into its standard output, and the lines after it, up to the next "$ ",
//   are what it prints. A command shown printing a message of ours (a line
//   starting "d88: ") ends with a status other than 0, any other with 0.
// - In what a command prints, "..." stands for any text within a line, and
//   a line of "..." alone for any number of lines, as README elides.
// - The comment `<!-- example: skip, REASON -->` on the line before a block
//   leaves that block out (REASON says why; it is required).
// - Any other ``` block (a synopsis, a listing of options) is not run.
//
// The folder is the one the demo makes (build/demo after `cmake --workflow
// --preset demo`): the test runs the demo's script into it first, as that
// workflow does, and the d88 examples then find the images they use there.
#include "run_tool.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* SkipMarker = "<!-- example: skip";
constexpr const char* Ellipsis = "...";
constexpr const char* MessagePrefix = "d88: ";

struct Command {
    int line = 0;  // in README.md, for messages
    std::string text;
    std::vector<std::string> shown;  // what README shows it print
};

struct Block {
    int line = 0;
    bool script = false;  // ```sh; else a transcript
    std::string text;     // a script's lines
    std::vector<Command> commands;
    bool skipped = false;
    std::string why;  // the skip marker's reason
};

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool inCheckedSection(const std::string& heading) {
    return heading == "## Quick start" || startsWith(heading, "## d88:");
}

// The blocks of README's checked sections, in order.
std::vector<Block> readmeBlocks(const std::string& path) {
    std::ifstream in(path);
    std::vector<Block> blocks;
    std::string line;
    int number = 0;
    bool inSection = false;
    bool inFence = false;
    bool fenceIsScript = false;
    bool skipNext = false;
    std::string why;
    std::vector<std::string> body;
    int fenceLine = 0;
    while (std::getline(in, line)) {
        ++number;
        if (inFence) {
            if (line != "```") {
                body.push_back(line);
                continue;
            }
            inFence = false;
            if (!inSection) {
                continue;
            }
            Block b;
            b.line = fenceLine;
            b.script = fenceIsScript;
            b.skipped = skipNext;
            b.why = why;
            skipNext = false;
            if (fenceIsScript) {
                for (const std::string& l : body) {
                    b.text += l + "\n";
                }
            } else if (!body.empty() && startsWith(body[0], "$ ")) {
                for (std::size_t i = 0; i < body.size(); ++i) {
                    if (startsWith(body[i], "$ ")) {
                        b.commands.push_back(
                            Command{fenceLine + 1 + static_cast<int>(i), body[i].substr(2), {}});
                    } else {
                        b.commands.back().shown.push_back(body[i]);
                    }
                }
            } else {
                continue;  // not an example
            }
            blocks.push_back(b);
            continue;
        }
        if (startsWith(line, "## ")) {
            inSection = inCheckedSection(line);
        } else if (startsWith(line, SkipMarker)) {
            skipNext = true;
            why = line.substr(std::string(SkipMarker).size());
        } else if (startsWith(line, "```")) {
            inFence = true;
            fenceIsScript = line == "```sh";
            fenceLine = number;
            body.clear();
        }
    }
    return blocks;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

// One line against README's, where "..." stands for any text.
bool lineMatches(const std::string& shown, const std::string& got) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0;;) {
        std::size_t dots = shown.find(Ellipsis, at);
        pieces.push_back(shown.substr(at, dots == std::string::npos ? dots : dots - at));
        if (dots == std::string::npos) {
            break;
        }
        at = dots + std::string(Ellipsis).size();
    }
    if (pieces.size() == 1) {
        return shown == got;
    }
    if (!startsWith(got, pieces.front())) {
        return false;
    }
    std::size_t at = pieces.front().size();
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        at = got.find(pieces[i], at);
        if (at == std::string::npos) {
            return false;
        }
        at += pieces[i].size();
    }
    const std::string& last = pieces.back();
    return got.size() >= at + last.size() &&
           got.compare(got.size() - last.size(), last.size(), last) == 0;
}

// The lines printed against README's, where a line of "..." stands for any lines.
bool linesMatch(const std::vector<std::string>& shown, std::size_t s,
                const std::vector<std::string>& got, std::size_t g) {
    if (s == shown.size()) {
        return g == got.size();
    }
    if (shown[s] == Ellipsis) {
        for (std::size_t skip = g; skip <= got.size(); ++skip) {
            if (linesMatch(shown, s + 1, got, skip)) {
                return true;
            }
        }
        return false;
    }
    return g < got.size() && lineMatches(shown[s], got[g]) && linesMatch(shown, s + 1, got, g + 1);
}

std::string directoryOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

class Readme : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string path;
        for (const std::string& program : programs_) {
            path += directoryOf(program) + ":";
        }
        const char* old = std::getenv("PATH");
        setEnvironment("PATH", (path + (old ? old : "/usr/bin:/bin")).c_str());
        setEnvironment("TZ", "UTC");
        setEnvironment("LC_ALL", "C.UTF-8");
        tzset();
    }

    const std::vector<std::string> programs_ = {
        D88FAT_PATH, D88FAT384_PATH, D88FLAT_PATH, UNLZSS_PATH, RV7D_PATH, D88_PATH, LZSS_PATH};
};

// The matcher of README's elisions, on its own.
TEST(ReadmeOutput, EllipsisStandsForTextAndLines) {
    EXPECT_TRUE(lineMatches("holds: FAT12 (BPB: ...); d88fat", "holds: FAT12 (BPB: 1, 2); d88fat"));
    EXPECT_TRUE(lineMatches("a ... b ... c", "a x b y c"));
    EXPECT_FALSE(lineMatches("a ... b", "a x c"));
    EXPECT_FALSE(lineMatches("exact", "exact "));
    EXPECT_TRUE(linesMatch({"first", "...", "last"}, 0, {"first", "a", "b", "last"}, 0));
    EXPECT_TRUE(linesMatch({"first", "...", "last"}, 0, {"first", "last"}, 0));
    EXPECT_FALSE(linesMatch({"first", "last"}, 0, {"first", "a", "last"}, 0));
    EXPECT_FALSE(linesMatch({"first"}, 0, {"first", "more"}, 0));
}

TEST_F(Readme, QuickStartAndD88ExamplesRunAsWritten) {
    std::string why;
    if (!hostHasPosixShell(why)) {
        GTEST_SKIP() << "README's examples and the demo are sh: " << why;
    }
    const std::vector<Block> blocks = readmeBlocks(README_PATH);
    TempDir dir;
    std::vector<std::string> args{dir / "demo", MAKE_SAMPLE_IMAGE_PATH};
    args.insert(args.end(), programs_.begin(), programs_.end());
    ToolResult demo = runTool(DEMO_SCRIPT, args, dir.path());
    ASSERT_EQ(demo.status, 0) << demo.err;
    const std::string folder = dir / "demo";

    int scripts = 0, commands = 0, skipped = 0;
    for (const Block& b : blocks) {
        if (b.skipped) {
            EXPECT_NE(b.why.find_first_not_of(" ,-:>"), std::string::npos)
                << "README.md:" << b.line << ": a skipped block says why";
            ++skipped;
            continue;
        }
        if (b.script) {
            SCOPED_TRACE("README.md:" + std::to_string(b.line) + ": ```sh\n" + b.text);
            ToolResult r = runTool("/bin/sh", {"-e", "-c", b.text}, folder);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            ++scripts;
            continue;
        }
        for (const Command& c : b.commands) {
            SCOPED_TRACE("README.md:" + std::to_string(c.line) + ": $ " + c.text);
            ToolResult r = runTool("/bin/sh", {"-c", "exec 2>&1\n" + c.text}, folder);
            bool message = false;
            for (const std::string& l : c.shown) {
                message = message || startsWith(l, MessagePrefix);
            }
            if (message) {
                EXPECT_NE(r.status, 0) << r.out;
            } else {
                EXPECT_EQ(r.status, 0) << r.out;
            }
            std::string shown;
            for (const std::string& l : c.shown) {
                shown += l + "\n";
            }
            EXPECT_TRUE(linesMatch(c.shown, 0, lines(r.out), 0)) << "README shows:\n"
                                                                 << shown << "it printed:\n"
                                                                 << r.out;
            ++commands;
        }
    }
    // README's sections found and read: the Quick start's workflow runs are
    // the only blocks left out, and every d88 section has its examples.
    EXPECT_EQ(skipped, 1);
    EXPECT_GE(commands, 25);
    RecordProperty("scripts", scripts);
    RecordProperty("commands", commands);
}

}  // namespace
