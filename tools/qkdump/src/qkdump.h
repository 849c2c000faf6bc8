// qkdump: compiled Quirkscript back to listings, assembler text or source.
//
// Flow of one run, in the order the code takes it:
//   options (parse_options) -> engine configuration and data folder (unless
//   -nc) -> runtime tables from the data files (init_runtime_tables) -> -o
//   redirection -> game set-up and script-file search (configure_game) ->
//   one report driver (dump_functions, report_flags, print_extern_header),
//   each of which first reads every record (load_functions) and then prints
//   through the listing printers and the decompiler.
//
// Nothing here knows an opcode (except the flag report, which looks for the
// flag push and pop, 0x42 and 0x43): sizes, stack effects and templates all
// come from the data files, so the printers only follow the tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quirkscript/qksymtbl.h"

class Configuration;

namespace qkdump {

// A run that cannot go on (damaged script file, malformed data file). main
// prints what() on standard error and ends with status 1.
class dump_error : public std::runtime_error {
public:
    explicit dump_error(const std::string& message) : std::runtime_error(message) {}
};

// Ends the run with a status once the output is put back in order; thrown
// where the program stops after printing its message.
struct exit_request {
    int status;
};

// --- Runtime tables ----------------------------------------------------------

struct SizeTypeInfo {
    uint32_t byte_size = 0;
    bool is_offset = false;
};

struct OpcodeInfo {
    int32_t number = 0;
    std::string name;
    std::string asm_nmo;
    std::string asm_comment;
    std::string qks_nmo;
    int32_t num_bytes = 0;
    int32_t num_pop = 0;
    int32_t num_push = 0;
    bool call_effect = false;
    bool return_ = false;
    bool paren = false;
    bool indent_inc = false;
    bool indent_dec = false;
    bool indent_tmpinc = false;
    bool indent_tmpdec = false;
    bool debug = false;
    bool nosemicolon = false;
    bool abort = false;
    bool staticref = false;
    bool loop = false;
    bool new_effect = false;
    bool method_effect = false;
    bool function_effect = false;
    bool not_param = false;
    std::vector<std::string> param_types;
    std::vector<SizeTypeInfo> param_sizes;
};

constexpr int opcode_slots = 512;
extern std::vector<OpcodeInfo> opcode_table;                 // opcode_slots entries
extern std::vector<std::pair<int32_t, int32_t>> offset_params;  // (opcode, parameter from 1)
extern std::map<uint32_t, std::string> intrinsic_names;
extern std::map<std::string, SizeTypeInfo> type_size_map;

struct RuntimeTables {
    std::string name = "qkdump.data";
    std::string data_folder;
    std::string misc_file, misc_root;
    std::string opcodes_file, opcodes_root;
    std::string ev_intrinsics_file, ca_intrinsics_file, cabeta_intrinsics_file, intrinsics_root;
};

struct DumpState;

void init_opcode_tables();
void init_runtime_tables(RuntimeTables& tables, const Configuration& cfg, const DumpState& state);
std::string data_dir(const DumpState& state, const Configuration& cfg);
void check_data_file(const RuntimeTables& tables, const std::string& file_name, const DumpState& state);
void load_misc(const std::string& file_name, const std::string& root);
void load_opcodes(const std::string& file_name, const std::string& root);
void load_intrinsics(const std::string& file_name, const std::string& root);
OpcodeInfo parse_opcode_record(int32_t number, const std::vector<std::pair<std::string, std::string>>& pairs);
std::vector<std::string> split_brace_list(const std::string& text);
std::vector<SizeTypeInfo> map_type_sizes(const std::vector<std::string>& names);
std::string strip_backquotes(const std::string& text);
std::vector<std::string> split_quoted_tokens(const std::string& text);
// Base-0 number text as the data files use it: "0x" hexadecimal, a leading 0
// octal, else decimal; reading stops at the first character that does not fit.
uint32_t number_text_value(const std::string& text);

// --- Function records --------------------------------------------------------

// A list that keeps its first N elements inside the object: every decoded
// operation has a few parameters, and a compiled file has hundreds of
// thousands of operations.
template <class T, size_t N>
class InlineList {
public:
    InlineList() = default;
    InlineList(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    InlineList(const std::vector<T>& values) { assign(values.begin(), values.end()); }
    InlineList(const InlineList& other) { assign(other.begin(), other.end()); }
    InlineList(InlineList&& other) noexcept = default;
    InlineList& operator=(const InlineList& other)
    {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }
    InlineList& operator=(InlineList&& other) noexcept = default;
    InlineList& operator=(std::initializer_list<T> values)
    {
        assign(values.begin(), values.end());
        return *this;
    }
    InlineList& operator=(const std::vector<T>& values)
    {
        assign(values.begin(), values.end());
        return *this;
    }

    // The range must not lie inside this list.
    template <class It>
    void assign(It first, It last)
    {
        clear();
        for (; first != last; ++first)
            push_back(static_cast<T>(*first));
    }
    void assign(size_t count, const T& value)
    {
        clear();
        for (size_t i = 0; i < count; ++i)
            push_back(value);
    }
    void push_back(const T& value)
    {
        if (!heap_ && size_ < N) {
            small_[size_++] = value;
            return;
        }
        if (!heap_)
            heap_ = std::make_unique<std::vector<T>>(small_, small_ + size_);
        heap_->push_back(value);
        ++size_;
    }
    void clear()
    {
        size_ = 0;
        heap_.reset();
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T* data() const { return heap_ ? heap_->data() : small_; }
    const T& operator[](size_t i) const { return data()[i]; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }

private:
    T small_[N] = {};
    uint32_t size_ = 0;
    std::unique_ptr<std::vector<T>> heap_;
};

struct DecodedOp {
    int32_t opcode = 0;
    uint32_t offset = 0;
    InlineList<uint8_t, 12> _params;
    InlineList<uint32_t, 5> _params_parsed;
    InlineList<uint32_t, 1> jump_targets;
    int32_t missing_operands = 0;
    std::vector<const DecodedOp*> operands;  // nearest first, not owned
};

struct StatementBlock {
    uint32_t offset = 0;
    std::vector<std::pair<DecodedOp*, bool>> entries;  // (op, done)
};

struct ExprNode {
    DecodedOp* op = nullptr;
    std::vector<ExprNode*> children;
};

struct FunctionRecord {
    uint64_t file_offset = 0;
    uint32_t number = 0;
    uint32_t size = 0;
    uint64_t size_end_offset = 0;
    uint32_t data_size = 0;
    std::map<uint32_t, std::string> data;
    std::map<uint32_t, std::string> local_names;
    uint64_t code_offset = 0;
    int32_t argc = 0;
    int32_t localc = 0;
    int32_t extern_count = 0;
    int32_t local_statics = 0;
    std::vector<uint32_t> _externs;
    std::vector<DecodedOp> ops;
    bool returns_value = false;
    bool aborts = false;
    bool has_debug = false;
    uint32_t debug_offset = 0;
    std::string name;
    Quirkscript_symbol* symbol = nullptr;
    Quirkscript_class_symbol* class_symbol = nullptr;
    bool ext32 = false;
    std::vector<StatementBlock> blocks;
    std::vector<ExprNode> nodes;
};

struct FuncInfo {
    uint32_t number = 0;
    int32_t argc = 0;
    bool return_var = false;
    bool aborts = false;
    bool has_class = false;
    std::string name;
    int32_t kind = 0;
    const std::map<uint32_t, std::string>* local_names = nullptr;
};

using FuncMap = std::map<uint32_t, FuncInfo>;

extern int32_t global_statics;

// --- Tool state --------------------------------------------------------------

struct DumpState {
    bool extern_header = false;
    bool no_config = false;
    bool raw_opcodes = false;
    bool auto_comments = false;
    bool useless_comments = false;
    bool verbose = false;
    bool very_verbose = false;
    bool debug_names = false;
    bool basic = false;
    bool format_list = false;
    bool format_asm = false;
    bool format_script = false;
    bool flag_report = false;
    bool format_trans = false;
    bool all_functions = false;
    bool have_numbers = false;
    bool ext32 = false;
    int32_t game = 1;
    std::unique_ptr<std::istream> script;
    std::string output_name;
    std::string input_name;
    std::string flag_names_name;
    std::vector<std::unique_ptr<FunctionRecord>> functions;
    std::unique_ptr<Quirkscript_symbol_table> symbol_table;
    FuncMap funcmap;
    std::map<const Quirkscript_class_symbol*, const Quirkscript_class_symbol*> class_bases;
    std::vector<uint32_t> numbers;
    bool functions_loaded = false;

    DumpState() = default;
    ~DumpState();
    DumpState(const DumpState&) = delete;
    DumpState& operator=(const DumpState&) = delete;
};

// --- Function reader ---------------------------------------------------------

void load_functions(DumpState& state, std::ostream& progress);
// Reads one record from the bytes of the script file. pos is the record's
// position inside bytes and moves past it; base is the file offset of bytes[0].
void read_function(const std::string& bytes, size_t& pos, uint64_t base, FunctionRecord& record,
                   DumpState& state, Quirkscript_symbol_table* table);
void parse_params(DecodedOp& op, const OpcodeInfo& info);
void find_class_bases(DumpState& state);

// --- Listings and templates --------------------------------------------------

extern const char* const kw_name_prefix;       // "var"
extern const char* const kw_class_var_prefix;  // "cvar"
extern const char* const kw_local_static;      // "lsvar"
extern const char* const kw_global_static;     // "gsvar"
extern const char* const kw_self;              // "this"
extern const char* const kw_declare;           // "var"
extern const char* const kw_static_declare;    // "static var"
extern const char* const kw_void;              // "void"
extern const char* const kw_shape_function;    // "shape#("
extern const char* const kw_object_function;   // "object#("
extern const char* const kw_class;             // "class"

extern std::map<uint32_t, std::string> flag_names;

// Upper-case hexadecimal with leading zeros to width digits.
std::string hex(uint64_t value, int width);
void indent(int n, std::ostream& out);
std::string expand_template(const FunctionRecord& record, const FuncMap& funcmap, const std::string& text,
                            const std::map<uint32_t, std::string>& intrinsics, const DecodedOp& op,
                            bool paren, const Quirkscript_symbol_table* table);
bool print_list_line(const FunctionRecord& record, std::ostream& out, size_t index, const DumpState& state);
bool print_asm_function(const FunctionRecord& record, std::ostream& out, const FuncMap& funcmap,
                        const std::map<uint32_t, std::string>& intrinsics, const DumpState& state,
                        const Quirkscript_symbol_table* table);
void print_asm_line(const FunctionRecord& record, std::ostream& out, const FuncMap& funcmap,
                    const std::vector<OpcodeInfo>& opcodes, const std::map<uint32_t, std::string>& intrinsics,
                    const DecodedOp& op, const DumpState& state, const Quirkscript_symbol_table* table);
void print_data_segment(const FunctionRecord& record, std::ostream& out);
void print_raw_bytes(std::ostream& out, const DecodedOp& op);
bool print_trans_table(const FunctionRecord& record, std::ostream& out);
// The name rule of the "%f" escapes: "Func" and four hex digits when empty,
// a leading '&' dropped.
std::string function_name_text(const std::string& name, uint32_t number);

// --- Decompiler --------------------------------------------------------------

void build_trees(FunctionRecord& record, const FuncMap& funcmap, const std::map<uint32_t, std::string>& intrinsics,
                 const DumpState& state, const Quirkscript_symbol_table* table);
void split_blocks(FunctionRecord& record, std::vector<ExprNode>& nodes);
std::vector<const DecodedOp*> build_block_tree(StatementBlock& block, size_t cursor, int32_t wanted,
                                               const FunctionRecord& record, const FuncMap& funcmap,
                                               const Quirkscript_symbol_table* table, std::ostream& out);
void prune_block(StatementBlock& block, std::ostream& out);
bool print_script_function(const FunctionRecord& record, std::ostream& out, const FuncMap& funcmap,
                           const std::map<uint32_t, std::string>& intrinsics, const DumpState& state,
                           int class_flag, const Quirkscript_symbol_table* table);
void print_declaration(std::ostream& out, const FuncMap& funcmap, uint32_t number, int32_t argc);
void print_script_body(const FunctionRecord& record, std::ostream& out, const FuncMap& funcmap,
                       const std::map<uint32_t, std::string>& intrinsics, const DumpState& state, int indentation,
                       const Quirkscript_symbol_table* table);
void print_script_statement(const FunctionRecord& record, std::ostream& out, const FuncMap& funcmap,
                            const std::vector<OpcodeInfo>& opcodes, const DecodedOp& op,
                            const std::map<uint32_t, std::string>& intrinsics, int indentation,
                            const Quirkscript_symbol_table* table);
void write_declaration(const FunctionRecord& record, std::ostream& out, const FuncMap& funcmap);

// --- Report drivers ----------------------------------------------------------

void dump_functions(DumpState& state, std::ostream& out);
void load_flag_names(DumpState& state, std::ostream& out);
void report_flags(DumpState& state, std::ostream& out);
void print_extern_header(DumpState& state, std::ostream& out);

// --- Program entry -----------------------------------------------------------

void parse_options(DumpState& state, int argc, char** argv);
void configure_game(DumpState& state, Configuration& cfg);
void open_script_file(DumpState& state, const std::string& name);
[[noreturn]] void usage();
// The whole run; returns the exit status.
int run(int argc, char** argv);

}  // namespace qkdump
