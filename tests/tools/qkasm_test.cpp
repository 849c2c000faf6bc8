// qkasm: assembler text to one function record. The expected bytes are worked
// out by hand from the record layout and the instruction encodings.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/tools/archive_tool_fixtures.h"
#include "tests/tools/script_record_fixtures.h"

namespace fs = std::filesystem;
using vtest::TempDir;

namespace {

using stest::hex_bytes;

// A count of zero or less gives an empty string.
std::string repeat(const std::string& text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i) result += text;
    return result;
}

// The text that opens a function 1 without data, and its record around code.
const std::string code_only = ".funcnumber 1\n.data\n.code\n";
// The size word counts what follows it: the two-byte data size, here 0, and the code. Three bytes
// of code give size 5 and the record 01 00 05 00 00 00 plus code. The literals need their explicit
// length 2, because a string built from the bare literal would end at its first zero byte. The
// size is cut to 16 bits, so the code passed in must stay below 65,534 bytes.
std::string code_record(const std::string& code) {
    const size_t size = 2 + code.size();
    return std::string("\x01\x00", 2) + static_cast<char>(size & 0xFF) + static_cast<char>(size >> 8) +
           std::string("\x00\x00", 2) + code;
}
// qkasm prints this line at the start of each pass over the text. A run that gets through both
// passes shows it twice, and a run that stops in the first pass shows it once, which is how the
// tests tell the two apart.
const std::string function_1 = "Function 0001\n";

// The record stays empty when there is no output file, so `written` is what separates a missing
// file from an empty one.
struct Assembly {
    vtest::RunResult result;
    bool written = false;
    std::string record;
};

// Options come before the two file names, as the tool's syntax demands, and the names are relative
// because the tool runs inside the folder. `written` only says that out.qko exists after the run:
// a test that puts an old file there first gets true even when the tool fails, with the old bytes
// in `record`.
Assembly assemble(const TempDir& dir, const std::string& text, const std::vector<std::string>& options = {}) {
    dir.write("in.asm", text);
    std::vector<std::string> args = options;
    args.push_back("in.asm");
    args.push_back("out.qko");
    Assembly run;
    run.result = ttest::run_tool("qkasm", args, dir.path());
    run.written = vtest::path_exists(dir / "out.qko");
    if (run.written) run.record = dir.read("out.qko");
    return run;
}

// One row of the table: a text that must assemble with status 0, with the exact bytes and the
// exact messages, warnings included, that it must produce.
struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string text;
    std::string record;  // bytes
    std::string out;     // standard output
};

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// the rows' names must keep to that.
std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }
// GoogleTest finds this overload through the namespace of Case and shows the name on failure;
// without it the raw bytes of the struct would be printed.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class QkasmRecord : public testing::TestWithParam<Case> {};

TEST_P(QkasmRecord, AssemblesTo) {
    const Case& c = GetParam();
    TempDir dir;
    const Assembly run = assemble(dir, c.text, c.options);
    // Most of qkasm's errors go to standard output, so that is the text shown when the status is
    // wrong.
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    EXPECT_EQ(run.result.out, c.out);
    EXPECT_EQ(run.result.err, "");
    ASSERT_TRUE(run.written);
    EXPECT_EQ(run.record, c.record);
    // The exact folder listing also catches a temporary file left behind by a successful run.
    EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"in.asm", "out.qko"}));
}

