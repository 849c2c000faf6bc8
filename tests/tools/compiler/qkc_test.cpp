// qkc as a user runs it: options, help, input and output naming (pipes too),
// the compiled script file's symbol-table block, status lines, colour, exit
// statuses, and a whole program of every control form.
// Expected files come from the independent symbol-table builder
// (tests/fixtures/symtab.py); the help text from qkc_data/help.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/harness/harness.h"

namespace {

using vtest::RunOptions;
using vtest::RunResult;
using vtest::TempDir;

// Follows errors in the command line itself. Input or output files that do not open are reported
// without it.
const std::string try_line = "Try 'qkc -h' for more information.\n";
// Goes to standard output when compiling or writing fails. Option errors and files that cannot be
// opened end the run before any status line.
const std::string failure_line = "Quirkscript compilation failed!\n";

// The name is the one given with -o or derived from the input, so output through a link names the
// link and not its target.
std::string success_line(const std::string& output)
{
    return "Quirkscript successfully compiled to " + output + "!\n";
}

// Sources that need no function records: they compile to the symbol-table
// block alone.
const std::string no_units = "const int x = 1;\n";
// Bar inherits the two variables of Foo and adds one, so the expected tables give it 3 variables,
// not 1.
const std::string two_classes = "class Foo { var a; var b; }\nclass Bar : Foo { var c; }\n";
// Compiles, with one implicit-function-kind warning.
const std::string with_warning = "extern void f 0x400();\n";
// The expression after '=' is absent, which makes the semicolon the unexpected token.
const std::string with_syntax_error = "const int x = ;\n";

// Sixteen bytes: the eight-byte start of the block and eight zero bytes. The zeros are built by
// count because a plain literal would end at the first of them. SymbolTableBlockAndTheBOption
// checks this constant against the independent builder.
const std::string empty_table_bytes =
    std::string("\xFF\xFF\xFF\xFF" "YSKQ", 8) + std::string(8, '\0');

// Taking options by value lets the function add to unset_env without changing the caller's copy,
// so tests can reuse one RunOptions for several runs.
RunResult qkc(const std::vector<std::string>& args, RunOptions options = {})
{
    // The caller's environment must not leak into the option parsing or the
    // include search; options.env is applied after these are removed.
    options.unset_env.push_back("POSIXLY_CORRECT");
    options.unset_env.push_back("QKC_INCLUDE");
    return vtest::run_program("qkc", args, options);
}

// Replaces any cwd already set in options. Running inside the folder allows relative names, which
// keeps the temporary path out of messages and status lines.
RunResult qkc_in(const TempDir& dir, const std::vector<std::string>& args, RunOptions options = {})
{
    options.cwd = dir.path();
    return qkc(args, options);
}

// A compiled script file built from a description by the independent builder.
std::string expected_file(const std::string& description)
{
    // A folder of its own keeps the built file out of the folder under test, whose listing is
    // often compared exactly.
    TempDir dir;
    const std::string path = dir / "expected.qko";
    RunResult r = vtest::run_python("fixtures/symtab.py", {path, description});
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function
    // returns a string.
    EXPECT_EQ(r.status, 0) << r.err;
    return vtest::read_file(path);
}

// Lists hidden entries too, so a temporary file left behind by qkc makes an exact comparison fail.
std::vector<std::string> folder_names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, and the callers compare against sorted lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::string help_text()
{
    return vtest::read_file(std::string(VOREL_TEST_DIR) + "/tools/compiler/qkc_data/help.txt");
}

TEST(QkcCli, HelpIsPrintedByteForByteAndNothingIsCompiled)
{
    const std::string help = help_text();
    // Pins the size of the fixture, so an accidental edit or a line-ending conversion is noticed
    // before the comparisons rely on it.
    ASSERT_EQ(help.size(), 3778u);
    // Options are handled from left to right, and -h ends the run as soon as it is reached. In
    // "-hx" the h acts before x can be rejected, and in the fourth row -h comes before the unknown
    // -q. The input is not opened first, so a missing file does not matter.
    const std::vector<std::vector<std::string>> cases = {
        {"-h"},
        {"-h", "-o", "x"},
        {"-o", "x", "-h"},
        {"-b", "-s", "-h", "-q", "missing.qk"},
        {"missing.qk", "-h"},
        {"-hx"},
    };
    for (const auto& args : cases) {
        TempDir dir;
        RunResult r = qkc_in(dir, args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out, help) << args[0];
        EXPECT_EQ(r.err, "");
        // An empty folder shows that "-o x" created nothing.
        EXPECT_TRUE(folder_names(dir.path()).empty()) << args[0];
    }
}

TEST(QkcCli, OptionErrorsEndTheRunWithTheTryLine)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The first bad option decides the message and later ones are not looked at: "-c nev -x"
    // complains about the colour. An option that takes an argument swallows the next word whatever
    // it looks like, so in "-o --foo -?" the word --foo is the output name and '-?' is the error.
    // Colour modes and warning names must match exactly, in case and in trailing spaces.
    const std::vector<Case> cases = {
        {{"-q", "-h"}, "error: unknown option '-q'\n"},
        {{"-x"}, "error: unknown option '-x'\n"},
        {{"--verbose"}, "error: unknown option '--verbose'\n"},
        {{"--verbose", "-x"}, "error: unknown option '--verbose'\n"},
        // getopt has already stepped past "-x": the message still names it.
        {{"-x", "--foo"}, "error: unknown option '-x'\n"},
        {{"-sx", "--foo"}, "error: unknown option '-x'\n"},
        {{"in.qk", "-x", "--foo"}, "error: unknown option '-x'\n"},
        {{"-o", "--foo", "-?"}, "error: unknown option '-?'\n"},
        {{"-:"}, "error: unknown option '-:'\n"},
        {{"-o"}, "error: missing argument to '-o'\n"},
        {{"-s", "-I"}, "error: missing argument to '-I'\n"},
        {{"-c"}, "error: missing argument to '-c'\n"},
        {{"-W"}, "error: missing argument to '-W'\n"},
        {{"-c", "Never"}, "error: invalid color mode 'Never'; expected 'always', 'never', or 'auto'\n"},
        {{"-c", "AUTO"}, "error: invalid color mode 'AUTO'; expected 'always', 'never', or 'auto'\n"},
        {{"-calways "}, "error: invalid color mode 'always '; expected 'always', 'never', or 'auto'\n"},
        {{"-c", ""}, "error: invalid color mode ''; expected 'always', 'never', or 'auto'\n"},
        {{"-c", "nev", "-x"}, "error: invalid color mode 'nev'; expected 'always', 'never', or 'auto'\n"},
        {{"-Wbogus"}, "error: unknown warning option '-Wbogus'\n"},
        {{"-W", "no-no-goto"}, "error: unknown warning option '-Wno-no-goto'\n"},
        {{"-Werror=all"}, "error: unknown warning option '-Werror=all'\n"},
        {{"-Wgoto", "-WGoto"}, "error: unknown warning option '-WGoto'\n"},
        {{"a.qk", "b.qk"}, "error: expected a single input file\n"},
        {{"a.qk", "-b", "b.qk"}, "error: expected a single input file\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Gives the row that names in.qk a real input, so its error can only come from the
        // options.
        dir.write("in.qk", no_units);
        RunResult r = qkc_in(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message + try_line);
        EXPECT_EQ(r.out, "") << c.message;
        // The listing would also reveal an output written before the option error was found.
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"in.qk"}) << c.message;
    }
}

