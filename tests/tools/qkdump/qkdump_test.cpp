// qkdump run from the outside with -nc: compiled script files built byte by
// byte by tests/fixtures/script_records.py, the shipped data files in the
// working folder, and the listings, messages and statuses compared with texts
// worked out from the listing formats and the shipped templates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/tools/archive_tool_fixtures.h"

namespace {

// Runs qkdump as a separate process in a temporary folder and checks its exit status, standard
// output and standard error. SetUp first copies the data files there, build turns a JSON
// description into a script file, and qkdump() starts the tool with that folder as its working
// folder. Several tests share small_function, so the same bytes can be followed through the
// assembler, script, list, translation and header forms. Later tests turn to damaged input,
// redirected output and the search for a script file. Many expected texts are compared whole, so a
// changed tab or blank in a listing format fails here.
const std::string data_folder = std::string(VOREL_BIN_DIR) + "/qkdump-data";
// SetUp copies this list and MissingDataFileWithNc removes it again, so a data file that qkdump
// has to open under -nc must be named here or the runs stop before reading a script.
const char* const data_files[] = {"q7misc.data", "q7opcodes.data", "q7evintrinsics.data", "q7caintrinsics.data",
                                  "q7cabetaintrinsics.data"};

// googletest makes a new fixture object for each test, so files written or deleted in one test
// never reach the next.
class QkdumpRun : public ::testing::Test {
protected:
    // With -nc the tool looks for its data files in the current directory, which for these runs is
    // the temporary folder. Copying them also lets a test delete or replace one without touching
    // the build tree.
    void SetUp() override
    {
        for (const char* name : data_files)
            dir.write(name, vtest::read_file(data_folder + "/" + name));
    }
    // The description is passed as one JSON argument and the Python script writes the binary file
    // at the given path. Calling this twice with the same name replaces the earlier script, which
    // some tests use to go on with other input.
    void build(const std::string& description, const std::string& name = "script.qko")
    {
        // An empty file is put in place first, so the path exists before Python is given it,
        // including one with folders such as verdan7/static/quirkscript.
        dir.write(name, "");
        const auto r = vtest::run_python("fixtures/script_records.py", {"json", dir / name, description});
        // A failed ASSERT returns from build alone, not from the test that called it. The Python
        // error text is added because the qkdump checks that follow would then fail for a
        // misleading reason.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The arguments are taken by value because -nc is put in front of them. Tests that need
    // process limits bypass this helper and must pass -nc themselves.
    vtest::RunResult qkdump(std::vector<std::string> args)
    {
        args.insert(args.begin(), "-nc");
        vtest::RunOptions o;
        o.cwd = dir.path();
        return vtest::run_program("qkdump", args, o);
    }
    vtest::TempDir dir;
};

// One function 0x901 with the string "Hi": an assignment, a conditional
// jump to 0x000F, a value nobody takes and a return that finds no value.
const char* const small_function = R"({"records": [{"number": 2305, "data": ["Hi"], "argc": 1, "localc": 1,
    "code": "1D0000 120100 210000 050300 1F0500 2D"}]})";

