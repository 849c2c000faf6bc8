// Fuzz target: rip's readers of the script file (record headers and bodies)
// and of the index (nine-character line pieces).
#include <cstddef>
#include <cstdint>
#include <string_view>

#define RIP_NO_MAIN
#include "tools/rip.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at < bytes.size()) {
        rip::Header record;
        if (!rip::next_record(bytes, at, record).empty()) break;
        // A record that is accepted lies wholly inside the file.
        if (record.length + record.size > bytes.size() - at) __builtin_trap();
        at += record.length + record.size;
    }
    for (const std::string& line : rip::index_lines(bytes))
        if (line.size() > 9) __builtin_trap();
    return 0;
}
