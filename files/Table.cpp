#include "files/Table.h"

namespace {

constexpr std::uint16_t end_marker = 0xFFFF;

}  // namespace

bool Table::detect(IDataSource& source) {
    const std::uint64_t limit = source.size();
    if (limit == 0) return false;
    const std::uint64_t here = source.position();
    source.seek(0);
    bool valid = false;
    // Each entry read moves at least 2 bytes on, and the reads fail at the
    // end of the data, so this ends after at most S/2 entries.
    for (;;) {
        const std::uint16_t size = source.read_u16();
        if (!source.good()) return false;
        if (size == end_marker) {
            valid = true;
            break;
        }
        if (size > limit) break;
        if (source.read_u32() > limit) break;
    }
    source.seek(here);
    return valid;
}

bool Table::detect_file(const FileSpec& spec) {
    // A probe only asks: a name that exists but does not open (a folder) is
    // not this format. Opening the archive itself reports it.
    try {
        IFileDataSource source(spec.name, false);
        return source.good() && detect(source);
    } catch (const file_open_exception&) {
        return false;
    }
}

void Table::build_index() {
    if (!data_) throw file_read_exception(spec_.name, "files/Table", 35);
    IDataSource& data = *data_;
    const std::uint64_t here = data.position();
    if (!detect(data)) {
        data.seek(here);
        throw wrong_file_type_exception(spec_.name, "TABLE", "files/Table", 38);
    }
    data.seek(here);
    entries_.clear();
    for (;;) {
        const std::uint16_t size = data.read_u16();
        if (size == end_marker || data.failed()) break;
        const std::uint32_t offset = data.read_u32();
        entries_.push_back({offset, size});
    }
}
