// Feeds arbitrary bytes to the identity reader as "initgame.dat": a Flex
// archive, a zip archive or neither.
#include <cstddef>
#include <cstdint>

#include "files/databuf.h"
#include "files/exceptions.h"
#include "gamemgr/modmgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IBufferDataView source(size ? data : nullptr, size);
    try {
        read_game_identity("initgame.dat", &source, "default");
    } catch (const file_read_exception&) {
        // The zip entry did not open: reported to the caller.
    }
    return 0;
}