TEST(QkcCli, InputThatDoesNotOpenIsReportedWithoutTryOrStatusLine)
{
    TempDir dir;
    // On Linux a folder can be opened for reading and fails only when read, so this row covers a
    // different path from the missing file.
    std::filesystem::create_directory(dir / "folder.qk");
    struct Case {
        std::string name;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing.qk", "error: cannot open input file 'missing.qk': No such file or directory\n"},
        {"folder.qk", "error: cannot open input file 'folder.qk': Is a directory\n"},
    };
    for (const Case& c : cases) {
        RunResult r = qkc_in(dir, {c.name});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    // Neither run may leave an output or a temporary file.
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"folder.qk"});
}

TEST(QkcCli, OutputNameIsDerivedFromTheInputPath)
{
    struct Case {
        std::string input;
        std::string output;
    };
    // The last dot after the last separator starts the extension, which is replaced by .qko;
    // without such a dot .qko is appended. In "src.d/prog" the dot lies before the slash, so the
    // result is src.d/prog.qko. A dot that opens the name is not an extension, hence .hidden.qko,
    // while the bare dot of "prog." is replaced. The folder part is kept, so the output lands
    // beside the source.
    const std::vector<Case> cases = {
        {"src/prog.qk", "src/prog.qko"},
        {"src.d/prog", "src.d/prog.qko"},
        {"src\\.rc", "src\\.rc.qko"},  // both separators count
        {"src\\prog.qk", "src\\prog.qko"},
        {".hidden", ".hidden.qko"},
        {"src/.hidden", "src/.hidden.qko"},
        {"prog.", "prog.qko"},
        {"prog", "prog.qko"},
        {"a.b.qk", "a.b.qko"},
        {"prog.qkc", "prog.qko"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A backslash is an ordinary character in a Linux file name, so the rows that use one
        // create a single file directly in the folder.
        dir.write(c.input, no_units);
        RunResult r = qkc_in(dir, {c.input});
        EXPECT_EQ(r.status, 0) << c.input << ": " << r.err;
        EXPECT_EQ(r.out, success_line(c.output));
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(vtest::path_exists(dir / c.output)) << c.input;
        EXPECT_EQ(dir.read(c.output), empty_table_bytes) << c.input;
    }
}

TEST(QkcCli, DoubleDashEndsTheOptions)
{
    TempDir dir;
    dir.write("-source.qk", no_units);
    // Without "--" the name would be read as options: -s, then -o with the argument "urce.qk".
    RunResult r = qkc_in(dir, {"--", "-source.qk"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, success_line("-source.qko"));
    EXPECT_EQ(dir.read("-source.qko"), empty_table_bytes);
}

TEST(QkcCli, LaterOutputOptionReplacesEarlierOne)
{
    TempDir dir;
    dir.write("f.qk", no_units);
    RunResult r = qkc_in(dir, {"-o", "a.bin", "-o", "b.bin", "f.qk"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, success_line("b.bin"));
    // Listing the folder shows that a.bin was not even created.
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"b.bin", "f.qk"}));
}

TEST(QkcCli, OptionsAfterTheOperandUnlessPosixlyCorrect)
{
    TempDir dir;
    dir.write("f.qk", no_units);
    // GNU getopt moves operands behind the options, so an option may follow the file name.
    RunResult r = qkc_in(dir, {"f.qk", "-o", "out.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("out.bin"), empty_table_bytes);

    RunOptions posix;
    // Reaches qkc even though the helper removes this variable, because env is applied after the
    // removals.
    posix.env = {{"POSIXLY_CORRECT", "1"}};
    r = qkc_in(dir, {"f.qk", "-o", "other.bin"}, posix);
    EXPECT_EQ(r.status, 1);
    // Option parsing stops at f.qk, so "-o" and "other.bin" count as two more operands.
    EXPECT_EQ(r.err, "error: expected a single input file\n" + try_line);
    EXPECT_FALSE(vtest::path_exists(dir / "other.bin"));
    EXPECT_FALSE(vtest::path_exists(dir / "f.qko"));

    // Options before the operand still work.
    r = qkc_in(dir, {"-o", "other.bin", "f.qk"}, posix);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("other.bin"), empty_table_bytes);
}

TEST(QkcCli, StandardInputIsCompiledToAQkoutByDefault)
{
    TempDir dir;
    RunOptions in;
    // With no operand at all, qkc compiles what arrives on standard input.
    in.input = two_classes;
    RunResult r = qkc_in(dir, {}, in);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, success_line("a.qkout"));
    EXPECT_EQ(dir.read("a.qkout"), expected_file(R"({"symbols": [
        {"name": "Foo", "kind": 4, "value": 0, "members": [], "methods": [], "vars": 2},
        {"name": "Bar", "kind": 4, "value": 1, "members": [], "methods": [], "vars": 3}]})"));

    r = qkc_in(dir, {"-b", "-o", "piped.qko"}, in);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, success_line("piped.qko"));
    // Neither class has methods, so there are no function records, and -b drops the symbol table
    // that would otherwise be the whole file.
    EXPECT_EQ(dir.read("piped.qko"), "");

    // Diagnostics name the standard input and show no excerpt.
    in.input = with_syntax_error;
    r = qkc_in(dir, {"-c", "never", "-o", "bad.qko"}, in);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, failure_line);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("<stdin>:1:", 0), 0u) << r.err;
    // The first newline is also the last character: exactly one line, with no source excerpt below
    // it.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_FALSE(vtest::path_exists(dir / "bad.qko"));
}

