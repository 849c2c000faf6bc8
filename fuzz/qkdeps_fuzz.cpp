// Fuzz target: qkdeps' reader of the script file and the tables built from
// whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#define QKDEPS_NO_MAIN
#include "tools/qkdeps.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    qkdeps::Link_table table;
    if (!qkdeps::read_records(bytes, table).empty()) return 0;
    std::string linkdep1, linkdep2;
    qkdeps::build_tables(table, linkdep1, linkdep2);
    if (linkdep1.size() != 4 * (table.highest + 2)) __builtin_trap();
    return 0;
}
