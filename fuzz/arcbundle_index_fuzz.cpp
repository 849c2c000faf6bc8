// Fuzz target: arcbundle's reader of index files (the archive's name, then
// one file per line, ":N:" placing it in slot N) and the header names made
// from what it accepts.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#define ARCBUNDLE_NO_MAIN
#include "tools/arcbundle.cpp"

#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool silenced = (fuzz::silence_library_messages(), true);
    (void)silenced;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    ArchivePlan plan;
    try {
        if (read_index(in, "index.txt", "folder/", plan) != 0) return 0;
    } catch (const std::exception&) {
        return 0;
    }
    // A slot beyond the largest one the format allows is never planned.
    if (plan.slots.size() > static_cast<std::size_t>(max_slot) + 1) fuzz::fail("slot past the largest number");
    if (plan.archive_name.compare(0, 7, "folder/") != 0) fuzz::fail("archive outside the index's folder");
    for (const std::string& slot : plan.slots)
        if (!slot.empty() && slot.compare(0, 7, "folder/") != 0) fuzz::fail("entry outside the index's folder");
    return 0;
}
