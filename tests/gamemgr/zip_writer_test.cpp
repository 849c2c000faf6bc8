/*
 * Checks the zip writer by building archives in a temporary folder and reading them back with
 * unzip, zipinfo, a Python script and the suite's own reader. Entries go through a fixed sequence:
 * open the archive, open an entry, write its data, close the entry, close the archive with an
 * optional comment. Some tests let one helper run that sequence and compare the script's text dump
 * line by line; others make the calls themselves to reach attributes, extra fields, refusals and
 * device errors. Date packing is also tested without a file, against a constexpr formula.
 */
#include "gamemgr/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "files/databuf.h"
#include "gamemgr/zip_reader.h"
#include "tests/harness/harness.h"

namespace {

using vtest::RunResult;
using vtest::TempDir;

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: a plain char may be negative for bytes from 0x80 up, and
    // the shift would then give a negative index. Byte 0x9a gives indexes 9 and 10, so "9a".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Text with long repeats and stretches of noise, large enough to fill the
// writer's 16 KiB output buffer several times over.
std::string sample_data(std::size_t size, unsigned seed = 1) {
    std::string out;
    out.reserve(size);
    std::uint32_t x = seed;
    while (out.size() < size) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every run and a
        // failure can be repeated.
        x = x * 1103515245u + 12345u;
        // The top four bits choose the piece: 10 of their 16 values add the sentence, the other 6
        // add 40 bytes of noise. High bits are used here and below because the low bits of such a
        // generator repeat after short periods.
        if ((x >> 28) < 10) {
            out += "The ember vault holds what the hearth forgot. ";
        } else {
            for (int i = 0; i < 40; ++i) {
                x = x * 1103515245u + 12345u;
                out += static_cast<char>(x >> 24);
            }
        }
    }
    // The last piece may run past the requested size, so the excess is cut off.
    out.resize(size);
    return out;
}

// One entry to write and later compare. The defaults are deflate (method 8) at level 6; method 0
// stores the data as it is. A name ending in a slash with empty data makes a folder entry.
struct Entry {
    std::string name;
    std::string data;
    int method = 8;
    int level = 6;
};

zip_new_entry_info date_2024() {
    zip_new_entry_info info;
    // The fields run from seconds up to the year, and the month counts from zero, so 2 is March
    // while the day 5 is the plain day of the month.
    info.time = {30, 15, 10, 5, 2, 2024};  // 2024-03-05 10:15:30
    return info;
}

// Writes the entries and closes the archive; every call must succeed.
void write_archive(const std::string& path, const std::vector<Entry>& entries,
                   const char* comment = nullptr, int append = 0) {
    zip_internal* zip = zipOpen(path.c_str(), append);
    // A failed ASSERT returns only from this helper, which is why it returns void. The calling
    // test goes on, and its own checks then run on whatever file is there.
    ASSERT_NE(zip, nullptr);
    zip_new_entry_info info = date_2024();
    for (const Entry& e : entries) {
        ASSERT_EQ(zipOpenNewFileInZip(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      e.method, e.level), 0)
            << e.name;
        // Several calls, so that the entry is built from more than one write.
        std::size_t half = e.data.size() / 2;
        // For "abc" the halves are 1 and 2 bytes. For an empty entry both lengths are 0, so this
        // also requires that writing nothing succeeds while an entry is open.
        ASSERT_EQ(zipWriteInFileInZip(zip, e.data.data(), static_cast<std::uint32_t>(half)), 0);
        ASSERT_EQ(zipWriteInFileInZip(zip, e.data.data() + half,
                                      static_cast<std::uint32_t>(e.data.size() - half)), 0);
        ASSERT_EQ(zipCloseFileInZip(zip), 0);
    }
    ASSERT_EQ(zipClose(zip, comment), 0);
}

RunResult dump(const std::string& path) {
    return vtest::run_python("fixtures/zip_tool.py", {"dump", path});
}