TEST(QkcCli, ScannerFatalErrorEndsWithStatusTwoAndNoStatusLine)
{
    // Standard input that cannot be read (a folder) stops the scanner.
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    // An older output shows whether the aborted run touched its target.
    dir.write("out.qko", "OLD");
    RunOptions options;
    options.cwd = dir.path();
    options.unset_env = {"POSIXLY_CORRECT", "QKC_INCLUDE"};
    // The shell sets up the redirection and then becomes qkc through exec, so the status seen is
    // qkc's own. The program path arrives as $0, which avoids quoting it inside the command.
    RunResult r = vtest::run_program(
        "/bin/sh", {"-c", "exec \"$0\" -o out.qko < folder", vtest::program_path("qkc")}, options);
    // Status 2 keeps a scanner that cannot go on apart from ordinary compile errors, which end
    // with 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(dir.read("out.qko"), "OLD");
}

TEST(QkcCli, SymbolTableBlockAndTheBOption)
{
    struct Case {
        std::string source;
        std::vector<std::string> options;
        std::string description;  // empty: an empty file
    };
    const std::string classes = R"({"symbols": [
        {"name": "Foo", "kind": 4, "value": 0, "members": [], "methods": [], "vars": 2},
        {"name": "Bar", "kind": 4, "value": 1, "members": [], "methods": [], "vars": 3}]})";
    // Without -b the block is written even when it has no symbols. With -b these sources leave a
    // file of zero bytes, which still counts as a success, and adding -s and -u to it changes
    // nothing.
    const std::vector<Case> cases = {
        {no_units, {}, R"({"symbols": []})"},
        {with_warning, {}, R"({"symbols": []})"},  // extern declarations are not units
        {two_classes, {}, classes},
        {no_units, {"-b"}, ""},
        {two_classes, {"-b"}, ""},  // classes without methods have no records
        {two_classes, {"-b", "-s", "-u"}, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("f.qk", c.source);
        std::vector<std::string> args = c.options;
        args.push_back("f.qk");
        RunResult r = qkc_in(dir, args);
        EXPECT_EQ(r.status, 0) << c.source << r.err;
        EXPECT_EQ(r.out, success_line("f.qko"));
        // An empty description stands for an empty file and must not reach the builder, which
        // would write a block.
        const std::string expected = c.description.empty() ? "" : expected_file(c.description);
        EXPECT_EQ(dir.read("f.qko"), expected) << c.source;
    }
    // Ties the constant used across these tests to the independent builder.
    EXPECT_EQ(expected_file(R"({"symbols": []})"), empty_table_bytes);
}

