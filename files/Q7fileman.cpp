/*
 * Probes files, and objects inside files, for their archive format, caches the resulting readers
 * by FileSpec, and copies object bytes out of them. The loaders, ArchiveStack and ArchiveObject
 * get their archives from ArchiveManager::open and their bytes from Q7file::read_object. A nested
 * spec comes back through open for its whole file, so the outer archive is cached before the
 * nested one. Callers own the bytes they receive but only borrow the archives, which live in the
 * one shared map until clear().
 */
#include "files/Q7fileman.h"

#include <cstring>
#include <string_view>

namespace {

// Probes a memory source holding one archive object. A probe that runs off
// the end sets the source's failed flag, which the later probes then see.
std::unique_ptr<Q7file> open_nested(const FileSpec& spec) {
    // The outer archive is the whole file: asking for the nested spec again
    // would never end.
    std::unique_ptr<IVorelDataSource> source = make_object_source(spec, spec.index);
    // load drops the array of an empty object, so an absent object and an empty one both stop
    // here, before any probe reads.
    if (source->failed() || source->data() == nullptr || source->size() == 0 || source->at_end()) return nullptr;
    // Each probe only borrows the source; ownership moves once a format matches. build_index then
    // reads from the current position, so a probe that succeeds has to leave the source at its
    // start.
    if (IFF::detect(*source)) return std::make_unique<Q7DataBuffer<IFF>>(spec, std::move(source));
    if (Flex::detect(*source)) return std::make_unique<Q7DataBuffer<Flex>>(spec, std::move(source));
    if (Table::detect(*source)) return std::make_unique<Q7DataBuffer<Table>>(spec, std::move(source));
    // Flat asks only that the source is still good, so placed earlier it would claim IFF, Flex and
    // Table data too.
    if (Flat::detect(*source)) return std::make_unique<Q7DataBuffer<Flat>>(spec, std::move(source));
    return nullptr;
}

std::unique_ptr<Q7file> open_whole_file(const FileSpec& spec) {
    // The archive's own spec always carries -1, while the cache key stays the spec as requested:
    // indexes -1 and -2 of one name give two cached archives.
    const FileSpec whole(spec.name, -1);
    // detect_file probes through a source of its own, so the archive opens the file afresh and
    // reads its index from the start. Flat comes last because an existing name is enough for it.
    if (IFF::detect_file(spec)) return std::make_unique<Q7DataFile<IFF>>(whole);
    if (Flex::detect_file(spec)) return std::make_unique<Q7DataFile<Flex>>(whole);
    if (Table::detect_file(spec)) return std::make_unique<Q7DataFile<Table>>(whole);
    if (Flat::detect_file(spec)) return std::make_unique<Q7DataFile<Flat>>(whole);
    return nullptr;
}

}  // namespace

std::map<FileSpec, std::unique_ptr<Q7file>>& ArchiveManager::archives() {
    static std::map<FileSpec, std::unique_ptr<Q7file>> cache;
    return cache;
}

Q7file* ArchiveManager::open(const FileSpec& spec, bool allow_errors) {
    auto& cache = archives();
    if (auto found = cache.find(spec); found != cache.end()) return found->second.get();
    // Index 0 already means a nested archive, held in object 0; only negative indexes mean the
    // whole file. If opening throws, nothing has been stored yet, so the cache gains no empty slot
    // for this spec.
    std::unique_ptr<Q7file> archive = spec.index >= 0 ? open_nested(spec) : open_whole_file(spec);
    if (archive) {
        // Failed opens are not remembered: a later request probes again.
        std::unique_ptr<Q7file>& slot = cache[spec];
        slot = std::move(archive);
        return slot.get();
    }
    if (allow_errors) return nullptr;
    throw file_open_exception(spec.name, "files/Q7fileman", 83);
}

// Pointers returned by open dangle after this, including those in ArchiveStack entries.
// ArchiveObject and IVorelDataSource keep their own bytes and stay usable.
void ArchiveManager::clear() { archives().clear(); }

// --- Loaders ------------------------------------------------------------------

IVorelDataSource::IVorelDataSource(const FileSpec& spec, std::int32_t object) : IVorelDataSource(load(spec, object)) {}

// Static because it runs before the base class is constructed, to supply the delegated
// constructor's argument.
IVorelDataSource::Bytes IVorelDataSource::load(const FileSpec& spec, std::int32_t object) {
    Bytes bytes;
    bytes.data = read_object_of({spec, object}, bytes.size, false);
    // read_object returns a non-null array of length 0 for an empty object.
    if (bytes.size == 0) bytes.data.reset();
    return bytes;
}

std::unique_ptr<IVorelDataSource> make_object_source(const FileSpec& spec, std::int32_t object) {
    return std::make_unique<IVorelDataSource>(FileSpec(spec.name, -1), object);
}

