// PNG images through libpng: 8-bit palette images, in which shape frames
// travel to image editors and back, and 32-bit RGBA images.
//
// Two conventions make export followed by import give back the frame:
//  - the transparent pixel value (255 for shape frames) becomes palette
//    entry 0 on export (the palette and every pixel rotated by one) and is
//    marked transparent by a one-entry tRNS chunk; on import every entry of
//    alpha 0 is taken out of the palette again and its pixels become the
//    transparent value;
//  - the oFFs chunk (unit pixels) carries (-xright, -ybelow), from which the
//    importer computes the hot spot as (width + x - 1, height + y - 1).
//
// File names are opened as given ('\' read as a folder separator), without
// path tokens or case retry. Every failure (no such file, not a PNG, not the
// expected kind, damaged data, a failed write) is the result false; nothing
// is printed.
#pragma once

#include <cstdio>
#include <vector>

// Reads a palette PNG (bit depths 1, 2, 4 and 8, unpacked to one byte per
// pixel). Width and height are set as soon as the header is read. The
// palette holds 3 bytes per entry; the offsets are 0 without an oFFs chunk
// in pixel units. tRNS is applied only when transp_index < 256 and there is
// a palette.
bool import_png8(const char* png_file, int transp_index, int& width, int& height, int& rowbytes, int& xoff,
                 int& yoff, std::vector<unsigned char>& pixels, std::vector<unsigned char>& palette,
                 int& pal_size);
// The same from an open file positioned at the signature; the file stays
// the caller's.
bool import_png8(std::FILE* file, int transp_index, int& width, int& height, int& rowbytes, int& xoff, int& yoff,
                 std::vector<unsigned char>& pixels, std::vector<unsigned char>& palette, int& pal_size);

// Writes an 8-bit palette PNG of the pixels (rowbytes apart) with an oFFs
// chunk and, when transp_index < 256, a tRNS chunk. With rotate_transp (and
// transp_index not 0) the transparent entry becomes entry 0. A file that
// could not be written completely is removed.
bool export_png8(const char* png_file, int transp_index, int width, int height, int rowbytes, int xoff, int yoff,
                 const unsigned char* pixels, const unsigned char* palette, int pal_size, bool rotate_transp);

// Reads any PNG as 8-bit samples: palettes expanded, tRNS turned into alpha,
// 8-bit RGB given an opaque alpha byte. Rows are stored top first, or
// bottom first with bottom_up.
bool import_png32(const char* png_file, int& width, int& height, int& rowbytes, int& xoff, int& yoff,
                  std::vector<unsigned char>& pixels, bool bottom_up);
// Writes an 8-bit RGBA PNG with an oFFs chunk.
bool export_png32(const char* png_file, int width, int height, int rowbytes, int xoff, int yoff,
                  const unsigned char* pixels);