// Rows use code_only and function_1 while the program starts up, so those strings must stay
// defined above the table. In the first row the size 0F is 2 for the data size, 4 of data, 6 for
// the three counts and 3 of code. Jump distances count from the end of the jump's own field: `jmp
// self` at 0 ends at 3, so it holds 0 - 3 = FFFD. In the loop32 row the instruction ends at 13 and
// t lies 32 bytes further, at 45, hence 20000000; `jne32 t` ends at 50 and holds -5.
const Case record_cases[] = {
    {"data_strings_and_counts",
     {},
     ".funcnumber 5a\n.data\nL0:\ndb 'Hi\\n'\ndb 00\n.argc 1\n.localc 0\n.externsize 0\n.code\npushs L0\n",
     hex_bytes("5A 00 0F 00 04 00 48 69 0A 00 01 00 00 00 00 00 1D 00 00"),
     "Function 005A\nFunction 005A\n"},
    {"crlf_line_ends",
     {},
     ".funcnumber 5a\r\n.data\r\nL0:\r\ndb 'Hi\\n'\r\ndb 00\r\n.argc 1\r\n.localc 0\r\n.externsize 0\r\n.code\r\npushs "
     "L0\r\n",
     hex_bytes("5A 00 0F 00 04 00 48 69 0A 00 01 00 00 00 00 00 1D 00 00"),
     "Function 005A\nFunction 005A\n"},
    {"jump_to_itself", {}, code_only + "self:\njmp self\n", code_record(hex_bytes("06 FD FF")), function_1 + function_1},
    {"jumps_count_from_the_end_of_their_field",
     {},
     code_only + "loop32 [1] [2] [3] [4] t\n" + repeat("dw 0\n", 16) + "t:\njne32 t\nstartconv t\n",
     code_record(hex_bytes("82 0100 0200 0300 0400 20000000") + std::string(32, '\0') +
                 hex_bytes("85 FBFFFFFF 04 F8FF")),
     function_1 + function_1},
    {"push_and_pop_words",
     {},
     code_only + "push true\npush FALSE\npush itemref\npush EventId\npush [0003]\npop eventid\nPOP EVENTID\npop [a]\n",
     code_record(hex_bytes("13 14 3E 48 21 03 00 4B 4B 12 0A 00")),
     function_1 + function_1},
    {"push_and_pop_of_statics_class_variables_and_choice",
     {},
     code_only + "push static [4]\npop static [4]\npush clsvar [1]\npop CLSVAR [1]\npush choice\n",
     code_record(hex_bytes("50 04 00 51 04 00 54 01 00 55 01 00 60")),
     function_1 + function_1},
    {"static_and_class_array_elements_indirect_and_static_method_calls",
     {},
     code_only + "aidxs [5]\naidxclsvar [2]\ncallind\ncallms 3 7\n",
     code_record(hex_bytes("5A 05 00 5D 02 00 53 57 03 00 07 00")),
     function_1 + function_1},
    {"variable_flag_and_number_operands",
     {},
     code_only +
         "aidx [3]\naddsv extern:[2]\ncall extern:[12]\ncall [1]\npushf flag:[1f]\npopf flag:[2]\npushi 0x7fff\n"
         "pushi 005AH\npushi32 12345678\npushb 7\ncallindex 2\narrc 3\ncalle 400\ncallo 401\ncallm 5\nclscreate 6\n"
         "setarrayelem 1\ncall32 10000\ncalle32 20000\n",
     code_record(hex_bytes("26 0300 2F 0200 24 1200 24 0100 42 1F00 43 0200 1F FF7F 1F 5A00 9F 78563412 44 07 D4 02 "
                           "1E 0300 47 0004 52 0104 56 0500 58 0600 46 0100 A4 00000100 C7 00000200")),
     function_1 + function_1},
    {"instructions_without_operands_in_any_case",
     {},
     code_only + "ADD sub Div mul mod and or not cmpgt cmplt cmpge cmple cmpne cmpeq ret ret2 retv initloop in retz say "
                 "abrt endconv arra classdel endtry initloop32 throw pushfvar popfvar\n",
     code_record(hex_bytes("09 0A 0B 0C 0D 0E 0F 10 16 17 18 19 1A 22 25 2C 2D 2E 30 32 33 3F 40 4A 59 62 AE BF C2 C3")),
     function_1 + function_1},
    {"loops_and_compares",
     {},
     code_only + "e:\nloop [1] [2] [3] [4] e\nstaticloop [5] [6] [7] [8] e\nclsvarloop [1] [1] [1] [1] e\n"
                 "cmps 2 e\nconv_something 3 e\ncmps32 4 e\nconv_something32 5 e\nstaticloop32 [1] [2] [3] [4] e\n"
                 "clsvarloop32 [1] [2] [3] [4] e\nstarttry e\nstarttry32 e\njmp32 e\n",
     code_record(hex_bytes("02 0100 0200 0300 0400 F5FF"
                           "5C 0500 0600 0700 0800 EAFF"
                           "5F 0100 0100 0100 0100 DFFF"
                           "07 0200 DAFF"
                           "31 0300 D5FF"
                           "87 0400 CEFFFFFF"
                           "B1 0500 C7FFFFFF"
                           "DC 0100 0200 0300 0400 BAFFFFFF"
                           "DF 0100 0200 0300 0400 ADFFFFFF"
                           "61 AAFF"
                           "E1 A5FFFFFF"
                           "86 A0FFFFFF")),
     function_1 + function_1},
    {"intrinsics_of_the_first_game",
     {},
     code_only + "calli get_random@2\ncalli UNKNOWN_00ff@1\ncallis _@3 (2a)\ncalli 2a 3\ncalli item_say@1\n"
                 "calli a_or_an@2\ncalli QI_get_random@0\ncallis QI_UNKNOWN_2A@1\n",
     code_record(hex_bytes("39 0000 02 39 FF00 01 38 2A00 03 39 2A00 03 39 4000 01 39 9600 02 39 0000 00 38 2A00 01")),
     function_1 + function_1},
    {"intrinsics_of_the_second_game",
     {"-s"},
     code_only + "calli show_npc_face0@1\ncalli a_or_an@2\n",
     code_record(hex_bytes("39 0500 01 39 B200 02")),
     function_1 + function_1},
    {"intrinsics_of_the_beta",
     {"-b"},
     code_only + "calli cab_path_run_quirkscript@1\ncalli a_or_an@2\n",
     code_record(hex_bytes("39 9400 01 39 B100 02")),
     function_1 + function_1},
    {"missing_intrinsic_is_number_0_with_a_warning_per_pass",
     {},
     code_only + "calli nosuch@1\ncalli GET_RANDOM@1\n",
     code_record(hex_bytes("39 0000 01 39 0000 01")),
     function_1 + "Warning: intrinsic 'nosuch' does not exist.\nWarning: intrinsic 'GET_RANDOM' does not exist.\n" +
         function_1 + "Warning: intrinsic 'nosuch' does not exist.\nWarning: intrinsic 'GET_RANDOM' does not exist.\n"},
    {"labels_ignore_case", {}, code_only + "ret\nL1A:\npushs l1a\n", code_record(hex_bytes("25 1D 01 00")),
     function_1 + function_1},
    {"missing_labels_read_as_numbers",
     {},
     code_only + "pushs L1A\njne L20\n",
     code_record(hex_bytes("1D 1A 00 05 1A 00")),
     // Value operands look their label up in both passes, jumps only in the
     // second.
     function_1 + "Warning: label 'L1A' does not exist.\n" + function_1 +
         "Warning: label 'L1A' does not exist.\nWarning: label 'L20' does not exist.\n"},
    {"comments", {}, code_only + "ret;comment\nadd\npushi 5 ; five\nretv\n", code_record(hex_bytes("09 1F 05 00 2D")),
     function_1 + function_1},
    {"quoted_text_on_the_last_line", {}, ".funcnumber 1\n.data\ndb 'Hi'", hex_bytes("01 00 04 00 02 00 48 69"),
     function_1 + function_1},
    {"escapes_in_quoted_text",
     {},
     ".funcnumber 1\n.data\ndb 'a\\'b\\\\c\\x'\ndb '\\n\\r\\t'\ndb 'ab\\'\n.code\n",
     hex_bytes("01 00 0F 00 0D 00 61 27 62 5C 63 5C 78 0A 0D 09 61 62 5C"),
     function_1 + function_1},
    {"label_defined_twice_keeps_the_first",
     {},
     code_only + "x:\nret\nX:\njmp x\n",
     code_record(hex_bytes("25 06 FC FF")),
     function_1 + "Warning: label 'X' already exists.\n" + function_1},
    {"long_label_names_stay_apart",
     {},
     code_only + "a_very_long_label_one:\nret\na_very_long_label_two:\nret\njmp a_very_long_label_one\n"
                 "jmp a_very_long_label_two\n",
     code_record(hex_bytes("25 25 06 FB FF 06 F9 FF")),
     function_1 + function_1},
    {"operand_tokens_are_not_statements", {}, code_only + "pushi add\n", code_record(hex_bytes("1F DD 0A")),
     function_1 + function_1},
    {"directives_in_exact_case_only",
     {},
     ".funcnumber 1\n.data\ndb 41\n.CODE\nhere:\npushs here\n.DATA\nDB 41\nDw 5\n",
     hex_bytes("01 00 08 00 01 00 41 1D 01 00 05 00"),
     function_1 + function_1},
    {"counts_in_any_case",
     {},
     code_only + ".ARGC 2\n.Localc 3\n.externSIZE 1\n.EXTERN 77\n.other 5\n",
     code_record(hex_bytes("02 00 03 00 01 00 77 00")),
     function_1 + function_1},
    {"debug_function_and_line",
     {},
     ".funcnumber 1\n.data\nname:\ndb 'f'\ndb 00\ndbg:\ndb 0\n.code\ndbgfunc name dbg\ndbgline 7\ndbgfunc32 name dbg\n",
     hex_bytes("01 00 16 00 03 00 66 00 00 4D 00 00 02 00 4C 07 00 CD 00 00 00 00 02 00 00 00"),
     function_1 + function_1},
    {"wide_header", {}, ".funcnumber 12\n.ext32\n.data\ndb 7\n.code\nret\n",
     hex_bytes("FF FF 12 00 06 00 00 00 01 00 00 00 07 25"), "Function 0012\nFunction 0012\n"},
    {"funcnumber_clears_the_wide_flag", {}, ".ext32\n.funcnumber 12\n.data\n.code\nret\n",
     hex_bytes("12 00 03 00 00 00 25"), "Function 0012\nFunction 0012\n"},
    // Without .data there is no header: the end of each pass writes the
    // sizes into the first code bytes, and the record size runs on from the
    // first pass (6 + 4 + 6).
    {"text_without_data_directive", {}, "ret\nret\nret\nret\nret\nret\n", hex_bytes("25 25 10 00 00 00"), ""},
    {"offset_too_big_for_16_bit",
     {},
     code_only + "start:\njmp far\n" + repeat("dw 0\n", 0x4000) + "far:\npushs L12345\n",
     code_record(hex_bytes("06 00 80") + std::string(0x8000, '\0') + hex_bytes("1D 45 23")),
     function_1 +
         "Warning: label 'L12345' does not exist.\nWarning: offset too big for 16 bit at label far!\n" + function_1 +
         "Warning: offset too big for 16 bit at label start!\nWarning: label 'L12345' does not exist.\n"
         "Warning: offset too big for 16 bit at label far!\n"},
    {"wide_record_over_64k", {}, ".funcnumber 1\n.ext32\n.data\n" + repeat("dw 0\n", 0x8000),
     hex_bytes("FF FF 01 00 04 00 01 00 00 00 01 00") + std::string(0x10000, '\0'), function_1 + function_1},
    {"as_many_labels_as_fit", {}, code_only + repeat("l:\n", 1) + [] {
         // The label `l` before this and l1 to l3499 here make 3,500 labels, the largest number
         // accepted; TooManyLabels uses one more. The names must differ, since a repeated label
         // would add a warning to the output and take up no new place.
         std::string text;
         for (int i = 1; i < 3500; ++i) text += "l" + std::to_string(i) + ":\n";
         return text;
     }() + "ret\n",
     code_record("\x25"), function_1 + function_1},
};

