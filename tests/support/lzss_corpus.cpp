#include "lzss_corpus.h"

#include "lzss_encoder.h"

#include <random>

namespace {

std::size_t pick(std::mt19937& rng, std::size_t count) {
    return static_cast<std::size_t>(rng() % count);
}

void append(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

void appendU16le(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

}  // namespace

Bytes corpusText(std::size_t size, std::uint32_t seed) {
    static const char* const Words[] = {
        "the",    "disk",  "of",     "and",    "to",      "a",      "in",     "is",
        "that",   "it",    "for",    "was",    "on",      "with",   "as",     "his",
        "castle", "king",  "sword",  "dragon", "village", "north",  "gate",   "door",
        "key",    "found", "return", "before", "night",   "window", "record", "said",
        "there",  "would", "could",  "about",  "people",  "water",  "through"};
    constexpr std::size_t WordCount = sizeof Words / sizeof Words[0];
    std::mt19937 rng(seed);
    Bytes out;
    bool capital = true;
    while (out.size() < size) {
        std::string word = Words[pick(rng, WordCount)];
        if (capital) {
            word[0] = static_cast<char>(word[0] - 'a' + 'A');
            capital = false;
        }
        append(out, word);
        std::size_t r = pick(rng, 40);
        if (r < 3) {
            append(out, ".\r\n");
            capital = true;
        } else if (r < 6) {
            append(out, ". ");
            capital = true;
        } else if (r < 8) {
            append(out, ", ");
        } else {
            append(out, " ");
        }
    }
    out.resize(size);
    return out;
}

Bytes corpusScript(std::size_t size, std::uint32_t seed) {
    // Shift_JIS words: hiragana (0x82 0x9F-0xF1), katakana (0x83 0x40-0x96), kanji.
    static const char* const Words[] = {"\x82\xb1\x82\xea",
                                        "\x82\xcd",
                                        "\x82\xf0",
                                        "\x82\xc5\x82\xb7",
                                        "\x82\xdc\x82\xb7",
                                        "\x82\xbe",
                                        "\x8f\xe9",
                                        "\x89\xa4",
                                        "\x8c\x95",
                                        "\x83\x4c\x83\x83\x83\x89",
                                        "\x8c\xae",
                                        "\x94\xe0",
                                        "\x82\xa0\x82\xe8\x82\xaa\x82\xc6\x82\xa4",
                                        "\x82\xe6",
                                        "\x81\x42",
                                        "\x81\x41"};
    static const char* const Speakers[] = {"\x97\x45\x8e\xd2", "\x89\xa4", "\x96\xbc\x91\x4f"};
    constexpr std::size_t WordCount = sizeof Words / sizeof Words[0];
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        append(out, "@");
        append(out, Speakers[pick(rng, 3)]);
        append(out, "\x81\x75");  // opening quote
        std::size_t words = 3 + pick(rng, 12);
        for (std::size_t i = 0; i < words; ++i) {
            append(out, Words[pick(rng, WordCount)]);
        }
        append(out, "\x81\x76");                         // closing quote
        out.push_back(pick(rng, 4) == 0 ? 0x01 : 0x00);  // wait for a key, or not
        append(out, "\r\n");
    }
    out.resize(size);
    return out;
}

Bytes corpusX86Code(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    // A few variables and routines that the code keeps coming back to.
    std::vector<unsigned> variables;
    std::vector<unsigned> routines;
    for (int i = 0; i < 24; ++i) {
        variables.push_back(0x0100 + 2 * pick(rng, 0x600));
        routines.push_back(pick(rng, 0x10000));
    }
    Bytes out;
    while (out.size() < size) {
        out.insert(out.end(), {0x55, 0x8B, 0xEC});  // push bp; mov bp, sp
        std::size_t count = 4 + pick(rng, 20);
        for (std::size_t i = 0; i < count; ++i) {
            unsigned var = variables[pick(rng, variables.size())];
            switch (pick(rng, 10)) {
            case 0:  // mov ax, [var]
                out.push_back(0xA1);
                appendU16le(out, var);
                break;
            case 1:  // mov [var], ax
                out.push_back(0xA3);
                appendU16le(out, var);
                break;
            case 2:  // call routine
                out.push_back(0xE8);
                appendU16le(out, routines[pick(rng, routines.size())]);
                break;
            case 3:  // mov ah, n; int 21h
                out.insert(out.end(),
                           {0xB4, static_cast<std::uint8_t>(pick(rng, 0x4D)), 0xCD, 0x21});
                break;
            case 4:  // cmp al, n; jz short
                out.insert(out.end(), {0x3C, static_cast<std::uint8_t>(pick(rng, 128)), 0x74,
                                       static_cast<std::uint8_t>(2 + pick(rng, 30))});
                break;
            case 5:  // mov ax, [bp+disp]
                out.insert(out.end(),
                           {0x8B, 0x46, static_cast<std::uint8_t>(4 + 2 * pick(rng, 4))});
                break;
            case 6:  // xor ax, ax; push ax
                out.insert(out.end(), {0x33, 0xC0, 0x50});
                break;
            case 7:  // mov si, var; lodsb
                out.push_back(0xBE);
                appendU16le(out, var);
                out.push_back(0xAC);
                break;
            case 8:  // inc word [var]
                out.insert(out.end(), {0xFF, 0x06});
                appendU16le(out, var);
                break;
            default:  // mov cx, n; rep movsb
                out.push_back(0xB9);
                appendU16le(out, static_cast<unsigned>(pick(rng, 512)));
                out.insert(out.end(), {0xF3, 0xA4});
                break;
            }
        }
        out.insert(out.end(), {0x8B, 0xE5, 0x5D, 0xC3});  // mov sp, bp; pop bp; ret
    }
    out.resize(size);
    return out;
}

Bytes corpusBitmap(std::size_t size, std::uint32_t seed) {
    constexpr int Width = 640;
    constexpr int Height = 200;
    constexpr int RowBytes = Width / 8;
    std::mt19937 rng(seed);
    // The colour of each pixel: 0 to 15.
    std::vector<std::uint8_t> pixels(Width * Height);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            // Sky in bands, dithered at each band's edge; ground below 160.
            int band = y / 20;
            bool dither = (y % 20) > 15 && ((x + y) & 1);
            pixels[y * Width + x] = static_cast<std::uint8_t>(y >= 160 ? 2 : 8 + band + dither);
        }
    }
    for (int b = 0; b < 12; ++b) {
        int left = static_cast<int>(pick(rng, Width - 64));
        int width = 24 + static_cast<int>(pick(rng, 40));
        int top = 60 + static_cast<int>(pick(rng, 80));
        std::uint8_t colour = static_cast<std::uint8_t>(1 + pick(rng, 7));
        for (int y = top; y < 160; ++y) {
            for (int x = left; x < left + width; ++x) {
                bool window = ((x - left) % 8 >= 3 && (x - left) % 8 < 6) && ((y - top) % 10 < 5);
                pixels[y * Width + x] = window ? 14 : colour;
            }
        }
    }
    Bytes screen;
    for (int plane = 0; plane < 4; ++plane) {
        for (int y = 0; y < Height; ++y) {
            for (int col = 0; col < RowBytes; ++col) {
                std::uint8_t byte = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    if (pixels[y * Width + col * 8 + bit] & (1 << plane)) {
                        byte = static_cast<std::uint8_t>(byte | (0x80 >> bit));
                    }
                }
                screen.push_back(byte);
            }
        }
    }
    Bytes out;
    while (out.size() < size) {
        out.insert(out.end(), screen.begin(), screen.end());
    }
    out.resize(size);
    return out;
}

