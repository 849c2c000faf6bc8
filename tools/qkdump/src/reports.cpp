// The report drivers: function listings in the chosen formats, the flag
// report and the extern header. Each reads every record first.
#include <algorithm>
#include <iostream>
#include <iterator>
#include <set>
#include <tuple>

#include "files/utils.h"
#include "tools/qkdump/src/qkdump.h"

namespace qkdump {

namespace {

// Puts a stream's fill character (and, when asked, its format flags) back
// when a driver ends.
class FillCharGuard {
public:
    // The flags are saved in every case but put back only when the second argument is true; the
    // fill character is put back always. The guard holds a reference, so the stream must outlive
    // it.
    FillCharGuard(std::ostream& out, bool flags) : out_(out), fill_(out.fill()), flags_(out.flags()), keep_(flags) {}
    ~FillCharGuard()
    {
        out_.fill(fill_);
        if (keep_)
            out_.flags(flags_);
    }
    // A copy would put the same stream back a second time, at a moment of its own, so copying is
    // ruled out.
    FillCharGuard(const FillCharGuard&) = delete;
    FillCharGuard& operator=(const FillCharGuard&) = delete;

private:
    std::ostream& out_;
    char fill_;
    std::ios::fmtflags flags_;
    bool keep_;
};

// One push or pop of a flag: push is true for opcode 0x42 and false for 0x43, and flag is the
// first parsed parameter of that operation.
struct FlagUse {
    uint32_t function;
    uint32_t offset;
    uint32_t flag;
    bool push;
};

// Any number outside 1 to 4 ends in the last return, so the caller tests for 1 to 5 first and only
// 5 gets there.
const char* game_key(int32_t game)
{
    if (game == 1 || game == 2)
        return "embervault";
    if (game == 3 || game == 4)
        return "coralatoll";
    return "coralbeta";
}

void close_class_block(std::ostream& out)
{
    out << "}" << '\n' << '\n';
}

}  // namespace

// Splits the file at its NUL bytes, stores each name in flag_names under its position and prints
// the same pairs as an enum. Without a file name it does nothing and prints nothing.
void load_flag_names(DumpState& state, std::ostream& out)
{
    if (state.flag_names_name.empty())
        return;
    FillCharGuard guard(out, true);
    std::unique_ptr<std::istream> in;
    // An exception leaves the stream pointer null, so a throw and a bad stream both reach the one
    // message and exit status below.
    try {
        in = open_input_file(state.flag_names_name);
    } catch (const vorel_exception&) {
    }
    if (!in || !in->good()) {
        std::cout << "error. failed to open " << state.flag_names_name << ". exiting." << '\n';
        throw exit_request{1};
    }
    const std::string bytes((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
    out << "enum GlobalFlags {" << '\n';
    bool first = true;
    uint32_t i = 0;
    for (size_t at = 0;; ++i) {
        // A name counts only when a NUL ends it: bytes after the last NUL are dropped, and a file
        // without one gives an empty enum.
        const size_t nul = bytes.find('\0', at);
        if (nul == std::string::npos)
            break;
        std::string name = bytes.substr(at, nul - at);
        at = nul + 1;
        // Names written one per line keep their line ends out of the name.
        while (!name.empty() && (name.back() == '\r' || name.back() == '\n'))
            name.pop_back();
        // A line end that follows a NUL falls into the next slice: "A\0\nB\0" is cut into "A" and
        // "\nB".
        while (!name.empty() && (name.front() == '\r' || name.front() == '\n'))
            name.erase(0, 1);
        // This has to follow the trimming, or a line end in front would hide the '$'. One '$' at
        // most is removed.
        if (!name.empty() && name[0] == '$')
            name.erase(0, 1);
        // The loop header still counts i up here, so an empty entry uses up its number: "A\0\0B\0"
        // gives A = 0x0000 and B = 0x0002.
        if (name.empty())
            continue;
        flag_names[i] = name;
        // The comma goes before each name but the first, so skipped entries leave no stray commas.
        if (!first)
            out << "," << '\n';
        first = false;
        out << "\t" << name << " = 0x" << hex(i, 4);
    }
    out << '\n' << "};" << '\n' << '\n';
}

void dump_functions(DumpState& state, std::ostream& out)
{
    FillCharGuard guard(out, true);
    load_flag_names(state, out);
    load_functions(state, std::cout);
    find_class_bases(state);
    const Quirkscript_symbol_table* table = state.symbol_table.get();

    if (state.verbose) {
        for (uint32_t number : state.numbers)
            out << "Looking for function number " << hex(number, 8) << '\n';
        out << '\n';
    }
    if (state.format_list)
        out << "Function       offset    size  data  code" << (state.debug_names ? " funcname" : "") << '\n';
    if (state.format_trans)
        out << "<trans>" << '\n';
    if (state.format_script) {
        if (state.game >= 1 && state.game <= 5)
            out << "#game \"" << game_key(state.game) << "\"" << '\n';
        if (global_statics > 0) {
            out << "// Global static variables" << '\n';
            for (int32_t i = 1; i <= global_statics; ++i)
                out << kw_static_declare << ' ' << kw_global_static << hex(static_cast<uint32_t>(i), 4) << ";"
                    << '\n';
            out << '\n';
        }
    }

    // The set serves lookups only. Records print in the order of state.functions, not in the order
    // the numbers were given, and a number given twice does not print its function twice.
    const std::set<uint32_t> wanted(state.numbers.begin(), state.numbers.end());
    bool any = false;
    const Quirkscript_class_symbol* open_class = nullptr;
    for (size_t index = 0; index < state.functions.size(); ++index) {
        FunctionRecord& record = *state.functions[index];
        if (!state.all_functions && !wanted.count(record.number))
            continue;
        any = true;
        bool printed = false;
        if (state.format_list)
            printed = print_list_line(record, out, index, state);
        if (state.format_script) {
            // Neighbouring records of one class share a block. A change of class, or a function
            // without one, closes the open block before anything else is printed.
            if (record.class_symbol != open_class) {
                if (open_class)
                    close_class_block(out);
                open_class = record.class_symbol;
                if (open_class) {
                    out << kw_class << ' ' << open_class->get_name();
                    auto base = state.class_bases.find(open_class);
                    if (base != state.class_bases.end())
                        out << " : " << base->second->get_name();
                    out << '\n' << "{" << '\n';
                    // The count of a class takes in the variables of its base, so only the rest
                    // are declared here: with 3 in the base and 5 in the class, the loop prints
                    // cvar0003 and cvar0004.
                    const int32_t from = base != state.class_bases.end() ? base->second->get_variable_count() : 0;
                    for (int32_t v = from; v < open_class->get_variable_count(); ++v) {
                        indent(1, out);
                        out << kw_declare << ' ' << kw_class_var_prefix << hex(static_cast<uint32_t>(v), 4) << ";"
                            << '\n';
                    }
                }
            }
            build_trees(record, state.funcmap, intrinsic_names, state, table);
            printed = print_script_function(record, out, state.funcmap, intrinsic_names, state,
                                            record.class_symbol ? 1 : 0, table);
            if (!record.class_symbol)
                out << '\n';
            // The trees served this function only.
            record.blocks = {};
            record.nodes = {};
        }
        if (state.format_trans)
            printed = print_trans_table(record, out);
        // Assembler text is also the fallback: with no other format chosen, printed is still false
        // and the function comes out this way.
        if (!printed || state.format_asm)
            print_asm_function(record, out, state.funcmap, intrinsic_names, state, table);
    }
    // Blocks close only when a later record differs, so the last one may still be open after the
    // loop.
    if (open_class)
        close_class_block(out);
    out.flush();
    if (!any)
        std::cerr << "Function not found." << std::endl;
    if (state.numbers.empty())
        std::cerr << "Functions: " << std::to_string(state.functions.size()) << std::endl;
    if (state.format_list)
        std::cerr << std::endl << "Functions: " << state.functions.size() << std::endl;
    if (state.format_trans)
        out << "</>" << '\n';
    out << '\n';
}

void report_flags(DumpState& state, std::ostream& out)
{
    FillCharGuard guard(out, false);
    // The test comes before load_functions, so an unsupported game costs no reading of the script
    // file.
    if (state.game < 1 || state.game > 5) {
        out << "This option only works for Q7:EV, Q7:HoV, Q7:CA Beta, Q7:CA and Q7:AR" << '\n';
        return;
    }
    load_functions(state, std::cout);
    if (state.verbose)
        std::cout << "Finding flags..." << '\n';
    std::vector<FlagUse> uses;
    // Operations without a parsed parameter are passed over, since element 0 is read as the flag
    // number.
    for (const auto& record : state.functions)
        for (const DecodedOp& op : record->ops)
            if ((op.opcode == 0x42 || op.opcode == 0x43) && !op._params_parsed.empty())
                uses.push_back(FlagUse{record->number, op.offset, op._params_parsed[0], op.opcode == 0x42});
    out << "Number of flags found: " << std::to_string(uses.size()) << '\n' << '\n';

    // Sorting by function first puts its uses side by side, which the loop below needs to print
    // one heading per function.
    std::sort(uses.begin(), uses.end(), [](const FlagUse& a, const FlagUse& b) {
        return std::tie(a.function, a.flag, a.offset) < std::tie(b.function, b.flag, b.offset);
    });
    for (size_t i = 0; i < uses.size(); ++i) {
        // The test for 0 comes first because the first entry has no predecessor to compare with.
        if (i == 0 || uses[i].function != uses[i - 1].function)
            out << "Function: " << hex(uses[i].function, 4) << '\n' << "              flag  offset" << '\n';
        out << "        " << (uses[i].push ? "push  " : "pop   ") << hex(uses[i].flag, 4) << "  "
            << hex(uses[i].offset, 4) << '\n';
    }
    // The same uses are sorted again with the flag as first key, so the second half of the report
    // shows where each flag is used.
    std::sort(uses.begin(), uses.end(), [](const FlagUse& a, const FlagUse& b) {
        return std::tie(a.flag, a.function, a.offset) < std::tie(b.flag, b.function, b.offset);
    });
    for (size_t i = 0; i < uses.size(); ++i) {
        if (i == 0 || uses[i].flag != uses[i - 1].flag)
            out << "Flag: " << hex(uses[i].flag, 4) << '\n' << "              func  offset" << '\n';
        out << "        " << (uses[i].push ? "push  " : "pop   ") << hex(uses[i].function, 4) << "  "
            << hex(uses[i].offset, 4) << '\n';
    }
}

// Prints a declaration for every record; the function numbers asked for play no part here.
void print_extern_header(DumpState& state, std::ostream& out)
{
    FillCharGuard guard(out, false);
    if (state.game < 1 || state.game > 5) {
        out << "This option only works for Q7:EV, Q7:HoV, Q7:CA beta, Q7:CA and Q7:AR" << '\n';
        return;
    }
    load_functions(state, std::cout);
    for (const auto& record : state.functions) {
        out << "extern ";
        write_declaration(*record, out, state.funcmap);
        out << ";" << '\n';
    }
}

}  // namespace qkdump
