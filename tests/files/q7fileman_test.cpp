// The archive manager: its cache of opened archives, the whole-file probes,
// nested archives, object loaders and archive stacks.
#include <gtest/gtest.h>

#include "files/Flex.h"
#include "files/IFF.h"
#include "files/Q7fileman.h"
#include "files/Table.h"
#include "tests/files/fixtures.h"

using ftest::build_archive;
using ftest::bytes_of;

namespace {

// Gives each test a temporary folder and an empty cache afterwards. The manager's cache is shared
// by the whole process and hands out plain pointers that the tests never delete. TearDown runs
// before the fixture's members are destroyed, so the cache is cleared while the folder still
// exists.
class ArchiveCache : public testing::Test {
protected:
    void TearDown() override { ArchiveManager::clear(); }

    // Builds a Flex file in the test folder and returns its path. Each entry describes one object:
    // "text:" gives its bytes, "file:" takes them from another file, and "empty" makes an object
    // of size 0.
    std::string flex(const std::string& name, std::vector<std::string> objects) {
        return build_archive(dir, name, "flex", std::move(objects));
    }

    // read_object returns a buffer the caller owns and sets n to its size; the bytes are copied
    // into the string before the buffer is freed.
    static std::string read(Q7file* archive, std::uint32_t index) {
        std::size_t n = 0;
        std::unique_ptr<unsigned char[]> bytes = archive->read_object(index, n);
        return bytes_of(bytes.get(), n);
    }