// The sizes follow from the record layout. After the number and size words (4 bytes) come the data
// size (2), "Hi" with its zero byte (3), three words for argc, localc and externs (6) and 16 code
// bytes: 2 + 3 + 6 + 16 = 27 = 001BH. The code segment is reported at 4 + 2 + 3 = 9. The jump at
// 0009 is three bytes long and its operand 3 counts from the next instruction, so 000C + 3 gives
// 000F.
TEST_F(QkdumpRun, AssemblerListingIsTheDefault)
{
    build(small_function);
    const auto r = qkdump({"-iscript.qko", "-a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Functions: 1\n");
    EXPECT_EQ(r.out,
              "\t; Function at file offset 00000000H\n"
              "\t.funcnumber  0901H\n"
              "\t.data\n"
              "\t.msize       001BH\n"
              "\t.dsize       0003H\n"
              "L0000:\tdb\t'Hi'\n"
              "\tdb\t00\n"
              "\t; Code segment at file offset 00000009H\n"
              "\t.code\n"
              "\t.argc        0001H\n"
              "\t.localc      0001H\n"
              "\t.externsize  0000H\n"
              "0000:\tpushs\tL0000\n"
              "0003:\tpop\t[0001]\n"
              "0006:\tpush\t[0000]\n"
              "0009:\tjne\t000F\n"
              "000C:\tpushi\t0005\n"
              "000F:\tretv\n"
              "\n");
}

// Here the function is chosen by its hexadecimal number instead of -a, and the "Functions: 1" line
// on standard error is then absent. Single lines are searched for, since the surrounding listing
// has its own test.
TEST_F(QkdumpRun, RawBytesAndCommentsInTheAssemblerListing)
{
    build(small_function);
    const auto r = qkdump({"-iscript.qko", "901", "-ro", "-ac"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("0000: 1D 00 00 \t\tpushs\tL0000\t; \"Hi\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("000C: 1F 05 00 \t\tpushi\t0005\t; 5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("000F: 2D\t\tretv\n"), std::string::npos) << r.out;
}

// The conditional jump becomes an if with an empty body and a goto in the else branch, and its
// target 000F becomes a label. The pushed 5 is never popped, so it is printed as a statement of
// its own, and the return reports the empty stack in a comment instead of failing.
TEST_F(QkdumpRun, ScriptOutput)
{
    build(small_function);
    const auto r = qkdump({"-iscript.qko", "-a", "-fs"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Functions: 1\n");
    EXPECT_EQ(r.out,
              "#game \"embervault\"\n"
              "var Func0901 0x901 (var var0000)\n"
              "{\n"
              "\tvar var0001;\n"
              "\n"
              "\tvar0001 = \"Hi\";\n"
              "\tif (var0000) {} else goto labelFunc0901_000F;\n"
              "\t5;\n"
              "labelFunc0901_000F:\n"
              "\treturn 0x0000/*stack underflow*/;\n"
              "}\n"
              "\n"
              "\n");
}

// Three output forms of one function. In the list, 001B is the size word, 0003 the data and 0018
// the rest: 27 - 3 = 24. In the list rows of these tests the ampersand stands before functions
// that end in opcode 2D or 32 and is missing for those that end in 25.
TEST_F(QkdumpRun, ListTranslationTableAndExternHeader)
{
    build(small_function);
    auto r = qkdump({"-iscript.qko", "-a", "-fl"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Function       offset    size  data  code\n"
              "#0000: &0901H  00000000  001B  0003  0018  \n"
              "\n");
    // The count appears twice on standard error, with an empty line between, when -fl is used.
    EXPECT_EQ(r.err, "Functions: 1\n\nFunctions: 1\n");

    r = qkdump({"-iscript.qko", "-a", "-ftt"});
    EXPECT_EQ(r.out, "<trans>\n\t<0x0901>\n\t\t<0x0000>\n\t\t`Hi`\n\t\t</>\n\t</>\n</>\n\n");

    // No -a is given here: --extern-header covers the functions by itself, and its output ends
    // without the extra empty line of the other forms.
    r = qkdump({"-iscript.qko", "--extern-header"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "extern var Func0901 0x901 (var var0000);\n");
}

// The records are stored with 0902 before 0901, so the expected order shows that the report sorts
// and does not follow the file. The first half groups by function and the second by flag.
TEST_F(QkdumpRun, FlagReportSortsBothWays)
{
    build(R"({"records": [
        {"number": 2306, "code": "430500 25"},
        {"number": 2305, "code": "420500 430700 25"}]})");
    const auto r = qkdump({"-iscript.qko", "-ff"});
    EXPECT_EQ(r.status, 0);
    // The number 3 counts accesses, not different flags: flag 5 is pushed in 0901 and popped in
    // 0902, and flag 7 is popped in 0901. That last access is at offset 0003 because the push
    // before it takes three bytes.
    EXPECT_EQ(r.out,
              "Number of flags found: 3\n"
              "\n"
              "Function: 0901\n"
              "              flag  offset\n"
              "        push  0005  0000\n"
              "        pop   0007  0003\n"
              "Function: 0902\n"
              "              flag  offset\n"
              "        pop   0005  0000\n"
              "Flag: 0005\n"
              "              func  offset\n"
              "        push  0901  0000\n"
              "        pop   0902  0000\n"
              "Flag: 0007\n"
              "              func  offset\n"
              "        pop   0901  0003\n");
}

// A name's position in the file is its flag number. "first" is 0, the empty name between the two
// zero bytes uses up number 1 without an enumerator, and "third" is 2. The leading dollar sign is
// not part of the printed name, and "tail" is left out because no zero byte ends it.
TEST_F(QkdumpRun, FlagNamesBecomeAnEnumerationAndNameTheFlags)
{
    build(R"({"records": [{"number": 2305, "code": "420200 25"}]})");
    // The length 18 must be given, because a string built from the literal alone would stop at the
    // first zero byte. It has to be counted again whenever the names change.
    dir.write("flags.txt", std::string("$first\0\0third\0tail", 18));
    const auto r = qkdump({"-iscript.qko", "-a", "-fs", "-gflags.txt"});
    EXPECT_EQ(r.status, 0);
    // Everything before the #game line is the enumeration. The flag push is never consumed, so it
    // shows up below as a bare statement with the name in place of the number.
    EXPECT_EQ(r.out.substr(0, r.out.find("#game")),
              "enum GlobalFlags {\n\tfirst = 0x0000,\n\tthird = 0x0002\n};\n\n");
    EXPECT_NE(r.out.find("\tgflags[third];\n"), std::string::npos) << r.out;
}

// The data strings start at 0 ("hello"), 6 ("1st"), 10 (empty) and 11 ("item"), 16 bytes in all.
// For a number below 0x800 one of the two arguments is the hidden item, so variable 0 is the
// parameter and variables 1 and 2 are the locals. A name that starts with a digit gets the prefix
// var, an empty name falls back to var0001, and "item" is printed as _item.
TEST_F(QkdumpRun, DebugInformationNamesTheFunctionAndItsVariables)
{
    // dbgfunc: the function's name at data offset 0, the variable names from
    // offset 6 on ("1st", "", "item").
    build(R"({"records": [{"number": 1025, "data": ["hello", "1st", "", "item"], "argc": 2, "localc": 2,
        "code": "4D00000600 210000 120200 25"}]})");
    auto r = qkdump({"-iscript.qko", "-a", "-fs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "#game \"embervault\"\n"
              "void hello_0401 object#(0x401) (var var1st)\n"
              "{\n"
              "\tvar var0001;\n"
              "\tvar _item;\n"
              "\n"
              "\t/* debug information: \"hello\" */\n"
              "\t_item = var1st;\n"
              "\treturn;\n"
              "}\n"
              "\n"
              "\n");
    // With -fl and -fa in one run the list comes first and the assembler listing follows directly.
    // Comparing the result of rfind at position 0 with 0 tests how the output starts.
    r = qkdump({"-iscript.qko", "-a", "-fl", "-fa", "-dbg"});
    EXPECT_EQ(r.out.rfind("Function       offset    size  data  code funcname\n"
                          "#0000:  0401H  00000000  0024  0010  0014  hello\n"
                          "\t; Function at file offset 00000000H\n",
                          0),
              0u)
        << r.out;
    // 0006 is the second operand of the 4D instruction, the data offset where the variable names
    // begin. 0010H is the 16 bytes of the four strings with their zero bytes.
    EXPECT_NE(r.out.find("\t.dsize       0010H\n\t  .dbgoffset 0006H\nL0000:\tdb\t'hello'\n"), std::string::npos)
        << r.out;
}

// The sign of the operand selects the kind: FEFF is -2 and names gsvar0002, while 0300 is 3 and
// names lsvar0003. Declarations fill the whole range up to the highest number used, so globals run
// from 1 to 2 and locals from 0 to 3, although the code touches just one of each.
TEST_F(QkdumpRun, StaticsAreDeclared)
{
    // push static -2 and pop static 3.
    build(R"({"records": [{"number": 2305, "code": "50FEFF 510300 25"}]})");
    const auto r = qkdump({"-iscript.qko", "-a", "-fs"});
    EXPECT_EQ(r.out,
              "#game \"embervault\"\n"
              "// Global static variables\n"
              "static var gsvar0001;\n"
              "static var gsvar0002;\n"
              "\n"
              "void Func0901 0x901 ()\n"
              "{\n"
              "\tstatic var lsvar0000;\n"
              "\tstatic var lsvar0001;\n"
              "\tstatic var lsvar0002;\n"
              "\tstatic var lsvar0003;\n"
              "\tlsvar0003 = gsvar0002;\n"
              "\treturn;\n"
              "}\n"
              "\n"
              "\n");
}

// 0x901 has a symbol and takes its name from there; 0x902 has none and falls back to Func and its
// number. Both kinds must work side by side in one file.
TEST_F(QkdumpRun, SymbolTableNamesFunctions)
{
    build(R"({"symbols": [{"name": "greet", "kind": 1, "value": 2305}],
              "records": [{"number": 2305, "code": "25"}, {"number": 2306, "code": "25"}]})");
    const auto r = qkdump({"-iscript.qko", "--extern-header"});
    EXPECT_EQ(r.out, "extern void greet 0x901 ();\nextern void Func0902 0x902 ();\n");
}

// Each method has argc 1, yet its parameter list is empty: that argument is the object itself, and
// pushing variable 0 prints as this. Function 0x900 belongs to no class and is printed after the
// class blocks, without the extra indentation.
TEST_F(QkdumpRun, MethodsArePrintedInsideTheirClassBlocks)
{
    // Derived's method list begins with Base's and it has no fewer
    // variables, so Base is its base and only its third variable is new.
    build(R"({"symbols": [
                {"name": "Base", "kind": 4, "value": 0, "vars": 2, "methods": [4096],
                 "members": [{"name": "hit", "kind": 1, "value": 4096}]},
                {"name": "Derived", "kind": 4, "value": 1, "vars": 3, "methods": [4096, 4097],
                 "members": [{"name": "run", "kind": 1, "value": 4097}]}],
              "records": [{"number": 4096, "argc": 1, "code": "25"},
                          {"number": 4097, "argc": 1, "code": "210000 2D"},
                          {"number": 2304, "code": "25"}]})");
    const auto r = qkdump({"-iscript.qko", "-a", "-fs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "#game \"embervault\"\n"
              "class Base\n"
              "{\n"
              "\tvar cvar0000;\n"
              "\tvar cvar0001;\n"
              "\tvoid hit 0x1000 ()\n"
              "\t{\n"
              "\t\treturn;\n"
              "\t}\n"
              "}\n"
              "\n"
              "class Derived : Base\n"
              "{\n"
              "\tvar cvar0002;\n"
              "\tvar run 0x1001 ()\n"
              "\t{\n"
              "\t\treturn this;\n"
              "\t}\n"
              "}\n"
              "\n"
              "void Func0900 0x900 ()\n"
              "{\n"
              "\treturn;\n"
              "}\n"
              "\n"
              "\n");
}

// The three numbers are 0x123, 0x500 and 0x800. With one argument 0x123 shows an empty list, with
// two 0x500 shows one parameter, and 0x800 with one argument keeps it, since it lies just above
// the range with a hidden item. The closing parenthesis has to appear in all three cases.
TEST_F(QkdumpRun, DeclarationsAreAlwaysBalanced)
{
    // Without a symbol: 0x123 counts as a shape function, 0x500 as an object
    // function; 0x7FF and below lose the hidden item argument in script form.
    build(R"({"records": [{"number": 291, "argc": 1, "code": "25"},
                          {"number": 1280, "argc": 2, "code": "25"},
                          {"number": 2048, "argc": 1, "code": "25"}]})");
    const auto r = qkdump({"-iscript.qko", "-a", "-fs"});
    EXPECT_NE(r.out.find("void Func0123 shape#(0x123) ()\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("void Func0500 object#(0x500) (var var0000)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("void Func0800 0x800 (var var0000)\n"), std::string::npos) << r.out;
}

// The "ffff" form has a four-byte data size, so the smallest body is 4 + 6 + 1 = 11 = 0BH, two
// more than in a 16-bit record. The "fffe" form carries a function number above FFFF, here 65536,
// which is printed with five digits.
TEST_F(QkdumpRun, RecordHeaderForms)
{
    build(R"({"records": [{"number": 2305, "form": "ffff", "code": "25"},
                          {"number": 65536, "form": "fffe", "code": "25"}]})");
    const auto r = qkdump({"-iscript.qko", "-a"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\t.funcnumber  0901H\n\t.ext32\n\t.data\n\t.msize       0000000BH\n"
                         "\t.dsize       00000000H\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\t.funcnumber  10000H\n\t.ext32\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "Functions: 2\n");

    // -ext32 marks 16-bit records as 32-bit ones in the listing.
    build(small_function);
    // The option changes the width of the printed fields and adds .ext32, but the size value stays
    // 1BH because the record itself is still a 16-bit one.
    const auto x = qkdump({"-iscript.qko", "-a", "-ext32"});
    EXPECT_NE(x.out.find("\t.funcnumber  0901H\n\t.ext32\n\t.data\n\t.msize       0000001BH\n"), std::string::npos)
        << x.out;
}

// Two records share number 0901 and both are listed, while giving the number twice does not list
// them twice. The second starts at 0000000D because the first takes 4 + 9 = 13 bytes.
TEST_F(QkdumpRun, SelectedNumbersAndMissingFunctions)
{
    build(R"({"records": [{"number": 2305, "code": "25"}, {"number": 2305, "code": "32"}]})");
    auto r = qkdump({"-iscript.qko", "901", "901", "-fl"});
    EXPECT_EQ(r.out,
              "Function       offset    size  data  code\n"
              "#0000:  0901H  00000000  0009  0000  0009  \n"
              "#0001: &0901H  0000000D  0009  0000  0009  \n"
              "\n");
    // Numbers are read as hexadecimal, so "abc" is a valid number that the file does not contain.
    // That is reported on standard error but leaves the status at 0.
    r = qkdump({"-iscript.qko", "abc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.err, "Function not found.\n");

    // A number beyond 32 bits is the largest one, not its low digits.
    r = qkdump({"-v", "-iscript.qko", "100000901"});
    EXPECT_NE(r.out.find("Disassembling Function: FFFFFFFF\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "Function not found.\n");
}

// Damaged or unusual script files: what each prints, and that none reads
// outside the file.
struct DamageCase {
    const char* name;
    const char* description;
    int status;
    const char* out;
    const char* err;
};

// googletest finds this overload through the namespace of DamageCase. Without it, a failure
// message would show the parameter as raw bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// TEST_P needs both bases: the fixture supplies the folder and the helpers, and WithParamInterface
// supplies GetParam.
class QkdumpDamage : public QkdumpRun, public ::testing::WithParamInterface<DamageCase> {};

// Output and error text are compared whole, so a partial listing printed before the fault would be
// noticed.
TEST_P(QkdumpDamage, ReportsAndStops)
{
    const DamageCase& c = GetParam();
    build(c.description);
    const auto r = qkdump({"-iscript.qko", "-a"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

// An empty file and a lone symbol table are valid input without functions and give status 0. A
// plain record with code 25 has size 9; adding 4 makes it claim 13 bytes after its first two words
// where 9 exist. The record with one extern needs 2 + 6 + 2 = 10 bytes, and a size of 8 leaves no
// room for the extern. The undefined opcode FE stands at code offset 3, after a three-byte pushi.
INSTANTIATE_TEST_SUITE_P(
    Files, QkdumpDamage,
    ::testing::Values(
        DamageCase{"empty_file", R"({})", 0, "\n", "Function not found.\nFunctions: 0\n"},
        DamageCase{"only_symbol_table", R"({"symbols": []})", 0, "\n", "Function not found.\nFunctions: 0\n"},
        DamageCase{"record_past_the_end", R"({"records": [{"number": 2305, "code": "25", "size_delta": 4}]})", 1,
                   "", "Error: the function record at file offset 00000000H runs past the end of the file.\n"},
        DamageCase{"cut_header", R"({"tail": "0109"})", 1, "",
                   "Error: the function record at file offset 00000000H runs past the end of the file.\n"},
        DamageCase{"record_too_short", R"({"records": [{"number": 2305, "externs": [1], "code": "", "size_delta": -2}]})",
                   1, "", "Error: the function record at file offset 00000000H is too short for its data and externs.\n"},
        DamageCase{"undefined_opcode", R"({"records": [{"number": 2305, "code": "1F0100 FE 25"}]})", 1, "FE 4\n",
                   "Error: undefined opcode FE in the function at file offset 00000000H.\n"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Not produced by build, because the wrong count has to be written by hand.
TEST_F(QkdumpRun, MalformedSymbolTableIsAnError)
{
    // The root list claims one entry that is not there.
    dir.write("script.qko", std::string("\xFF\xFF\xFF\xFFYSKQ\x01\x00\x00\x00\x00\x00\x00\x00", 16));
    const auto r = qkdump({"-iscript.qko", "-a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The beginning of the message is enough here; the detail after the colon may change without
    // breaking the test.
    EXPECT_EQ(r.err.rfind("Error: the symbol table of the script file is malformed: ", 0), 0u) << r.err;
}

// q7misc.data is put back with minimal content, so the opcode file is the first one that cannot be
// opened. The folder has no script file either, yet the data file is what the message names: the
// tables are loaded before a script is looked for.
TEST_F(QkdumpRun, MissingDataFileWithNc)
{
    for (const char* name : data_files)
        std::remove((dir / name).c_str());
    dir.write("q7misc.data", "<misc/>\n");
    const auto r = qkdump({"-a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: cannot open qkdump data file '.\\q7opcodes.data'.\n"
              "With -nc, qkdump data files must be in the current directory. Run qkdump from the directory "
              "containing these files, or omit -nc and set config/qkdump/root in vorel.cfg.\n");
}

// In the redirected run the progress lines up to the tables still go to standard output, and the
// lines from "Loading functions..." on go to the file together with the listing. The function
// counts stay on standard error.
TEST_F(QkdumpRun, OutputRedirectionTakesEverythingButErrors)
{
    build(small_function);
    auto r = qkdump({"-v", "-oout.txt", "-iscript.qko", "-a", "-fl"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Outputting to filename: out.txt\n"
              "Inputting from file: script.qko\n"
              "Parameters parsed...\n"
              "Initing runtime tables...\n"
              "datadir: ./\n"
              "Initing misc...\n"
              "Initing opcodes...\n"
              "Initing intrinsics...\n");
    EXPECT_EQ(r.err, "Functions: 1\n\nFunctions: 1\n");
    const std::string file = dir.read("out.txt");
    EXPECT_EQ(file.find("Configuring"), std::string::npos);
    EXPECT_NE(file.find("Loading functions...\nCreating function map...\n\nFunction       offset"), std::string::npos)
        << file;

    // A failure to open the output is reported on standard output, not on standard error.
    r = qkdump({"-ono_such_folder/out.txt", "-iscript.qko", "-a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error. failed to open no_such_folder/out.txt for writing. exiting.\n");
}

// The same damaged script is listed twice: once to a name that does not exist, which must not
// appear, and once to a file with contents, which must keep them.
TEST_F(QkdumpRun, OutputFileIsReplacedOnlyByACompleteListing)
{
    // A run that stops on a damaged script keeps what the file held.
    dir.write("out.txt", "old listing\n");
    build(R"({"records": [{"number": 2305, "code": "25", "size_delta": 9}]})", "bad.qko");
    auto r = qkdump({"-obad.txt", "-ibad.qko", "-a"});
    EXPECT_EQ(r.status, 1);
    r = qkdump({"-oout.txt", "-ibad.qko", "-a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("out.txt"), "old listing\n");
    EXPECT_FALSE(vtest::path_exists(dir / "bad.txt"));

    // The script file is read whole before the output replaces it, so
    // naming the same file lists the original.
    build(small_function);
    r = qkdump({"-oscript.qko", "-iscript.qko", "-a", "-fl"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("script.qko"),
              "Function       offset    size  data  code\n#0000: &0901H  00000000  001B  0003  0018  \n\n");
}

// The limit is 16 bytes, less than the first line of the listing, so the write cannot complete.
// Comparing the folder's names before and after shows that no temporary file is left behind.
TEST_F(QkdumpRun, FileSizeLimitIsAWriteFailure)
{
    // SIGXFSZ at its default: the listing that outgrows the limit fails
    // like a full disk, and the old file and its folder stay as they were.
    build(small_function);
    dir.write("out.txt", "old listing\n");
    const std::vector<std::string> before = ttest::folder_names(dir.path());
    ttest::ToolLimits limits;
    limits.file_size = 16;
    const auto r = ttest::run_tool_limited("qkdump", {"-nc", "-oout.txt", "-iscript.qko", "-a"}, dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Functions: 1\nError writing to file out.txt\n");
    EXPECT_EQ(dir.read("out.txt"), "old listing\n");
    EXPECT_EQ(ttest::folder_names(dir.path()), before);
}

// A replacement made by renaming needs write permission on the folder, not on the old file, so a
// read-only file could be lost that way. The tool has to refuse it explicitly, and the folder must
// look the same afterwards.
TEST_F(QkdumpRun, OutputFileTheUserMayNotWriteIsNotReplaced)
{
    // Root may write anything: the run is made as "nobody".
    build(small_function);
    dir.write("out.txt", "old listing\n");
    ttest::make_read_only(dir, "out.txt");
    const std::vector<std::string> before = ttest::folder_names(dir.path());
    ttest::ToolLimits limits;
    limits.as_ordinary_user = true;
    const auto r = ttest::run_tool_limited("qkdump", {"-nc", "-oout.txt", "-iscript.qko", "-a"}, dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "error. failed to open out.txt for writing. exiting.\n");
    EXPECT_EQ(dir.read("out.txt"), "old listing\n");
    EXPECT_EQ(ttest::folder_names(dir.path()), before);
}

// Unsupported parameters are reported one by one and skipped. A bare -o without a file name is one
// of them, whereas "1g" gets no such line; the run then ends in the usage text with status 1.
TEST_F(QkdumpRun, OptionsAndUsage)
{
    build(small_function);
    const auto r = qkdump({"-iscript.qko", "-ab", "-o", "1g"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("unsupported parameter -ab detected. countinuing.\n"
                          "unsupported parameter -o detected. countinuing.\n"
                          "Verdan VII/VIII quirkscript disassembler v0.6.3\n\nUsage:\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\t\t-fz\t- output using \"vorel script\" format\n"), std::string::npos);
    // The last 28 characters must be the final usage line: three tabs, two blanks, 22 characters
    // with the quotes and the line end. The size check comes first because the subtraction would
    // wrap around on a shorter output.
    EXPECT_TRUE(r.out.size() > 30 && r.out.compare(r.out.size() - 28, 28, "\t\t\t  \"functions using flag\"\n") == 0)
        << r.out;
}

// The data files are in place, so the run gets past loading its tables. The message goes to
// standard output, while the status is 1.
TEST_F(QkdumpRun, NoScriptFileFound)
{
    const auto r = qkdump({"-a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Failed to locate quirkscript file. Exiting.\n");
}

// Without -i the tool searches below the working folder. The lower-case path serves the first run,
// and the second adds an upper-case one and selects it with -ar. A run that finds no script would
// end with status 1.
TEST_F(QkdumpRun, ScriptFileFoundInTheGameFolder)
{
    build(small_function, "verdan7/static/quirkscript");
    auto r = qkdump({"-a", "-fl"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    build(small_function, "CORAL/STATIC/QUIRKSCRIPT");
    r = qkdump({"-a", "-fl", "-v", "-ar"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Configuring for AR.\n"), std::string::npos) << r.out;
}

}  // namespace
