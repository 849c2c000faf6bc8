#include "files/databuf.h"

#include <array>
#include <iostream>

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> crc_table = make_crc_table();

}  // namespace

std::uint32_t file_crc32(const std::string& name, bool quiet) {
    IFileDataSource source(name, false);
    if (!source.good()) {
        if (!quiet) std::cerr << "Could not open file '" << expand_path(name) << "\n";
        return 0;
    }
    // Every byte up to the end of the file, read in blocks rather than one
    // virtual call per byte: the main shape archive is several megabytes.
    std::istream& in = *source.stream();
    std::uint32_t crc = 0;
    std::array<char, 1 << 16> block;
    while (in.good()) {
        in.read(block.data(), block.size());
        const std::streamsize got = in.gcount();
        for (std::streamsize i = 0; i < got; ++i)
            crc = crc_table[(crc ^ static_cast<unsigned char>(block[i])) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}