RunResult unzip(const std::vector<std::string>& args) {
    return vtest::run_program("/usr/bin/unzip", args);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

TEST(ZipWriter, StoredAbcHasItsCrcSizesAndOffset) {
    TempDir dir;
    std::string path = dir / "abc.zip";
    write_archive(path, {{"abc.txt", "abc", 0, 0}});
    RunResult r = dump(path);
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole dump is compared, so a stray comment, extra field or flag fails too. The fields
    // lcrc, lc and lu must repeat crc, c and u: for a stored entry the compressed and plain sizes
    // are both 3.
    EXPECT_EQ(r.out,
              "comment=\n"
              "abc.txt m=0 f=0 crc=352441c2 c=3 u=3 d=2024-03-05 10:15:30 at=0 "
              "lcrc=352441c2 lc=3 lu=3 x= k=\n"
              "data=616263\n");
    // 30 + 7 + 3 bytes of entry, 46 + 7 of central header, 22 of end record.
    EXPECT_EQ(vtest::read_file(path).size(), 40u + 53u + 22u);
    RunResult t = unzip({"-t", path});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
}

// Every byte of a one-entry archive, from the header layouts: version made
// by 0, version needed 20, time before date, disk numbers 0, 16-bit internal
// and 32-bit external attributes, offsets as file positions.
TEST(ZipWriter, HeadersByteForByte) {
    TempDir dir;
    std::string path = dir / "golden.zip";
    zip_internal* zip = zipOpen(path.c_str(), 0);
    ASSERT_NE(zip, nullptr);
    zip_new_entry_info info = date_2024();
    info.internal_attributes = 1;
    info.external_attributes = 0x81A40020;
    // Level 9 is passed with method 0 on purpose: the data stays stored, yet the level still sets
    // the flag, which gives the "0200" in both headers.
    ASSERT_EQ(zipOpenNewFileInZip(zip, "abc.txt", &info, nullptr, 0, nullptr, 0, nullptr, 0, 9), 0);
    ASSERT_EQ(zipWriteInFileInZip(zip, "abc", 3), 0);
    ASSERT_EQ(zipClose(zip, "zc"), 0);
    // Numbers are little-endian. The time 10:15:30 packs to 10*2048 + 15*32 + 15 = 20975 = 0x51ef,
    // written "ef51"; the date is 44*512 + 3*32 + 5 = 22629 = 0x5865, written "6558". The external
    // attributes 0x81A40020 turn into "2000a481" in the same way.
    EXPECT_EQ(hex(vtest::read_file(path)),
              // local header: signature, needed, flag (level 9), method, time, date, CRC, sizes, lengths
              "504b0304" "1400" "0200" "0000" "ef51" "6558" "c2412435" "03000000" "03000000" "0700" "0000" +
                  hex("abc.txt") + hex("abc") +
                  // central header: ... disk, internal, external, local header offset
                  "504b0102" "0000" "1400" "0200" "0000" "ef51" "6558" "c2412435" "03000000" "03000000" "0700"
                  "0000" "0000" "0000" "0100" "2000a481" "00000000" +
                  hex("abc.txt") +
                  // end record: disks, entries, directory size 53 at offset 40, comment
                  "504b0506" "0000" "0000" "0100" "0100" "35000000" "28000000" "0200" + hex("zc"));
}

// One row of the level table: what is passed to the writer, and what the readers must then report
// for it.
struct LevelCase {
    const char* label;
    int method;
    int level;
    const char* zipinfo_method;  // zipinfo's column for the method and level flag
    // Expected general purpose flag of the entry, holding the level hint: 6 for level 1, 4 for
    // level 2, 2 for levels 8 and 9, and 0 for the rest.
    int flag;
};

class ZipWriterLevels : public ::testing::TestWithParam<LevelCase> {};

// Every level, stored and deflated, with data that spans several output
// buffers, an empty entry and a folder entry, read back by three independent
// readers.
TEST_P(ZipWriterLevels, ArchivesReadBackEverywhere) {
    const LevelCase& c = GetParam();
    TempDir dir;
    std::string path = dir / "levels.zip";
    // At 100000 bytes the stored form alone fills the 16 KiB buffer six times and leaves a partly
    // filled one, so both the full and the final flush are used.
    std::string big = sample_data(100000, 7);
    std::string small = "small entry\n";
    write_archive(path, {{"data/big.bin", big, c.method, c.level},
                         {"data/small.txt", small, c.method, c.level},
                         {"empty.txt", "", c.method, c.level},
                         {"folder/", "", 0, 0}});

    RunResult t = unzip({"-t", path});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_NE(t.out.find("No errors detected in compressed data"), std::string::npos) << t.out;

    RunResult d = dump(path);
    ASSERT_EQ(d.status, 0) << d.err;
    std::vector<std::string> lines = lines_of(d.out);
    // One comment line plus two lines for each of the four entries makes 9. The indexes below
    // depend on this, so the check must be fatal.
    ASSERT_EQ(lines.size(), 9u) << d.out;
    std::string head = " m=" + std::to_string(c.method) + " f=" + std::to_string(c.flag);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the line begins with this text.
    EXPECT_EQ(lines[1].rfind("data/big.bin" + head + " ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" u=100000 "), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "data=" + hex(big));
    EXPECT_EQ(lines[4], "data=" + hex(small));
    EXPECT_EQ(lines[5].rfind("empty.txt" + head + " crc=00000000 ", 0), 0u) << lines[5];
    EXPECT_EQ(lines[6], "data=");
    // The folder is written with method 0 and level 0 in every case, so its expected line does not
    // use the parameter's method or flag.
    EXPECT_EQ(lines[7].rfind("folder/ m=0 f=0 crc=00000000 c=0 u=0 ", 0), 0u) << lines[7];

    RunResult l = unzip({"-l", path});
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("   100000  2024-03-05 10:15   data/big.bin\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("       12  2024-03-05 10:15   data/small.txt\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("        0  2024-03-05 10:15   folder/\n"), std::string::npos) << l.out;
    // The total is 100000 + 12 bytes; the empty file and the folder add nothing to the size but do
    // count among the 4 files.
    EXPECT_NE(l.out.find("   100012                     4 files\n"), std::string::npos) << l.out;

    RunResult z = vtest::run_program("/usr/bin/zipinfo", {"-T", path});
    ASSERT_EQ(z.status, 0) << z.err;
    std::string m = c.zipinfo_method;
    // The word "fat" reflects the zero version-made-by field. The -T option prints the time as
    // digits with seconds, which the -l listing above leaves out.
    EXPECT_NE(z.out.find(" fat   100000 b- " + m + " 20240305.101530 data/big.bin\n"),
              std::string::npos)
        << z.out;
    EXPECT_NE(z.out.find("\n4 files, 100012 bytes uncompressed"), std::string::npos) << z.out;
}

// Level -1 is zlib's default and must set no flag. The rows for levels 7 and 8 fix the point where
// the flag changes from 0 to 2, and "stored_level9" shows that it follows the level even without
// compression. Labels become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    All, ZipWriterLevels,
    ::testing::Values(LevelCase{"stored", 0, 0, "stor", 0}, LevelCase{"stored_level9", 0, 9, "stor", 2},
                      LevelCase{"default", 8, -1, "defN", 0}, LevelCase{"level0", 8, 0, "defN", 0},
                      LevelCase{"level1", 8, 1, "defS", 6}, LevelCase{"level2", 8, 2, "defF", 4},
                      LevelCase{"level3", 8, 3, "defN", 0}, LevelCase{"level4", 8, 4, "defN", 0},
                      LevelCase{"level5", 8, 5, "defN", 0}, LevelCase{"level6", 8, 6, "defN", 0},
                      LevelCase{"level7", 8, 7, "defN", 0}, LevelCase{"level8", 8, 8, "defX", 2},
                      LevelCase{"level9", 8, 9, "defX", 2}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.label); });

TEST(ZipWriter, DeflatedEmptyEntryHoldsAnEmptyStream) {
    TempDir dir;
    std::string path = dir / "empty.zip";
    write_archive(path, {{"nothing", "", 8, 6}});
    RunResult d = dump(path);
    ASSERT_EQ(d.status, 0) << d.err;
    // An empty raw deflate stream is one final fixed block: 03 00.
    EXPECT_EQ(d.out,
              "comment=\n"
              "nothing m=8 f=0 crc=00000000 c=2 u=0 d=2024-03-05 10:15:30 at=0 "
              "lcrc=00000000 lc=2 lu=0 x= k=\n"
              "data=\n");
    // The data starts after the 30-byte local header and the 7 bytes of "nothing", at offset 37.
    // With the two stream bytes the file has at least 39, which is checked first because substr
    // throws when it starts past the end.
    std::string bytes = vtest::read_file(path);
    ASSERT_GE(bytes.size(), 39u);
    EXPECT_EQ(hex(bytes.substr(37, 2)), "0300");
}

TEST(ZipWriter, ExtraFieldsCommentsAttributesAndNullName) {
    TempDir dir;
    std::string path = dir / "extras.zip";
    zip_internal* zip = zipOpen(path.c_str(), 0);
    ASSERT_NE(zip, nullptr);
    zip_new_entry_info info = date_2024();
    info.external_attributes = 0x20;
    info.internal_attributes = 1;
    // An extra field is a 16-bit id, a 16-bit length and the payload: here 2 + 2 + 2 = 6 bytes,
    // and 2 + 2 + 3 = 7 in the next one. Both contain a zero byte, so their lengths are passed
    // explicitly. The letters after \x00 are not hex digits; a payload starting with A to F would
    // be swallowed by the escape.
    const char local_extra[] = "\x99\x99\x02\x00LX";
    const char global_extra[] = "\x99\x99\x03\x00GXG";
    ASSERT_EQ(zipOpenNewFileInZip(zip, "a.txt", &info, local_extra, 6, global_extra, 7, "entry note", 0, 0), 0);
    ASSERT_EQ(zipWriteInFileInZip(zip, "hello", 5), 0);
    ASSERT_EQ(zipCloseFileInZip(zip), 0);
    // A null name is stored as "-", as the dump below expects, and a null info is accepted as
    // well. This entry is left open for zipClose to finish.
    ASSERT_EQ(zipOpenNewFileInZip(zip, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 8, 9), 0);
    ASSERT_EQ(zipWriteInFileInZip(zip, "x", 1), 0);
    ASSERT_EQ(zipClose(zip, "archive note"), 0);  // closes the open entry

    RunResult d = dump(path);
    ASSERT_EQ(d.status, 0) << d.err;
    std::vector<std::string> lines = lines_of(d.out);
    ASSERT_EQ(lines.size(), 5u) << d.out;
    EXPECT_EQ(lines[0], "comment=" + hex("archive note"));
    // The x field shows the central directory's extra data, 99 99 03 00 and then "GXG". The local
    // one differs and has to be checked in the raw bytes further down.
    EXPECT_EQ(lines[1], "a.txt m=0 f=0 crc=3610a686 c=5 u=5 d=2024-03-05 10:15:30 at=0 "
                        "lcrc=3610a686 lc=5 lu=5 x=99990300475847 k=" + hex("entry note"));
    // The second entry follows the first's 30 + 5 + 6 + 5 bytes; no info
    // gives date 0, which zipfile shows as 1980-00-00.
    EXPECT_EQ(lines[3].rfind("- m=8 f=2 crc=8cdc1683 ", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find(" at=46 "), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4], "data=78");

    std::string bytes = vtest::read_file(path);
    // Local extra field right after the local name.
    EXPECT_EQ(bytes.substr(35, 6), std::string(local_extra, 6));
    RunResult t = unzip({"-t", path});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
}

TEST(ZipWriter, OpeningAnEntryClosesTheOpenOne) {
    TempDir dir;
    std::string path = dir / "two.zip";
    zip_internal* zip = zipOpen(path.c_str(), 0);
    ASSERT_NE(zip, nullptr);
    zip_new_entry_info info = date_2024();
    ASSERT_EQ(zipOpenNewFileInZip(zip, "one", &info, nullptr, 0, nullptr, 0, nullptr, 8, 6), 0);
    ASSERT_EQ(zipWriteInFileInZip(zip, "first", 5), 0);
    // No close call comes before this one. The first entry's deflate stream, CRC and sizes must be
    // finished here, or its data would not read back as "first".
    ASSERT_EQ(zipOpenNewFileInZip(zip, "two", &info, nullptr, 0, nullptr, 0, nullptr, 0, 0), 0);
    ASSERT_EQ(zipWriteInFileInZip(zip, "second", 6), 0);
    ASSERT_EQ(zipClose(zip, nullptr), 0);
    RunResult d = dump(path);
    ASSERT_EQ(d.status, 0) << d.err;
    std::vector<std::string> lines = lines_of(d.out);
    ASSERT_EQ(lines.size(), 5u) << d.out;
    EXPECT_EQ(lines[2], "data=" + hex("first"));
    EXPECT_EQ(lines[4], "data=" + hex("second"));
}

// The central directory is kept in 4080-byte blocks: 300 entries with long
// names need several of them, and headers straddle block boundaries.
TEST(ZipWriter, ManyEntriesSpanCentralDirectoryBlocks) {
    TempDir dir;
    std::string path = dir / "many.zip";
    // Each name has 35 to 37 characters, so a central header takes 81 to 83 bytes. All 300 come to
    // 24790 bytes, just over six blocks of 4080. Odd entries are deflated and even ones stored, so
    // the two methods alternate.
    std::vector<Entry> entries;
    for (int i = 0; i < 300; ++i)
        entries.push_back({"folder_with_a_long_name/entry_" + std::to_string(i) + ".txt",
                           "content " + std::to_string(i), i % 2 ? 8 : 0, 6});
    write_archive(path, entries);
    RunResult t = unzip({"-t", path});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    RunResult d = dump(path);
    ASSERT_EQ(d.status, 0) << d.err;
    std::vector<std::string> lines = lines_of(d.out);
    // One comment line plus 2 * 300 entry lines. The data of entry 299 is the last line, at index
    // 600, so a header lost or damaged at a block boundary would show here.
    ASSERT_EQ(lines.size(), 601u);
    EXPECT_EQ(lines[600], "data=" + hex("content 299"));
}

struct DateCase {
    const char* label;
    zip_time time;
    std::uint32_t dos_date;  // expected packed value
};

class ZipWriterDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(ZipWriterDates, PacksTheDosDate) {
    const DateCase& c = GetParam();
    EXPECT_EQ(zip_dos_date(c.time), c.dos_date);
}

// Packs a DOS date and time independently of the function under test. Here y counts from 1980 and
// mo from 1, unlike the fields of zip_time. The date goes in the high 16 bits and the time in the
// low 16. Seconds are halved, so an odd second is lost: 3:02:01 packs like 3:02:00.
constexpr std::uint32_t dos(std::uint32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h,
                            std::uint32_t mi, std::uint32_t s) {
    return ((d + 32 * mo + 512 * y) << 16) | (s / 2 + 32 * mi + 2048 * h);
}

// Years come in three forms. From 1980 on they are calendar years; 80, 95 and 100 count from 1900
// and give 1980, 1995 and 2000; 5 is below 80 and counts from 1980, giving 1985. Months go from
// zero-based to one-based, so 11 becomes 12.
INSTANTIATE_TEST_SUITE_P(
    All, ZipWriterDates,
    ::testing::Values(DateCase{"year1980", {0, 0, 0, 1, 0, 1980}, dos(0, 1, 1, 0, 0, 0)},
                      DateCase{"year80_short_form", {0, 0, 0, 1, 0, 80}, dos(0, 1, 1, 0, 0, 0)},
                      DateCase{"year1995_as_95", {58, 59, 23, 31, 11, 95}, dos(15, 12, 31, 23, 59, 58)},
                      DateCase{"year1995", {1, 2, 3, 4, 5, 1995}, dos(15, 6, 4, 3, 2, 0)},
                      DateCase{"year2000_as_100", {0, 0, 12, 29, 1, 100}, dos(20, 2, 29, 12, 0, 0)},
                      DateCase{"year2024", {30, 15, 10, 5, 2, 2024}, dos(44, 3, 5, 10, 15, 30)},
                      DateCase{"year2107", {0, 0, 0, 31, 11, 2107}, dos(127, 12, 31, 0, 0, 0)},
                      DateCase{"year_below_80", {0, 0, 0, 1, 0, 5}, dos(5, 1, 1, 0, 0, 0)}),
    [](const ::testing::TestParamInfo<DateCase>& info) { return std::string(info.param.label); });

// The dates as another reader sees them, including the first and last years
// DOS dates can hold, and a packed date taken as given.
TEST(ZipWriter, DatesReadBackByZipfile) {
    TempDir dir;
    std::string path = dir / "dates.zip";
    zip_internal* zip = zipOpen(path.c_str(), 0);
    ASSERT_NE(zip, nullptr);
    // The year field has 7 bits, so it holds 1980 + 0 to 1980 + 127 = 2107. The middle row uses
    // the short year 95 and month 6, which must read back as July 1995. All seconds are even,
    // because odd ones would not survive the packing.
    const zip_time times[] = {{0, 0, 0, 1, 0, 1980}, {10, 20, 8, 15, 6, 95}, {58, 59, 23, 31, 11, 2107}};
    for (const zip_time& t : times) {
        zip_new_entry_info info;
        info.time = t;
        // Each pass leaves its entry open for the next call to close. All entries share the name
        // "e", so the dump's lines are told apart by position only.
        ASSERT_EQ(zipOpenNewFileInZip(zip, "e", &info, nullptr, 0, nullptr, 0, nullptr, 0, 0), 0);
    }
    zip_new_entry_info packed;
    packed.time = {0, 0, 0, 1, 0, 2000};          // not used: the packed date wins
    packed.dos_date = dos(41, 7, 4, 13, 45, 10);  // 2021-07-04 13:45:10
    ASSERT_EQ(zipOpenNewFileInZip(zip, "e", &packed, nullptr, 0, nullptr, 0, nullptr, 0, 0), 0);
    ASSERT_EQ(zipClose(zip, nullptr), 0);
    RunResult d = dump(path);
    ASSERT_EQ(d.status, 0) << d.err;
    std::vector<std::string> lines = lines_of(d.out);
    ASSERT_EQ(lines.size(), 9u) << d.out;
    EXPECT_NE(lines[1].find(" d=1980-01-01 00:00:00 "), std::string::npos) << lines[1];
    EXPECT_NE(lines[3].find(" d=1995-07-15 08:20:10 "), std::string::npos) << lines[3];
    EXPECT_NE(lines[5].find(" d=2107-12-31 23:59:58 "), std::string::npos) << lines[5];
    EXPECT_NE(lines[7].find(" d=2021-07-04 13:45:10 "), std::string::npos) << lines[7];
}

// Appending keeps the file's bytes and writes the archive after them with
// file positions as offsets; the local header's sizes must be corrected in
// place (an append-mode stream would put them at the end instead).
TEST(ZipWriter, AppendFollowsExistingBytes) {
    TempDir dir;
    // The stub is 1000 + 4 = 1004 bytes long, which is the offset expected for the first local
    // header.
    std::string path = dir.write("stub.bin", std::string(1000, '\x7f') + "STUB");
    write_archive(path, {{"inside.txt", "appended entry", 8, 9}, {"raw", sample_data(40000), 0, 0}},
                  nullptr, 1);
    std::string bytes = vtest::read_file(path);
    EXPECT_EQ(bytes.substr(0, 1004), std::string(1000, '\x7f') + "STUB");
    RunResult d = dump(path);
    ASSERT_EQ(d.status, 0) << d.err;
    std::vector<std::string> lines = lines_of(d.out);
    ASSERT_EQ(lines.size(), 5u) << d.out;
    EXPECT_NE(lines[1].find(" at=1004 lcrc="), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" u=14 "), std::string::npos) << lines[1];
    // The fields lu and lc come from the local header, where the sizes are known only after the
    // data has been written. The 40000-byte entry does the same check with data larger than the 16
    // KiB buffer.
    EXPECT_NE(lines[1].find(" lu=14 "), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "data=" + hex("appended entry"));
    EXPECT_NE(lines[3].find(" c=40000 u=40000 "), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find(" lc=40000 lu=40000 "), std::string::npos) << lines[3];
    RunResult t = unzip({"-t", path});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
}

