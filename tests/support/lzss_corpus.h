// Data of the kinds found on old game and application disks, made from a
// seed: the inputs of the packer's tests, fuzz seeds and benchmark. Each
// generator gives the same bytes for the same size and seed.
#pragma once

#include "run_tool.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// English prose: words, punctuation, line ends.
Bytes corpusText(std::size_t size, std::uint32_t seed);
// A game script in Shift_JIS: speaker tags, kana and kanji words, control codes.
Bytes corpusScript(std::size_t size, std::uint32_t seed);
// 16-bit x86 code: prologues and epilogues, moves to a few variables, calls,
// DOS calls, short jumps.
Bytes corpusX86Code(std::size_t size, std::uint32_t seed);
// A four-plane 640 x 200 screen (16000 bytes a plane): dithered sky,
// buildings with windows, ground. Cut or repeated to size.
Bytes corpusBitmap(std::size_t size, std::uint32_t seed);
// Fixed 32-byte records of game characters and items: names padded with
// spaces, 16-bit stats, flags, zero padding.
Bytes corpusRecords(std::size_t size, std::uint32_t seed);
// Uniform random bytes.
Bytes corpusRandom(std::size_t size, std::uint32_t seed);
// Runs of every byte value 0 to 255, each `run` bytes long.
Bytes corpusRunsOfEveryByte(std::size_t run);
// The 4078 bytes the decoder's window starts out with.
Bytes corpusPrefillPattern();

struct CorpusKind {
    const char* name;
    Bytes (*make)(std::size_t size, std::uint32_t seed);
};
// Every seeded generator above, by name.
const std::vector<CorpusKind>& corpusKinds();
