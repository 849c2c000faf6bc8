// Palette files made from an image's palette: a Flex archive of eleven
// 768-byte palettes in the engine's 6-bit form (the plain palette, darker,
// greyed and tinted versions), and beside it a text palette for image
// editors, named after the palette file with ".txt" appended.
#pragma once

#include <string>

// Writes both files from the first min(size, 256) colours (8-bit red, green,
// blue triples), with progress lines on standard output. The palette file
// is replaced only once completely written; a failure throws the library's
// file exception. A text palette that cannot be written is a warning on
// standard error.
void create_palette(const std::string& palette_name, const unsigned char* rgb, int size);

// Palette number p (0 .. 10) of the file, as 768 bytes of 6-bit values.
void derive_palette(int p, const unsigned char* rgb, int size, unsigned char out[768]);