    vtest::TempDir dir;
};

// The second argument of open says whether failing to find an archive is allowed: true gives null,
// false throws. It is not part of what the cache looks up, so both calls return the same pointer.
// A spec with an object index is a separate entry, read from memory (Q7DataBuffer) rather than
// from the file (Q7DataFile).
TEST_F(ArchiveCache, SameSpecGivesTheSameArchive) {
    const std::string name = flex("a.flx", {"text:four", "text:two"});
    Q7file* first = ArchiveManager::open(FileSpec(name), false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ArchiveManager::open(FileSpec(name), true), first);
    EXPECT_NE(dynamic_cast<Q7DataFile<Flex>*>(first), nullptr);
    Q7file* nested = ArchiveManager::open(FileSpec(name, 0), true);  // "four" is Flat
    ASSERT_NE(nested, nullptr);
    EXPECT_NE(nested, first);
    EXPECT_NE(dynamic_cast<Q7DataBuffer<Flat>*>(nested), nullptr);
    EXPECT_EQ(read(nested, 0), "four");
    EXPECT_EQ(ArchiveManager::open(FileSpec(name, 1), true), nullptr);  // under 4 bytes: not even Flat
}

// Flat accepts any file that exists, so it can only be the last resort; asked earlier, it would
// claim the IFF, Flex and Table files as well. Two FF bytes alone make a Table without entries.
TEST_F(ArchiveCache, WholeFileProbeOrder) {
    struct Case {
        std::string name;
        const char* type;
        std::uint32_t count;
    } cases[] = {
        {build_archive(dir, "a.iff", "iff", {"text:ab", "text:cd"}), "IFF", 2},
        {flex("a.flx", {"text:ab"}), "FLEX", 1},
        {build_archive(dir, "a.tbl", "table", {"text:ab", "text:cde"}), "TABLE", 2},
        {dir.write("marker.tbl", "\xFF\xFF"), "TABLE", 0},
        {dir.write("empty.bin", ""), "FLAT", 1},
        {dir.write("form.txt", "FORMAT"), "IFF", 0},  // "FORM" decides, whatever follows
        {dir.write("text.txt", "plain text"), "FLAT", 1},
    };
    for (const Case& c : cases) {
        Q7file* archive = ArchiveManager::open(FileSpec(c.name), false);
        ASSERT_NE(archive, nullptr) << c.name;
        EXPECT_STREQ(archive->archive_type(), c.type) << c.name;
        EXPECT_EQ(archive->object_count(), c.count) << c.name;
    }
    EXPECT_EQ(ArchiveManager::open(FileSpec(dir / "empty.bin"), false)->object_ref(0), (ObjectRef{0, 0}));
}

// The whole-file probes only ask whether a file holds their format: a name
// that exists but does not open (a folder) is no archive of that format, and
// the probe says so instead of throwing. Opening such a name as an archive
// still reports it (the Flat reader opens the file).
TEST(WholeFileProbes, FolderIsNoArchiveOfAnyIndexedFormat) {
    vtest::TempDir dir;
    const FileSpec folder(dir.path());
    EXPECT_FALSE(IFF::detect_file(folder));
    EXPECT_FALSE(Table::detect_file(folder));
    EXPECT_TRUE(Flat::detect_file(folder));  // it exists
    // Flat's probe says yes to the folder, so the failure comes only when the file is opened, and
    // the true argument does not turn it into null.
    EXPECT_THROW(ArchiveManager::open(folder, true), file_open_exception);
}

TEST(WholeFileProbes, FolderIsNoFlex) {
    vtest::TempDir dir;
    EXPECT_FALSE(Flex::detect_file(FileSpec(dir.path())));
}

TEST_F(ArchiveCache, NestedFlexHasOffsetsWithinItsObject) {
    const std::string inner = flex("inner.flx", {"text:alpha", "text:beta"});
    const std::string outer = flex("outer.flx", {"text:x", "text:yy", "empty", "file:" + inner, "text:z"});
    Q7file* archive = ArchiveManager::open(FileSpec(outer, 3), false);
    ASSERT_NE(archive, nullptr);
    ASSERT_NE(dynamic_cast<Q7DataBuffer<Flex>*>(archive), nullptr);
    ASSERT_EQ(archive->object_count(), 2u);
    // 144 is the 128 bytes before the index plus two index entries of 8 bytes each. It counts from
    // the start of the inner archive: in the outer file, 128 bytes and five entries already take
    // 168, so no object there could begin at 144.
    EXPECT_EQ(archive->object_ref(0), (ObjectRef{144, 5}));
    EXPECT_EQ(read(archive, 0), "alpha");
    EXPECT_EQ(read(archive, 1), "beta");
    // The outer file was opened through the cache as a whole file.
    EXPECT_EQ(object_count_of(FileSpec(outer)), 5u);
}

// Objects 2 and 3 are under 4 bytes, too short even for Flat, while the 4 bytes of object 5 are
// enough. The 100 zeros of object 4 are long enough but still no archive: the Table test runs off
// their end and leaves the source failed, and Flat refuses a failed source. Index 6 lies past the
// last object.
TEST_F(ArchiveCache, NestedProbeOrderAndObjectsThatAreNoArchive) {
    const std::string iff = build_archive(dir, "n.iff", "iff", {"text:chunk"});
    const std::string table = build_archive(dir, "n.tbl", "table", {"text:tabled"});
    const std::string outer = flex("outer.flx", {"file:" + iff, "file:" + table, "empty", "text:abc",
                                                "zeros:100", "text:abcd"});
    struct Case {
        std::int32_t index;
        const char* type;  // null: no archive
    } cases[] = {{0, "IFF"}, {1, "TABLE"}, {2, nullptr}, {3, nullptr}, {4, nullptr}, {5, "FLAT"}, {6, nullptr}};
    for (const Case& c : cases) {
        Q7file* archive = ArchiveManager::open(FileSpec(outer, c.index), true);
        if (!c.type) {
            EXPECT_EQ(archive, nullptr) << c.index;
            continue;
        }
        ASSERT_NE(archive, nullptr) << c.index;
        EXPECT_STREQ(archive->archive_type(), c.type);
    }
    EXPECT_EQ(read(ArchiveManager::open(FileSpec(outer, 0), true), 0), "chunk");
    EXPECT_EQ(read(ArchiveManager::open(FileSpec(outer, 1), true), 0), "tabled");
}

TEST_F(ArchiveCache, FailuresAndWhatPassesThrough) {
    const std::string outer = flex("o.flx", {"empty"});
    EXPECT_EQ(ArchiveManager::open(FileSpec(outer, 0), true), nullptr);
    try {
        // With errors not allowed, the same spec that just gave null must throw. The message names
        // only the outer file, without the object index, and the reported source name and line are
        // compared as fixed values.
        ArchiveManager::open(FileSpec(outer, 0), false);
        ADD_FAILURE() << "nothing thrown";
    } catch (const file_open_exception& e) {
        EXPECT_EQ(std::string(e.what()), "Error opening file " + outer);
        EXPECT_STREQ(e.source_file(), "files/Q7fileman");
        EXPECT_EQ(e.line(), 83);
    }
    EXPECT_EQ(ArchiveManager::open(FileSpec(dir / "missing.flx"), true), nullptr);
    EXPECT_THROW(ArchiveManager::open(FileSpec(dir / "missing.flx"), false), file_open_exception);
    // A folder exists but does not open; a damaged index is a format error:
    // both pass through even when errors are allowed.
    EXPECT_THROW(ArchiveManager::open(FileSpec(dir.path()), true), file_open_exception);
    const std::string damaged = build_archive(dir, "d.flx", "flex", {"--count", "1000", "text:x"});
    EXPECT_THROW(ArchiveManager::open(FileSpec(damaged), true), wrong_file_type_exception);
    // Failed opens are not remembered.
    const std::string later = dir / "later.flx";
    EXPECT_EQ(ArchiveManager::open(FileSpec(later), true), nullptr);
    flex("later.flx", {"text:now"});
    ASSERT_NE(ArchiveManager::open(FileSpec(later), true), nullptr);
}

TEST_F(ArchiveCache, PlainFileIsFlatAndClearForgetsEverything) {
    const std::string name = dir.write("plain.txt", "not an archive");
    Q7file* archive = ArchiveManager::open(FileSpec(name), false);
    ASSERT_NE(dynamic_cast<Q7DataFile<Flat>*>(archive), nullptr);
    EXPECT_EQ(archive->object_ref(0), (ObjectRef{0, 14}));
    EXPECT_EQ(object_count_of(FileSpec(name)), 1u);
    // Pointers obtained before this call must not be used after it. Without the call, the same
    // spec would give the archive opened when the file held 14 bytes, not the 23 written next.
    ArchiveManager::clear();
    dir.write("plain.txt", "longer text than before");
    EXPECT_EQ(read(ArchiveManager::open(FileSpec(name), false), 0), "longer text than before");
}

TEST_F(ArchiveCache, ObjectLoaders) {
    const std::string name = flex("l.flx", {"text:first", "empty"});
    std::size_t n = 0;
    // The last argument asks for a zero byte after the data. It is not counted in n, which stays
    // 5, and only because of it may the next check look at 6 bytes.
    std::unique_ptr<unsigned char[]> bytes = read_object_of({FileSpec(name), 0}, n, true);
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(bytes_of(bytes.get(), 6), std::string("first\0", 6));
    // A missing file gives null and sets n to 0 rather than throwing, and its object count is 0.
    EXPECT_EQ(read_object_of({FileSpec(dir / "none"), 0}, n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(object_count_of(FileSpec(dir / "none")), 0u);

    std::unique_ptr<IVorelDataSource> source = make_object_source(FileSpec(name, 7), 0);  // the 7 is not used
    EXPECT_TRUE(source->good());
    std::string text;
    source->read_string(text, 5);
    EXPECT_EQ(text, "first");
    // Object 1 exists but is empty, and the source treats that as nothing to read: not good, size
    // 0 and null data.
    IVorelDataSource absent(FileSpec(name), 1);
    EXPECT_FALSE(absent.good());
    EXPECT_EQ(absent.size(), 0u);
    EXPECT_EQ(absent.data(), nullptr);
}

TEST_F(ArchiveCache, StackReadsFromTheLastArchiveThatHoldsTheObject) {
    // Must be defined before the stack is built, because the second spec is resolved through it.
    // It also marks that entry as the patch.
    define_path_token("<PATCH>", dir / "patch");
    const std::string base = flex("base.flx", {"text:b0", "text:b1", "text:b2"});
    // Written only so that the patch folder exists before the Flex file is built in it.
    dir.write("patch/unused", "");
    flex("patch/p.flx", {"text:p0", "empty"});
    // An archive that cannot be found stays in the stack as an entry with a null pointer, so the
    // positions of the entries match the arguments.
    ArchiveStack stack(FileSpec(base), FileSpec("<PATCH>/p.flx"), FileSpec(dir / "missing.flx"));
    ASSERT_EQ(stack.entries().size(), 3u);
    EXPECT_TRUE(stack.entries()[1].patch);
    EXPECT_FALSE(stack.entries()[0].patch);
    EXPECT_EQ(stack.entries()[2].archive, nullptr);
    EXPECT_EQ(stack.max_object_count(), 3u);

    // Object 0 comes from the patch. Object 1 is empty there and object 2 is past its end, so both
    // fall back to the base. Object 3 is in neither and gives no bytes, with the patch flag false.
    struct Case {
        std::uint32_t object;
        std::string bytes;
        bool patch;
    } cases[] = {{0, "p0", true}, {1, "b1", false}, {2, "b2", false}, {3, "", false}};
    for (const Case& c : cases) {
        // Both outputs start with wrong values, so the checks fail if read_object leaves either
        // one unset.
        std::size_t n = 9;
        bool patch = !c.patch;
        std::unique_ptr<unsigned char[]> bytes = stack.read_object(c.object, n, patch);
        EXPECT_EQ(bytes_of(bytes.get(), n), c.bytes) << c.object;
        EXPECT_EQ(patch, c.patch) << c.object;
    }
    EXPECT_EQ(ArchiveStack(std::vector<FileSpec>{}).max_object_count(), 0u);
    // Path tokens outlast the test, and the folder this one names is about to go.
    remove_path_token("<PATCH>");
}

// Separate specs are tried from the last to the first, a vector from its front: the same two files
// give b0 as arguments and a0 as a list. An empty or absent object passes the turn to the next
// candidate, and spec() names the one that supplied the bytes.
TEST_F(ArchiveCache, ObjectFromTheCandidates) {
    const std::string a = flex("a.flx", {"text:a0", "text:a1", "text:a2"});
    const std::string b = flex("b.flx", {"text:b0", "empty"});
    const std::string c = flex("c.flx", {"text:c0"});

    ArchiveObject from_b(FileSpec(a), FileSpec(b), 0);  // the later spec wins
    EXPECT_EQ(bytes_of(from_b.data(), from_b.size()), "b0");
    EXPECT_EQ(from_b.spec(), FileSpec(b));
    ArchiveObject fallback(FileSpec(a), FileSpec(b), FileSpec(c), 1);  // empty in b, absent in c
    EXPECT_EQ(bytes_of(fallback.data(), fallback.size()), "a1");
    EXPECT_EQ(fallback.spec(), FileSpec(a));
    ArchiveObject four(FileSpec(a), FileSpec(b), FileSpec(c), FileSpec(dir / "none"), 0);
    EXPECT_EQ(bytes_of(four.data(), four.size()), "c0");
    ArchiveObject listed(std::vector<FileSpec>{FileSpec(a), FileSpec(b)}, 0);  // a list in its order
    EXPECT_EQ(bytes_of(listed.data(), listed.size()), "a0");
    ArchiveObject single(ObjectSpec{FileSpec(a), 2});
    EXPECT_EQ(bytes_of(single.data(), single.size()), "a2");

    // Neither file has an object 5, so the size is 0 and spec() falls back to the first spec
    // given.
    ArchiveObject none(FileSpec(b), FileSpec(c), 5);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.spec(), FileSpec(b));
    std::size_t n = 9;
    EXPECT_EQ(none.read_copy(n), nullptr);
    EXPECT_EQ(n, 0u);

    // A copy has its own buffer with equal bytes, and assigning to it replaces them. The
    // terminator asked for below is again left out of n, which is 2 for "a1", so n + 1 bytes are
    // compared.
    ArchiveObject copy = from_b;
    EXPECT_NE(copy.data(), from_b.data());
    EXPECT_EQ(bytes_of(copy.data(), copy.size()), "b0");
    copy = fallback;
    EXPECT_EQ(bytes_of(copy.data(), copy.size()), "a1");
    std::unique_ptr<unsigned char[]> with_nul = copy.read_copy(n, true);
    EXPECT_EQ(bytes_of(with_nul.get(), n + 1), std::string("a1\0", 3));
}

}  // namespace