// A new row in the table becomes a test of its own with no other change, under a name such as
// Texts/QkasmRecord.AssemblesTo/crlf_line_ends.
INSTANTIATE_TEST_SUITE_P(Texts, QkasmRecord, testing::ValuesIn(record_cases), case_name);

// A bad operand is only a warning: the status stays 0, the instruction keeps its full length with
// zero in the bad field, and assembly goes on, so the later offsets are unaffected.
TEST(Qkasm, BadOperandsAreReportedAndTakenAsZero) {
    TempDir dir;
    // The bad operands differ in kind: a word that is no number, a number where brackets or
    // `flag:` are needed, a bad number inside brackets, a bad argument count after @, an intrinsic
    // number without parentheses, and brackets that lack one side.
    const Assembly run = assemble(dir, code_only + "pushi 5\npushi zz\npush 3\ncall [x]\npushf 4\ndb q\ncalli f@x\n"
                                               "calli _@1 2\npop 1]\nloop [1 [2] [3] [4] L0\n");
    EXPECT_EQ(run.result.status, 0);
    // The second pass warns in the order in which operands are handled, which is not always text
    // order: for `calli f@x` the bad count x is reported before the unknown name f.
    EXPECT_EQ(run.result.out, function_1 + "Warning: intrinsic 'f' does not exist.\n" + function_1 +
                                  "Warning: bad operand 'zz'\n"
                                  "Warning: bad operand '3'\n"
                                  "Warning: bad operand '[x]'\n"
                                  "Warning: bad operand '4'\n"
                                  "Warning: bad operand 'q'\n"
                                  "Warning: bad operand 'x'\n"
                                  "Warning: intrinsic 'f' does not exist.\n"
                                  "Warning: bad operand '2'\n"
                                  "Warning: bad operand '1]'\n"
                                  "Warning: bad operand '[1'\n"
                                  "Warning: label 'L0' does not exist.\n");
    // Pass 0 prints only the intrinsic warning.
    EXPECT_EQ(run.result.out.find("Warning: intrinsic 'f' does not exist.\n"), function_1.size());
    // Good operands beside a bad one survive: the loop keeps 2, 3 and 4 after its zero. The
    // missing label L0 is read as the number 0, and the loop ends at byte 38, so its jump field
    // holds 0 - 38 = FFDA.
    EXPECT_EQ(run.record, code_record(hex_bytes("1F 0500 1F 0000 21 0000 24 0000 42 0000 00 39 0000 00 39 0000 01 "
                                                "12 0000 02 0000 0200 0300 0400 DAFF")));
}

