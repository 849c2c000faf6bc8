// Shape data from outside: the input read as a shape file and as a Flex
// archive of shapes, every frame validated, drawn and transposed.
// fuzz-link: vorel_shapes PNG::PNG
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "files/databuf.h"
#include "shapes/ibuf8.h"
#include "shapes/vgafile.h"

namespace {

void draw(const Shape_frame* frame) {
    if (!frame) return;
    // The extents on both sides of the origin plus the origin itself: 3 to the left and 4 to the
    // right give a width of 8. The sum is made in 64 bits, so large extents from the input do not
    // overflow int.
    const long long w = static_cast<long long>(frame->get_xleft()) + frame->get_xright() + 1;
    const long long h = static_cast<long long>(frame->get_yabove()) + frame->get_ybelow() + 1;
    // Skips empty frames and those of more than 1048576 pixels, which also bounds the buffer
    // allocated below.
    if (w < 1 || h < 1 || w * h > (1 << 20)) return;
    Image_buffer8 buffer(static_cast<int>(w), static_cast<int>(h));
    buffer.fill_all8(255);
    frame->draw(&buffer, frame->get_xleft(), frame->get_yabove());
    // Drawn partly outside the buffer: every write is clipped.
    frame->draw(&buffer, -frame->get_xright(), static_cast<int>(h) + frame->get_ybelow());
    (void)frame->covers_point(0, 0);
    (void)frame->first_pixel();
    if (frame->is_rle() && w * h <= (1 << 16)) {
        std::unique_ptr<Shape_frame> t(frame->make_transposed());
        if (t) (void)t->get_size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    {
        IBufferDataView view(data, size);
        Shape_file file(&view);
        for (std::uint32_t i = 0; i < file.get_num_frames() && i < 64; ++i) draw(file.get_frame(static_cast<int>(i)));
    }
    {
        // The source in the list owns its bytes, so it gets a copy: the fuzzer's buffer must not
        // be changed or freed here.
        std::unique_ptr<unsigned char[]> copy(new unsigned char[size]);
        std::memcpy(copy.get(), data, size);
        Vga_file::Source_list sources;
        sources.emplace_back(std::make_unique<IBufferDataSource>(std::move(copy), size), false);
        IDataSource* source = sources.back().data.get();
        source->seek(84);
        const std::uint32_t count = source->read_u32();
        // Caps the claimed count at the number of 8-byte pieces that fit after the first 128
        // bytes: 144 bytes give 2, and 128 or fewer give 0, which skips the loop.
        const std::uint32_t room = size > 128 ? static_cast<std::uint32_t>((size - 128) / 8) : 0;
        const std::vector<std::uint32_t> counts{count < room ? count : room};
        for (std::uint32_t s = 0; s < counts[0] && s < 16; ++s) {
            Shape shape;
            draw(Shape::read_frame(&shape, sources, static_cast<int>(s), 0, counts));
            for (std::uint32_t n = 1; n < shape.get_num_frames() && n < 40; ++n)
                draw(Shape::read_frame(&shape, sources, static_cast<int>(s), static_cast<int>(n), counts));
            // Asks for frame 33 whatever the shape's frame count is; draw returns at once on a
            // null result.
            draw(Shape::read_frame(&shape, sources, static_cast<int>(s), 33, counts));
        }
    }
    return 0;
}
