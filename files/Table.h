// Table archives (little-endian): entries of {u16 size, u32 offset from the
// start of the data}, ended by the size 0xFFFF with no offset after it; the
// objects' bytes follow. Data of size S is a Table when the end marker is
// met, the source still good after each size read, with every size and
// offset before it at most S. (A memory source is no longer good at its end,
// so there the marker must be followed by at least one byte.)
#pragma once

#include <vector>

#include "files/Q7file.h"

class Table : public Q7file {
public:
    Table(FileSpec spec, std::unique_ptr<IDataSource> data) : Q7file(std::move(spec), std::move(data)) {}

    // Throws file_read_exception without a source and
    // wrong_file_type_exception when the data is not a valid Table.
    void build_index() override;
    ObjectRef object_ref(std::uint32_t index) const override {
        return index < entries_.size() ? entries_[index] : ObjectRef{};
    }
    std::uint32_t object_count() const override { return static_cast<std::uint32_t>(entries_.size()); }
    const char* archive_type() const override { return "TABLE"; }

    // The validity test. The position is restored when the test ends at the
    // marker or at a value larger than S, and left where it stopped when a
    // read failed (so the failure shows to later probes of the same source).
    static bool detect(IDataSource& source);
    static bool detect_file(const FileSpec& spec);

private:
    std::vector<ObjectRef> entries_;
};