TEST(Qkasm, SizesOver64KbNeedTheWideHeader) {
    struct Error_case {
        const char* name;
        std::string text;
        std::string out;
    } cases[] = {
        {"code", code_only + repeat("dw 0\n", 0x8000),
         function_1 + "Error: code size > 64Kb and not in ext32 mode!\n" + function_1 +
             "Error: code size > 64Kb and not in ext32 mode!\n"},
        {"data", ".funcnumber 1\n.data\n" + repeat("dw 0\n", 0x8000),
         function_1 + "Error: code size > 64Kb and not in ext32 mode!\n" + function_1 +
             "Error: code size > 64Kb and not in ext32 mode!\nError: data size > 64Kb and not in ext32 mode!\n"},
    };
    for (const Error_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed run must neither create an output file nor touch an existing one, so both
        // starting states are tried.
        for (bool old_output : {false, true}) {
            TempDir dir;
            if (old_output) dir.write("out.qko", "old record");
            const Assembly run = assemble(dir, c.text);
            EXPECT_EQ(run.result.status, 1);
            EXPECT_EQ(run.result.out, c.out);
            // The file can exist afterwards only if the test itself put it there.
            EXPECT_EQ(run.written, old_output);
            if (old_output) {
            EXPECT_EQ(run.record, "old record");
        }
            // The input, plus the old output if there was one; a higher count would mean a
            // leftover temporary file.
            EXPECT_EQ(ttest::folder_names(dir.path()).size(), old_output ? 2u : 1u);
        }
    }
}