TEST(ZipWriter, AppendCreatesAMissingFileAndCreateTruncates) {
    TempDir dir;
    std::string path = dir / "new.zip";
    // The file does not exist yet, and the append flag must not make that an error.
    write_archive(path, {{"a", "one", 0, 0}}, nullptr, 1);
    RunResult d = dump(path);
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find("a m=0 f=0 crc="), std::string::npos) << d.out;
    // Without the append flag the old bytes go.
    write_archive(path, {{"b", "two", 0, 0}});
    d = dump(path);
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out.find("a m="), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("b m=0 f=0 crc="), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(" at=0 "), std::string::npos) << d.out;
}

TEST(ZipWriter, FilesThatDoNotOpen) {
    TempDir dir;
    EXPECT_EQ(zipOpen((dir / "missing/x.zip").c_str(), 0), nullptr);
    EXPECT_EQ(zipOpen((dir / "missing/x.zip").c_str(), 1), nullptr);
    EXPECT_EQ(zipOpen(dir.path().c_str(), 1), nullptr);  // a folder
    // The failed calls must not have created the missing parent folder along the way.
    EXPECT_FALSE(vtest::path_exists(dir / "missing"));
    // Root passes permission checks, so for root the read-only file would open and the
    // expectations would fail.
    if (::geteuid() != 0) {
        // A file the user may not write is neither opened nor replaced.
        std::string locked = dir.write("locked.zip", "keep me");
        ::chmod(locked.c_str(), 0444);
        EXPECT_EQ(zipOpen(locked.c_str(), 1), nullptr);
        EXPECT_EQ(zipOpen(locked.c_str(), 0), nullptr);
        // Opening without the append flag normally truncates, so the content is compared to prove
        // that the refused call left it alone.
        EXPECT_EQ(vtest::read_file(locked), "keep me");
    }
}

