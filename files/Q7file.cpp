#include "files/Q7file.h"

#include <cstring>

namespace {

// The part of an object that the data really holds: index entries are not
// checked when they are read, and a damaged one must not make us allocate
// gigabytes for bytes that are not there.
std::size_t available_bytes(const IDataSource& data, const ObjectRef& ref) {
    const std::uint64_t total = data.size();
    if (ref.offset >= total) return 0;
    return static_cast<std::size_t>(std::min(ref.size, total - ref.offset));
}

}  // namespace

ObjectRef Q7file::object_ref(std::uint32_t) const { return {}; }

std::unique_ptr<unsigned char[]> Q7file::read_object(std::uint32_t index, std::size_t& length, bool nul) {
    length = 0;
    if (!data_ || index >= object_count()) return nullptr;
    const ObjectRef ref = object_ref(index);
    data_->seek(ref.offset);
    if (!data_->good()) return nullptr;
    const std::size_t n = available_bytes(*data_, ref);
    // Not zero-filled first: the bytes are there (n is bounded by the data),
    // and filling every object twice costs a tenth of reading an archive.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[n + (nul ? 1 : 0)]);
    if (n) data_->read_bytes(bytes.get(), n);
    // A file cut short while we read it: how much arrived is unknown, and
    // the caller must never see uninitialised memory.
    if (data_->failed()) std::memset(bytes.get(), 0, n);
    if (nul) bytes[n] = 0;
    length = n;
    return bytes;
}

std::unique_ptr<IBufferDataSource> Q7file::object_source(std::uint32_t index) {
    std::size_t length = 0;
    std::unique_ptr<unsigned char[]> bytes = read_object(index, length, false);
    if (!bytes || length == 0) return std::make_unique<IBufferDataSource>();
    return std::make_unique<IBufferDataSource>(std::move(bytes), length);
}

ObjectRef Flat::object_ref(std::uint32_t) const { return {0, data_ ? data_->size() : 0}; }
