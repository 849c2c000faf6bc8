#include "files/IFF.h"

namespace {

constexpr std::uint32_t form_tag = 0x464F524Du;  // "FORM"

bool starts_with_form(IDataSource& source) {
    const std::uint64_t here = source.position();
    source.seek(0);
    const std::uint32_t tag = source.read_u32_be();
    source.seek(here);
    return tag == form_tag;
}

}  // namespace

void IFF::build_index() {
    if (!data_) throw file_read_exception(spec_.name, "files/IFF", 43);
    IDataSource& data = *data_;
    if (!starts_with_form(data)) throw wrong_file_type_exception(spec_.name, "IFF", "files/IFF", 46);
    entries_.clear();
    data.skip(4);
    const std::uint32_t length = data.read_u32_be();
    data.skip(4);
    while (data.position() < length) {
        data.read_u32_be();  // the chunk type, not interpreted
        const std::uint32_t n = data.read_u32_be();
        // A chunk header cut off by the end of the data is not a chunk: a
        // truncated file must not yield a 4 GB object.
        if (data.failed()) break;
        const std::uint64_t at = data.position();
        if (at == 0 || n == 0) break;
        entries_.push_back({at, n});
        data.seek(at + n + (n & 1));
    }
}

bool IFF::detect(IDataSource& source) { return starts_with_form(source); }

bool IFF::detect_file(const FileSpec& spec) {
    // A probe only asks: a name that exists but does not open (a folder) is
    // not this format. Opening the archive itself reports it.
    try {
        IFileDataSource source(spec.name, false);
        return source.good() && detect(source);
    } catch (const file_open_exception&) {
        return false;
    }
}