std::uint32_t object_count_of(const FileSpec& spec) {
    Q7file* archive = ArchiveManager::open(spec, true);
    return archive ? archive->object_count() : 0;
}

std::unique_ptr<unsigned char[]> read_object_of(const ObjectSpec& object, std::size_t& length, bool nul) {
    length = 0;
    Q7file* archive = ArchiveManager::open(object.spec, true);
    if (!archive) return nullptr;
    // A negative number wraps to a huge one, -1 to 4294967295, which read_object rejects as out of
    // range.
    return archive->read_object(static_cast<std::uint32_t>(object.object), length, nul);
}

// --- ArchiveStack ---------------------------------------------------------------

ArchiveStack::ArchiveStack(const FileSpec& a) { add(a); }

ArchiveStack::ArchiveStack(const FileSpec& a, const FileSpec& b) {
    add(a);
    add(b);
}

ArchiveStack::ArchiveStack(const FileSpec& a, const FileSpec& b, const FileSpec& c) {
    add(a);
    add(b);
    add(c);
}

ArchiveStack::ArchiveStack(const std::vector<FileSpec>& specs) {
    for (const FileSpec& spec : specs) add(spec);
}

// A spec that does not open still gets an entry, with count 0, so entries() matches the given
// specs by position.
void ArchiveStack::add(const FileSpec& spec) {
    Entry entry;
    entry.archive = ArchiveManager::open(spec, true);
    entry.count = entry.archive ? entry.archive->object_count() : 0;
    entry.patch = std::string_view(spec.name).starts_with("<PATCH>/");
    entries_.push_back(entry);
}

std::uint32_t ArchiveStack::max_object_count() const {
    std::uint32_t most = 0;
    for (const Entry& entry : entries_) most = std::max(most, entry.count);
    return most;
}

std::unique_ptr<unsigned char[]> ArchiveStack::read_object(std::uint32_t object, std::size_t& length,
                                                           bool& patch) const {
    // Backwards, so the last added wins. If the last archive has object 5 empty and the one before
    // it has 40 bytes there, those 40 bytes are returned.
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        if (!entry->archive) continue;
        std::size_t n = 0;
        std::unique_ptr<unsigned char[]> bytes = entry->archive->read_object(object, n, false);
        if (bytes && n > 0) {
            length = n;
            patch = entry->patch;
            return bytes;
        }
    }
    length = 0;
    patch = false;
    return nullptr;
}

// --- ArchiveObject --------------------------------------------------------------

ArchiveObject::ArchiveObject(const ObjectSpec& object) : spec_(object.spec), object_(object.object) {
    // search reads object_, so the initialiser list has to set it first.
    search({object.spec});
}

ArchiveObject::ArchiveObject(const FileSpec& a, const FileSpec& b, std::int32_t object) : spec_(a), object_(object) {
    search({b, a});
}

ArchiveObject::ArchiveObject(const FileSpec& a, const FileSpec& b, const FileSpec& c, std::int32_t object)
    : spec_(a), object_(object) {
    search({c, b, a});
}

ArchiveObject::ArchiveObject(const FileSpec& a, const FileSpec& b, const FileSpec& c, const FileSpec& d,
                             std::int32_t object)
    : spec_(a), object_(object) {
    search({d, c, b, a});
}

ArchiveObject::ArchiveObject(const std::vector<FileSpec>& specs, std::int32_t object) : object_(object) {
    if (!specs.empty()) spec_ = specs.front();
    search(specs);
}

ArchiveObject::ArchiveObject(const ArchiveObject& other) : spec_(other.spec_), object_(other.object_) {
    data_ = other.read_copy(size_);
}

ArchiveObject& ArchiveObject::operator=(const ArchiveObject& other) {
    if (this != &other) {
        data_ = other.read_copy(size_);
        spec_ = other.spec_;
        object_ = other.object_;
    }
    return *this;
}

void ArchiveObject::search(const std::vector<FileSpec>& candidates) {
    for (const FileSpec& candidate : candidates) {
        Q7file* archive = ArchiveManager::open(candidate, true);
        if (!archive) continue;
        std::size_t n = 0;
        std::unique_ptr<unsigned char[]> bytes = archive->read_object(static_cast<std::uint32_t>(object_), n, false);
        if (bytes && n > 0) {
            data_ = std::move(bytes);
            size_ = n;
            // Replaces the first spec, set by the constructor as the fallback, with the one that
            // supplied the bytes.
            spec_ = candidate;
            return;
        }
    }
}

std::unique_ptr<unsigned char[]> ArchiveObject::read_copy(std::size_t& length, bool nul) const {
    length = size_;
    if (size_ == 0) return nullptr;
    // length leaves out the extra byte: 5 bytes with nul allocate 6 and report 5.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[size_ + (nul ? 1 : 0)]);
    std::memcpy(copy.get(), data_.get(), size_);
    if (nul) copy[size_] = 0;
    return copy;
}
