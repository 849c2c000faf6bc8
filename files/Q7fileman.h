// The process-wide archive cache and the loaders built on it.
//
// ArchiveManager::open turns a FileSpec into an archive: a whole file is
// probed as IFF, Flex, Table and then Flat; a nested spec (index >= 0) takes
// that object of the whole file as a memory source and probes it the same
// way. Each archive is opened once and kept until clear() or the end of the
// program, so later requests for the same spec get the same object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "files/Flex.h"
#include "files/IFF.h"
#include "files/Q7file.h"
#include "files/Table.h"

// One object of the archive a FileSpec names.
struct ObjectSpec {
    FileSpec spec;
    std::int32_t object = 0;
};

class ArchiveManager {
public:
    // The cached archive for the spec, opened on first request. When none can
    // be made: null with allow_errors, otherwise file_open_exception.
    // Exceptions from reading an index, and from a name that exists but does
    // not open, pass through either way. The caller does not own the result.
    static Q7file* open(const FileSpec& spec, bool allow_errors);
    // Deletes every cached archive; later requests open them again.
    static void clear();

private:
    static std::map<FileSpec, std::unique_ptr<Q7file>>& archives();
};

// A copy of one archive object's bytes as a memory source; an absent object
// gives an empty source, which is never good.
class IVorelDataSource : public IBufferDataSource {
public:
    IVorelDataSource(const FileSpec& spec, std::int32_t object);

private:
    struct Bytes {
        std::unique_ptr<unsigned char[]> data;
        std::size_t size = 0;
    };
    explicit IVorelDataSource(Bytes bytes) : IBufferDataSource(std::move(bytes.data), bytes.size) {}
    static Bytes load(const FileSpec& spec, std::int32_t object);
};

// Object number `object` of the whole file the spec names (its own index is
// not used).
std::unique_ptr<IVorelDataSource> make_object_source(const FileSpec& spec, std::int32_t object);
// The spec's object count, 0 when it does not open.
std::uint32_t object_count_of(const FileSpec& spec);
// The object's bytes as Q7file::read_object gives them; null and 0 when the
// archive does not open.
std::unique_ptr<unsigned char[]> read_object_of(const ObjectSpec& object, std::size_t& length, bool nul = false);

// Archives in which later ones override earlier ones: an object is taken
// from the last archive that holds it (non-empty).
class ArchiveStack {
public:
    struct Entry {
        Q7file* archive = nullptr;  // from the cache; null when the spec does not open
        std::uint32_t count = 0;
        bool patch = false;  // the name begins with "<PATCH>/"
    };

    explicit ArchiveStack(const FileSpec& a);
    ArchiveStack(const FileSpec& a, const FileSpec& b);
    ArchiveStack(const FileSpec& a, const FileSpec& b, const FileSpec& c);
    explicit ArchiveStack(const std::vector<FileSpec>& specs);

    std::uint32_t max_object_count() const;
    // The bytes of the object from the last entry that holds it, with the
    // entry's patch flag; null, 0 and false when none does.
    std::unique_ptr<unsigned char[]> read_object(std::uint32_t object, std::size_t& length, bool& patch) const;
    const std::vector<Entry>& entries() const { return entries_; }

private:
    void add(const FileSpec& spec);
    std::vector<Entry> entries_;
};

// One object taken from the first candidate archive that holds it. With two
// to four specs the candidates are tried from the last to the first (later
// archives override earlier ones); a list is tried in its order.
class ArchiveObject {
public:
    explicit ArchiveObject(const ObjectSpec& object);
    ArchiveObject(const FileSpec& a, const FileSpec& b, std::int32_t object);
    ArchiveObject(const FileSpec& a, const FileSpec& b, const FileSpec& c, std::int32_t object);
    ArchiveObject(const FileSpec& a, const FileSpec& b, const FileSpec& c, const FileSpec& d, std::int32_t object);
    ArchiveObject(const std::vector<FileSpec>& specs, std::int32_t object);
    ArchiveObject(const ArchiveObject& other);
    ArchiveObject& operator=(const ArchiveObject& other);
    ArchiveObject(ArchiveObject&&) noexcept = default;
    ArchiveObject& operator=(ArchiveObject&&) noexcept = default;

    // A new array with the bytes (and a 0 byte after them with nul), or null
    // when no candidate held the object.
    std::unique_ptr<unsigned char[]> read_copy(std::size_t& length, bool nul = false) const;

    const unsigned char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    // The candidate that supplied the bytes (the first spec given when none
    // did).
    const FileSpec& spec() const { return spec_; }
    std::int32_t object() const { return object_; }

private:
    void search(const std::vector<FileSpec>& candidates);

    std::unique_ptr<unsigned char[]> data_;
    std::size_t size_ = 0;
    FileSpec spec_;
    std::int32_t object_ = 0;
};