TEST(ZipWriter, BadParameters) {
    TempDir dir;
    std::string path = dir / "bad.zip";
    zip_internal* zip = zipOpen(path.c_str(), 0);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zipOpenNewFileInZip(nullptr, "a", nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0), -102);
    // Method 12 is refused because the writer handles only stored (0) and deflated (8) data. Since
    // neither open has succeeded, the write and close calls below run with no entry open.
    EXPECT_EQ(zipOpenNewFileInZip(zip, "a", nullptr, nullptr, 0, nullptr, 0, nullptr, 12, 0), -102);
    EXPECT_EQ(zipWriteInFileInZip(zip, "x", 1), -102);  // no entry open
    EXPECT_EQ(zipCloseFileInZip(zip), -102);
    EXPECT_EQ(zipWriteInFileInZip(nullptr, "x", 1), -102);
    EXPECT_EQ(zipCloseFileInZip(nullptr), -102);
    EXPECT_EQ(zipClose(nullptr, nullptr), -102);
    // A level deflate does not know is zlib's error.
    EXPECT_EQ(zipOpenNewFileInZip(zip, "a", nullptr, nullptr, 0, nullptr, 0, nullptr, 8, 42), Z_STREAM_ERROR);
    // A name that a 16-bit length cannot hold.
    std::string long_name(70000, 'n');
    // The name has 70000 bytes, while the header's 16-bit length field ends at 65535.
    EXPECT_EQ(zipOpenNewFileInZip(zip, long_name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0), -102);
    // The archive is still whole afterwards: nothing of the refused entries.
    ASSERT_EQ(zipOpenNewFileInZip(zip, "ok", nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0), 0);
    ASSERT_EQ(zipClose(zip, nullptr), 0);
}

