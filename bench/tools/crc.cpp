// The whole-file checksum that arcbundle writes into its headers, timed over
// one file: the library's file_crc32 against zlib's crc32 over the same
// blocks (zlib starts from all ones and inverts at the end; undoing both
// gives the same start-0 checksum). Usage: bench_tools_crc FILE
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "files/databuf.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    using clock = std::chrono::steady_clock;
    auto seconds = [](clock::time_point a, clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };

    auto t0 = clock::now();
    const std::uint32_t library = file_crc32(argv[1], false);
    auto t1 = clock::now();

    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> block(1 << 16);
    uLong z = 0xFFFFFFFFul;
    std::uint64_t size = 0;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<uInt>(in.gcount());
        z = crc32(z, reinterpret_cast<const Bytef*>(block.data()), got);
        size += got;
    }
    const std::uint32_t zlib_crc = static_cast<std::uint32_t>(z ^ 0xFFFFFFFFul);
    auto t2 = clock::now();

    const double mb = static_cast<double>(size) / 1e6;
    std::printf("file_crc32  %08x  %.3f s  %.0f MB/s\n", library, seconds(t0, t1), mb / seconds(t0, t1));
    std::printf("zlib crc32  %08x  %.3f s  %.0f MB/s\n", zlib_crc, seconds(t1, t2), mb / seconds(t1, t2));
    return library == zlib_crc ? 0 : 1;
}
