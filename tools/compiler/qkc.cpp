// qkc: compiles one Quirkscript source (a file or standard input) into one
// compiled script file.
//
// A run: options -> source stream -> scanner and parser (parse_source), whose
// actions build the units of DesignUnitList -> the symbol table (one entry per
// unit, unless -b) -> every unit's function records -> the output file.
//
// The output is built in memory and only written when the whole compilation
// succeeded. It goes to a temporary file beside the target that is renamed
// over it, so a failed compilation or a failed write never damages an
// existing output file.
//
// The compiled script file, little-endian:
//   u32 0xFFFFFFFF, the magic "YSKQ", the root symbol list   (omitted by -b)
//   the function records, unit by unit in source order, to the end of file
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "diagnostics.h"
#include "frontend.h"
#include "function.h"
#include "platform/platform.h"
#include "quirkscript/qksymtbl.h"

namespace {

const char option_string[] = "ho:I:sbc:uW:";

const char try_line[] = "Try 'qkc -h' for more information.\n";

const char help_text[] = R"help(Usage: qkc [OPTIONS] [FILE]
Compile Vorel Quirkscript source into bytecode.

Input and output:
  FILE                  Read one source file; omit FILE to read standard input.
  -o FILE               Write bytecode to FILE. Without -o, replace the input
                        filename's extension with .qko (or append .qko if it
                        has no extension). Standard input defaults to a.qkout.
  -I DIRECTORY          Add an include search directory. May be repeated.
                        QKC_INCLUDE adds one further include directory.
  -s                    Select Coral Atoll intrinsics. A source #game directive
                        overrides this choice; otherwise Ember Vault is assumed
                        when no game is selected.
  -b                    Omit the symbol table from the output.

Diagnostics:
  -c MODE               Color diagnostics: always, never, or auto (the default).
                        Auto enables color when standard error is a terminal.
  -WNAME                Enable warning category NAME; -W NAME also works.
  -Wno-NAME             Disable warning category NAME.
  -Wall                 Enable all warning categories, including optional ones.
  -Wno-all              Disable all warning categories.
  -Werror               Treat enabled warnings as errors; does not enable them.
  -Wno-error            Restore ordinary severity, except explicit -Werror=NAME.
  -Werror=NAME          Enable category NAME and treat its warnings as errors.
  -Wno-error=NAME       Exempt category NAME from -Werror; does not enable it.
  -u                    Disable all warning categories (same as -Wno-all).

Warning categories (enabled by default except function-id-alias):
  goto                  Use of goto statements.
  integer-coercion      Integer literal range and signedness conversions.
  shape-to-function     Shape/function ID conversions and unverified script calls.
  constant-condition    Conditions whose result is known at compile time.
  unreachable-code      Statements that cannot be reached.
  implicit-return-type  Function declarations without an explicit return type.
  implicit-function-kind
                        Function IDs implicitly treated as shape# or object#.
  autonumber            Automatic function IDs without an #autonumber directive.
  missing-game          Intrinsics used without selecting a game.
  missing-itemref       Object/shape function calls without an explicit item.
  constructor-arguments Missing class constructor arguments, filled with zero.
  unknown-directives    Unrecognized source directives.
  unknown-escape-sequence
                        Unrecognized escape sequences in strings.
  function-id-alias     Compatible declarations with different names sharing an
                        explicit function ID (disabled by default).
  script-mismatch      Concatenation of script and non-script operands.
  general               Warnings without a more specific category.

Warning options are processed in order. An explicit per-category severity
overrides the global -Werror/-Wno-error setting. Disabling warnings never
disables hard errors.

Other options:
  -h                    Display this help and exit successfully, without
                        compiling or writing output.
  --                    End options, for example: qkc -- -source.qk

Examples:
  qkc -o example.qko example.qk
  qkc -I content/evlockbox/src -o quirkscript content/evlockbox/src/quirkscript.qk
  qkc -Werror -Wno-error=goto -o example.qko example.qk
  qkc -o example.qko < example.qk

Diagnostics go to standard error; help and compilation status go to standard
output. Exit status is zero on success and nonzero on failure. Compilation
errors preserve any previous output file.
)help";

// Option errors end the run with the try line.
int option_error(const std::string& message)
{
    std::fputs(message.c_str(), stderr);
    std::fputs(try_line, stderr);
    return 1;
}

// The word that holds the option character getopt rejected. getopt's own
// index may already stand on a later word (after "-x" it points past it), so
// the first rejected character is found again by reading the original words
// the way getopt reads them; getopt only reorders the pointers, never the
// words' order among the options.
std::string rejected_word(const std::vector<std::string>& words, bool stop_at_operand)
{
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--")
            break;
        if (word.size() < 2 || word[0] != '-') {
            if (stop_at_operand)
                break;
            continue;
        }
        for (size_t k = 1; k < word.size(); ++k) {
            const char c = word[k];
            const char* known = c != ':' ? std::strchr(option_string, c) : nullptr;
            if (!known)
                return word;
            if (known[1] == ':') {
                if (k + 1 == word.size())
                    ++i;  // the next word is the value
                break;
            }
        }
    }
    return {};
}

