// Extracts the input as a zip archive into a fresh temporary folder, and
// checks that nothing appeared beside that folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "files/databuf.h"
#include "gamemgr/installer.h"
#include "gamemgr/zip_reader.h"

namespace {

const std::filesystem::path& work_folder() {
    static const std::filesystem::path folder = [] {
        char name[] = "/tmp/extract_zip_fuzz-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        // The messages of refused archives would drown the fuzzer's own.
        std::cerr.setstate(std::ios::failbit);
        return std::filesystem::path(name);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& root = work_folder();
    const std::filesystem::path out = root / "out";
    IBufferDataView source(data, size);
    if (unz_internal* zip = unzOpen(&source)) {
        ExtractZip(zip, out.string());
        unzClose(zip);
    }
    for (const auto& entry : std::filesystem::directory_iterator(root))
        if (entry.path() != out) std::abort();  // written outside the destination
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
    return 0;
}