Bytes corpusRecords(std::size_t size, std::uint32_t seed) {
    static const char* const Names[] = {"ALBERT", "SOPHIA", "GARM",   "LUNA", "DRAGON", "SLIME",
                                        "GOBLIN", "SWORD",  "SHIELD", "HERB", "KEY",    "RING"};
    std::mt19937 rng(seed);
    Bytes out;
    for (unsigned id = 0; out.size() < size; ++id) {
        std::string name = Names[pick(rng, 12)];
        name.resize(10, ' ');
        append(out, name);
        appendU16le(out, id);
        appendU16le(out, static_cast<unsigned>(10 * (1 + pick(rng, 50))));  // hit points
        appendU16le(out, static_cast<unsigned>(5 * pick(rng, 20)));         // magic points
        out.push_back(static_cast<std::uint8_t>(1 + pick(rng, 30)));        // level
        out.push_back(static_cast<std::uint8_t>(1u << pick(rng, 8)));       // flags
        for (int i = 0; i < 4; ++i) {                                       // items held
            out.push_back(pick(rng, 3) == 0 ? static_cast<std::uint8_t>(pick(rng, 40)) : 0xFF);
        }
        out.insert(out.end(), 8, 0x00);  // reserved
    }
    out.resize(size);
    return out;
}

Bytes corpusRandom(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(rng() >> 24);
    }
    return out;
}

Bytes corpusRunsOfEveryByte(std::size_t run) {
    Bytes out;
    for (int v = 0; v < 256; ++v) {
        out.insert(out.end(), run, static_cast<std::uint8_t>(v));
    }
    return out;
}

Bytes corpusPrefillPattern() {
    Bytes window = lzssStartWindow();
    window.resize(4078);
    return window;
}

const std::vector<CorpusKind>& corpusKinds() {
    static const std::vector<CorpusKind> kinds = {
        {"text", corpusText},     {"script", corpusScript},   {"x86", corpusX86Code},
        {"bitmap", corpusBitmap}, {"records", corpusRecords}, {"random", corpusRandom},
    };
    return kinds;
}