std::string unknown_option_message(const std::vector<std::string>& words, int option)
{
    const std::string word = rejected_word(words, std::getenv("POSIXLY_CORRECT") != nullptr);
    if (word.compare(0, 2, "--") == 0)
        return "error: unknown option '" + word + "'\n";
    return std::string("error: unknown option '-") + static_cast<char>(option) + "'\n";
}

// dir/prog.qk -> dir/prog.qko; a dot that starts the last path component is
// not an extension dot.
std::string derive_output_name(const std::string& input)
{
    const size_t sep = input.find_last_of("/\\");
    const size_t dot = input.rfind('.');
    std::string name = input;
    const long s = sep == std::string::npos ? -1 : static_cast<long>(sep);
    if (dot != std::string::npos && static_cast<long>(dot) > s + 1)
        name.resize(dot);
    return name + ".qko";
}

// The reason the first flush of standard output failed: later calls change
// errno before the end of the run can name it.
int standard_output_error = 0;

void flush_standard_output()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && standard_output_error == 0)
        standard_output_error = errno != 0 ? errno : EIO;
}

void print_status_line(bool success, const std::string& text)
{
    if (diagnostic_state.use_colour)
        std::printf("%s%s\33[0m\n", success ? "\33[1;32m" : "\33[1;31m", text.c_str());
    else
        std::printf("%s\n", text.c_str());
    flush_standard_output();
}

int compilation_failed()
{
    print_status_line(false, "Quirkscript compilation failed!");
    return 1;
}

void write_u32(std::ostream& out, uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                           static_cast<char>((value >> 16) & 0xFF),
                           static_cast<char>((value >> 24) & 0xFF)};
    out.write(bytes, 4);
}

// The symbol list of every unit, in unit order. Throws Quirkscript_symbol_error
// before anything is written when an entry cannot be stored in the block.
void write_symbol_table(std::ostream& out)
{
    Quirkscript_symbol_table root;
    for (const auto& unit : DesignUnitList)
        root.add_symbol(unit->create_sym());
    root.check_symbols();
    write_u32(out, quirkscript_symbol_table_marker);
    write_u32(out, quirkscript_symbol_table_magic);
    root.write_symbols(out);
}

bool same_file(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::string error_text(int code) { return std::strerror(code); }

enum class Write_result { done, open_failed, write_failed };

// Writes bytes to a new file beside `name` and renames it over the target.
// On failure the target is left as it was and the temporary file is removed;
// `code` receives the errno of an open failure.
// Writes and closes; false when any part of it failed.
bool write_and_close(FILE* file, std::string_view bytes)
{
    bool good = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    good = std::fflush(file) == 0 && good;
    good = !std::ferror(file) && good;
    return std::fclose(file) == 0 && good;
}

Write_result replace_file(const std::string& name, std::string_view bytes, int& code)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (name.empty()) {
        code = ENOENT;
        return Write_result::open_failed;
    }
    // A device or a pipe (-o /dev/null, -o /dev/stdout) is written to as it
    // stands: it holds no old output to keep, and renaming over it would
    // replace the device node or the pipe itself with a plain file.
    const fs::file_status named = fs::status(name, ec);
    if (fs::exists(named) && !fs::is_regular_file(named) && !fs::is_directory(named)) {
        FILE* file = std::fopen(name.c_str(), "wb");
        if (!file) {
            code = errno;
            return Write_result::open_failed;
        }
        return write_and_close(file, bytes) ? Write_result::done : Write_result::write_failed;
    }
    // Through a symbolic link, replace the file it names, not the link.
    fs::path target = name;
    if (fs::is_symlink(target, ec)) {
        fs::path real = fs::weakly_canonical(target, ec);
        if (!ec)
            target = real;
    }
    // The target itself must be writable, as it would be when opened directly.
    const fs::file_status existing = fs::status(target, ec);
    if (const int refused = platform::replacement_refused(target.string())) {
        code = refused;
        return Write_result::open_failed;
    }

    // A short hidden name, so that a target name near the length limit still
    // gets its temporary file.
    std::random_device seed;
    fs::path temp;
    FILE* file = nullptr;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        char leaf[32];
        std::snprintf(leaf, sizeof leaf, ".qkc-%08x.tmp", static_cast<unsigned>(seed()));
        temp = target.parent_path() / leaf;
        file = std::fopen(temp.c_str(), "wbx");
        if (!file && errno != EEXIST)
            break;
    }
    if (!file) {
        code = errno;
        return Write_result::open_failed;
    }

    bool good = write_and_close(file, bytes);
    if (good && fs::exists(existing))
        fs::permissions(temp, existing.permissions(), ec);  // keep the old file's mode
    if (good) {
        fs::rename(temp, target, ec);
        good = !ec;
    }
    if (!good) {
        std::remove(temp.c_str());
        return Write_result::write_failed;
    }
    return Write_result::done;
}