// Every write is checked: on a full device the failure reaches the caller.
TEST(ZipWriter, FullDeviceIsReported) {
    if (!vtest::path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Opening /dev/full succeeds and writing to it fails for lack of space, so the handle is valid
    // and the error can come only from later calls.
    zip_internal* zip = zipOpen("/dev/full", 0);
    ASSERT_NE(zip, nullptr);
    std::string big = sample_data(200000);
    int first_failure = 0;
    // Keeps the first nonzero result. Which call meets the error depends on when the buffer is
    // flushed, so the test fixes the code but not the call.
    auto note = [&](int result) {
        if (result != 0 && first_failure == 0) first_failure = result;
    };
    note(zipOpenNewFileInZip(zip, "big", nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0));
    note(zipWriteInFileInZip(zip, big.data(), static_cast<std::uint32_t>(big.size())));
    note(zipCloseFileInZip(zip));
    EXPECT_EQ(first_failure, -1);
    // Closing must report the failure as well, even if an earlier call has already returned it.
    EXPECT_EQ(zipClose(zip, nullptr), -1);
}

// What the writer writes, the suite's own reader reads: names, sizes, CRC-32,
// dates, and data in pieces that do not line up with the writer's buffers.
TEST(ZipWriter, ReadBackByTheZipReader) {
    TempDir dir;
    std::string path = dir.write("stub", "prefix bytes");
    std::vector<Entry> entries = {{"abc", "abc", 0, 0},
                                  {"big/deflated.bin", sample_data(70000, 3), 8, 9},
                                  {"big/stored.bin", sample_data(50000, 4), 0, 0},
                                  {"empty", "", 8, 1},
                                  {"dir/", "", 0, 0}};
    write_archive(path, entries, "note", 1);

    // The reader is given the address of this object, so it must stay alive until unzClose.
    IFileDataSource source(path);
    unz_internal* zip = unzOpen(&source);
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(unzGoToFirstFile(zip), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        zip_entry_info info;
        std::string name;
        ASSERT_EQ(unzGetCurrentFileInfo(zip, &info, name, nullptr, 0, nullptr, 0), 0);
        EXPECT_EQ(name, entries[i].name);
        EXPECT_EQ(info.uncompressed_size, entries[i].data.size());
        EXPECT_EQ(info.method, static_cast<std::uint32_t>(entries[i].method));
        // The expected value is computed from the plain data, so for deflated entries it also
        // shows that the CRC covers the uncompressed bytes. For empty data it is 0.
        EXPECT_EQ(info.crc, crc32(0, reinterpret_cast<const Bytef*>(entries[i].data.data()),
                                  static_cast<uInt>(entries[i].data.size())));
        EXPECT_EQ(info.date.year, 2024u);
        EXPECT_EQ(info.date.mon, 2u);
        EXPECT_EQ(info.date.mday, 5u);
        EXPECT_EQ(info.date.hour, 10u);
        EXPECT_EQ(info.date.min, 15u);
        EXPECT_EQ(info.date.sec, 30u);
        if (i == 0) {
            EXPECT_EQ(info.compressed_size, 3u);
        }
        ASSERT_EQ(unzOpenCurrentFile(zip), 0);
        std::string data;
        // 777 does not divide 16384, so reads cross the buffer boundaries at changing places. The
        // 70000-byte entry takes 90 full pieces and a last one of 70 bytes.
        char piece[777];
        int n;
        while ((n = unzReadCurrentFile(zip, piece, sizeof piece)) > 0) data.append(piece, static_cast<std::size_t>(n));
        // The loop ends on 0 and on negative values alike; only 0 means that the data ended
        // normally.
        EXPECT_EQ(n, 0);
        EXPECT_EQ(unzCloseCurrentFile(zip), 0);
        EXPECT_EQ(data, entries[i].data) << entries[i].name;
        // Moving on returns 0 while entries remain and -100 after the last, which also proves that
        // the directory holds no additional entries.
        EXPECT_EQ(unzGoToNextFile(zip), i + 1 < entries.size() ? 0 : -100);
    }
    char comment[16] = {};
    EXPECT_EQ(unzGetGlobalComment(zip, comment, sizeof comment), 4);
    EXPECT_STREQ(comment, "note");
    unzClose(zip);
}

// No zip64: the end record counts entries in 16 bits, so the 65536th entry
// is refused and the archive stays readable with the 65535 before it.
TEST(ZipWriter, EntryCountLimit) {
    TempDir dir;
    std::string path = dir / "full.zip";
    zip_internal* zip = zipOpen(path.c_str(), 0);
    ASSERT_NE(zip, nullptr);
    for (int i = 0; i < 65535; ++i)
        ASSERT_EQ(zipOpenNewFileInZip(zip, "e", nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0), 0) << i;
    // The last entry is closed first, so the refusal that follows can come only from the count and
    // not from an entry still open.
    ASSERT_EQ(zipCloseFileInZip(zip), 0);
    EXPECT_EQ(zipOpenNewFileInZip(zip, "e", nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0), -102);
    ASSERT_EQ(zipClose(zip, nullptr), 0);
    std::string bytes = vtest::read_file(path);
    ASSERT_GE(bytes.size(), 22u);
    // Without a comment the end record is exactly the last 22 bytes. Its first 12 are the
    // signature, two zero disk numbers and the two entry counts, both ffff for 65535.
    EXPECT_EQ(hex(bytes.substr(bytes.size() - 22, 12)), "504b050600000000ffffffff");
    RunResult t = unzip({"-tq", path});
    EXPECT_EQ(t.status, 0) << t.out << t.err;
}

}  // namespace