TEST(QkcCli, EntriesTheBlockCannotHoldAreErrorsWithoutOutput)
{
    // The longest name that still fits. Adding one more N in the cases below gives 256 bytes, one
    // too many.
    const std::string name255(255, 'N');
    TempDir ok;
    ok.write("f.qk", "class " + name255 + " { var a; }\n");
    RunResult r = qkc_in(ok, {"f.qk"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ok.read("f.qko"),
              expected_file(R"({"symbols": [{"name": ")" + name255 +
                            R"(", "kind": 4, "value": 0, "vars": 1}]})"));

    // The list starts with v0 and the loop adds v1 to v65535, which makes 65536 variables, one
    // more than a 16-bit count can hold.
    std::string many_vars = "class C { var v0";
    for (int i = 1; i < 0x10000; ++i)
        many_vars += ", v" + std::to_string(i);
    many_vars += "; }\n";
    struct Case {
        std::string source;
        std::string what;
    };
    const std::vector<Case> cases = {
        {"class " + name255 + "N { var a; }\n", "longer than 255 bytes"},
        {"void " + name255 + "N 0x401() { }\n", "longer than 255 bytes"},
        {many_vars, "65536 class variables"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("f.qk", c.source);
        dir.write("f.qko", "OLD");
        // -u silences the function-kind warning that ID 0x401 would cause, so standard error can
        // be required to start with the symbol-table error.
        r = qkc_in(dir, {"-u", "f.qk"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, failure_line);
        EXPECT_EQ(r.err.rfind("error: cannot write the symbol table: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
        // The limits are checked before the old file is replaced, so its content stays.
        EXPECT_EQ(dir.read("f.qko"), "OLD");
        EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f.qk", "f.qko"}));
    }
}

TEST(QkcCli, CompileErrorsLeaveTheOldOutputAlone)
{
    struct Case {
        std::string source;
        std::vector<std::string> options;
    };
    // One real error, and one warning turned into an error in two ways. Promoted warnings must
    // block the output just as a syntax error does.
    const std::vector<Case> cases = {
        {with_syntax_error, {}},
        {with_warning, {"-Werror"}},
        {with_warning, {"-Werror=implicit-function-kind"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("f.qk", c.source);
        dir.write("f.qko", "OLD");
        std::vector<std::string> args = c.options;
        args.push_back("f.qk");
        RunResult r = qkc_in(dir, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, failure_line);
        EXPECT_NE(r.err.find("f.qk:1:"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": error: "), std::string::npos) << r.err;
        EXPECT_EQ(dir.read("f.qko"), "OLD");
        // An exact listing also rules out a leftover temporary file.
        EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f.qk", "f.qko"}));
    }
}

// A file size limit of zero makes every write of the output fail. SIGXFSZ
// is left at its default, as a shell's `ulimit -f` leaves it: the write must
// fail, not end the program with its temporary file left behind.
RunResult qkc_with_no_room(const TempDir& dir, const std::vector<std::string>& args)
{
    // Looked up before the child starts; the child's code refers to this string by reference.
    const std::string path = vtest::program_path("qkc");
    RunOptions options;
    options.cwd = dir.path();
    options.unset_env = {"POSIXLY_CORRECT", "QKC_INCLUDE"};
    // The limit is set in a child just before it becomes qkc, so the test process keeps its own
    // limits.
    return vtest::run_in_child(
        [&] {
            std::signal(SIGXFSZ, SIG_DFL);
            // Limits survive execv, so qkc starts with this one. It applies to files and not to
            // pipes, so the messages of qkc still reach the test.
            const rlimit none{0, 0};
            // Status 126 marks a failed set-up and 127 a failed exec, and neither can be mistaken
            // for qkc's own 1.
            if (::setrlimit(RLIMIT_FSIZE, &none) != 0)
                ::_exit(126);
            // execv takes pointers to non-const characters but does not modify them. The pointers
            // refer to path and args, which outlive the call.
            std::vector<char*> argv{const_cast<char*>(path.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the list by this null pointer.
            argv.push_back(nullptr);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        },
        options);
}

TEST(QkcCli, FailedStandardOutputIsAnError)
{
    // The help text and the status line are all qkc prints there; either
    // lost on a full disk ends the run with status 1 and the reason.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"-o", "out.qko", "f.qk"}}) {
        TempDir dir;
        dir.write("f.qk", no_units);
        // Writes to /dev/full fail with "No space left on device". "$@" passes the arguments on
        // unchanged, while $0 carries the program path.
        std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" > /dev/full", vtest::program_path("qkc")};
        shell.insert(shell.end(), args.begin(), args.end());
        RunOptions options;
        options.cwd = dir.path();
        options.unset_env = {"POSIXLY_CORRECT", "QKC_INCLUDE"};
        const RunResult r = vtest::run_program("/bin/sh", shell, options);
        // A small text may sit in a buffer until the final flush, so qkc has to check that flush
        // too before it can end with 0.
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "error writing to standard output: No space left on device\n") << args[0];
    }
}

TEST(QkcCli, FailedWriteKeepsTheOldOutputFile)
{
    TempDir dir;
    dir.write("f.qk", two_classes);
    dir.write("out.qko", "OLD");
    // Both classes need table entries, so there are bytes to write and the limit is hit.
    RunResult r = qkc_with_no_room(dir, {"-o", "out.qko", "f.qk"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: failed to write output file 'out.qko'\n");
    EXPECT_EQ(r.out, failure_line);
    EXPECT_EQ(dir.read("out.qko"), "OLD");
    // The partly written temporary file must be gone as well.
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f.qk", "out.qko"}));

    // Without an old file nothing is left behind.
    r = qkc_with_no_room(dir, {"f.qk"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: failed to write output file 'f.qko'\n");
    // The second run had no old file to keep, so f.qko must not appear at all, not even empty.
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f.qk", "out.qko"}));

    // An empty output needs no room and is written.
    r = qkc_with_no_room(dir, {"-b", "-o", "out.qko", "f.qk"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The limit concerns bytes written, so replacing the old file with zero bytes succeeds.
    EXPECT_EQ(dir.read("out.qko"), "");
}

TEST(QkcCli, SuccessfulCompileReplacesTheOldOutput)
{
    TempDir dir;
    dir.write("f.qk", no_units);
    // Longer than the 16 bytes of the new output: writing over it without truncation would leave
    // 84 old bytes at the end.
    dir.write("f.qko", std::string(100, 'x'));
    RunResult r = qkc_in(dir, {"f.qk"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("f.qko"), empty_table_bytes);
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f.qk", "f.qko"}));
}

TEST(QkcCli, ReplacingKeepsLinksModesAndLongNames)
{
    namespace fs = std::filesystem;
    TempDir dir;
    dir.write("f.qk", no_units);

    // A link to the output stays a link; the file it names gets the bytes.
    dir.write("real.qko", "OLD");
    // A relative target is resolved from the folder of the link, so the bare name is right here.
    fs::create_symlink("real.qko", dir / "link.qko");
    RunResult r = qkc_in(dir, {"-o", "link.qko", "f.qk"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, success_line("link.qko"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.qko"));
    // Renaming a temporary file onto link.qko would have replaced the link and left the old
    // content here.
    EXPECT_EQ(dir.read("real.qko"), empty_table_bytes);

    // The old file's permissions survive its replacement.
    dir.write("mode.qko", "OLD");
    // Mode 0640. A newly created temporary file would normally get another mode, so this one has
    // to be carried over from the old file.
    fs::permissions(dir / "mode.qko", fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read);
    r = qkc_in(dir, {"-o", "mode.qko", "f.qk"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::status(dir / "mode.qko").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A name at the file-name length limit still has room for the temporary.
    const std::string longest = std::string(251, 'n') + ".qko";
    // 251 characters plus ".qko" make 255, the usual limit for one name on Linux. A temporary
    // named by adding a suffix to it would be too long to create.
    r = qkc_in(dir, {"-o", longest, "f.qk"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read(longest), empty_table_bytes);
    // The source, real.qko, link.qko, mode.qko and the long name: five entries and no temporary
    // file.
    EXPECT_EQ(folder_names(dir.path()).size(), 5u);
}

TEST(QkcCli, OutputThatDoesNotOpenIsReportedWithoutStatusLine)
{
    TempDir dir;
    dir.write("f.qk", no_units);
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::string output;
        std::string message;
    };
    // Folders on the way to the output are not created, and an existing folder is not accepted as
    // an output file.
    const std::vector<Case> cases = {
        {"missing/out.qko", "error: cannot open output file 'missing/out.qko': No such file or directory\n"},
        {"folder", "error: cannot open output file 'folder': Is a directory\n"},
    };
    for (const Case& c : cases) {
        RunResult r = qkc_in(dir, {"-o", c.output, "f.qk"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f.qk", "folder"}));
    // A temporary file made inside the folder before the refusal would show up here.
    EXPECT_TRUE(folder_names(dir / "folder").empty());
}

TEST(QkcCli, RejectedPartsOfTheSourceAreFreed)
{
    // Parts that a diagnosed error drops from the tree: the sanitized
    // build's leak check at exit sees them if they are not freed.
    struct Case {
        std::string source;
        std::string message;
    };
    // The first source has its member initializer rejected, the second a label with no statement
    // after it. Both are found after the syntax was accepted, so these are not the parser's own
    // recovery paths.
    const std::vector<Case> cases = {
        {"class Npc {\n    var hp = 5;\n}\n",
         "f.qk:2:9: error: class member 'hp' must be initialized through the constructor\n"},
        {"var f()\n{\n    return 1;\nend:\n}\n",
         "f.qk:4:1: error: label 'end' at the end of value-returning function 'f' needs a following "
         "statement\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("f.qk", c.source);
        RunOptions options;
        // Asks for the leak check explicitly, so it does not depend on a default; builds without
        // the sanitizer ignore it.
        options.env = {{"ASAN_OPTIONS", "detect_leaks=1"}};
        const RunResult r = qkc_in(dir, {"f.qk"}, options);
        EXPECT_EQ(r.status, 1) << c.source;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A leak report would be added to standard error after the expected message, so finding
        // that message alone is not enough.
        EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
        EXPECT_FALSE(vtest::path_exists(dir / "f.qko"));
    }
}

TEST(QkcCli, FailedReadOfARegularFileIsAnError)
{
    // /proc/self/mem is a regular file that opens but fails on its first
    // read (nothing is mapped at offset 0): an I/O error, not the end of an
    // empty source.
    TempDir dir;
    dir.write("inc.qk", "#include \"/proc/self/mem\"\nvoid f 0x900 () {}\n");
    // An explicit output name is needed, as the derived one would lie under /proc.
    RunResult r = qkc_in(dir, {"-o", "x.qko", "/proc/self/mem"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: cannot open input file '/proc/self/mem': Input/output error\n");
    r = qkc_in(dir, {"-o", "x.qko", "inc.qk"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("inc.qk:1:1: error: cannot open include file '/proc/self/mem': Input/output error\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, failure_line);
    EXPECT_FALSE(vtest::path_exists(dir / "x.qko"));
}

TEST(QkcCli, ReadOnlyOutputIsNotReplaced)
{
    // The folder would let the temporary file be renamed over it; the file
    // itself is protected. Run as an ordinary user, for whom (unlike root)
    // a mode of 444 means no writing.
    namespace fs = std::filesystem;
    TempDir dir;
    dir.write("f.qk", two_classes);
    dir.write("ro.qko", "OLD");
    // The child may run under another user ID and still has to enter this folder. Leaving it
    // writable means that only the mode of ro.qko can stop the replacement.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir / "f.qk", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir / "ro.qko", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string path = vtest::program_path("qkc");
    RunOptions options;
    options.cwd = dir.path();
    options.unset_env = {"POSIXLY_CORRECT", "QKC_INCLUDE"};
    const RunResult r = vtest::run_in_child(
        [&] {
            // Order matters: once the user ID is given up, the process may no longer change its
            // groups. A process that is not root skips the step, and a failed drop ends with 125
            // so that it cannot pass for a result of qkc.
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(125);
            std::vector<char*> argv{const_cast<char*>(path.c_str()), const_cast<char*>("-o"),
                                    const_cast<char*>("ro.qko"), const_cast<char*>("f.qk"), nullptr};
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        },
        options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: cannot open output file 'ro.qko': Permission denied\n");
    // Root reads the file back whatever its mode, and an ordinary user may read it through mode
    // 444.
    EXPECT_EQ(dir.read("ro.qko"), "OLD");
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"f.qk", "ro.qko"}));
}

TEST(QkcCli, OutputNeverReplacesTheSource)
{
    struct Case {
        std::string input;
        std::vector<std::string> options;
    };
    // Output and input are compared as files, not as text: "./x.qk" and "x.qk" are spelled
    // differently but must still be refused.
    const std::vector<Case> cases = {
        {"x.qko", {}},  // the derived name is the input's own
        {"x.qk", {"-o", "x.qk"}},
        {"x.qk", {"-o", "./x.qk"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write(c.input, no_units);
        std::vector<std::string> args = c.options;
        args.push_back(c.input);
        RunResult r = qkc_in(dir, args);
        // With options given, element 1 is the word after -o; otherwise the derived name equals
        // the input name, because .qko is replaced by .qko.
        const std::string output = c.options.empty() ? c.input : c.options[1];
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_EQ(r.err, "error: cannot open output file '" + output +
                             "': output would overwrite the input file\n");
        EXPECT_EQ(r.out, "");
        // The source must survive whole, so the check has to come before the output is opened for
        // truncation.
        EXPECT_EQ(dir.read(c.input), no_units);
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{c.input});
    }
}

TEST(QkcCli, ColourFollowsTheLastCOption)
{
    // The reset code stands before the newline, so the colour does not run into the next line.
    const std::string green = "\33[1;32mQuirkscript successfully compiled to f.qko!\33[0m\n";
    struct Case {
        std::vector<std::string> options;
        bool colour;
    };
    // Standard error is a pipe here, so "auto" means no colour.
    const std::vector<Case> cases = {
        {{}, false},
        {{"-c", "auto"}, false},
        {{"-c", "never"}, false},
        {{"-c", "always"}, true},
        {{"-calways"}, true},
        {{"-c", "always", "-c", "never"}, false},
        {{"-c", "never", "-c", "always"}, true},
        {{"-c", "always", "-c", "auto"}, false},
    };
    // The source compiles with one warning, so a single run shows the colour of both the status
    // line and a diagnostic.
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("f.qk", with_warning);
        std::vector<std::string> args = c.options;
        args.push_back("f.qk");
        RunResult r = qkc_in(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.colour) {
            EXPECT_EQ(r.out, green);
            EXPECT_NE(r.err.find("\33[1;35mwarning:\33[0m "), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.out, success_line("f.qko"));
            EXPECT_EQ(r.err.find('\33'), std::string::npos) << r.err;
            // The f of "extern void f" is character 13. In the coloured form the codes stand
            // between the position and the message, so this plain text is searched for only here.
            EXPECT_NE(r.err.find("f.qk:1:13: warning: "), std::string::npos) << r.err;
        }
    }

    TempDir dir;
    dir.write("bad.qk", with_syntax_error);
    // A failing compile needs its own run: the status line and the word "error:" turn red instead
    // of green and magenta.
    RunResult r = qkc_in(dir, {"-c", "always", "bad.qk"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\33[1;31mQuirkscript compilation failed!\33[0m\n");
    EXPECT_NE(r.err.find("\33[1;31merror:\33[0m "), std::string::npos) << r.err;
}

TEST(QkcCli, ColourByDefaultWhenStandardErrorIsATerminal)
{
    struct Case {
        std::vector<std::string> options;
        bool colour;
    };
    // A later "auto" does not keep the earlier "never" but looks at the terminal again. The last
    // row shows that an explicit choice beats the terminal.
    const std::vector<Case> cases = {
        {{}, true},
        {{"-c", "never", "-c", "auto"}, true},
        {{"-c", "never"}, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("f.qk", with_warning);
        // The path of qkc comes first because the helper script takes the whole command line to
        // run.
        std::vector<std::string> args = {vtest::program_path("qkc")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("f.qk");
        RunOptions options;
        options.cwd = dir.path();
        options.unset_env = {"POSIXLY_CORRECT", "QKC_INCLUDE"};
        // The helper gives qkc a terminal as standard error and passes on what it wrote. Both
        // streams of the other runs are pipes, where "auto" means no colour.
        RunResult r = vtest::run_python("tools/compiler/qkc_data/stderr_tty.py", args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        // The status line goes to standard output, a pipe, yet follows the
        // terminal on standard error.
        if (c.colour) {
            EXPECT_EQ(r.out, "\33[1;32mQuirkscript successfully compiled to f.qko!\33[0m\n");
            EXPECT_NE(r.err.find("\33[1;35mwarning:"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.out, success_line("f.qko"));
            EXPECT_EQ(r.err.find('\33'), std::string::npos) << r.err;
        }
    }
}

TEST(QkcCli, WarningOptionsTakeEffectInOrder)
{
    const std::string warning = "[-Wimplicit-function-kind]\n";
    const std::string as_error = "[-Werror=implicit-function-kind]\n";
    struct Case {
        std::vector<std::string> options;
        std::string suffix;  // empty: no message at all
        int status;
    };
    // A later option overrides an earlier one: "-u -Wall" warns, "-Wall -u" is silent. Plain
    // -Werror promotes warnings that are on but does not switch one on, so "-u -Werror" stays
    // silent with status 0. Naming the warning, as in -Werror=implicit-function-kind, both
    // switches it on and promotes it.
    const std::vector<Case> cases = {
        {{}, warning, 0},
        {{"-u"}, "", 0},
        {{"-Wno-implicit-function-kind"}, "", 0},
        {{"-W", "no-implicit-function-kind"}, "", 0},
        {{"-Wno-all"}, "", 0},
        {{"-u", "-Wall"}, warning, 0},
        {{"-Wall", "-u"}, "", 0},
        {{"-u", "-Wimplicit-function-kind"}, warning, 0},
        {{"-Werror"}, as_error, 1},
        {{"-u", "-Werror"}, "", 0},
        {{"-Werror", "-Wno-error"}, warning, 0},
        {{"-Werror", "-Wno-error=implicit-function-kind"}, warning, 0},
        {{"-u", "-Werror=implicit-function-kind"}, as_error, 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("f.qk", with_warning);
        std::vector<std::string> args = c.options;
        args.push_back("f.qk");
        RunResult r = qkc_in(dir, args);
        // The last option names the row in failure output; the first row has none.
        const std::string label = c.options.empty() ? "(none)" : c.options.back();
        EXPECT_EQ(r.status, c.status) << label << r.err;
        EXPECT_EQ(r.out, c.status == 0 ? success_line("f.qko") : failure_line) << label;
        if (c.suffix.empty()) {
            EXPECT_EQ(r.err, "") << label;
        } else {
            // Source excerpt and caret follow on further lines, so only the text up to the first
            // newline is checked for the suffix.
            const size_t end = r.err.find('\n');
            ASSERT_NE(end, std::string::npos) << label;
            const std::string header = r.err.substr(0, end + 1);
            EXPECT_GE(header.size(), c.suffix.size());
            EXPECT_EQ(header.substr(header.size() - c.suffix.size()), c.suffix) << label;
        }
        // An output file exists exactly when the status is 0, which ties promotion to an error to
        // the absence of output.
        EXPECT_EQ(vtest::path_exists(dir / "f.qko"), c.status == 0) << label;
    }
}

TEST(QkcCli, IncludeFoldersComeBeforeQkcInclude)
{
    TempDir dir;
    // Two headers share one name but declare different variable counts, so the output tells which
    // of them was read: 1 for first, 2 for second.
    dir.write("first/defs.qh", "class First { var a; }\n");
    dir.write("second/defs.qh", "class Second { var a; var b; }\n");
    dir.write("second/only.qh", "class Only { }\n");
    dir.write("a.qk", "#include \"defs.qh\"\n");
    dir.write("b.qk", "#include \"only.qh\"\n");
    const std::string first = R"({"symbols": [{"name": "First", "kind": 4, "value": 0, "vars": 1}]})";
    const std::string second =
        R"({"symbols": [{"name": "Second", "kind": 4, "value": 0, "vars": 2}]})";
    const std::string only = R"({"symbols": [{"name": "Only", "kind": 4, "value": 0}]})";
    struct Case {
        std::vector<std::string> args;
        const char* environment;  // QKC_INCLUDE, or null when unset
        std::string description;
    };
    // Folders given with -I are searched in command-line order, then QKC_INCLUDE. In the last row
    // the -I folder has no only.qh, so the search goes on to the variable's folder.
    const std::vector<Case> cases = {
        {{"-I", "first", "a.qk"}, nullptr, first},
        {{"-Isecond", "-I", "first", "a.qk"}, nullptr, second},
        {{"a.qk"}, "second", second},
        {{"-I", "first", "a.qk"}, "second", first},
        {{"-I", "first", "b.qk"}, "second", only},
    };
    for (const Case& c : cases) {
        RunOptions options;
        // Null leaves the variable unset. An empty string would be a different case, which
        // EmptyQkcIncludeSearchesFromTheRoot covers.
        if (c.environment)
            options.env = {{"QKC_INCLUDE", c.environment}};
        RunResult r = qkc_in(dir, c.args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string& source = c.args.back();
        // The sources have one-letter stems, so "a.qk" gives "a.qko". The folder is shared by all
        // rows, and a later run replaces the earlier file.
        const std::string output = source.substr(0, 1) + ".qko";
        EXPECT_EQ(dir.read(output), expected_file(c.description)) << c.args[0];
    }

    // Without the folder the include fails: a compile error, no output.
    RunResult r = qkc_in(dir, {"-o", "none.qko", "b.qk"});
    // Only second/ holds only.qh, and neither -I nor the variable names that folder here.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, failure_line);
    EXPECT_FALSE(vtest::path_exists(dir / "none.qko"));
}

TEST(QkcCli, EmptyQkcIncludeSearchesFromTheRoot)
{
    // An empty folder name turns "N" into "/N".
    TempDir sources;
    sources.write("defs.qh", "class Rooted { }\n");
    TempDir work;
    // Dropping the leading slash of the absolute path leaves a name that resolves only when a '/'
    // is put back in front, as the empty folder does.
    const std::string from_root = sources.path().substr(1) + "/defs.qh";
    work.write("f.qk", "#include \"" + from_root + "\"\n");
    const std::string expected =
        expected_file(R"({"symbols": [{"name": "Rooted", "kind": 4, "value": 0}]})");

    // The control run: without the variable the include must fail, or success below would prove
    // nothing.
    RunResult r = qkc_in(work, {"f.qk"});
    EXPECT_EQ(r.status, 1) << "found without the empty folder";

    RunOptions empty;
    // Set but empty, which qkc has to keep apart from unset.
    empty.env = {{"QKC_INCLUDE", ""}};
    r = qkc_in(work, {"f.qk"}, empty);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(work.read("f.qko"), expected);
}

TEST(QkcCli, SecondGameOptionSelectsTheGameBeforeParsing)
{
    // With a game selected before parsing, an intrinsic call needs no
    // assumption about the game. (Which table -s selects shows in the
    // intrinsic numbers of the function records.)
    TempDir dir;
    // Without a #game line in the source, the choice of game is left entirely to -s. The second
    // call has different numbers in the two tables, so its byte shows which one was used.
    dir.write("f.qk", "void f 0x401() { QI_get_random(6); QI_get_item_weight(6); }\n");
    RunResult r = qkc_in(dir, {"-c", "never", "-s", "f.qk"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, success_line("f.qko"));
    // The function number's own warning only: no missing-game warning.
    EXPECT_EQ(r.err,
              "f.qk:1:6: warning: treating function 'f' as 'object#' because its ID is between "
              "0x400 and 0x7ff [-Wimplicit-function-kind]\n"
              "  void f 0x401() { QI_get_random(6); QI_get_item_weight(6); }\n"
              "       ^\n");
    // Symbol table: "f", kind 7 (object#), 0x401. Record 0x401: size 8 + 15,
    // no data, one argument (an object# function's item), no locals or
    // externs; pushi 6, calli 0x00 with one
    // argument; pushi 6, calli 0x19 (QI_get_item_weight in the second game's
    // table; 0xC9 in the first's) with one argument; ret.
    const std::string expected = std::string("\xFF\xFF\xFF\xFF" "YSKQ" "\x01\0\0\0" "\0\0\0\0", 16) +
                                 std::string("f\0" "\x07\0" "\x01\x04\0\0", 8) +
                                 std::string("\x01\x04" "\x17\0" "\0\0" "\x01\0\0\0\0\0", 12) +
                                 std::string("\x1F\x06\0" "\x39\0\0\x01" "\x1F\x06\0" "\x39\x19\0\x01" "\x25", 15);
    // 51 bytes in all: 16 for the header, 8 for the symbol, 12 for the start of the record and 15
    // of code. The pieces are built with explicit lengths because they contain zero bytes, at
    // which a plain C string would end.
    EXPECT_EQ(dir.read("f.qko"), expected);
}

}  // namespace

// qkc writing to an output that is not a plain file: a pipe, or a link to
// one (as /dev/stdout is), gets the compiled bytes and stays what it was.
namespace {

using vtest::TempDir;

TEST(QkcCli, OutputThatIsAPipeIsWrittenNotReplaced)
{
    // The symbol-table block of a source without units.
    const std::string expected = std::string("\xFF\xFF\xFF\xFF" "YSKQ", 8) + std::string(8, '\0');
    // The pipe is used once directly and once through a link, since a check of the name itself
    // would see a link and not a pipe.
    for (const bool through_link : {false, true}) {
        TempDir dir;
        dir.write("f.qk", "const int x = 1;\n");
        const std::string fifo = dir / "pipe";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The target is relative to the link's folder, so it names the pipe beside it.
        if (through_link)
            std::filesystem::create_symlink("pipe", dir / "out");
        const std::string output = through_link ? "out" : "pipe";

        // Opened for reading before qkc runs, so that its open for writing
        // finds a reader; read only once qkc has ended, so a pipe that qkc
        // does not write to cannot hang the test.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        // A failed open would make the read below meaningless, so the test stops here.
        ASSERT_GE(reader, 0);
        vtest::RunOptions options;
        options.cwd = dir.path();
        options.unset_env = {"POSIXLY_CORRECT", "QKC_INCLUDE"};
        const vtest::RunResult r = vtest::run_program("qkc", {"-c", "never", "-o", output, "f.qk"}, options);
        char buffer[64];
        // The bytes stay in the pipe after qkc has closed its end, because this reader is still
        // open. The buffer holds more than the 16 expected bytes, so extra output would also be
        // seen.
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        ::close(reader);

        EXPECT_EQ(r.status, 0) << output << ": " << r.err;
        EXPECT_EQ(r.out, "Quirkscript successfully compiled to " + output + "!\n");
        // With no data and no writer left, the read returns 0. Stopping here also keeps a negative
        // count out of the string length below.
        ASSERT_GT(got, 0) << output;
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), expected) << output;
        struct stat st {};
        ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
        // Renaming a finished temporary file over the name would have put a regular file here.
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << output;
        if (through_link) {
            // The link itself must also survive, not just the pipe behind it.
            EXPECT_TRUE(std::filesystem::is_symlink(dir / "out"));
        }
    }
}

}  // namespace

// A whole program that uses every loop, switch, conversation and script
// form together goes through qkc cleanly (and, in the sanitizer build,
// without a sanitizer report): status 0, the success line, and only the one
// warning the program earns.
namespace {

const char* const program =
    "#game \"embervault\"\n"
    "#autonumber 0x900\n"
    "static var visits;\n"
    "class Purse { var coins; var items; void spend(n) { for (c in items) { if (c == n) break; } coins -= n; } }\n"
    "\n"
    "void talk(npc, answers)\n"
    "{\n"
    "    npc->say @0 (\"Hello there.\");\n"
    "    converse (answers) {\n"
    "        say(\"Well?\");\n"
    "        case \"Name\":\n"
    "            npc->show @1 (2);\n"
    "            say(\"I am Bob.\");\n"
    "        case \"Job\", \"Work\" (remove):\n"
    "            say(\"I farm.\");\n"
    "            converse : nested ([\"More\"]) {\n"
    "                always:\n"
    "                    say(\"Ask away.\");\n"
    "                case \"More\" (remove):\n"
    "                    say(\"That is all.\");\n"
    "                    fallthrough;\n"
    "                default:\n"
    "                    break;\n"
    "            }\n"
    "        case answers (remove):\n"
    "            say(\"Hm.\");\n"
    "        default:\n"
    "            remove(\"Name\");\n"
    "            add(\"Bye\");\n"
    "            break;\n"
    "    } nobreak {\n"
    "        say(\"Gone.\");\n"
    "    }\n"
    "    converse {\n"
    "        if (response == \"a\") break;\n"
    "        else if (response in [\"b\", \"c\"]) { say(\"bc\"); }\n"
    "    }\n"
    "    npc->hide();\n"
    "    hide @0 ();\n"
    "}\n"
    "\n"
    "void attend_forms()\n"
    "{\n"
    "    enum ();\n"
    "top:\n"
    "    converse attend done;\n"
    "    case \"x\" (remove) attend done:\n"
    "    default (2) attend top:\n"
    "done:\n"
    "}\n"
    "\n"
    "void loops(list, n)\n"
    "{\n"
    "    var sum = 0;\n"
    "    visits += 1;\n"
    "    while (n > 0) { n -= 1; if (n == 3) continue; sum += n; } nobreak { sum += 100; }\n"
    "    do { n += 1; } while (n < 10) nobreak { sum -= 1; }\n"
    "    do { n += 2; } while (false);\n"
    "    forever { if (n > 50) break; n += 5; }\n"
    "    breakable { if (sum) break; sum = 1; }\n"
    "    for (x in list with i to len) { sum += x + i + len; }\n"
    "outer:\n"
    "    for (y in list) {\n"
    "        switch (y) {\n"
    "            case 1: break outer;\n"
    "            case \"two\": sum -= 1;\n"
    "            default: sum += y;\n"
    "        }\n"
    "    }\n"
    "    enum ();\n"
    "again:\n"
    "    for (z in list) attend finished;\n"
    "    sum += 1;\n"
    "    goto again;\n"
    "finished:\n"
    "    a: goto b;\n"
    "    b: goto a;\n"
    "}\n"
    "\n"
    "void scripts(obj, s, d)\n"
    "{\n"
    "    script obj { nop; wait 5; frame 3; step north; step 2; step 3, 4; actor frame sitting; actor frame d;\n"
    "        face sw; face d; setegg avatar_near, 3; setegg 1, 2; music 4; music 4, d; hit 3, fire_damage; hit 3, 4;\n"
    "        call 7; call 0x400; call 5, 6; raw(d); repeat 3 { nop; repeat 2 { frame 1; }; }; repeat 2, 4 { rise; };\n"
    "        repeat forever { descent; }; next frame cycle; previous frame; wait while near 2; wait while far 3;\n"
    "        wait 1 minutes; wait 1 hours; say 4; speech 5; sfx 6; weather 1; continue; nop2; reset; nohalt; finish;\n"
    "        remove; hatch; attack; resurrect; }\n"
    "    script obj after 10 ticks nop;\n"
    "    var t = new script { repeat 2 { nop; }; };\n"
    "    t << { frame 2; } << 5;\n"
    "    assume_script(s, 4);\n"
    "    script obj { repeat 3 * s; repeat 2 * s, 5; repeat forever * s; }\n"
    "    obj->run_script(t, 4);\n"
    "    run_script(t);\n"
    "}\n";

TEST(LoopsProgram, EveryConstructTogetherCompilesCleanly) {
    vtest::TempDir dir;
    vtest::write_file(dir.path() + "/all.qk", program);
    // The program jumps with goto on purpose, so that warning is switched off and the check of
    // standard error can demand one exact message.
    vtest::RunResult r = vtest::run_program(vtest::program_path("qkc"),
                                            {"-Wno-goto", "-o", "all.qko", "all.qk"},
                                            {dir.path(), "", {}, {}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Quirkscript successfully compiled to all.qko!\n");
    // 5 appended to a script is not tracked as a script.
    EXPECT_EQ(r.err,
              "all.qk:90:5: warning: concatenating a script with a value not tracked as a script "
              "[-Wscript-mismatch]\n"
              "      t << { frame 2; } << 5;\n"
              "      ^~~~~~~~~~~~~~~~~~~~~~\n");
    EXPECT_TRUE(vtest::path_exists(dir.path() + "/all.qko"));
}

}  // namespace

TEST(QkcCli, SourceFromAPipeIsReadOnce)
{
    // The excerpts and the scanner both need the bytes; a pipe gives them
    // once.
    TempDir dir;
    dir.write("s.qk", two_classes);
    dir.write("bad.qk", with_syntax_error);
    const std::string qkc = vtest::program_path("qkc");
    RunOptions options;
    options.cwd = dir.path();
    // The compile of the plain file gives the reference bytes for the run through the pipe.
    RunResult r = vtest::run_program(qkc, {"-o", "file.qko", "s.qk"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    // The <(...) form is a bash feature that hands qkc a path to a pipe, so /bin/sh would not do.
    // An explicit -o is needed because a name derived from that path would not lie in this folder.
    // The program path is quoted for the shell.
    r = vtest::run_program("/bin/bash", {"-c", "'" + qkc + "' -o pipe.qko <(cat s.qk)"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("pipe.qko"), dir.read("file.qko"));

    r = vtest::run_program("/bin/bash", {"-c", "'" + qkc + "' -c never -o bad.qko <(cat bad.qk)"}, options);
    // The status of a bash -c command is that of qkc; the cat on the other end of the pipe does
    // not affect it.
    EXPECT_EQ(r.status, 1);
    // The excerpt shows the line that came through the pipe.
    EXPECT_NE(r.err.find(":1:"), std::string::npos) << r.err;
    // The scanner has used up the pipe by the time the error is printed, so the line can only come
    // from bytes that were kept.
    EXPECT_NE(r.err.find("  const int x = ;\n"), std::string::npos) << r.err;
}

TEST(QkcCli, EndlessDeviceAsSourceIsAnError)
{
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    const std::string path = vtest::program_path("qkc");
    // /dev/zero has no end, so reading the whole source has to run out of memory. The cap of 256
    // MiB (256 shifted left by 20 bits) makes that happen soon and keeps the machine out of it.
    const RunResult r = vtest::run_with_memory_limit(
        [&] {
            // The explicit output name points into the temporary folder; the derived one would lie
            // in /dev.
            std::vector<char*> argv{const_cast<char*>(path.c_str()), const_cast<char*>("-o"),
                                    const_cast<char*>("x.qko"), const_cast<char*>("/dev/zero"), nullptr};
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        },
        256u << 20, options);
    // An ordinary exit with status 1 is required, not an end by a signal from an unhandled
    // failure.
    EXPECT_EQ(r.status, 1);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's operator new never throws: the allocation that fails
    // ends qkc with its report, before qkc can name it.
    EXPECT_NE(r.err.find("AddressSanitizer: allocator is out of memory"), std::string::npos) << r.err;
#else
    // The failed allocation is reported in the same form as a file that does not open, with the
    // reason at the end.
    EXPECT_EQ(r.err, "error: cannot open input file '/dev/zero': Cannot allocate memory\n");
#endif
    EXPECT_FALSE(vtest::path_exists(dir / "x.qko"));
}