int run(int argc, char** argv)
{
    const std::vector<std::string> words(argv, argv + argc);

    // A file-size limit then fails the write, which is reported and cleaned
    // up, instead of ending the process with its temporary file left behind.
    platform::ignore_file_size_signal();
    opterr = 0;
    diagnostic_state.use_colour = platform::is_terminal(fileno(stderr));
    bool symbol_table = true;
    int game = 0;
    bool have_output = false;
    std::string output;

    int option;
    while ((option = getopt(argc, argv, option_string)) != -1) {
        switch (option) {
        case 'h':
            std::fputs(help_text, stdout);
            flush_standard_output();
            return 0;
        case 'o':
            output = optarg;
            have_output = true;
            break;
        case 'I':
            include_folders.push_back(optarg);
            break;
        case 's':
            game = 2;
            break;
        case 'b':
            symbol_table = false;
            break;
        case 'c': {
            const std::string mode = optarg;
            if (mode == "auto")
                diagnostic_state.use_colour = platform::is_terminal(fileno(stderr));
            else if (mode == "never")
                diagnostic_state.use_colour = false;
            else if (mode == "always")
                diagnostic_state.use_colour = true;
            else
                return option_error("error: invalid color mode '" + mode +
                                    "'; expected 'always', 'never', or 'auto'\n");
            break;
        }
        case 'u':
            set_all_warnings(false);
            break;
        case 'W':
            if (!parse_warning_option(optarg))
                return option_error(std::string("error: unknown warning option '-W") + optarg +
                                    "'\n");
            break;
        default: {
            const char* known = optopt != ':' && optopt != 0
                                    ? std::strchr(option_string, optopt)
                                    : nullptr;
            if (known && known[1] == ':')
                return option_error(std::string("error: missing argument to '-") +
                                    static_cast<char>(optopt) + "'\n");
            return option_error(unknown_option_message(words, optopt));
        }
        }
    }

    if (argc - optind > 1) {
        std::fputs("error: expected a single input file\n", stderr);
        std::fputs(try_line, stderr);
        return 1;
    }

    add_environment_include_folder();

    std::string source_name = "<stdin>";
    FILE* source = stdin;
    const bool from_file = optind < argc;
    if (from_file) {
        source_name = argv[optind];
        source = open_source_stream(source_name);
        if (!source) {
            const int code = errno;
            std::fprintf(stderr, "error: cannot open input file '%s': %s\n", source_name.c_str(),
                         error_text(code).c_str());
            return 1;
        }
        if (!have_output)
            output = derive_output_name(source_name);
        if (const int code = load_source_lines(source_name, source_name)) {
            std::fprintf(stderr, "error: cannot open input file '%s': %s\n", source_name.c_str(),
                         error_text(code).c_str());
            return 1;
        }
    } else if (!have_output) {
        output = "a.qkout";
    }
    set_source_file(source_name, 0, 1);

    if (game != 0)
        select_game(game);

    scanner_set_main_input(source);
    const int parse_result = parse_source();
    if (from_file)
        std::fclose(source);

    if (parse_result != 0 || error_count() > 0)
        return compilation_failed();

    std::ostringstream out(std::ios::out | std::ios::binary);
    if (symbol_table) {
        try {
            write_symbol_table(out);
        } catch (const Quirkscript_symbol_error& e) {
            std::string message = e.what();
            if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z')
                message[0] = static_cast<char>(message[0] - 'A' + 'a');
            std::fprintf(stderr, "error: %s\n", message.c_str());
            return compilation_failed();
        }
    }
    for (const auto& unit : DesignUnitList)
        unit->gen_code(out);
    if (error_count() != 0 || !out)
        return compilation_failed();

    // Compiling x.qko would otherwise replace the source with its own output.
    if (from_file && same_file(source_name, output)) {
        std::fprintf(stderr,
                     "error: cannot open output file '%s': output would overwrite the input "
                     "file\n",
                     output.c_str());
        return 1;
    }

    int code = 0;
    switch (replace_file(output, out.view(), code)) {
    case Write_result::open_failed:
        std::fprintf(stderr, "error: cannot open output file '%s': %s\n", output.c_str(),
                     error_text(code).c_str());
        return 1;
    case Write_result::write_failed:
        std::fprintf(stderr, "error: failed to write output file '%s'\n", output.c_str());
        return compilation_failed();
    case Write_result::done:
        break;
    }
    print_status_line(true, "Quirkscript successfully compiled to " + output + "!");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("error: memory exhausted\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: internal compiler error: %s\n", e.what());
    }
    // A help text or status line lost on a full disk is no success.
    flush_standard_output();
    if (std::ferror(stdout)) {
        std::fprintf(stderr, "error writing to standard output: %s\n",
                     std::strerror(standard_output_error != 0 ? standard_output_error : EIO));
        status = 1;
    }
#if defined(__SANITIZE_ADDRESS__)
    return status;   // let the leak checker see the process-wide state at exit
#else
    // The syntax trees, symbols and caches of the compilation live until exit;
    // freeing them piece by piece would cost a large source a fifth of its
    // compile time, so the process ends without running the destructors.
    std::fflush(nullptr);
    std::_Exit(status);
#endif
}
