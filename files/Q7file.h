// Archives: numbered lists of objects (byte strings) kept in one file or in
// one object of another archive. Q7file is the reader every format shares;
// files/Flex.h, files/IFF.h and files/Table.h hold the indexed formats, Flat
// (any data taken as one object) is here. Q7DataFile<Format> reads a file,
// Q7DataBuffer<Format> reads a data source handed to it; the archive cache
// (files/Q7fileman.h) chooses the format by probing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "files/databuf.h"

// Where one object's bytes lie in its archive's data source.
struct ObjectRef {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool operator==(const ObjectRef&) const = default;
};

// Names an archive: a file, or (index >= 0) the archive held in object
// number index of that file.
struct FileSpec {
    std::string name;
    std::int32_t index = -1;

    FileSpec() = default;
    FileSpec(std::string file_name, std::int32_t object_index = -1)
        : name(std::move(file_name)), index(object_index) {}
    FileSpec(const char* file_name, std::int32_t object_index = -1) : name(file_name), index(object_index) {}

    // By name, byte by byte, then by index.
    bool operator<(const FileSpec& other) const {
        if (const int c = name.compare(other.name); c != 0) return c < 0;
        return index < other.index;
    }
    bool operator==(const FileSpec& other) const = default;
};

class Q7file {
public:
    virtual void build_index() {}
    // Requires index < object_count().
    virtual ObjectRef object_ref(std::uint32_t index) const;
    virtual ~Q7file() = default;
    virtual std::uint32_t object_count() const = 0;
    virtual const char* archive_type() const = 0;

    // A new zero-filled array with the object's bytes (and a 0 byte after
    // them when nul is set) and its length without that byte; null and 0
    // when there is no data source, the index is out of range or the source
    // is not good at the object's offset. An object whose index entry runs
    // past the end of the data gives the bytes that are there.
    std::unique_ptr<unsigned char[]> read_object(std::uint32_t index, std::size_t& length, bool nul = false);
    // The same bytes as a memory source; an empty source in the cases where
    // read_object gives none.
    std::unique_ptr<IBufferDataSource> object_source(std::uint32_t index);

    const FileSpec& spec() const { return spec_; }
    const std::string& name() const { return spec_.name; }
    IDataSource* data_source() const { return data_.get(); }

protected:
    Q7file(FileSpec spec, std::unique_ptr<IDataSource> data) : spec_(std::move(spec)), data_(std::move(data)) {}
    Q7file(const Q7file&) = delete;
    Q7file& operator=(const Q7file&) = delete;

    FileSpec spec_;
    std::unique_ptr<IDataSource> data_;
};

// Any data as one object: object 0 is the whole source.
class Flat : public Q7file {
public:
    Flat(FileSpec spec, std::unique_ptr<IDataSource> data) : Q7file(std::move(spec), std::move(data)) {}
    ObjectRef object_ref(std::uint32_t index) const override;
    std::uint32_t object_count() const override { return 1; }
    const char* archive_type() const override { return "FLAT"; }

    static bool detect(IDataSource& source) { return source.good(); }
    static bool detect_file(const FileSpec& spec) { return file_exists(spec.name); }
};

// A new binary file source on the spec's name.
inline std::unique_ptr<IDataSource> make_file_source(const FileSpec& spec) {
    return std::make_unique<IFileDataSource>(spec.name, false);
}

// An archive read from the file the spec names; its index is read when the
// file opens. Index-reading exceptions propagate.
template <class Format>
class Q7DataFile final : public Format {
public:
    explicit Q7DataFile(const FileSpec& spec) : Format(spec, make_file_source(spec)) {
        if (this->data_source()->good()) this->build_index();
    }
};

// An archive read from a data source it takes over; its index is read at
// once.
template <class Format>
class Q7DataBuffer final : public Format {
public:
    Q7DataBuffer(const FileSpec& spec, std::unique_ptr<IDataSource> source) : Format(spec, std::move(source)) {
        this->build_index();
    }
};
