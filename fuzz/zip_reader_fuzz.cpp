// Feeds arbitrary bytes to the zip reader as an archive: opening, walking,
// locating, reading every entry in small pieces and the side fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/databuf.h"
#include "gamemgr/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IBufferDataView source(size ? data : nullptr, size);
    unz_internal* zip = unzOpen(&source);
    if (zip == nullptr) return 0;
    std::uint32_t count = 0, comment_length = 0;
    unzGetGlobalInfo(zip, &count, &comment_length);
    char comment[64];
    unzGetGlobalComment(zip, comment, sizeof comment);
    unzLocateFile(zip, "identity", 2);
    // Enough entries to reach every header of a small input, but a bounded
    // amount of work for a directory that claims 65535 entries.
    int entries = 0;
    for (int err = unzGoToFirstFile(zip); err == zip_ok && entries < 256; err = unzGoToNextFile(zip), ++entries) {
        zip_entry_info info;
        std::string name;
        char extra[32];
        if (unzGetCurrentFileInfo(zip, &info, name, extra, sizeof extra, comment, sizeof comment) != zip_ok) break;
        if (unzOpenCurrentFile(zip) != zip_ok) continue;
        unzGetLocalExtrafield(zip, nullptr, 0);
        unzGetLocalExtrafield(zip, extra, sizeof extra);
        char buffer[777];
        // At most 1 MB per entry: a deflate bomb must not stall the run.
        for (int total = 0; total < (1 << 20);) {
            const int got = unzReadCurrentFile(zip, buffer, sizeof buffer);
            if (got <= 0) break;
            total += got;
        }
        unztell(zip);
        unzeof(zip);
        unzCloseCurrentFile(zip);
    }
    unzClose(zip);
    return 0;
}
