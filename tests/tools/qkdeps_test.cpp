// qkdeps: the link-dependency tables linkdep1 and linkdep2 of "quirkscript",
// on script files built by tests/fixtures/script_records.py and on qkc's
// output, against the tables the builder computes on its own.
#include <gtest/gtest.h>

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

using stest::builder;
using stest::hex_bytes;
using stest::write_script;

// u16 pairs of linkdep1 and u32 offsets of linkdep2, as hex text.
std::string pairs(const std::vector<std::pair<unsigned, unsigned>>& entries) {
    std::string bytes;
    for (auto [first, length] : entries)
        for (unsigned v : {first, length}) {
            bytes.push_back(static_cast<char>(v & 0xFF));
            bytes.push_back(static_cast<char>(v >> 8));
        }
    return bytes;
}
std::string offsets(const std::vector<uint32_t>& values) {
    std::string bytes;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return bytes;
}

vtest::RunResult qkdeps(const TempDir& dir) { return ttest::run_tool("qkdeps", {}, dir.path()); }

// qkdeps' tables against the builder's own computation on the same file.
void expect_independent_tables(const TempDir& dir) {
    builder({"linkdeps", dir / "quirkscript", dir / "expected1", dir / "expected2"});
    EXPECT_EQ(dir.read("linkdep1"), dir.read("expected1"));
    EXPECT_EQ(dir.read("linkdep2"), dir.read("expected2"));
}

}  // namespace

