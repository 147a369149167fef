// A tree for the real-producer tests: three levels deep, Shift_JIS names
// (written through mtools' default code page, CP850, whose bytes are the
// Shift_JIS ones), dates from 1980 to 2099 (mtools counts 2100 as a leap
// year, so later dates come out a day late there).
#pragma once

#include <string>

// The shell commands that make the tree in src, with its files' times.
std::string fillTreeScript(const std::string& src);
