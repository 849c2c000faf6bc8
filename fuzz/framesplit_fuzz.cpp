// framesplit's shape readers over arbitrary bytes: the frame ranges of a
// shape to split and the first frame of a file to pack.
#include <cstdint>

#define FRAMESPLIT_NO_MAIN
#include "tools/framesplit.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const framesplit::Bytes shape(data, data + size);
    std::vector<std::pair<size_t, size_t>> ranges;
    if (framesplit::frame_ranges(shape, ranges)) {
        size_t total = 0;
        for (const auto& [start, end] : ranges) total += shape[start == end ? 0 : start] + (end - start);
        (void)total;
    }
    size_t start, end;
    if (framesplit::is_rle(shape) && framesplit::first_frame(shape, start, end) && end > start)
        (void)shape[end - 1];
    return 0;
}
