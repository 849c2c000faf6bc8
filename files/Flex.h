// The engine's own indexed archive format (little-endian):
//
//   0    80   title, NUL-padded (an 80-byte title has no NUL)
//   80   4    magic 0xFFFF1A00 (bytes 00 1A FF FF)
//   84   4    object count N
//   88   4    version word: 0xCC, or 0xCC00 + version when it is not 0
//   92   36   nine reserved words, 0
//   128  8N   per object: offset from the start of the header, size
//   ...       the objects' bytes
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "files/Q7file.h"

struct FlexHeader {
    static constexpr std::uint32_t magic_value = 0xFFFF1A00u;
    static constexpr std::uint64_t header_size = 128;

    char title[80] = {};
    std::uint32_t magic = 0;
    std::uint32_t count = 0;
    std::uint32_t version = 0;
    std::uint32_t reserved[9] = {};

    // Reads the 128 header bytes; true when the magic matches.
    bool read(IDataSource& source);
    // The header followed by zero words for the index, which FlexWriter
    // fills in once the objects are written.
    static void write(ODataSource& sink, std::string_view title, std::uint32_t count, std::uint32_t version);
};

class Flex : public Q7file {
public:
    Flex(FileSpec spec, std::unique_ptr<IDataSource> data) : Q7file(std::move(spec), std::move(data)) {}

    // Reads the header at the source's current position and the index after
    // it. Throws file_read_exception without a source and
    // wrong_file_type_exception when the magic is wrong or the index runs
    // past the end of the data.
    void build_index() override;
    ObjectRef object_ref(std::uint32_t index) const override {
        return index < entries_.size() ? entries_[index] : ObjectRef{};
    }
    std::uint32_t object_count() const override { return static_cast<std::uint32_t>(entries_.size()); }
    const char* archive_type() const override { return "FLEX"; }

    // The entry, or nothing without a data source or for an index out of
    // range.
    std::optional<ObjectRef> checked_entry(std::uint32_t index) const;
    const FlexHeader& header() const { return header_; }
    std::uint64_t header_start() const { return header_start_; }

    // At least 128 bytes and the magic at offset 80; the position is kept.
    static bool detect(IDataSource& source);
    static bool detect_file(const FileSpec& spec);

private:
    FlexHeader header_;
    std::uint64_t header_start_ = 0;
    std::vector<ObjectRef> entries_;
};

// Writes a Flex to a sink: the header and an empty index first, then the
// caller writes each object's bytes and closes it, and flush (or the
// destructor, which must run before the sink goes away) fills in the index.
class FlexWriter {
public:
    FlexWriter(ODataSource& sink, std::string_view title, std::uint32_t count, std::uint32_t version = 0);
    ~FlexWriter();
    FlexWriter(const FlexWriter&) = delete;
    FlexWriter& operator=(const FlexWriter&) = delete;

    // Records the bytes written since the last call as the next object and
    // returns the put position. Calls beyond the announced count record
    // nothing: the index has no room for them.
    std::uint64_t close_object();
    // Writes the index and flushes the sink; later calls do nothing.
    void flush();

private:
    ODataSource& sink_;
    std::uint32_t count_;
    std::uint64_t start_;
    std::uint64_t last_end_;
    std::unique_ptr<std::uint32_t[]> table_;
    std::uint32_t next_ = 0;
};
