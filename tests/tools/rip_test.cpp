// rip: extraction, index, put and glue of compiled functions, run on script
// files built by tests/fixtures/script_records.py and on qkc's output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/tools/archive_tool_fixtures.h"
#include "tests/tools/script_record_fixtures.h"

namespace fs = std::filesystem;
using vtest::TempDir;

namespace {

// Runs rip in a temporary folder holding a file named quirkscript and checks the printed text, the
// status and the files left behind. The tool works with fixed names in its working folder:
// quirkscript, index and one file such as 001A.qko for a function. Extraction goes from
// quirkscript to these files, glue reads index and the files to write quirkscript again, and put
// copies one file back into its record. The failure tests also check that old files keep their
// contents and that nothing extra stays in the folder. Expected record bytes come from the same
// builder that writes the script files.
const std::string banner =
    "rip 1.0 - Vorel Quirkscript function extractor\n"
    "Written by the Vorel toolchain developers\n";
// Shown after the banner for arguments that rip cannot use. Such a run still ends with status 0,
// so the tests recognise it by this text.
const std::string syntax_text =
    "Syntax: rip <number>\tGets function <number> out of quirkscript (and index)\n"
    "\trip all\t\tGets all functions out of quirkscript (and index)\n"
    "\trip glue\tRecreate quirkscript file (needs all functions)\n"
    "\trip index\tOnly get index\n"
    "\trip put <nr>\tInserts function <nr> into the quirkscript file\n";

using stest::builder;
using stest::write_script;

// One record's bytes, as the builder lays it out.
std::string record(const std::string& spec) { return stest::hex_bytes(builder({"record", spec})); }

// The folder is passed as the working folder, because rip takes no path for the files it reads or
// writes.
vtest::RunResult rip(const TempDir& dir, const std::vector<std::string>& args) {
    return ttest::run_tool("rip", args, dir.path());
}

// Three 16-bit records as the Part's example uses them.
const std::vector<std::string> three = {"1:data=486900:argc=1:code=1d00002d", "1a:ext=1:code=24000025",
                                        "2b:localc=2:code=1f05002d"};

}  // namespace

// Words that are no command must be hexadecimal numbers of at most FFFF, so 1g and 10000 (65536)
// are refused. put needs exactly one number after it, in either case of the word. The folder is
// empty, and the syntax text instead of an error about a missing script shows that the arguments
// are checked first.
TEST(Rip, SyntaxForMissingOrBadArguments) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"put"}, {"put", "1", "2"}, {"PUT"}, {"put", "zz"}, {"xyz"}, {"1g"},
          {"10000"}}) {
        TempDir dir;
        const auto r = rip(dir, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, banner + syntax_text) << (args.empty() ? "" : args[0]);
        EXPECT_TRUE(ttest::folder_names(dir.path()).empty());
    }
}

// The pieces are whole records with their headers, which is why writing them one after another in
// index order gives back the original file.
TEST(Rip, AllExtractsEveryRecordAndGlueRebuildsTheFile) {
    TempDir dir;
    write_script(dir, three);
    const std::string original = dir.read("quirkscript");
    auto r = rip(dir, {"all"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner +
                         "Writing function: 0001... done\n"
                         "Writing function: 001A... done\n"
                         "Writing function: 002B... done\n"
                         "All done\n");
    // The index holds one number per line, four upper-case hexadecimal digits in file order. glue
    // depends on both the order and the line ends.
    EXPECT_EQ(dir.read("index"), "0001\n001A\n002B\n");
    EXPECT_EQ(dir.read("0001.qko"), record(three[0]));
    EXPECT_EQ(dir.read("001A.qko"), record(three[1]));
    EXPECT_EQ(dir.read("002B.qko"), record(three[2]));

    // With the script removed, glue can take its contents from nowhere but the index and the
    // function files. The command word is accepted in upper case.
    fs::remove(dir / "quirkscript");
    r = rip(dir, {"GLUE"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner +
                         "Writing function: 0001... done\n"
                         "Writing function: 001A... done\n"
                         "Writing function: 002B... done\n");
    EXPECT_EQ(dir.read("quirkscript"), original);
    EXPECT_EQ(ttest::folder_names(dir.path()),
              (std::vector<std::string>{"0001.qko", "001A.qko", "002B.qko", "index", "quirkscript"}));
}

// The four spellings all mean 0x1A, and the file name is always the four-digit upper-case form.
TEST(Rip, OneFunctionByNumberInEitherCase) {
    for (const std::string word : {"1a", "1A", "001a", "0x1A"}) {
        TempDir dir;
        write_script(dir, three);
        const auto r = rip(dir, {word});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, banner + "Writing function: 001A... done\nAll done\n") << word;
        // The index lists just the extracted function here, not the whole script. A glue after
        // this run would therefore write a script of one record.
        EXPECT_EQ(dir.read("index"), "001A\n");
        EXPECT_EQ(dir.read("001A.qko"), record(three[1]));
        EXPECT_FALSE(vtest::path_exists(dir / "0001.qko"));
    }
}

// Numbers are neither sorted nor made unique: 5, 3, 5 in the file gives the same three lines. A
// record with the longer header gets an ordinary line.
TEST(Rip, IndexListsEveryRecordAndExtractsNothing) {
    TempDir dir;
    write_script(dir, {"5", "3:wide:code=25", "5:code=2525"});
    const auto r = rip(dir, {"Index"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + "All done\n");
    EXPECT_EQ(dir.read("index"), "0005\n0003\n0005\n");
    EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"index", "quirkscript"}));
}