// Function numbers are hexadecimal and may not exceed FFFF even with the wide header. FFFF and
// FFFE are also refused in the 16-bit form, where the first word of a record is the number itself:
// those two values there mark the other header forms. The check comes after both passes, so the
// function line is still printed twice. A number over 32 bits is held at FFFFFFFF; if it wrapped,
// 100000001 would become 1 and be accepted.
TEST(Qkasm, FunctionNumbersMustFitTheHeader) {
    struct Number_case {
        const char* name;
        std::string text;
        std::string out;
    } cases[] = {
        {"above_ffff", ".funcnumber 10000\n.data\n.code\nret\n",
         "Function 10000\nFunction 10000\nError: function number 10000 > FFFF!\n"},
        {"above_ffff_wide", ".funcnumber 1001A\n.ext32\n.data\n.code\nret\n",
         "Function 1001A\nFunction 1001A\nError: function number 1001A > FFFF!\n"},
        {"above_32_bits", ".funcnumber 100000001\n.data\n.code\nret\n",
         "Function FFFFFFFF\nFunction FFFFFFFF\nError: function number FFFFFFFF > FFFF!\n"},
        {"ffff_in_the_16_bit_form", ".funcnumber ffff\n.data\n.code\nret\n",
         "Function FFFF\nFunction FFFF\nError: function number FFFF and not in ext32 mode!\n"},
        {"fffe_in_the_16_bit_form", ".funcnumber fffe\n.data\n.code\nret\n",
         "Function FFFE\nFunction FFFE\nError: function number FFFE and not in ext32 mode!\n"},
    };
    for (const Number_case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The old file lets the run show that a refused number leaves the output as it was.
        dir.write("out.qko", "old record");
        const Assembly run = assemble(dir, c.text);
        EXPECT_EQ(run.result.status, 1);
        EXPECT_EQ(run.result.out, c.out);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.record, "old record");
        EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"in.asm", "out.qko"}));
    }
    // The wide form holds FFFF and FFFE after its marker.
    TempDir dir;
    const Assembly run = assemble(dir, ".funcnumber FFFF\n.ext32\n.data\n.code\nret\n");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, "Function FFFF\nFunction FFFF\n");
    // Marker FFFF, number FFFF, then a 32-bit size of 5, which counts the four-byte data size and
    // the single code byte 25.
    EXPECT_EQ(run.record, hex_bytes("FF FF FF FF 05 00 00 00 00 00 00 00 25"));
}

// The labels l0 to l3500 are 3,501, one above the limit.
TEST(Qkasm, TooManyLabels) {
    std::string text = code_only;
    for (int i = 0; i <= 3500; ++i) text += "l" + std::to_string(i) + ":\n";
    for (bool old_output : {false, true}) {
        TempDir dir;
        if (old_output) dir.write("out.qko", "old record");
        const Assembly run = assemble(dir, text);
        EXPECT_EQ(run.result.status, 1);
        // The function line appears once because the run ends in the first pass, where the labels
        // are collected.
        EXPECT_EQ(run.result.out, function_1 + "Too many labels.\n");
        EXPECT_EQ(run.written, old_output);
        if (old_output) {
            EXPECT_EQ(run.record, "old record");
        }
    }
}

// The longest token accepted has 25,598 characters; one more ends the run.
TEST(Qkasm, TokenTooLong) {
    TempDir dir;
    // The long word is no known statement and is skipped without a message or a byte, so the
    // record holds only the `ret` after it.
    Assembly run = assemble(dir, code_only + std::string(25598, 'a') + "\nret\n");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.record, code_record("\x25"));
    // Collected text counts even when a comment drops it afterwards.
    for (const std::string& token : {std::string(25599, 'a'), std::string(25599, 'b') + ";x", "'" + std::string(25599, 'c')}) {
        // A new folder for each token, so that the old record and the folder listing are checked
        // from the same start.
        TempDir again;
        again.write("out.qko", "old record");
        run = assemble(again, code_only + "ret\n" + token + "\nret\n");
        // Unlike the other errors in these tests, this one ends with status 255 and is written to
        // standard error. The function line is there once, so the first pass is where the run
        // stops.
        EXPECT_EQ(run.result.status, 255);
        EXPECT_EQ(run.result.out, function_1);
        EXPECT_EQ(run.result.err, "Error: token too long!\n");
        EXPECT_EQ(run.record, "old record");
        EXPECT_EQ(ttest::folder_names(again.path()), (std::vector<std::string>{"in.asm", "out.qko"}));
    }
}

