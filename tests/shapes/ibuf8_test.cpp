// The 8-bit image buffer: clipping of copies, fills and scan-line blits.
#include "shapes/ibuf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The buffer's rows as text, one character per pixel: '.' for 255, else the
// value as a letter from 'a'.
std::string picture(Image_buffer8& b) {
    std::string out;
    for (int y = 0; y < b.get_height(); ++y) {
        for (int x = 0; x < b.get_width(); ++x) {
            const int v = b.get_pixel8(x, y);
            // Small values give letters, so 2 becomes 'c'. A pixel left at 255 stands out as
            // untouched, which is why the tests fill with it first.
            out += v == 255 ? '.' : static_cast<char>('a' + v);
        }
        out += '\n';
    }
    return out;
}

}  // namespace

TEST(ImageBuffer8, Copy8EntersTheSourceAtTheCut) {
    Image_buffer8 b(4, 2);
    b.fill_all8(255);
    b.set_clip(1, 0, 3, 2);
    const unsigned char src[] = {0, 1, 2, 3, 4, 5};
    // Column 1 is the one column inside both the source and the clip. It is the source's third
    // column, so 2 and 5 are drawn as 'c' and 'f'.
    b.copy8(src, 3, 2, -1, 0);  // columns -1 and 0 are outside
    EXPECT_EQ(picture(b), ".c..\n.f..\n");
    // The target pixel lies outside the clip, so the source must not be read at all.
    b.copy8(nullptr, 1, 1, 0, 0);
}

TEST(ImageBuffer8, FillsClipButFillAllDoesNot) {
    Image_buffer8 b(4, 3);
    // The clip's height of 5 runs past the buffer and is cut to rows 1 and 2.
    b.set_clip(1, 1, 2, 5);
    b.fill_all8(255);
    b.fill8(0, 10, 10, -3, -3);
    b.fill_hline8(1, 9, -4, 0);  // row outside the clip rows
    EXPECT_EQ(picture(b), "....\n.aa.\n.aa.\n");
    b.put_pixel8(2, 0, 0);
    b.put_pixel8(2, 1, 1);
    EXPECT_EQ(b.get_pixel8(1, 1), 2);
    EXPECT_EQ(b.get_pixel8(0, 0), 255);
}

TEST(ImageBuffer8, BlitClipsRawLinesAndRunsAtTheLeftEdge) {
    // Raw line of 3 at (-2, 0); encoded line at (-3, 1): repeat 4 of 'b',
    // literal 'c' 'd'.
    const unsigned char lines[] = {6, 0, 0xfe, 0xff, 0, 0, 0, 1, 2,          //
                                   13, 0, 0xfd, 0xff, 1, 0, 9, 1, 4, 2, 3,  //
                                   0, 0};
    Image_buffer8 b(5, 2);
    b.fill_all8(255);
    b.set_clip(1, 0, 4, 2);
    // The first word is twice the pixel count, plus 1 if encoded: 6 is 3 raw pixels, 13 is 6
    // encoded. Run bytes work alike: 9 repeats one value 4 times, 4 is 2 literals. With x = 2 the
    // second line starts at column -1, so two of its four 'b' are cut.
    b.blit_rle8(2, 0, lines);
    EXPECT_EQ(picture(b), ".bc..\n.bbcd\n");
    b.clear_clip();
    b.fill_all8(255);
    b.blit_rle8(2, 0, lines);
    EXPECT_EQ(picture(b), "abc..\nbbbcd\n");
}

TEST(ImageBuffer8, BlitDrawsStoredValue255) {
    const unsigned char lines[] = {2, 0, 0, 0, 0, 0, 255, 0, 0};
    Image_buffer8 b(1, 1);
    b.fill_all8(0);
    b.blit_rle8(0, 0, lines);
    EXPECT_EQ(b.get_pixel8(0, 0), 255);
    const unsigned char table[256] = {};
    b.fill_all8(3);
    // Stored 255 is looked up like any other value, and its table entry is 0.
    b.blit_rle_remapped8(0, 0, lines, table);
    EXPECT_EQ(b.get_pixel8(0, 0), 0);
}

TEST(ImageBuffer8, BoxRingsWithoutRingsOnlyFill) {
    Image_buffer8 b(4, 4);
    b.fill_all8(255);
    b.draw_box_rings(0, 0, 4, 4, 0, 2, 1);
    EXPECT_EQ(picture(b), "cccc\ncccc\ncccc\ncccc\n");
    b.fill_all8(255);
    // One ring of 1 leaves the inner 2 by 2 square at 2.
    b.draw_box_rings(0, 0, 4, 4, 1, 2, 1);
    EXPECT_EQ(picture(b), "bbbb\nbccb\nbccb\nbbbb\n");
}

TEST(ImageBuffer8, LinesAreCutToTheClip) {
    Image_buffer8 b(5, 5);
    b.fill_all8(255);
    b.set_clip(1, 1, 3, 3);
    b.draw_line8(0, -10, 2, 20, 2, nullptr);
    EXPECT_EQ(picture(b), ".....\n.....\n.aaa.\n.....\n.....\n");
    // The diagonal keeps its slope when cut, so it enters at (1, 1) and leaves at (3, 3).
    b.draw_line8(1, 0, 0, 4, 4, nullptr);
    EXPECT_EQ(b.get_pixel8(1, 1), 1);
    EXPECT_EQ(b.get_pixel8(3, 3), 1);
    EXPECT_EQ(b.get_pixel8(0, 0), 255);
    EXPECT_EQ(b.get_pixel8(4, 4), 255);
}

TEST(ImageBuffer8, MoveAreaOverlapping) {
    Image_buffer8 b(3, 3);
    const unsigned char rows[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    b.copy8(rows, 3, 3, 0, 0);
    // Rows 0 and 1 move down by one. Copying from the top would overwrite row 1 before it was read
    // and give "abc" three times.
    b.move_area(0, 0, 3, 2, 0, 1);
    EXPECT_EQ(picture(b), "abc\nabc\ndef\n");
}