TEST(Qkdeps, EmptyScriptFile) {
    TempDir dir;
    dir.write("quirkscript", "");
    const auto r = qkdeps(dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(dir.read("linkdep1"), hex_bytes("00 00 FF FF 00 00 00 00"));
    EXPECT_EQ(dir.read("linkdep2"), "");
}

TEST(Qkdeps, ClosuresInNumberOrder) {
    TempDir dir;
    // Sizes 20, 30 and 10 at offsets 0, 24 and 58: 1 calls 2, 2 calls 1.
    write_script(dir, {"1:ext=2:codefill=10", "2:ext=1:codefill=20", "4:codefill=2"});
    ASSERT_EQ(builder({"records", dir / "quirkscript"}), "0 0001 0 20\n24 0002 0 30\n58 0004 0 10\n");
    const auto r = qkdeps(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("linkdep1"), pairs({{0, 0xFFFF}, {0, 50}, {2, 50}, {4, 0xFFFF}, {4, 10}, {5, 0}}));
    EXPECT_EQ(dir.read("linkdep2"), offsets({0, 24, 0, 24, 58}));
}

TEST(Qkdeps, CallsThroughOtherFunctionsAndMissingCallees) {
    struct Case {
        const char* name;
        std::vector<std::string> specs;
        std::string linkdep1, linkdep2;
    } cases[] = {
        // 3 -> 1 -> 2: 3's closure is {1, 2, 3}.
        {"chain", {"2:codefill=1", "1:ext=2:codefill=1", "3:ext=1:codefill=1"},
         pairs({{0, 0xFFFF}, {0, 20}, {2, 9}, {3, 31}, {6, 0}}), offsets({13, 0, 0, 13, 0, 28})},
        // A callee without a record contributes offset 0 and size 0, and no
        // entry of its own beyond the highest number read.
        {"missing_callee", {"1:ext=7,2:codefill=1", "2:codefill=1"},
         pairs({{0, 0xFFFF}, {0, 22}, {3, 9}, {4, 0}}), offsets({0, 17, 0, 17})},
        // Self call and a cycle of three, each function once.
        {"cycle", {"1:ext=1,2:codefill=1", "2:ext=3:codefill=1", "3:ext=1:codefill=1"},
         pairs({{0, 0xFFFF}, {0, 35}, {3, 35}, {6, 35}, {9, 0}}), offsets({0, 17, 32, 0, 17, 32, 0, 17, 32})},
        // A number read twice keeps the later offset and size, and calls what
        // both records call.
        {"duplicate", {"1:ext=2:codefill=1", "2:codefill=1", "1:ext=3:codefill=3", "3:codefill=1"},
         pairs({{0, 0xFFFF}, {0, 31}, {3, 9}, {4, 9}, {5, 0}}), offsets({28, 15, 45, 15, 45})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_script(dir, c.specs);
        const auto r = qkdeps(dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("linkdep1"), c.linkdep1);
        EXPECT_EQ(dir.read("linkdep2"), c.linkdep2);
        expect_independent_tables(dir);
    }
}

TEST(Qkdeps, LengthSumWraps) {
    TempDir dir;
    // Five records of 0x400A bytes that call each other in a ring: each
    // closure sums to 0x14032, which wraps to 0x4032.
    std::vector<std::string> specs;
    for (int n = 0; n < 5; ++n) specs.push_back(std::to_string(n) + ":ext=" + std::to_string((n + 1) % 5) + ":codefill=16384");
    write_script(dir, specs);
    ASSERT_EQ(qkdeps(dir).status, 0);
    const std::string table = dir.read("linkdep1");
    ASSERT_EQ(table.size(), 24u);
    EXPECT_EQ(table.substr(2, 2), std::string("\x32\x40", 2));
    EXPECT_EQ(table.substr(20, 2), std::string("\x19\x00", 2));
    expect_independent_tables(dir);
}

TEST(Qkdeps, InputItCannotReadWritesNoTables) {
    struct Case {
        const char* name;
        std::vector<std::string> specs;
        std::string message;
    } cases[] = {
        {"number_4096", {"1:codefill=1", "1000:codefill=1"}, "Function number 1000 at offset 13 is above 0FFF.\n"},
        {"extern_4096", {"1:ext=fff,1000:codefill=1"},
         "Function 0001 calls function 1000, whose number is above 0FFF.\n"},
        {"wide_record", {"1:wide:codefill=1"}, "The record at offset 0 has a 32-bit header; qkdeps reads 16-bit records only.\n"},
        {"32_bit_number", {"raw=feff00000100050000000000000000"},
         "The record at offset 0 has a 32-bit header; qkdeps reads 16-bit records only.\n"},
        {"symbol_table", {"raw=ffffffff59534b510000000000000000"},
         "quirkscript starts with a symbol table; qkdeps needs a file compiled with -b.\n"},
        {"record_cut_short", {"1:codefill=1", "raw=020009000000000000"}, "Function 0002 at offset 13 is cut short.\n"},
        {"header_cut_short", {"1:codefill=1", "raw=0200"}, "quirkscript ends inside the record header at offset 13.\n"},
        {"externs_past_record", {"raw=0100080000000000000005000000"}, "Function 0001 at offset 0 is damaged.\n"},
        {"data_past_record", {"raw=01000800ff00000000000000"}, "Function 0001 at offset 0 is damaged.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_script(dir, c.specs);
        dir.write("linkdep1", "old 1");
        const auto r = qkdeps(dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(dir.read("linkdep1"), "old 1");
        EXPECT_FALSE(vtest::path_exists(dir / "linkdep2"));
    }
}

TEST(Qkdeps, MissingScriptFileAndTablesThatCannotBeWritten) {
    {
        TempDir dir;
        const auto r = qkdeps(dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Could not open quirkscript!\n");
        EXPECT_TRUE(ttest::folder_names(dir.path()).empty());
    }
    {
        TempDir dir;
        fs::create_directory(dir / "quirkscript");
        const auto r = qkdeps(dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Could not open quirkscript!\n");
    }
    for (const char* table : {"linkdep1", "linkdep2"}) {
        TempDir dir;
        write_script(dir, {"1:codefill=1"});
        fs::create_directory(dir / table);
        const auto r = qkdeps(dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Could not create ") + table + "!\n");
    }
    {
        TempDir dir;
        std::vector<std::string> specs;
        for (int n = 0; n < 300; ++n) specs.push_back(std::to_string(n) + ":codefill=1");
        write_script(dir, specs);
        const auto r = ttest::run_tool_with_file_limit("qkdeps", {}, dir.path(), 1000);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Could not write linkdep1!\n");
    }
}

// The two tables belong together: a failure leaves both old ones.
TEST(Qkdeps, TablesAreReplacedTogetherOrNotAtAll) {
    std::vector<std::string> ids;
    for (int n = 0; n < 40; ++n) {
        char id[8];
        std::snprintf(id, sizeof id, "%x", n);
        ids.push_back(id);
    }
    std::string calls;
    for (const std::string& id : ids) calls += (calls.empty() ? "" : ",") + id;
    std::vector<std::string> specs;
    for (const std::string& id : ids) specs.push_back(id + ":ext=" + calls + ":codefill=1");
    TempDir dir;
    write_script(dir, specs);
    dir.write("linkdep1", "old 1");
    dir.write("linkdep2", "old 2");
    // linkdep1 (41 pairs) fits the limit, linkdep2 (1,600 offsets) does not.
    const auto r = ttest::run_tool_with_file_limit("qkdeps", {}, dir.path(), 1000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not write linkdep2!\n");
    EXPECT_EQ(dir.read("linkdep1"), "old 1");
    EXPECT_EQ(dir.read("linkdep2"), "old 2");
    EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"linkdep1", "linkdep2", "quirkscript"}));
    // Without the limit both are replaced.
    const auto again = qkdeps(dir);
    EXPECT_EQ(again.status, 0) << again.err;
    expect_independent_tables(dir);
}

// Quirkscript programs compiled by qkc with -b: the tables agree with the
// builder's computation of the closures.
TEST(Qkdeps, ReadOnlyTablesAreNotReplaced) {
    // Root may write anything: the runs are made as "nobody". Neither table
    // is replaced when one of them may not be.
    for (const std::string target : {"linkdep1", "linkdep2"}) {
        TempDir dir;
        write_script(dir, {"1:codefill=4"});
        dir.write("linkdep1", "old 1");
        dir.write("linkdep2", "old 2");
        ttest::make_read_only(dir, target);
        ttest::ToolLimits limits;
        limits.as_ordinary_user = true;
        const auto r = ttest::run_tool_limited("qkdeps", {}, dir.path(), limits);
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_EQ(r.err, "Could not create " + target + "!\n");
        EXPECT_EQ(dir.read("linkdep1"), "old 1") << target;
        EXPECT_EQ(dir.read("linkdep2"), "old 2") << target;
        EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"linkdep1", "linkdep2", "quirkscript"}));
    }
}

TEST(Qkdeps, TablesOfCompiledPrograms) {
    const char* programs[] = {
        // A chain, a cycle through extern declarations, a callee that is
        // declared but not defined, and numbers with gaps.
        "#game \"embervault\"\n"
        "extern void b 0x812 ();\n"
        "extern void c 0x820 ();\n"
        "extern var missing 0xFFF (x);\n"
        "void a 0x810 () { b(); }\n"
        "void b 0x812 () { c(); }\n"
        "void c 0x820 () { a(); var r = missing(1); }\n"
        "void lone 0x830 () { }\n"
        "var top 0x840 () { c(); return 1; }\n",
        // Shape functions and utility functions calling each other.
        "#game \"embervault\"\n"
        "extern void h 0x902 ();\n"
        "var g 0x901 (a) { return a; }\n"
        "void f 0x900 () { g(7); var x = g(1); h(); }\n"
        "void h 0x902 () { f(); }\n"
        "void s shape#(0x300) () { f(); }\n",
    };
    for (const char* program : programs) {
        TempDir dir;
        dir.write("p.qk", program);
        const auto c = vtest::run_program(vtest::program_path("qkc"), {"-b", "-o", dir / "quirkscript", dir / "p.qk"});
        ASSERT_EQ(c.status, 0) << c.err;
        const auto r = qkdeps(dir);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_independent_tables(dir);
        EXPECT_GT(dir.read("linkdep2").size(), 4u * 5);
    }
}

// Every sample program of the compiler's tests that compiles to 16-bit
// records with numbers below 4096.
TEST(Qkdeps, TablesOfCompiledSamples) {
    const std::string samples = std::string(VOREL_TEST_DIR) + "/tools/compiler/qkc_samples";
    int checked = 0;
    for (const auto& e : fs::directory_iterator(samples)) {
        if (e.path().extension() != ".qk") continue;
        const std::string name = e.path().stem().string();
        SCOPED_TRACE(name);
        TempDir dir;
        std::vector<std::string> args{"-b", "-o", dir / "quirkscript"};
        if (vtest::path_exists(samples + "/" + name + ".args")) {
            std::istringstream words(vtest::read_file(samples + "/" + name + ".args"));
            for (std::string w; words >> w;) args.push_back(w);
        }
        args.push_back(e.path().string());
        if (vtest::run_program(vtest::program_path("qkc"), args).status != 0) continue;
        const std::string records = builder({"records", dir / "quirkscript"});
        bool readable = true;
        std::istringstream lines(records);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string at, id, form;
            fields >> at >> id >> form;
            readable = readable && form == "0" && std::stoul(id, nullptr, 16) < 4096;
        }
        const auto r = qkdeps(dir);
        if (!readable) {
            EXPECT_EQ(r.status, 1);
            EXPECT_FALSE(vtest::path_exists(dir / "linkdep1"));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        expect_independent_tables(dir);
        ++checked;
    }
    EXPECT_GT(checked, 40);
}