// The number of words is checked before their meaning: fewer than two print the syntax with status
// 0. `-s in.asm` has two words and passes that check, then fails for want of an output name. Only
// the exact words -s and -b are options, so -bx is taken as the input file, and its absence is
// what gets reported.
TEST(Qkasm, CommandLine) {
    // The tool prints the path it was started with, so the expected text is built from the same
    // path.
    const std::string syntax = "syntax: " + vtest::program_path("qkasm") + " [-s|-b] infile outfile\n";
    struct Line_case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        bool written;
    } cases[] = {
        {"no_arguments", {}, 0, syntax, false},
        {"one_argument", {"in.asm"}, 0, syntax, false},
        {"game_without_output", {"-s", "in.asm"}, 1, "Can't open outfile for writing\n", false},
        {"other_dash_word_is_the_input", {"-bx", "in.asm", "out.qko"}, 1, "Can't open infile for reading\n", false},
        {"missing_input", {"none.asm", "out.qko"}, 1, "Can't open infile for reading\n", false},
        {"folder_as_input", {"folder", "out.qko"}, 1, "Can't open infile for reading\n", false},
        {"output_in_missing_folder", {"in.asm", "nowhere/out.qko"}, 1, "Can't open outfile for writing\n", false},
        {"folder_as_output", {"in.asm", "folder"}, 1, "Can't open outfile for writing\n", false},
        {"beta", {"-b", "in.asm", "out.qko"}, 0, function_1 + function_1, true},
    };
    for (const Line_case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("in.asm", code_only + "ret\n");
        // A path that exists but is no regular file, for the rows that name it as input or as
        // output.
        fs::create_directory(dir / "folder");
        const auto r = ttest::run_tool("qkasm", c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        // Only out.qko is looked for, so rows that name another output must have false here.
        EXPECT_EQ(vtest::path_exists(dir / "out.qko"), c.written);
    }
}

// Writing the record over its own source would lose the text. The three spellings of the output
// are the same name, the same file by another path and a symbolic link, so comparing the two names
// as strings would miss two of them. One folder serves all three runs because none of them may
// change it.
TEST(Qkasm, AnOutputThatIsTheInputKeepsTheText) {
    TempDir dir;
    const std::string text = code_only + "ret\n";
    dir.write("in.asm", text);
    // The link's target is relative to the folder that holds the link, so it leads to the in.asm
    // beside it.
    fs::create_symlink("in.asm", dir / "link.asm");
    for (const char* output : {"in.asm", "./in.asm", "link.asm"}) {
        SCOPED_TRACE(output);
        const auto r = ttest::run_tool("qkasm", {"in.asm", output}, dir.path());
        EXPECT_EQ(r.status, 1);
        // No function line comes before the message: the output is refused before the first pass
        // starts.
        EXPECT_EQ(r.out, "Can't open outfile for writing\n");
        EXPECT_EQ(dir.read("in.asm"), text);
        EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"in.asm", "link.asm"}));
    }
}

// Replacing the contents must not reset the permissions of a file that was there before.
TEST(Qkasm, OutputReplacesTheOldFileKeepingItsMode) {
    TempDir dir;
    dir.write("out.qko", "old record");
    // Mode 0640 is set because it differs from the 0644 a new file gets under the usual umask, so
    // an output created afresh without copying the mode would show up.
    fs::permissions(dir / "out.qko", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const Assembly run = assemble(dir, code_only + "ret\n");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.record, code_record("\x25"));
    // The mask keeps only the nine read, write and execute bits for the comparison.
    EXPECT_EQ(fs::status(dir / "out.qko").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(Qkasm, FailedWriteKeepsTheOldOutput) {
    TempDir dir;
    // 2,000 words make 4,000 bytes of code, well above the file limit of 1000 that the tool runs
    // under, so writing the record fails partway. The limit applies to the tool's run, not to the
    // files written here.
    dir.write("in.asm", code_only + repeat("dw 0\n", 2000));
    dir.write("out.qko", "old record");
    const auto r = ttest::run_tool_with_file_limit("qkasm", {"in.asm", "out.qko"}, dir.path(), 1000);
    EXPECT_EQ(r.status, 1);
    // Both function lines come first, since the record is written only after the second pass.
    EXPECT_EQ(r.out, function_1 + function_1 + "Can't write outfile\n");
    EXPECT_EQ(dir.read("out.qko"), "old record");
    EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"in.asm", "out.qko"}));
}

