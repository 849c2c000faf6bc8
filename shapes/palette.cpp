/*
 * Turns one 8-bit colour table into a set of 6-bit palettes and stores them, with an 8-bit text
 * listing beside them. create_palette calls derive_palette once per palette number, which runs
 * derive_colour on each entry and then drops the two low bits. The archive is written first: if
 * that fails, the exception leaves before the text is tried, while a vorel_exception from the text
 * step becomes a warning.
 */
#include "shapes/palette.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <ostream>

#include "files/Flex.h"
#include "files/databuf.h"
#include "files/utils.h"

namespace {

constexpr int palette_count = 11;

// The three 8-bit values of palette p for the colour (r, g, b).
void derive_colour(int p, int r, int g, int b, int out[3]) {
    const int v[3] = {r, g, b};
    // Takes k/256 of x away, rounding the cut down: darker(200, 96) removes 19200 >> 8 = 75 and
    // leaves 125.
    auto darker = [](int x, int k) { return x - ((x * k) >> 8); };
    for (int c = 0; c < 3; ++c) {
        const int x = v[c];
        int y = x;
        switch (p) {
        case 1: y = x - (x >> 2); break;
        case 2: y = x - (x >> 1); break;
        case 3: y = (r + g + b) / 3; break;
        // Lifts dark values strongly: 0 gives 0 - 23 + 184 = 161. 255 would give 385, so without
        // the cap the later narrowing to a byte would wrap.
        case 5: y = std::min(255, x - ((x + 184) >> 3) + 184); break;
        case 6: y = darker(x, 96); break;
        case 7: y = c == 0 ? std::max(0, std::min(255, x - (((x + 30) * 96) >> 8) + 30)) : darker(x, 96); break;
        case 8: y = c == 0 ? std::min(255, x + (((x + 64) * 384) >> 8) + 64) : darker(x, 20); break;
        case 10: y = c < 2 ? std::min(2 * x, 191) + 64 : darker(x, 20); break;
        default: break;  // 0, 4 and 9: the colour itself
        }
        out[c] = y;
    }
}

}  // namespace

void derive_palette(int p, const unsigned char* rgb, int size, unsigned char out[768]) {
    // Entries past size stay black, so a short table still yields a full palette.
    std::fill(out, out + 768, 0);
    const int n = std::clamp(size, 0, 256);
    for (int i = 0; i < n; ++i) {
        int c[3];
        derive_colour(p, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], c);
        for (int k = 0; k < 3; ++k) out[3 * i + k] = static_cast<unsigned char>((c[k] >> 2) & 0xFF);
    }
}

void create_palette(const std::string& palette_name, const unsigned char* rgb, int size) {
    const int n = std::clamp(size, 0, 256);
    std::cout << "Creating new palette file '" << palette_name << "' using first file's palette" << std::endl;
    write_file_safely(palette_name, [&](std::ostream& stream) {
        OStreamDataSource sink(&stream, true);
        FlexWriter writer(sink, "Vorel palette by Imgbundle", palette_count, 0);
        unsigned char bytes[768];
        // The loop must close exactly as many objects as the count given to the writer.
        for (int p = 0; p < palette_count; ++p) {
            derive_palette(p, rgb, n, bytes);
            sink.write_bytes(bytes, sizeof bytes);
            writer.close_object();
        }
        writer.flush();
        return true;
    });

    const std::string text_name = palette_name + ".txt";
    std::cout << "Creating text (Gimp) palette '" << text_name << "'" << std::endl;
    // Trailing black entries are left out, but one line always stays.
    int lines = n;
    while (lines > 1 && rgb[3 * (lines - 1)] == 0 && rgb[3 * (lines - 1) + 1] == 0 && rgb[3 * (lines - 1) + 2] == 0)
        --lines;
    // With no colours at all, the single line is written as black without reading rgb.
    if (lines < 1) lines = 1;
    std::string text = "GIMP palette\nPalette from Vorel's Imgbundle\n";
    for (int i = 0; i < lines; ++i) {
        char line[32];
        const int r = i < n ? rgb[3 * i] : 0, g = i < n ? rgb[3 * i + 1] : 0, b = i < n ? rgb[3 * i + 2] : 0;
        std::snprintf(line, sizeof line, "%3d %3d %3d\n", r, g, b);
        text += line;
    }
    try {
        write_file_safely(
            text_name,
            [&](std::ostream& stream) {
                stream.write(text.data(), static_cast<std::streamsize>(text.size()));
                return true;
            },
            true);
    } catch (const vorel_exception& e) {
        // The palette file itself is there; the text copy is a convenience.
        std::cout.flush();
        std::cerr << "Warning: " << e.what() << std::endl;
    }
}