// The number FFFF equals the marker of the wide form, so the record begins with four FF bytes. It
// still has to be read as marker, number and a four-byte size. That size is 0D: 4 for the data
// size, 2 data bytes, 6 for the three words and 1 code byte, or 13.
TEST(Rip, WideRecordKeepsItsEightByteHeader) {
    TempDir dir;
    write_script(dir, {"7:code=25", "ffff:wide:data=4100:code=2d", "8"});
    auto r = rip(dir, {"ffff"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + "Writing function: FFFF... done\nAll done\n");
    const std::string qko = dir.read("FFFF.qko");
    EXPECT_EQ(qko, record("ffff:wide:data=4100:code=2d"));
    EXPECT_EQ(qko.substr(0, 8), std::string("\xFF\xFF\xFF\xFF\x0D\x00\x00\x00", 8));
}

// The neighbouring records must stay as they were, so the expected script is the first record, the
// edited one and the third.
TEST(Rip, PutReplacesOnlyTheBodyOfItsRecord) {
    TempDir dir;
    write_script(dir, three);
    const std::string original = dir.read("quirkscript");
    // Same header and size, other code.
    const std::string edited = record("1a:ext=1:code=24000032");
    dir.write("001A.qko", edited);
    const auto r = rip(dir, {"put", "1a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + "Reading function: 001A... done\nAll done\n");
    EXPECT_EQ(dir.read("quirkscript"), record(three[0]) + edited + record(three[2]));
    // put also writes the index, again with just the function it handled.
    EXPECT_EQ(dir.read("index"), "001A\n");
}

// The checks cover the header form, the number, the size and then the length of the file itself.
// In the last case the record takes 4 + 9 = 13 bytes and the file is cut to 10, so its header is
// complete but three bytes of the body are missing.
TEST(Rip, PutRefusesAFileThatIsNotTheRecord) {
    struct Case {
        const char* name;
        std::string script_record, file;
        std::string message;
    } cases[] = {
        {"wide_file_for_16_bit_record", "1a:code=25", record("1a:wide:code=25"), "Wrong header (q7) in object\n"},
        {"16_bit_file_for_wide_record", "1a:wide:code=25", record("1a:code=25"), "Wrong header (extended) in object\n"},
        {"other_function", "1a:code=25", record("1b:code=25"), "Wrong function in object\n"},
        {"other_size", "1a:code=25", record("1a:code=2525"), "Wrong size in object\n"},
        {"header_cut_short", "1a:code=25", std::string("\x1a\x00\x09", 3), "File 001A.qko ends inside its header.\n"},
        {"body_cut_short", "1a:code=25", record("1a:code=25").substr(0, 10), "File 001A.qko is shorter than its size.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Records before and after the target let the comparison with the original notice a write
        // at a wrong place.
        write_script(dir, {"1", c.script_record, "2"});
        const std::string original = dir.read("quirkscript");
        dir.write("001A.qko", c.file);
        const auto r = rip(dir, {"put", "1A"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner + "Reading function: 001A... " + c.message);
        EXPECT_EQ(dir.read("quirkscript"), original);
    }
}

// put handles each record with the given number. The bodies here have sizes 9 and 10, so a file of
// size 9 fits the first alone. The output still says "done" for it, since that line is printed
// before the later failure is known.
TEST(Rip, PutOfSeveralRecordsChangesAllOrNothing) {
    TempDir dir;
    write_script(dir, {"1a:code=25", "2", "1a:code=2525"});
    const std::string original = dir.read("quirkscript");
    dir.write("001A.qko", record("1a:code=32"));
    // The first record takes the file, the second has another size: the run
    // fails and the first patch is not kept either.
    const auto r = rip(dir, {"put", "1a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + "Reading function: 001A... done\nReading function: 001A... Wrong size in object\n");
    EXPECT_EQ(dir.read("quirkscript"), original);
}

TEST(Rip, MissingFiles) {
    {
        TempDir dir;
        auto r = rip(dir, {"all"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner + "Can't open quirkscript file.\n");
        r = rip(dir, {"glue"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner + "Can't open index file.\n");
        // Neither run leaves an empty index or script behind: the input is opened before any
        // output is created.
        EXPECT_TRUE(ttest::folder_names(dir.path()).empty());
    }
    {
        TempDir dir;
        write_script(dir, three);
        const auto r = rip(dir, {"put", "2b"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner + "Reading function: 002B... Can't open file 002B.qko\n");
    }
    {
        TempDir dir;
        write_script(dir, three);
        // A folder with the name of the output file makes creating it fail even for root, which
        // read-only permissions would not do.
        fs::create_directory(dir / "index");
        const auto r = rip(dir, {"all"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner + "Can't create index file.\n");
    }
    {
        TempDir dir;
        dir.write("index", "0001\n");
        dir.write("0001.qko", record("1"));
        // The function file and the index are complete, so creating the output is the one step
        // that can fail. The folder check makes sure that no temporary file remains.
        fs::create_directory(dir / "quirkscript");
        const auto r = rip(dir, {"glue"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner + "Can't create quirkscript file.\n");
        EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"0001.qko", "index", "quirkscript"}));
    }
    {
        TempDir dir;
        write_script(dir, three);
        // The failure comes at the second record, after 0001 has been written and reported.
        fs::create_directory(dir / "001A.qko");
        const auto r = rip(dir, {"all"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner + "Writing function: 0001... done\nWriting function: 001A... Can't open file 001A.qko\n");
    }
}

// No "Writing function" line is expected for 0001 or 001A, although their files exist. glue finds
// the missing file before it reports any writing, and the existing script is left alone.
TEST(Rip, GlueWithAMissingFunctionKeepsTheScriptFile) {
    TempDir dir;
    write_script(dir, three);
    const std::string original = dir.read("quirkscript");
    ASSERT_EQ(rip(dir, {"all"}).status, 0);
    fs::remove(dir / "002B.qko");
    const auto r = rip(dir, {"glue"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + "Can't open file 002B.qko\n");
    EXPECT_EQ(dir.read("quirkscript"), original);
    EXPECT_EQ(ttest::folder_names(dir.path()),
              (std::vector<std::string>{"0001.qko", "001A.qko", "index", "quirkscript"}));
}

// In the CRLF case the index gives 001a and the printed name keeps that form, yet the file
// 001A.qko is found. The result follows the index, so record 1A comes before record 1. An empty
// index is no error and produces an empty script.
TEST(Rip, GlueReadsTheIndexInNineCharacterPieces) {
    struct Case {
        const char* name;
        std::string index;
        std::string out;
        // A status of 0 means that script selects the expected contents; otherwise no script file
        // may exist.
        int status;
        std::string script;
    } cases[] = {
        // A last line without a line end is not glued.
        {"last_line_without_line_end", "0001\n001A", "Writing function: 0001... done\n", 0, "1"},
        {"crlf_and_lower_case", "001a\r\n0001\r\n", "Writing function: 001a... done\nWriting function: 0001... done\n", 0,
         "1a"},
        // "000000001" is a piece of nine; the line end after it is an empty
        // line, whose file ".qko" does not exist.
        {"long_line", "000000001\n", "Can't open file .qko\n", 1, ""},
        {"empty_index", "", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("0001.qko", record("1:code=25"));
        dir.write("001A.qko", record("1a:code=2d"));
        // This file exists so that the long line's first piece can be opened. The error about .qko
        // then comes from the second piece alone.
        dir.write("000000001.qko", record("9"));
        dir.write("index", c.index);
        const auto r = rip(dir, {"glue"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, banner + c.out);
        if (c.status == 0) {
            std::string expected;
            if (c.script == "1")
                expected = record("1:code=25");
            else if (c.script == "1a")
                expected = record("1a:code=2d") + record("1:code=25");
            EXPECT_EQ(dir.read("quirkscript"), expected);
        } else {
            EXPECT_FALSE(vtest::path_exists(dir / "quirkscript"));
        }
    }
}

// Offset 13 is the length of the first record, 4 + 9. The cut record claims 9 bytes and has 3. A
// plain header needs 4 bytes and has 2 here, and a wide one needs 8 and has 4. In the raw bytes
// feff is the little-endian marker FFFE, followed by the four-byte number 0x00010000.
TEST(Rip, RefusesFilesItCannotRead) {
    struct Case {
        const char* name;
        std::vector<std::string> specs;
        std::string out;
    } cases[] = {
        {"symbol_table_block", {"raw=ffffffff59534b510000000000000000", "1"},
         "quirkscript starts with a symbol table; rip needs a file compiled with -b.\n"},
        {"32_bit_function_number", {"raw=feff00000100050000000000000000"},
         "The record at offset 0 has a 32-bit function number, which rip does not handle.\n"},
        {"32_bit_function_number_later", {"1:code=25", "raw=feff00000100050000000000000000"},
         "Writing function: 0001... done\n"
         "The record at offset 13 has a 32-bit function number, which rip does not handle.\n"},
        {"record_cut_short", {"1:code=25", "raw=02000900000000"},
         "Writing function: 0001... done\nFunction 0002 is cut short in quirkscript.\n"},
        {"header_cut_short", {"1:code=25", "raw=0200"}, "Writing function: 0001... done\nquirkscript ends inside a record header.\n"},
        {"wide_header_cut_short", {"raw=ffff0100"}, "quirkscript ends inside a record header.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_script(dir, c.specs);
        const std::string original = dir.read("quirkscript");
        const auto r = rip(dir, {"all"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner + c.out);
        EXPECT_EQ(dir.read("quirkscript"), original);
        // Nothing but the whole records before the fault is extracted.
        for (const std::string& name : ttest::folder_names(dir.path()))
            EXPECT_TRUE(name == "quirkscript" || name == "index" || name == "0001.qko") << name;
        // Nor is anything put back.
        dir.write("0001.qko", record("1:code=32"));
        // Where a first record exists it is intact, and put still fails: the whole script has to
        // be readable before a patch is kept.
        EXPECT_EQ(rip(dir, {"put", "1"}).status, 1);
        EXPECT_EQ(dir.read("quirkscript"), original);
    }
}

// The record has more than 1000 bytes, so its file goes over the limit, while the short index
// fits. The old file must survive, and no partly written one may remain beside it.
TEST(Rip, FailedWriteOfAFunctionFileKeepsTheOldOne) {
    TempDir dir;
    write_script(dir, {"1:codefill=3000"});
    dir.write("0001.qko", "old contents");
    const auto r = ttest::run_tool_with_file_limit("rip", {"1"}, dir.path(), 1000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + "Writing function: 0001... Can't write file 0001.qko\n");
    EXPECT_EQ(dir.read("0001.qko"), "old contents");
    EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"0001.qko", "index", "quirkscript"}));
}

// Each case makes one output file read-only and leaves the others writable, so the expected
// message belongs to that file. glue speaks of creating the script and put of opening it, because
// put works on the existing one.
TEST(Rip, ReadOnlyFilesAreNotReplaced) {
    // Root may write anything: the runs are made as "nobody", in a folder
    // that would allow a replacement.
    const struct {
        std::vector<std::string> args;
        std::string target, last_line;
    } cases[] = {
        {{"1"}, "0001.qko", "Writing function: 0001... Can't open file 0001.qko\n"},
        {{"all"}, "index", "Can't create index file.\n"},
        {{"glue"}, "quirkscript", "Can't create quirkscript file.\n"},
        {{"put", "1"}, "quirkscript", "Can't open quirkscript file.\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_script(dir, {"1:codefill=4"});
        dir.write("index", "0001\n");
        // With a single record the script and its function file have the same bytes. put and glue
        // thus find valid input and can fail for no reason but the permission.
        dir.write("0001.qko", dir.read("quirkscript"));
        const std::string before = dir.read(c.target);
        ttest::make_read_only(dir, c.target);
        ttest::ToolLimits limits;
        limits.as_ordinary_user = true;
        const auto r = ttest::run_tool_limited("rip", c.args, dir.path(), limits);
        EXPECT_EQ(r.status, 1) << c.target;
        EXPECT_EQ(r.out, banner + c.last_line) << c.target;
        EXPECT_EQ(dir.read(c.target), before) << c.target;
        EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"0001.qko", "index", "quirkscript"}));
    }
}

// Each record stays below 1000 bytes but the two together do not, so the limit is reached while
// the script is written. The extraction runs without the limit because it has to succeed first.
TEST(Rip, FailedGlueWriteKeepsTheScriptFile) {
    TempDir dir;
    write_script(dir, {"1:codefill=600", "2:codefill=600"});
    const std::string original = dir.read("quirkscript");
    ASSERT_EQ(rip(dir, {"all"}).status, 0);
    dir.write("quirkscript", "old");
    const auto r = ttest::run_tool_with_file_limit("rip", {"glue"}, dir.path(), 1000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("quirkscript"), "old");
    EXPECT_EQ(ttest::folder_names(dir.path()),
              (std::vector<std::string>{"0001.qko", "0002.qko", "index", "quirkscript"}));
}

// The script is valid and index would normally succeed, so the status of 1 comes from the lost
// output alone.
TEST(Rip, StandardOutputThatCannotBeWrittenIsAnError) {
    TempDir dir;
    write_script(dir, three);
    const std::string path = vtest::program_path("rip");
    vtest::RunOptions options;
    options.cwd = dir.path();
    const auto r = vtest::run_in_child(
        [&] {
            // Writing to /dev/full fails as on a full disk. The descriptor stays open across
            // execl, so rip inherits it as its standard output, and 127 is returned only if the
            // program cannot be started.
            std::freopen("/dev/full", "w", stdout);
            ::execl(path.c_str(), path.c_str(), "index", static_cast<char*>(nullptr));
            ::_exit(127);
        },
        options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rip: error writing to standard output\n");
}

// Every sample program of the compiler's tests, compiled with -b: rip all and
// rip glue give back the file byte for byte. Records with a 32-bit function
// number (0xFFFE) are refused instead.
TEST(Rip, RoundTripOfCompiledSamples) {
    const std::string samples = std::string(VOREL_TEST_DIR) + "/tools/compiler/qkc_samples";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(samples))
        if (e.path().extension() == ".qk") names.push_back(e.path().stem().string());
    // A folder is read in no fixed order; sorting makes the runs repeatable.
    std::sort(names.begin(), names.end());
    int glued = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        std::vector<std::string> args{"-b", "-o", dir / "quirkscript"};
        // Some samples need options of their own, kept as words separated by white space in a file
        // beside the source.
        if (vtest::path_exists(samples + "/" + name + ".args")) {
            std::istringstream words(vtest::read_file(samples + "/" + name + ".args"));
            for (std::string w; words >> w;) args.push_back(w);
        }
        args.push_back(samples + "/" + name + ".qk");
        if (vtest::run_program(vtest::program_path("qkc"), args).status != 0) continue;  // error samples
        const std::string original = dir.read("quirkscript");
        const std::string records = builder({"records", dir / "quirkscript"});
        // The builder prints one line per record, with its fields separated by blanks. A field of
        // 2 identifies the header with the 32-bit number.
        const bool has_32_bit_id = records.find(" 2 ") != std::string::npos;
        auto r = rip(dir, {"all"});
        // Such a sample must fail with the refusal message and does not count as glued.
        if (has_32_bit_id) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find("32-bit function number"), std::string::npos);
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out;
        // One index line and one file per record.
        std::istringstream lines(records);
        std::string expected_index;
        // The four characters after the first blank are the function number in the form rip uses
        // for the index.
        for (std::string line; std::getline(lines, line);) expected_index += line.substr(line.find(' ') + 1, 4) + "\n";
        EXPECT_EQ(dir.read("index"), expected_index);
        fs::remove(dir / "quirkscript");
        r = rip(dir, {"glue"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(dir.read("quirkscript"), original);
        ++glued;
    }
    // Samples that do not compile or are refused are skipped, so without this check the test could
    // pass having compared nothing.
    EXPECT_GT(glued, 40);
}