// Renaming a new file over an old one needs write access to the folder, not to the old file. A
// tool that replaces its output that way must therefore test the file's own permission, or a
// read-only output would be lost.
TEST(Qkasm, ReadOnlyOutputIsNotReplaced) {
    // Root may write anything: the run is made as "nobody".
    TempDir dir;
    dir.write("in.asm", code_only + "ret\n");
    dir.write("out.qko", "old record");
    ttest::make_read_only(dir, "out.qko");
    ttest::ToolLimits limits;
    limits.as_ordinary_user = true;
    const auto r = ttest::run_tool_limited("qkasm", {"in.asm", "out.qko"}, dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    // The message stands alone, without function lines, so the permission is tested before
    // assembly begins.
    EXPECT_EQ(r.out, "Can't open outfile for writing\n");
    EXPECT_EQ(dir.read("out.qko"), "old record");
    EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"in.asm", "out.qko"}));
}

// Standard output is buffered, so a failed write may come to light only when the buffer is flushed
// at the end. The tool has to check for that and not report success when its messages were lost.
TEST(Qkasm, StandardOutputThatCannotBeWrittenIsAnError) {
    TempDir dir;
    dir.write("in.asm", code_only + "ret\n");
    const std::string path = vtest::program_path("qkasm");
    vtest::RunOptions options;
    options.cwd = dir.path();
    const auto r = vtest::run_in_child(
        [&] {
            // Writes to /dev/full fail as if the disk were full. The redirection is done in the
            // child before execl, and the new program inherits the open descriptor. The exit with
            // 127 is reached only if execl fails, so a tool that did not start cannot pass for the
            // expected status 1.
            std::freopen("/dev/full", "w", stdout);
            ::execl(path.c_str(), path.c_str(), "in.asm", "out.qko", static_cast<char*>(nullptr));
            ::_exit(127);
        },
        options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qkasm: error writing to standard output\n");
}

}  // namespace

