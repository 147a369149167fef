// Messages of the disk-tool frame, as Shift_JIS bytes.
#pragma once

// "       -d : not make sub directory\n", the second usage line of every disk tool
constexpr const char* MsgUsageSubdirectory = "       -d : not make sub directory\n";

// ファイルをオープンできません\n  (the image file cannot be opened)
constexpr const char* MsgCannotOpenImage =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab"
    "\x82\xdc\x82\xb9\x82\xf1\n";

// ディレクトリを作成できません: %s\n  (the output directory cannot be made or entered)
constexpr const char* MsgCannotMakeDirectory =
    "\x83\x66\x83\x42\x83\x8c\x83\x4e\x83\x67\x83\x8a\x82\xf0\x8d\xec\x90\xac\x82\xc5\x82\xab"
    "\x82\xdc\x82\xb9\x82\xf1\x3a\x20%s\n";

// 元のディレクトリに戻れません\n  (the starting directory cannot be entered again)
constexpr const char* MsgCannotReturn =
    "\x8c\xb3\x82\xcc\x83\x66\x83\x42\x83\x8c\x83\x4e\x83\x67\x83\x8a\x82\xc9\x96\xdf\x82\xea"
    "\x82\xdc\x82\xb9\x82\xf1\n";
