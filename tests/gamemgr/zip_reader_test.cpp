/*
 * Exercises the zip reader on archives from two makers: the system's zip command, run in a
 * temporary folder, and a Python script that turns a JSON layout into archive bytes, faults
 * included. The tests follow one path: open a handle on a data source, select an entry, open it,
 * read it, close it, then close the handle. The reader reports through return codes, and a
 * checksum mismatch shows only when the entry is closed, so reads and closes are checked
 * separately. A data source has to live as long as the handle that reads from it.
 */
#include "gamemgr/zip_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <istream>
#include <map>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "files/databuf.h"
#include "tests/harness/harness.h"

namespace {

using vtest::TempDir;

// Runs a shell command line in a folder (UTC, so that zip's DOS times are
// predictable); fails the test when it does not succeed.
void sh(const std::string& command, const std::string& cwd) {
    vtest::RunOptions o;
    o.cwd = cwd;
    o.env = {{"TZ", "UTC"}};
    const auto r = vtest::run_program("/bin/sh", {"-c", command}, o);
    // A fatal assertion leaves only this function, not the test that called it, so after a failed
    // command the test still goes on to its own checks.
    ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
}

// Builds an archive from its layout (see "layout" in zip_tool.py).
std::string build_zip(const TempDir& dir, const std::string& json, const std::string& name = "built.zip") {
    const std::string out = dir / name;
    const auto r = vtest::run_python("fixtures/zip_tool.py", {"layout", out, json});
    // Fatal assertions need a void function, so a failed build is only recorded here and the file
    // is still read.
    EXPECT_EQ(r.status, 0) << r.err;
    return vtest::read_file(out);
}

struct Entry {
    std::string name;
    std::string data;
    int read_result = 0;  // last result of unzReadCurrentFile (0 at a clean end)
    // Kept apart from the read result because an entry can deliver all its bytes without an error
    // and still fail its checksum at the close.
    int close_result = 0;
};

// Walks every entry and reads it to its end in pieces of `piece` bytes.
std::vector<Entry> read_all(unz_internal* zip, std::uint32_t piece = 7000) {
    std::vector<Entry> entries;
    std::vector<char> buffer(piece);
    // Any result other than zip_ok ends the walk, an error as well as the end of the list, so
    // callers compare the number of entries with what they expect.
    for (int err = unzGoToFirstFile(zip); err == zip_ok; err = unzGoToNextFile(zip)) {
        Entry e;
        zip_entry_info info;
        EXPECT_EQ(unzGetCurrentFileInfo(zip, &info, e.name, nullptr, 0, nullptr, 0), zip_ok);
        EXPECT_EQ(unzOpenCurrentFile(zip), zip_ok) << e.name;
        int n;
        while ((n = unzReadCurrentFile(zip, buffer.data(), piece)) > 0) e.data.append(buffer.data(), n);
        // The loop ends on 0 or on a negative code; keeping it lets a caller tell a clean end from
        // a read error.
        e.read_result = n;
        e.close_result = unzCloseCurrentFile(zip);
        entries.push_back(e);
    }
    return entries;
}

// The fixed seed and the standard's exact definition of mt19937 give the same bytes on every run.
// Such bytes hardly compress, so they suit an entry that deflate cannot shrink.
std::string pseudo_random(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// The line numbers run from 0 to 976 and then start again, which gives deflate plenty to match.
// The loop may overshoot by part of a line, and the final resize cuts the text to exactly n bytes.
std::string compressible(std::size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 977) + " of the game's text\n";
    s.resize(n);
    return s;
}

// The input files given to zip.
void write_inputs(const TempDir& dir) {
    // Seven characters plus CR and LF make 9 bytes, the size the DOS time test expects for this
    // file. The commands in the cases below use these file names, so a rename has to be made in
    // both places.
    dir.write("small.txt", "VERDAN7\r\n");
    dir.write("empty", "");
    dir.write("random.bin", pseudo_random(200000, 7));
    dir.write("text.txt", compressible(300000));
    dir.write("sub/inner.txt", "inside a folder\n");
}

// --- Archives made by Info-ZIP ---------------------------------------------

struct InfoZipCase {
    // Becomes the last part of the test's name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* name;
    const char* command;                                        // makes x.zip
    std::vector<std::pair<std::string, std::string>> expected;  // entry name, input file ("" for a folder)
};

class InfoZip : public ::testing::TestWithParam<InfoZipCase> {};

TEST_P(InfoZip, EveryEntryReadsBackAsTheFileGivenToZip) {
    TempDir dir;
    write_inputs(dir);
    sh(GetParam().command, dir.path());
    IFileDataSource source(dir / "x.zip");
    unz_internal* zip = unzOpen(&source);
    ASSERT_NE(zip, nullptr);
    std::uint32_t count = 0, comment = 0;
    // The count comes from the archive's own records and is compared below with the number of
    // entries the walk really found.
    EXPECT_EQ(unzGetGlobalInfo(zip, &count, &comment), zip_ok);
    const auto entries = read_all(zip);
    // Fatal, because the loop uses the same index for both lists.
    ASSERT_EQ(entries.size(), GetParam().expected.size());
    EXPECT_EQ(count, entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [name, file] = GetParam().expected[i];
        EXPECT_EQ(entries[i].name, name);
        const std::string want = file.empty() ? std::string() : dir.read(file);
        // Compared as a plain truth value so that a failure prints the two sizes and not hundreds
        // of thousands of binary bytes.
        EXPECT_TRUE(entries[i].data == want)
            << name << ": " << entries[i].data.size() << " bytes, want " << want.size();
        EXPECT_EQ(entries[i].read_result, 0) << name;
        EXPECT_EQ(entries[i].close_result, zip_ok) << name;
    }
    EXPECT_EQ(unzClose(zip), zip_ok);
}

// The order is that of the file names on the zip command lines, since entries are compared by
// position.
const std::vector<std::pair<std::string, std::string>> four_files = {
    {"small.txt", "small.txt"}, {"empty", "empty"}, {"random.bin", "random.bin"}, {"text.txt", "text.txt"}};

// Each command changes one trait of the archive. Writing to a pipe keeps zip from going back to
// fill in the sizes, so they follow the data in descriptors. The 3000 bytes put in front make each
// recorded offset 3000 too small, which the reader has to make up for. Input from a pipe gets the
// entry name "-", and -fz- keeps zip from using Zip64 for it.
INSTANTIATE_TEST_SUITE_P(
    Archives, InfoZip,
    ::testing::Values(
        InfoZipCase{"Deflated", "zip -q x.zip small.txt empty random.bin text.txt", four_files},
        InfoZipCase{"Stored", "zip -q -0 x.zip small.txt empty random.bin text.txt", four_files},
        InfoZipCase{"WithoutExtraFields", "zip -q -X x.zip small.txt empty random.bin text.txt", four_files},
        InfoZipCase{"ArchiveComment",
                    "echo 'the archive comment' | zip -q -z x.zip small.txt empty random.bin text.txt", four_files},
        InfoZipCase{"FolderEntries",
                    "zip -q -r x.zip sub small.txt",
                    {{"sub/", ""}, {"sub/inner.txt", "sub/inner.txt"}, {"small.txt", "small.txt"}}},
        InfoZipCase{"DataDescriptors", "zip -q - small.txt empty random.bin text.txt | cat > x.zip", four_files},
        InfoZipCase{"BytesInFront",
                    "zip -q y.zip small.txt empty random.bin text.txt && head -c 3000 random.bin > stub && "
                    "cat stub y.zip > x.zip",
                    four_files},
        InfoZipCase{"FromAPipeWithoutZip64", "cat text.txt | zip -q -fz- x.zip -", {{"-", "text.txt"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards the DataDescriptors case above: if zip stopped writing descriptors when piped, that case
// would still pass but test nothing special.
TEST(InfoZipFeatures, DataDescriptorArchivesReallyHaveBit3AndZeroLocalSizes) {
    TempDir dir;
    write_inputs(dir);
    sh("zip -q - text.txt | cat > x.zip", dir.path());
    const std::string bytes = dir.read("x.zip");
    // The fixed part of a local header is 30 bytes, so the flags at offset 6 and the fields at 14
    // to 21 are surely there.
    ASSERT_GE(bytes.size(), 30u);
    EXPECT_TRUE(bytes[6] & 8);
    EXPECT_EQ(bytes.substr(14, 8), std::string(8, '\0'));  // CRC and compressed size
}

// In the timestamp field, zip stores more times in the local header than in the central directory,
// so the local extra field is the longer one. The length taken from the central entry would
// therefore be too small for it.
TEST(InfoZipFeatures, LocalAndCentralExtraFieldsDifferAndTheLocalOneIsReadable) {
    TempDir dir;
    write_inputs(dir);
    sh("zip -q x.zip small.txt", dir.path());
    IFileDataSource source(dir / "x.zip");
    unz_internal* zip = unzOpen(&source);
    ASSERT_NE(zip, nullptr);
    zip_entry_info info;
    std::string name;
    // unzOpen leaves the first entry selected, so no unzGoToFirstFile is needed before this.
    ASSERT_EQ(unzGetCurrentFileInfo(zip, &info, name, nullptr, 0, nullptr, 0), zip_ok);
    ASSERT_EQ(unzOpenCurrentFile(zip), zip_ok);
    // With a null buffer the call returns the number of bytes still to be read and does not use
    // them up.
    const int local = unzGetLocalExtrafield(zip, nullptr, 0);
    EXPECT_GT(local, static_cast<int>(info.extra_length));
    std::string extra(static_cast<std::size_t>(local), '\0');
    // Asking for more than is left gives just what is left. This call does move forward, so the
    // size query at the end of the test returns 0.
    EXPECT_EQ(unzGetLocalExtrafield(zip, extra.data(), 1000), local);
    EXPECT_EQ(extra.substr(0, 2), "UT");
    EXPECT_EQ(unzGetLocalExtrafield(zip, nullptr, 0), 0);
    unzClose(zip);
}

TEST(InfoZipFeatures, DosTimeIsUnpacked) {
    TempDir dir;
    write_inputs(dir);
    // DOS times count seconds in steps of two, so an even second such as 08 comes back unchanged
    // while an odd one could not.
    sh("touch -d '2021-03-04 05:06:08' small.txt && zip -q x.zip small.txt", dir.path());
    IFileDataSource source(dir / "x.zip");
    unz_internal* zip = unzOpen(&source);
    ASSERT_NE(zip, nullptr);
    zip_entry_info info;
    ASSERT_EQ(unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0), zip_ok);
    EXPECT_EQ(info.date.year, 2021u);
    // Months count from 0, so March is 2; the day of the month counts from 1.
    EXPECT_EQ(info.date.mon, 2u);
    EXPECT_EQ(info.date.mday, 4u);
    EXPECT_EQ(info.date.hour, 5u);
    EXPECT_EQ(info.date.min, 6u);
    EXPECT_EQ(info.date.sec, 8u);
    EXPECT_EQ(info.uncompressed_size, 9u);
    unzClose(zip);
}

TEST(InfoZipFeatures, Zip64FromAPipeDoesNotOpen) {
    TempDir dir;
    write_inputs(dir);
    // zip cannot know the size of piped input in advance and falls back on Zip64 records. The
    // archive is turned down as a whole at unzOpen, unlike the same kind of input packed with -fz-
    // above.
    sh("cat small.txt | zip -q x.zip -", dir.path());
    IFileDataSource source(dir / "x.zip");
    EXPECT_EQ(unzOpen(&source), nullptr);
}

struct RefusedCase {
    const char* name;
    const char* command;
    // How many entries the walk must still find, although none of them can be opened.
    int entries;
};

class InfoZipRefused : public ::testing::TestWithParam<RefusedCase> {};

// The method and the encryption flag matter only when an entry is opened, so the archive itself
// opens and can be listed. The walk must also get past a refused entry to the next one, which the
// two encrypted files show.
TEST_P(InfoZipRefused, EntriesListButDoNotOpen) {
    TempDir dir;
    write_inputs(dir);
    sh(GetParam().command, dir.path());
    IFileDataSource source(dir / "x.zip");
    unz_internal* zip = unzOpen(&source);
    ASSERT_NE(zip, nullptr);
    int entries = 0;
    for (int err = unzGoToFirstFile(zip); err == zip_ok; err = unzGoToNextFile(zip)) {
        ++entries;
        EXPECT_EQ(unzOpenCurrentFile(zip), zip_bad_archive);
        char buffer[16];
        // The failed open leaves no entry open, so a read is a misuse of the call and not an
        // attempt to read bad data.
        EXPECT_EQ(unzReadCurrentFile(zip, buffer, sizeof buffer), zip_bad_parameter);
    }
    EXPECT_EQ(entries, GetParam().entries);
    unzClose(zip);
}

INSTANTIATE_TEST_SUITE_P(Archives, InfoZipRefused,
                         ::testing::Values(RefusedCase{"Bzip2", "zip -q -Z bzip2 x.zip text.txt", 1},
                                           RefusedCase{"Encrypted", "zip -q -P secret x.zip small.txt text.txt", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Archives built from the layout -----------------------------------------

struct Opened {
    std::string bytes;
    // Built from the address and size of bytes, so bytes must be filled first and left alone
    // afterwards.
    std::unique_ptr<IBufferDataView> source;
    unz_internal* zip = nullptr;
    Opened() = default;
    // A copy would lead to the same handle being closed twice.
    Opened(const Opened&) = delete;
    // Runs before the members are destroyed, so the handle is closed while its source and the
    // bytes still exist. A null handle, left by a refused archive, is accepted.
    ~Opened() { unz_handle_dispose(zip); }
};

// Fills the caller's object in place because it cannot be copied. The handle stays null when the
// reader refuses the archive, so each test checks it first.
void open_built(Opened& o, const TempDir& dir, const std::string& json) {
    o.bytes = build_zip(dir, json);
    o.source = std::make_unique<IBufferDataView>(o.bytes.data(), o.bytes.size());
    o.zip = unzOpen(o.source.get());
}

// Tests rely on this order: identity is the second entry and data.bin the third. A "text:" value
// is taken literally, while "rep:5000:abcdefg" repeats the pattern and cuts it at 5000 bytes in
// total.
const char* three_entries = R"({"entries":[{"name":"readme.txt","data":"text:first"},)"
                            R"({"name":"identity","data":"text:VERDAN7","method":8,"comment":"text:the id"},)"
                            R"({"name":"data.bin","data":"rep:5000:abcdefg","method":8}]})";

TEST(ZipReader, AnArchiveWithoutEntriesDoesNotOpen) {
    TempDir dir;
    Opened o;
    // An empty archive gives a null handle and not an empty walk, so a handle always has a first
    // entry to select.
    open_built(o, dir, R"({"entries":[]})");
    EXPECT_EQ(o.zip, nullptr);
    // Nor does anything shorter than an end record, or no data at all.
    IBufferDataView tiny("PK\x05\x06", 4);
    EXPECT_EQ(unzOpen(&tiny), nullptr);
    EXPECT_EQ(unzOpen(nullptr), nullptr);
}

// The end record takes 22 bytes before its comment. With 65000 bytes of comment it starts 65022
// bytes from the end and is found; with 65520 it starts at 65542, 7 bytes outside the range,
// although the format allows comments up to 65535 bytes.
TEST(ZipReader, EndRecordIsLookedForInTheLast65535BytesOnly) {
    TempDir dir;
    Opened near;
    open_built(near, dir, R"({"entries":[{"name":"a","data":"text:x"}],"comment":"rep:65000:c"})");
    ASSERT_NE(near.zip, nullptr);
    // Longer than the comment and filled with 'z', so the zero at index 65000 must have been
    // written by the reader.
    std::vector<char> comment(65100, 'z');
    EXPECT_EQ(unzGetGlobalComment(near.zip, comment.data(), 65100), 65000);
    EXPECT_EQ(comment[64999], 'c');
    EXPECT_EQ(comment[65000], '\0');

    Opened far;
    open_built(far, dir, R"({"entries":[{"name":"a","data":"text:x"}],"comment":"rep:65520:c"})");
    EXPECT_EQ(far.zip, nullptr);
}

TEST(ZipReader, SplitArchivesDoNotOpen) {
    TempDir dir;
    Opened o;
    open_built(o, dir, R"({"entries":[{"name":"a","data":"text:x"}],"disk":1})");
    EXPECT_EQ(o.zip, nullptr);
}

TEST(ZipReader, WalkVisitsEveryEntryThenReportsTheEnd) {
    TempDir dir;
    Opened o;
    open_built(o, dir, three_entries);
    ASSERT_NE(o.zip, nullptr);
    const auto entries = read_all(o.zip);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].data, "first");
    EXPECT_EQ(entries[1].data, "VERDAN7");
    EXPECT_EQ(entries[2].data.size(), 5000u);
    // The walk in read_all has already hit the end; asking once more gives the same answer and
    // does not start again at the first entry.
    EXPECT_EQ(unzGoToNextFile(o.zip), zip_end_of_list);
}

TEST(ZipReader, LocateIgnoresCaseOnlyWhenAsked) {
    TempDir dir;
    Opened o;
    open_built(o, dir, three_entries);
    ASSERT_NE(o.zip, nullptr);
    // Mode 1 compares exactly and mode 2 ignores case. Mode 0 is tried below with the exact
    // spelling only, so this test does not settle how it treats case.
    EXPECT_EQ(unzLocateFile(o.zip, "IDENTITY", 1), zip_end_of_list);
    EXPECT_EQ(unzLocateFile(o.zip, "IDENTITY", 2), zip_ok);
    std::string name;
    zip_entry_info info;
    // A successful search also selects the entry it found, which the name shows.
    EXPECT_EQ(unzGetCurrentFileInfo(o.zip, &info, name, nullptr, 0, nullptr, 0), zip_ok);
    EXPECT_EQ(name, "identity");
    EXPECT_EQ(unzLocateFile(o.zip, "identity", 1), zip_ok);
    EXPECT_EQ(unzLocateFile(o.zip, "identity", 0), zip_ok);
}

TEST(ZipReader, AFailedLocateLeavesTheCurrentEntryWhole) {
    TempDir dir;
    Opened o;
    open_built(o, dir, three_entries);
    ASSERT_NE(o.zip, nullptr);
    ASSERT_EQ(unzGoToNextFile(o.zip), zip_ok);  // identity
    // The search has to look past the current entry, so on failure the earlier selection must be
    // put back in full: its name, its data and its place in the walk are all checked below.
    EXPECT_EQ(unzLocateFile(o.zip, "missing", 2), zip_end_of_list);
    std::string name;
    EXPECT_EQ(unzGetCurrentFileInfo(o.zip, nullptr, name, nullptr, 0, nullptr, 0), zip_ok);
    EXPECT_EQ(name, "identity");
    ASSERT_EQ(unzOpenCurrentFile(o.zip), zip_ok);
    char buffer[32];
    // The buffer holds 32 bytes but the entry only 7, so the count is the entry's length.
    EXPECT_EQ(unzReadCurrentFile(o.zip, buffer, sizeof buffer), 7);
    EXPECT_EQ(std::string(buffer, 7), "VERDAN7");
    EXPECT_EQ(unzCloseCurrentFile(o.zip), zip_ok);
    // The walk goes on from there.
    EXPECT_EQ(unzGoToNextFile(o.zip), zip_ok);
    EXPECT_EQ(unzGetCurrentFileInfo(o.zip, nullptr, name, nullptr, 0, nullptr, 0), zip_ok);
    EXPECT_EQ(name, "data.bin");
}

TEST(ZipReader, NamesOf256CharactersAreABadParameter) {
    TempDir dir;
    Opened o;
    open_built(o, dir, three_entries);
    ASSERT_NE(o.zip, nullptr);
    // 256 characters is the first length refused outright. A name of 255 is still searched for and
    // simply not found.
    EXPECT_EQ(unzLocateFile(o.zip, std::string(256, 'a').c_str(), 2), zip_bad_parameter);
    EXPECT_EQ(unzLocateFile(o.zip, std::string(255, 'a').c_str(), 2), zip_end_of_list);
}

TEST(ZipReader, HeaderFieldsFillTheBuffersAsLongAsTheyAre) {
    TempDir dir;
    Opened o;
    open_built(
        o, dir,
        R"({"entries":[{"name":"identity","data":"text:x","central_extra":"hex:aabbccdd","comment":"text:note"}]})");
    ASSERT_NE(o.zip, nullptr);
    char name[20], extra[8], comment[4];
    // The filler shows which bytes the call wrote and which it left alone.
    std::memset(name, '#', sizeof name);
    std::memset(extra, '#', sizeof extra);
    std::memset(comment, '#', sizeof comment);
    zip_entry_info info;
    ASSERT_EQ(unzGetCurrentFileInfo(o.zip, &info, name, sizeof name, extra, sizeof extra, comment, sizeof comment),
              zip_ok);
    EXPECT_STREQ(name, "identity");
    // The field's 4 bytes are followed by one zero, and the '#' after it proves the rest of the
    // buffer is untouched. The explicit length is needed because the expected text contains a zero
    // byte.
    EXPECT_EQ(std::string(extra, 6), std::string("\xaa\xbb\xcc\xdd\0#", 6));
    EXPECT_EQ(std::string(comment, 4), "note");  // as long as the buffer: none
    EXPECT_EQ(info.name_length, 8u);
    EXPECT_EQ(info.extra_length, 4u);
    EXPECT_EQ(info.comment_length, 4u);
    // The layout sets neither this nor the attributes, so both numbers are defaults of zip_tool.py
    // and must change together with it.
    EXPECT_EQ(info.version_made_by, 0x031Eu);
    EXPECT_EQ(info.external_attributes, 0x81A40000u);

    char short_name[4];
    ASSERT_EQ(unzGetCurrentFileInfo(o.zip, nullptr, short_name, 4, nullptr, 0, nullptr, 0), zip_ok);
    // The 8-character name is cut to the 4 bytes of the buffer with no terminator, so the text has
    // to be taken by length.
    EXPECT_EQ(std::string(short_name, 4), "iden");
}

TEST(ZipReader, StoredEntryReadByteByByteMatchesOneRead) {
    TempDir dir;
    Opened o;
    open_built(o, dir, R"({"entries":[{"name":"a","data":"rep:1000:0123456789abcdef"}]})");
    ASSERT_NE(o.zip, nullptr);
    std::string whole(2000, '\0');
    ASSERT_EQ(unzOpenCurrentFile(o.zip), zip_ok);
    EXPECT_EQ(unzReadCurrentFile(o.zip, whole.data(), 2000), 1000);
    whole.resize(1000);
    EXPECT_EQ(unzCloseCurrentFile(o.zip), zip_ok);

    // Opening the entry again starts at its first byte; it does not have to be selected anew.
    ASSERT_EQ(unzOpenCurrentFile(o.zip), zip_ok);
    std::string bytes;
    char c;
    while (unzReadCurrentFile(o.zip, &c, 1) == 1) {
        bytes += c;
        // The position counts bytes handed to the caller, not bytes the reader may have fetched
        // ahead from the source.
        EXPECT_EQ(unztell(o.zip), static_cast<long long>(bytes.size()));
    }
    EXPECT_EQ(bytes, whole);
    EXPECT_EQ(unzeof(o.zip), 1);
    EXPECT_EQ(unzReadCurrentFile(o.zip, &c, 1), 0);
    // A read of zero bytes is not an error, even at the end of the entry.
    EXPECT_EQ(unzReadCurrentFile(o.zip, &c, 0), 0);
    EXPECT_EQ(unzCloseCurrentFile(o.zip), zip_ok);
}

// The layout alters the recorded checksum and leaves the data intact, so both methods deliver
// every byte and only the comparison fails.
TEST(ZipReader, DamageIsReportedOnlyAfterAFullRead) {
    TempDir dir;
    for (const char* method : {"0", "8"}) {
        SCOPED_TRACE(method);
        Opened o;
        open_built(o, dir,
                   std::string(R"({"entries":[{"name":"a","data":"rep:3000:some text ","crc_xor":1,"method":)") +
                       method + "}]}");
        ASSERT_NE(o.zip, nullptr);
        char buffer[4000];
        ASSERT_EQ(unzOpenCurrentFile(o.zip), zip_ok);
        EXPECT_EQ(unzReadCurrentFile(o.zip, buffer, 100), 100);
        EXPECT_EQ(unzeof(o.zip), 0);
        // With 100 of 3000 bytes read there is no full checksum to compare, so the close succeeds
        // and says nothing about the data.
        EXPECT_EQ(unzCloseCurrentFile(o.zip), zip_ok);

        ASSERT_EQ(unzOpenCurrentFile(o.zip), zip_ok);
        // All the bytes are handed over before the mismatch is known, so a caller must look at the
        // close result before using them. One read that takes everything is enough; no further
        // read returning 0 is needed.
        EXPECT_EQ(unzReadCurrentFile(o.zip, buffer, sizeof buffer), 3000);
        EXPECT_EQ(unzCloseCurrentFile(o.zip), zip_crc_error);

        // Opening again while a damaged entry read to its end is still open.
        ASSERT_EQ(unzOpenCurrentFile(o.zip), zip_ok);
        EXPECT_EQ(unzReadCurrentFile(o.zip, buffer, sizeof buffer), 3000);
        // Opening closes the entry still open and passes on its checksum error instead of opening
        // anew. Nothing is open after that, so the next close is a bad parameter.
        EXPECT_EQ(unzOpenCurrentFile(o.zip), zip_crc_error);
        EXPECT_EQ(unzCloseCurrentFile(o.zip), zip_bad_parameter);
    }
}

TEST(ZipReader, DamagedStoredBytesGiveACrcError) {
    TempDir dir;
    Opened o;
    open_built(o, dir, R"({"entries":[{"name":"a","data":"rep:300:abc","damage":17}]})");
    ASSERT_NE(o.zip, nullptr);
    const auto entries = read_all(o.zip);
    ASSERT_EQ(entries.size(), 1u);
    // Stored data has no structure that could give the damage away while reading, so the checksum
    // is what reveals it.
    EXPECT_EQ(entries[0].close_result, zip_crc_error);
}

TEST(ZipReader, DamagedDeflateDataGivesAZlibErrorOrACrcError) {
    TempDir dir;
    Opened o;
    open_built(o, dir, R"({"entries":[{"name":"a","data":"rep:3000:abc","method":8,"damage":2}]})");
    ASSERT_NE(o.zip, nullptr);
    const auto entries = read_all(o.zip);
    ASSERT_EQ(entries.size(), 1u);
    // Damaged deflate data may stop the decoder with a negative code, or still decode to wrong
    // bytes that only the checksum catches. Which one happens depends on the bytes hit, so both
    // are accepted.
    EXPECT_TRUE(entries[0].read_result < 0 || entries[0].close_result == zip_crc_error);
}

TEST(ZipReader, LocalHeaderWithBit3AndZeroSizesIsAccepted) {
    TempDir dir;
    Opened o;
    // With sizes of zero in the local header, the lengths have to come from the central directory.
    // The stored entry depends on this most, as it has no end marker of its own like deflate data.
    open_built(o, dir,
               R"({"entries":[{"name":"a","data":"rep:3000:xyz","method":8,"descriptor":true},)"
               R"({"name":"b","data":"text:stored","descriptor":true}]})");
    ASSERT_NE(o.zip, nullptr);
    const auto entries = read_all(o.zip);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].data.size(), 3000u);
    EXPECT_EQ(entries[0].close_result, zip_ok);
    EXPECT_EQ(entries[1].data, "stored");
    EXPECT_EQ(entries[1].close_result, zip_ok);
}

struct BadLocalCase {
    const char* name;
    // One entry as a JSON object, which the test places inside the layout's list.
    const char* entry;
};

class BadLocalHeader : public ::testing::TestWithParam<BadLocalCase> {};

TEST_P(BadLocalHeader, DoesNotOpen) {
    TempDir dir;
    Opened o;
    open_built(o, dir, std::string(R"({"entries":[)") + GetParam().entry + "]}");
    // The central directory is intact, so the archive opens; the local header is checked only when
    // the entry itself is opened.
    ASSERT_NE(o.zip, nullptr);
    EXPECT_EQ(unzOpenCurrentFile(o.zip), zip_bad_archive);
}

// Zero sizes are accepted only together with bit 3, which the first case leaves out. The next two
// make the local method disagree with the central one, and the last sets the flag bit for
// encryption.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadLocalHeader,
    ::testing::Values(BadLocalCase{"ZeroSizesWithoutBit3", R"({"name":"a","data":"text:abc","local_zero":true})"},
                      BadLocalCase{"MethodDiffers", R"({"name":"a","data":"text:abc","method":8,"local_method":0})"},
                      BadLocalCase{"UnknownMethod", R"({"name":"a","data":"text:abc","local_method":12})"},
                      BadLocalCase{"EncryptedBit", R"({"name":"a","data":"text:abc","flag":1})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZipReader, UnknownMethodInBothHeadersDoesNotOpen) {
    TempDir dir;
    // Both headers are patched alike, so the refusal must come from the method itself and not from
    // a difference between them, as in the cases above.
    std::string bytes = build_zip(dir, R"({"entries":[{"name":"a","data":"text:abc"}]})");
    // Method 12 in the local header (offset 8) and the central one (30 + 1 + 3 + 10).
    bytes[8] = 12;
    bytes[34 + 10] = 12;
    IBufferDataView source(bytes.data(), bytes.size());
    unz_internal* zip = unzOpen(&source);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(unzOpenCurrentFile(zip), zip_bad_archive);
    unzClose(zip);
}

TEST(ZipReader, DataClaimedBeyondTheEndOfTheSourceEndsTheEntry) {
    TempDir dir;
    for (const char* method : {"0", "8"}) {
        SCOPED_TRACE(method);
        Opened o;
        // The claimed size fits an unsigned 32-bit number but not a signed one, whose limit is
        // 2147483647, so it also shows that sizes are not handled as signed.
        open_built(
            o, dir,
            std::string(R"({"entries":[{"name":"a","data":"text:abc","claim":4000000000,"method":)") + method + "}]}");
        ASSERT_NE(o.zip, nullptr);
        ASSERT_EQ(unzOpenCurrentFile(o.zip), zip_ok);
        std::vector<char> buffer(1 << 20);
        const int got = unzReadCurrentFile(o.zip, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        EXPECT_LE(got, 0);
        // Most of the claimed bytes are still owed, so this does not count as the end of the
        // entry.
        EXPECT_EQ(unzeof(o.zip), 0);
        EXPECT_EQ(unzCloseCurrentFile(o.zip), zip_ok);  // not read to its end: not verified
    }
}

TEST(ZipReader, ASourceEndingInsideAFieldRepeatsTheLastByte) {
    TempDir dir;
    // The comment length's high byte is missing: its low byte 0x02 stands in.
    Opened o;
    // 258 is 0x0102, stored low byte first as 02 01. Cutting one byte removes the 01, the 02 is
    // used for both halves, and the length reads as 0x0202, or 514.
    open_built(o, dir, R"({"entries":[{"name":"a","data":"text:x"}],"comment_length":258,"cut":1})");
    ASSERT_NE(o.zip, nullptr);
    std::uint32_t count = 0, comment = 0;
    EXPECT_EQ(unzGetGlobalInfo(o.zip, &count, &comment), zip_ok);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(comment, 0x0202u);
}

// A seekable stream whose reads fail from `limit` on, as a disk error would
// make them: its size is the whole text.
class FailingBuffer : public std::streambuf {
public:
    // The read area points into bytes_, so it can only be set once the text has been moved in. The
    // limit must not exceed the text's length.
    FailingBuffer(std::string bytes, std::size_t limit) : bytes_(std::move(bytes)), limit_(limit) { at(0); }

protected:
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override {
        // Reading moves only the read pointer, so the pointer gives the current position. After a
        // seek beyond the limit it is held at the limit, and the remembered position is used
        // instead.
        const off_type here = position_ > off_type(limit_) ? position_ : off_type(gptr() - eback());
        // The end is that of the whole text and not the limit, so a size taken by seeking to the
        // end looks normal.
        const off_type base = dir == std::ios::beg ? 0 : dir == std::ios::end ? off_type(bytes_.size()) : here;
        return at(static_cast<std::size_t>(base + off));
    }
    pos_type seekpos(pos_type pos, std::ios::openmode which) override {
        return seekoff(off_type(pos), std::ios::beg, which);
    }
    // Called once the read area is used up at the limit, so a read that crosses the limit comes
    // back short.
    int_type underflow() override { return traits_type::eof(); }

private:
    pos_type at(std::size_t pos) {
        char* base = bytes_.data();
        // The read pointer may not pass the end of its area. With a limit of 20031, a seek to
        // 30000 reports 30000 but leaves the pointer at 20031, where the next read fails.
        const std::size_t shown = std::min(pos, limit_);
        setg(base, base + shown, base + limit_);
        position_ = static_cast<off_type>(pos);
        return pos_type(position_);
    }
    std::string bytes_;
    std::size_t limit_;
    off_type position_ = 0;
};

TEST(ZipReader, AFailingSourceIsASourceError) {
    TempDir dir;
    const std::string bytes = build_zip(dir, R"({"entries":[{"name":"a","data":"rep:50000:abc"}]})");
    {
        // The entry's data starts at 31, after a 30-byte header and a name of one character, so
        // the first 20000 data bytes are readable. The central directory lies behind all 50000.
        FailingBuffer buffer(bytes, 31 + 20000);  // inside the entry's second block
        std::istream in(&buffer);
        IStreamDataSource source(&in);
        ASSERT_EQ(source.size(), bytes.size());
        unz_internal* zip = unzOpen(&source);
        ASSERT_EQ(zip, nullptr);  // the directory cannot be read either
    }
    // The directory read from intact bytes, then the entry's data from a
    // source that fails in its second block.
    IBufferDataView whole(bytes.data(), bytes.size());
    unz_internal* zip = unzOpen(&whole);
    ASSERT_NE(zip, nullptr);
    FailingBuffer buffer(bytes, 31 + 20000);
    std::istream in(&buffer);
    IStreamDataSource failing(&in);
    // The offsets already read stay valid because both sources present the same bytes. The local
    // header lies before the limit, so the open still succeeds.
    zip->source = &failing;
    ASSERT_EQ(unzOpenCurrentFile(zip), zip_ok);
    std::vector<char> out(60000);
    // The error replaces the byte count, even though the first block could be read.
    EXPECT_EQ(unzReadCurrentFile(zip, out.data(), 60000), zip_source_error);
    unzClose(zip);
}

TEST(ZipReader, OperationsWithoutHandleOrOpenEntryAreBadParameters) {
    char buffer[4];
    EXPECT_EQ(unzGoToFirstFile(nullptr), zip_bad_parameter);
    EXPECT_EQ(unzLocateFile(nullptr, "a", 2), zip_bad_parameter);
    EXPECT_EQ(unzOpenCurrentFile(nullptr), zip_bad_parameter);
    EXPECT_EQ(unzReadCurrentFile(nullptr, buffer, 4), zip_bad_parameter);
    EXPECT_EQ(unzCloseCurrentFile(nullptr), zip_bad_parameter);
    EXPECT_EQ(unzClose(nullptr), zip_bad_parameter);

    TempDir dir;
    Opened o;
    open_built(o, dir, three_entries);
    ASSERT_NE(o.zip, nullptr);
    EXPECT_EQ(unzReadCurrentFile(o.zip, buffer, 4), zip_bad_parameter);
    EXPECT_EQ(unzCloseCurrentFile(o.zip), zip_bad_parameter);
    // The end-of-entry query also gives the error code, so its result has three meanings: at the
    // end, not at the end, and no entry open.
    EXPECT_EQ(unzeof(o.zip), zip_bad_parameter);
    EXPECT_EQ(unzGetLocalExtrafield(o.zip, nullptr, 0), zip_bad_parameter);
}

TEST(ZipReader, HandleSlotsCloseWhatTheyHold) {
    TempDir dir;
    const std::string bytes = build_zip(dir, three_entries);
    IBufferDataView source(bytes.data(), bytes.size());
    unz_internal* slot = nullptr;
    unz_handle_reset(slot, unzOpen(&source));
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(unzOpenCurrentFile(slot), zip_ok);  // an open entry is freed too
    // The new handle is opened before the call can close the old one, so for a moment two handles
    // share the source.
    unz_handle_reset(slot, unzOpen(&source));
    ASSERT_NE(slot, nullptr);
    unz_handle_dispose(slot);
    EXPECT_EQ(slot, nullptr);
    // The first call set the slot to null, so repeating it does nothing.
    unz_handle_dispose(slot);
}

TEST(ZipReader, FileNameCompare) {
    EXPECT_EQ(unzStringFileNameCompare("abc", "abc", 1), 0);
    EXPECT_EQ(unzStringFileNameCompare("abc", "ABC", 2), 0);
    EXPECT_NE(unzStringFileNameCompare("abc", "ABC", 1), 0);
    // The result is exactly -1, 0 or 1, not just a sign, and a name that is the beginning of a
    // longer one sorts before it.
    EXPECT_EQ(unzStringFileNameCompare("abc", "abd", 1), -1);
    EXPECT_EQ(unzStringFileNameCompare("abd", "abc", 1), 1);
    EXPECT_EQ(unzStringFileNameCompare("ab", "abc", 1), -1);
}

TEST(ZipReader, TheEntryChecksumIsZlibsStandardCrc32) {
    // "abc" stored: an archive built by the layout carries zlib's CRC of it.
    TempDir dir;
    const std::string bytes = build_zip(dir, R"({"entries":[{"name":"a","data":"text:abc"}]})");
    EXPECT_EQ(bytes.substr(14, 4), std::string("\xC2\x41\x24\x35", 4));
    IBufferDataView source(bytes.data(), bytes.size());
    unz_internal* zip = unzOpen(&source);
    ASSERT_NE(zip, nullptr);
    zip_entry_info info;
    ASSERT_EQ(unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0), zip_ok);
    // The header stores the checksum low byte first, so C2 41 24 35 reads as 0x352441C2.
    EXPECT_EQ(info.crc, 0x352441C2u);
    ASSERT_EQ(unzOpenCurrentFile(zip), zip_ok);
    char buffer[3];
    EXPECT_EQ(unzReadCurrentFile(zip, buffer, 3), 3);
    // The single read took the whole entry, so this close does compare the checksum of the data
    // with the recorded one.
    EXPECT_EQ(unzCloseCurrentFile(zip), zip_ok);
    unzClose(zip);
}

}  // namespace