// The round trip qkc -> qkdump's assembler listing -> qkasm over the sample
// programs of the compiler's tests: every function's listing assembles to the
// function's record byte for byte, except the records listed here.
namespace {

namespace round_trip {

const std::string samples_dir = std::string(VOREL_TEST_DIR) + "/tools/compiler/qkc_samples";
const std::string data_folder = std::string(VOREL_BIN_DIR) + "/qkdump-data";

// Sample and function number (as the listing prints it) -> why not.
const std::map<std::pair<std::string, std::string>, std::string> not_round_trip = {
    {{"13_id32", "12345"},
     "a 32-bit function number (0xFFFE header): qkasm writes only the 16-bit and the 0xFFFF header"},
    {{"46_large_function", "0900"}, "more than 3,500 instructions, each with its label: too many labels"},
    {{"46_large_function", "0901"}, "more than 3,500 instructions, each with its label: too many labels"},
};

// `args` holds the extra compiler options of the sample; an -s among them also selects the game
// for the dump and the assembler.
struct Sample {
    std::string name;
    std::vector<std::string> args;
};

// Collects the .qk files that have no .status file beside them. This runs before the tests start,
// to create one test per sample, and a missing samples folder makes the directory iterator throw.
std::vector<Sample> samples() {
    std::vector<Sample> list;
    for (const auto& entry : fs::directory_iterator(samples_dir)) {
        const auto& p = entry.path();
        const std::string stem = p.stem().string();
        if (p.extension() != ".qk" || vtest::path_exists(samples_dir + "/" + stem + ".status")) continue;
        Sample s{stem, {}};
        if (vtest::path_exists(samples_dir + "/" + stem + ".args")) {
            // The options are split at white space with no quoting, so a single option cannot
            // contain a space.
            std::istringstream in(vtest::read_file(samples_dir + "/" + stem + ".args"));
            for (std::string w; in >> w;) s.args.push_back(w);
        }
        list.push_back(s);
    }
    // A directory is read in no fixed order; sorting keeps the order of the tests the same from
    // run to run.
    std::sort(list.begin(), list.end(), [](const Sample& a, const Sample& b) { return a.name < b.name; });
    return list;
}

void PrintTo(const Sample& s, std::ostream* os) { *os << s.name; }

class QkdumpListing : public testing::TestWithParam<Sample> {};

// The sample is compiled, dumped as one assembler listing, cut into one listing per function, and
// each piece is assembled and compared with that function's bytes in the compiled file. Listings
// and records are paired by position, so both must follow file order.
TEST_P(QkdumpListing, AssemblesToEachRecord) {
    const Sample& s = GetParam();
    TempDir dir;
    // qkdump runs in the temporary folder, so its data files are copied there.
    for (const char* name : {"q7misc.data", "q7opcodes.data", "q7evintrinsics.data", "q7caintrinsics.data"})
        dir.write(name, vtest::read_file(data_folder + "/" + name));
    std::vector<std::string> compile{"-b"};
    compile.insert(compile.end(), s.args.begin(), s.args.end());
    compile.insert(compile.end(), {"-o", dir / "script.qko", samples_dir + "/" + s.name + ".qk"});
    const auto c = vtest::run_program(vtest::program_path("qkc"), compile);
    ASSERT_EQ(c.status, 0) << c.err;
    // The dump and the assembler must use the same game's intrinsic table, since a name can have a
    // different number in each: a_or_an is 0096 by default but 00B2 with -s.
    const bool second_game = std::find(s.args.begin(), s.args.end(), "-s") != s.args.end();
    vtest::RunOptions in_dir;
    in_dir.cwd = dir.path();
    const auto d = vtest::run_program(vtest::program_path("qkdump"),
                                      {"-nc", "-iscript.qko", "-a", "-fa", second_game ? "-ca" : "-ev"}, in_dir);
    ASSERT_EQ(d.status, 0) << d.err;

    // The records: offset, ID, header form, size.
    const auto r = vtest::run_python("fixtures/script_records.py", {"records", dir / "script.qko"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct Record {
        size_t at, length;
    };
    std::vector<Record> records;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        size_t at = 0, size = 0;
        std::string id;
        int form = 0;
        fields >> at >> id >> form >> size;
        // The size field does not count the number and size in front of it, so the header is added
        // to get the whole record. Form 0 has two 16-bit words, 4 bytes; form 1 has a marker, a
        // 16-bit number and a 32-bit size, 8 bytes; form 2 has a 32-bit number instead, 10 bytes.
        // A form 0 record of size 5 is thus 9 bytes long.
        records.push_back({at, size + (form == 0 ? 4 : form == 1 ? 8 : 10)});
    }
    const std::string script = dir.read("script.qko");

    // One listing per function, each from its "; Function at" line on.
    const std::string start = "\t; Function at file offset ";
    std::vector<std::string> listings;
    for (size_t at = d.out.find(start); at != std::string::npos;) {
        // The search starts one past the current heading so that it does not find the same one
        // again. The last listing has no successor and runs to the end of the output.
        const size_t next = d.out.find(start, at + 1);
        listings.push_back(d.out.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    // The loop below uses one index for both lists, so it must not start when their lengths
    // differ.
    ASSERT_EQ(listings.size(), records.size());
    for (size_t i = 0; i < listings.size(); ++i) {
        // 13 is the length of the searched text, with its two spaces. The number runs from there
        // up to the H that ends it, so `0900H` gives 0900, the form used as key in not_round_trip.
        const size_t number_at = listings[i].find(".funcnumber  ") + 13;
        const std::string number = listings[i].substr(number_at, listings[i].find('H', number_at) - number_at);
        SCOPED_TRACE("function " + number);
        dir.write("f.asm", listings[i]);
        std::vector<std::string> args;
        if (second_game) args.push_back("-s");
        args.insert(args.end(), {"f.asm", "f.qko"});
        const auto a = vtest::run_program(vtest::program_path("qkasm"), args, in_dir);
        // The order of the tests matters: the output is read only once it is known to exist.
        const bool same = a.status == 0 && vtest::path_exists(dir / "f.qko") &&
                          dir.read("f.qko") == script.substr(records[i].at, records[i].length);
        const auto listed = not_round_trip.find({s.name, number});
        if (listed == not_round_trip.end()) {
            EXPECT_TRUE(same) << a.out << "\nlisting:\n" << listings[i];
            // An exact match of the output also means that the listing assembled without a single
            // warning.
            EXPECT_EQ(a.out, "Function " + number + "\nFunction " + number + "\n");
        } else {
            // A listed exception must still fail, so an entry that no longer applies is noticed
            // and not left to hide a later difference.
            EXPECT_FALSE(same) << "round-trips now; take it off the list (" << listed->second << ")";
        }
        // Without this, a function whose assembly writes nothing would be compared with the record
        // of the function before it. Removing a file that is not there is no error.
        fs::remove(dir / "f.qko");
    }
}

// The test name is the sample's file name without its extension, so samples may use only letters,
// digits and underscores in their names.
INSTANTIATE_TEST_SUITE_P(Samples, QkdumpListing, testing::ValuesIn(samples()),
                         [](const testing::TestParamInfo<Sample>& info) { return info.param.name; });

}  // namespace round_trip

}  // namespace
