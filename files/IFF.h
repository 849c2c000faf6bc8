// IFF archives: "FORM", a big-endian length L, a form type, then chunks of
// {type, big-endian size n, n bytes, a pad byte when n is odd}. Every chunk
// is one object; the types are not interpreted.
#pragma once

#include <vector>

#include "files/Q7file.h"

class IFF : public Q7file {
public:
    IFF(FileSpec spec, std::unique_ptr<IDataSource> data) : Q7file(std::move(spec), std::move(data)) {}

    // Expects the source at position 0. The chunk list ends at the stored
    // length L (counted from 0, not from 8), at a chunk of size 0, and where
    // the data ends. Throws file_read_exception without a source and
    // wrong_file_type_exception when the data does not start with "FORM".
    void build_index() override;
    ObjectRef object_ref(std::uint32_t index) const override {
        return index < entries_.size() ? entries_[index] : ObjectRef{};
    }
    std::uint32_t object_count() const override { return static_cast<std::uint32_t>(entries_.size()); }
    const char* archive_type() const override { return "IFF"; }

    // The first four bytes are "FORM"; the position is kept.
    static bool detect(IDataSource& source);
    static bool detect_file(const FileSpec& spec);

private:
    std::vector<ObjectRef> entries_;
};
