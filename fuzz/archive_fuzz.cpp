// Archive probing and reading: the bytes as a whole file through the archive
// cache (IFF, Flex, Table, then Flat), the archives nested in its first
// objects, and each indexed format read directly from memory.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "files/Flex.h"
#include "files/IFF.h"
#include "files/Q7file.h"
#include "files/Q7fileman.h"
#include "files/Table.h"
#include "fuzz/fuzz_util.h"

namespace {

// Enough objects to reach every branch of the readers; an index of millions
// would only make each input slow.
constexpr std::uint32_t objects_read = 64;
constexpr std::uint32_t nested_probed = 4;

void read_some(Q7file& archive) {
    const std::uint32_t count = archive.object_count();
    for (std::uint32_t i = 0; i < count && i < objects_read; ++i) {
        std::size_t length = 0;
        auto bytes = archive.read_object(i, length, (i & 1) != 0);
        if (!bytes && length != 0) fuzz::fail("no bytes but a length");
        auto source = archive.object_source(i);
        if (source->size() != length) fuzz::fail("object source and object differ in size");
    }
    std::size_t length = 0;
    archive.read_object(count, length);  // one past the end
}

template <class Format>
void read_from_memory(std::string_view bytes) {
    auto source = std::make_unique<IBufferDataSource>(bytes);
    if (!Format::detect(*source)) return;
    try {
        Q7DataBuffer<Format> archive(FileSpec("memory"), std::move(source));
        read_some(archive);
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_library_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file;
    const std::string& name = file.write(data, size);
    ArchiveManager::clear();
    try {
        if (Q7file* archive = ArchiveManager::open(FileSpec(name), true)) {
            read_some(*archive);
            const std::uint32_t count = archive->object_count();
            for (std::uint32_t i = 0; i < count && i < nested_probed; ++i) {
                try {
                    if (Q7file* nested = ArchiveManager::open(FileSpec(name, static_cast<std::int32_t>(i)), true))
                        read_some(*nested);
                } catch (const std::exception&) {
                }
            }
            std::size_t length = 0;
            read_object_of(ObjectSpec{FileSpec(name, 0), 1}, length);
        }
    } catch (const std::exception&) {
    }
    ArchiveManager::clear();

    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    read_from_memory<IFF>(bytes);
    read_from_memory<Flex>(bytes);
    read_from_memory<Table>(bytes);
    return 0;
}
