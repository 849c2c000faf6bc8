/*
 * Reads and writes an archive made of a title, a few header words, a table of offset and size
 * pairs, and the objects themselves. When reading, build_index checks header and table against the
 * source and turns stored offsets into absolute positions for checked_entry. When writing,
 * FlexWriter first reserves a zeroed table, so the count must be known at the start; the caller
 * writes each object to the sink and ends it with close_object, and flush goes back to fill the
 * table in.
 */
#include "files/Flex.h"

#include <algorithm>
#include <cstring>

bool FlexHeader::read(IDataSource& source) {
    source.read_bytes(title, sizeof title);
    magic = source.read_u32();
    count = source.read_u32();
    version = source.read_u32();
    for (std::uint32_t& word : reserved) word = source.read_u32();
    // Judges the magic alone; whether the source ran short is left to the caller, and build_index
    // asks failed() for it.
    return magic == magic_value;
}

void FlexHeader::write(ODataSource& sink, std::string_view title, std::uint32_t count, std::uint32_t version) {
    char padded[80] = {};
    // Longer titles are cut at 80 bytes and shorter ones end in zeros, so a full-length title has
    // no terminating zero.
    std::memcpy(padded, title.data(), std::min<std::size_t>(title.size(), sizeof padded));
    sink.write_bytes(padded, sizeof padded);
    sink.write_u32(magic_value);
    sink.write_u32(count);
    sink.write_u32(version == 0 ? 0xCCu : 0xCC00u + version);
    // The reserved words and room for the index.
    std::uint64_t zero_bytes = 4 * (9 + 2 * std::uint64_t(count));
    static const char zeros[4096] = {};
    // A count of 1000 needs 4 * (9 + 2000) = 8036 bytes, written as 4096 and then 3940.
    while (zero_bytes > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zero_bytes, sizeof zeros));
        sink.write_bytes(zeros, n);
        zero_bytes -= n;
    }
}

void Flex::build_index() {
    if (!data_) throw file_read_exception(spec_.name, "files/Flex", 102);
    IDataSource& data = *data_;
    header_start_ = data.position();
    if (!header_.read(data)) throw wrong_file_type_exception(spec_.name, "FLEX", "files/Flex", 107);
    // A count larger than the index the data can hold is a damaged file,
    // not a reason to reserve gigabytes.
    const std::uint64_t index_end = header_start_ + FlexHeader::header_size + 8 * std::uint64_t(header_.count);
    if (data.failed() || index_end > data.size())
        throw wrong_file_type_exception(spec_.name, "FLEX", "files/Flex", 107);
    data.seek(header_start_ + FlexHeader::header_size);
    entries_.clear();
    entries_.reserve(header_.count);
    for (std::uint32_t i = 0; i < header_.count; ++i) {
        const std::uint32_t offset = data.read_u32();
        const std::uint32_t size = data.read_u32();
        entries_.push_back({header_start_ + offset, size});
    }
}

std::optional<ObjectRef> Flex::checked_entry(std::uint32_t index) const {
    if (!data_ || index >= entries_.size()) return std::nullopt;
    return entries_[index];
}

bool Flex::detect(IDataSource& source) {
    if (source.size() < FlexHeader::header_size) return false;
    const std::uint64_t here = source.position();
    // Looks behind the 80-byte title at the start of the source, wherever it stood, and puts the
    // position back afterwards.
    source.seek(80);
    const std::uint32_t word = source.read_u32();
    source.seek(here);
    return word == FlexHeader::magic_value;
}

bool Flex::detect_file(const FileSpec& spec) {
    // A probe only asks: a name that exists but does not open (a folder) is
    // not this format. Opening the archive itself reports it.
    try {
        IFileDataSource source(spec.name, false);
        return source.good() && detect(source);
    } catch (const file_open_exception&) {
        return false;
    }
}

FlexWriter::FlexWriter(ODataSource& sink, std::string_view title, std::uint32_t count, std::uint32_t version)
    : sink_(sink), count_(count), start_(sink.position()) {
    FlexHeader::write(sink_, title, count_, version);
    // Zeroed, so objects announced in count_ but not closed keep offset 0 and size 0.
    table_.reset(new std::uint32_t[2 * std::size_t(count_)]());
    last_end_ = sink_.position();
}

FlexWriter::~FlexWriter() { flush(); }

std::uint64_t FlexWriter::close_object() {
    const std::uint64_t here = sink_.position();
    if (table_ && next_ < count_) {
        // The size is whatever was written since the last call. With start_ 0 and a count of 2 the
        // table ends at 144, so a first object of 10 bytes is entered as offset 144, size 10.
        // Objects beyond count_ get no entry.
        table_[2 * next_] = static_cast<std::uint32_t>(last_end_ - start_);
        table_[2 * next_ + 1] = static_cast<std::uint32_t>(here - last_end_);
        ++next_;
    }
    last_end_ = here;
    return here;
}

void FlexWriter::flush() {
    if (!table_) return;
    sink_.seek(start_ + FlexHeader::header_size);
    // In pieces rather than a call per word: an index of texts has tens of
    // thousands of entries.
    unsigned char piece[4096];
    std::size_t used = 0;
    for (std::size_t i = 0; i < 2 * std::size_t(count_); ++i) {
        const std::uint32_t word = table_[i];
        piece[used++] = static_cast<unsigned char>(word & 0xFF);
        piece[used++] = static_cast<unsigned char>((word >> 8) & 0xFF);
        piece[used++] = static_cast<unsigned char>((word >> 16) & 0xFF);
        piece[used++] = static_cast<unsigned char>((word >> 24) & 0xFF);
        // The buffer length is a multiple of four, so it fills exactly at the end of a word.
        if (used == sizeof piece) {
            sink_.write_bytes(piece, used);
            used = 0;
        }
    }
    if (used) sink_.write_bytes(piece, used);
    sink_.flush();
    // Releasing the table marks the index as written: a second flush, such as the destructor's,
    // does nothing, and close_object makes no more entries. The sink is left behind the index, not
    // behind the last object.
    table_.reset();
}
