// Reads the compiled script file: the optional symbol-table block, then every
// function record, each decoded against the opcode table. The records are
// taken from a copy of the file in memory, so that no count or size read
// from the file can make a read leave the bytes that are there.
#include <algorithm>
#include <iostream>
#include <iterator>
#include <sstream>

#include "tools/qkdump/src/qkdump.h"

namespace qkdump {

// The largest count of global statics seen in any function read so far. It belongs to the whole
// process, and read_function only ever raises it.
int32_t global_statics = 0;

// The records hold plain pointers to symbols and classes of the symbol table, so they are released
// before it.
DumpState::~DumpState()
{
    functions.clear();
    symbol_table.reset();
    script.reset();
}

namespace {

// Bounds-checked little-endian reader. pos refers to the caller's variable, so each read moves the
// caller forward too. base is the file offset of bytes[0], and record_start serves only the error
// message.
struct Cursor {
    const std::string& bytes;
    size_t& pos;
    uint64_t base;
    uint64_t record_start;

    [[noreturn]] void past_end() const
    {
        throw dump_error("Error: the function record at file offset " + hex(record_start, 8) +
                         "H runs past the end of the file.");
    }
    void need(size_t n) const
    {
        // Comparing the remaining length with n avoids pos + n, which could wrap for a huge n. The
        // first test keeps the subtraction from wrapping.
        if (pos > bytes.size() || bytes.size() - pos < n)
            past_end();
    }
    uint32_t u8()
    {
        need(1);
        return static_cast<unsigned char>(bytes[pos++]);
    }
    uint32_t u16()
    {
        need(2);
        // The casts stop bytes from 0x80 up being sign-extended; 34 12 in the file reads as
        // 0x1234.
        uint32_t v = static_cast<unsigned char>(bytes[pos]) | static_cast<unsigned char>(bytes[pos + 1]) << 8;
        pos += 2;
        return v;
    }
    uint32_t u32()
    {
        need(4);
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(bytes[pos + static_cast<size_t>(i)]);
        pos += 4;
        return v;
    }
    uint64_t file_position() const { return base + pos; }
};

// Does no bounds check: the caller must ensure that at + width lies within bytes, as parse_params
// does.
uint32_t little_endian(const InlineList<uint8_t, 12>& bytes, size_t at, size_t width)
{
    uint32_t v = 0;
    for (size_t i = width; i-- > 0;)
        v = v << 8 | bytes[at + i];
    return v;
}

// Makes a debug name usable as an identifier, which cannot begin with a digit.
std::string local_name_text(const std::string& text)
{
    if (!text.empty() && text[0] >= '0' && text[0] <= '9')
        return kw_name_prefix + text;
    if (text == "item")
        return "_item";
    return text;
}

}  // namespace

// Splits the raw parameter bytes into numbers, one per entry of param_sizes. op.offset and
// op._params must be set beforehand, because jump distances are turned into offsets within the
// function's code.
void parse_params(DecodedOp& op, const OpcodeInfo& info)
{
    size_t p = 0;
    for (const SizeTypeInfo& size : info.param_sizes) {
        const uint32_t width = size.byte_size;
        if (width != 1 && width != 2 && width != 4)
            throw dump_error("Error: opcode " + hex(static_cast<uint32_t>(op.opcode), 2) +
                             " has a parameter of size " + std::to_string(width) + " in the qkdump data files.");
        if (p + width > op._params.size())
            throw dump_error("Error: the parameters of opcode " + hex(static_cast<uint32_t>(op.opcode), 2) +
                             " need more than its " + std::to_string(op._params.size()) +
                             " bytes in the qkdump data files.");
        uint32_t value = little_endian(op._params, p, width);
        if (width == 2 && size.is_offset) {
            // The distance is signed and counts from the end of the instruction. At offset 0x10
            // with two parameter bytes, 0xFFF6 means -10 and gives 0x10 + 1 + 2 - 10 = 9.
            const int32_t displacement = static_cast<int16_t>(value);
            value = op.offset + 1 + static_cast<uint32_t>(info.num_bytes) + static_cast<uint32_t>(displacement);
            op.jump_targets.push_back(value);
        } else if (width == 4 && size.is_offset) {
            // No sign conversion is needed at full width, since unsigned addition wraps to the
            // same result for a backward jump.
            value = op.offset + 1 + static_cast<uint32_t>(info.num_bytes) + value;
            op.jump_targets.push_back(value);
        }
        op._params_parsed.push_back(value);
        p += width;
    }
}

// Decodes the record at pos and leaves pos behind its code, where the next record begins. Damaged
// input ends in dump_error.
void read_function(const std::string& bytes, size_t& pos, uint64_t base, FunctionRecord& record, DumpState& state,
                   Quirkscript_symbol_table* table)
{
    Cursor in{bytes, pos, base, base + pos};
    record.file_offset = in.file_position();
    uint32_t first = in.u16();
    if (state.very_verbose)
        std::cout << "\tReading Function: " << hex(first, 4) << std::endl;
    if (first == 0xFFFF || first == 0xFFFE) {
        // 0xFFFF: 16-bit number, 32-bit sizes; 0xFFFE (qkc's form for numbers
        // that need 32 bits): the number itself is 32-bit as well.
        record.ext32 = true;
        record.number = first == 0xFFFF ? in.u16() : in.u32();
        if (state.very_verbose)
            std::cout << "\tReading Function: " << hex(record.number, 4) << std::endl;
        record.size = in.u32();
        // The record's size counts from here, just after the size field itself.
        record.size_end_offset = in.file_position();
        record.data_size = in.u32();
    } else {
        record.number = first;
        record.size = in.u16();
        record.size_end_offset = in.file_position();
        record.data_size = in.u16();
    }
    const uint64_t record_end = record.size_end_offset + record.size;
    if (record_end > base + bytes.size())
        in.past_end();

    // Symbols outside classes take precedence. Otherwise the first class that has a method with
    // this number supplies both the name and class_symbol.
    if (table) {
        const auto number = static_cast<int32_t>(record.number);
        if (Quirkscript_symbol* symbol = table->find_symbol(number)) {
            record.name = symbol->get_name();
            record.symbol = symbol;
        } else {
            for (Quirkscript_class_symbol* cls : table->get_classes()) {
                if (Quirkscript_symbol* method = cls->find_symbol(number)) {
                    record.name = method->get_name();
                    record.symbol = method;
                    record.class_symbol = cls;
                    break;
                }
            }
        }
    }

    const size_t data_start = pos;
    in.need(record.data_size);
    const size_t data_end = data_start + record.data_size;
    // Cuts the data into strings keyed by their offset: "ab" and "c", each with its terminator,
    // get keys 0 and 3. Empty strings get an entry too, which the debug names below rely on.
    for (size_t at = data_start; at < data_end;) {
        size_t nul = bytes.find('\0', at);
        // A last string without a terminator ends with the data rather than running on into the
        // code.
        if (nul == std::string::npos || nul > data_end)
            nul = data_end;
        record.data.emplace(static_cast<uint32_t>(at - data_start), bytes.substr(at, nul - at));
        at = nul + 1;
    }
    pos = data_end;

    record.code_offset = in.file_position();
    record.argc = static_cast<int32_t>(in.u16());
    // For low function numbers in this mode, the argument count kept is one lower than the one in
    // the file.
    if (state.format_script && record.number <= 0x7FF && record.argc > 0)
        --record.argc;
    record.localc = static_cast<int32_t>(in.u16());
    record.extern_count = static_cast<int32_t>(in.u16());
    for (int32_t i = 0; i < record.extern_count; ++i)
        record._externs.push_back(in.u16());

    // The fixed fields that size covers: the data size, two or four bytes wide, and three 16-bit
    // counts. With size 20, five data bytes and one extern, 20 - 8 - 2 - 5 leaves 5 bytes of code.
    const int64_t header = record.ext32 ? 10 : 8;
    const int64_t code_size = static_cast<int64_t>(record.size) - header - 2 * int64_t{record.extern_count} -
                              int64_t{record.data_size};
    // The signed 64-bit arithmetic lets a record too small for its contents show up as negative
    // instead of as a huge length.
    if (code_size < 0)
        throw dump_error("Error: the function record at file offset " + hex(record.file_offset, 8) +
                         "H is too short for its data and externs.");

    const size_t code_start = pos;
    record.ops.reserve(static_cast<size_t>(code_size) / 3 + 1);
    while (pos - code_start < static_cast<uint64_t>(code_size)) {
        DecodedOp op;
        // Offsets count from the start of the code, as do the jump targets that split_blocks
        // compares them with.
        op.offset = static_cast<uint32_t>(pos - code_start);
        op.opcode = static_cast<int32_t>(in.u8());
        const OpcodeInfo& info = opcode_table[static_cast<size_t>(op.opcode)];
        // Number 0 marks a table slot without an opcode. Decoding cannot go on, as the length of
        // the parameters is unknown.
        if (info.number == 0) {
            std::cout << hex(static_cast<uint32_t>(op.opcode), 0) << ' ' << hex(op.offset + 1, 0) << std::endl;
            throw dump_error("Error: undefined opcode " + hex(static_cast<uint32_t>(op.opcode), 2) +
                             " in the function at file offset " + hex(record.file_offset, 8) + "H.");
        }
        in.need(static_cast<size_t>(std::max(info.num_bytes, 0)));
        op._params.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                          bytes.begin() + static_cast<std::ptrdiff_t>(pos) + std::max(info.num_bytes, 0));
        pos += static_cast<size_t>(std::max(info.num_bytes, 0));
        parse_params(op, info);
        // One returning operation anywhere marks the whole function. Through return_var, this
        // decides whether a call to it can be an operand.
        if (info.return_)
            record.returns_value = true;
        if (info.abort)
            record.aborts = true;
        if (info.debug) {
            if (op._params_parsed.size() < 2)
                throw dump_error("Error: debug opcode " + hex(static_cast<uint32_t>(op.opcode), 2) +
                                 " needs two parameters in the qkdump data files.");
            record.has_debug = true;
            record.debug_offset = op._params_parsed[1];
            // Debug names are used only when the symbol table gave none. The first parameter is
            // the data offset of the function's name, the second that of the first variable name.
            if (!record.symbol) {
                auto it = record.data.find(op._params_parsed[0]);
                record.name = (it == record.data.end() ? std::string() : it->second) + "_" + hex(record.number, 4);
                auto names = record.data.find(record.debug_offset);
                // The strings that follow name the arguments and then the locals in order. An
                // empty one leaves its variable unnamed but still uses up a number, so later names
                // stay aligned.
                for (int32_t i = 0; names != record.data.end() && i < record.argc + record.localc; ++i, ++names) {
                    if (names->second.empty())
                        continue;
                    record.local_names[static_cast<uint32_t>(i)] = local_name_text(names->second);
                }
            }
        }
        if (info.staticref) {
            const size_t at = info.loop ? 3 : 0;
            if (op._params_parsed.size() > at) {
                // The low 16 bits are a signed index: 2 means at least three local statics, while
                // 0xFFFE is -2 and means at least two global ones.
                const int32_t v = static_cast<int16_t>(op._params_parsed[at] & 0xFFFF);
                if (v >= 0)
                    record.local_statics = std::max(record.local_statics, v + 1);
                else
                    global_statics = std::max(global_statics, -v);
            }
        }
        record.ops.push_back(std::move(op));
    }
}

void load_functions(DumpState& state, std::ostream& progress)
{
    if (state.functions_loaded)
        return;
    // Set before any work, so a later call returns at once even if this one throws.
    state.functions_loaded = true;
    if (state.game == 6)
        throw dump_error("Error: script files of the eighth game (-q8) cannot be read.");
    if (state.game < 1 || state.game > 6)
        throw exit_request{-1};
    std::istream& in = *state.script;
    if (has_symbol_table(in)) {
        state.symbol_table.reset();
        if (state.verbose)
            progress << "Loading symbol table..." << std::endl;
        state.symbol_table = std::make_unique<Quirkscript_symbol_table>();
        state.symbol_table->read_symbols(in);
    }
    // A stream in a failed state would make tellg return -1, and base would then wrongly become 0.
    in.clear();
    const std::streamoff start = in.tellg();
    const uint64_t base = start < 0 ? 0 : static_cast<uint64_t>(start);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw dump_error("Error: the script file could not be read.");

    if (state.verbose)
        progress << "Loading functions..." << std::endl;
    size_t pos = 0;
    // A file with no records at all (only a symbol table, or empty) has
    // nothing to decode.
    while (pos < bytes.size()) {
        auto record = std::make_unique<FunctionRecord>();
        read_function(bytes, pos, base, *record, state, state.symbol_table.get());
        // Applied after decoding, so it does not affect how the record was read.
        if (state.ext32)
            record->ext32 = true;
        state.functions.push_back(std::move(record));
    }

    if (state.verbose)
        progress << "Creating function map..." << std::endl;
    // Built only after every record is decoded, because return and abort flags come from the code
    // and a call may reach a function later in the file.
    for (const auto& record : state.functions) {
        FuncInfo info;
        info.number = record->number;
        info.argc = record->argc;
        info.return_var = record->returns_value;
        info.aborts = record->aborts;
        info.has_class = record->class_symbol != nullptr;
        info.name = record->name;
        // Without a symbol the kind follows from the number: 0x3FF gives 6, 0x400 gives 7 and
        // 0x800 gives 1.
        if (record->symbol)
            info.kind = record->symbol->get_kind();
        else
            info.kind = record->number < 0x400 ? 6 : record->number < 0x800 ? 7 : 1;
        // Points into the record, which the map must not outlive. Records are held by unique_ptr,
        // so growth of the list does not move them.
        info.local_names = &record->local_names;
        // If a number occurs twice, emplace keeps the first record's entry.
        state.funcmap.emplace(record->number, info);
    }
}

// Infers inheritance from the method tables: a base is an earlier class whose method numbers begin
// the derived class's list and which has no more variables. {10, 11} can be the base of {10, 11,
// 12}.
void find_class_bases(DumpState& state)
{
    if (!state.symbol_table)
        return;
    const auto& classes = state.symbol_table->get_classes();
    for (size_t k = 1; k < classes.size(); ++k) {
        const Quirkscript_class_symbol* cls = classes[k];
        const auto& methods = cls->get_method_numbers();
        // Searching backwards picks the nearest matching class, so in a chain of classes each one
        // is linked to its closest ancestor.
        for (size_t b = k; b-- > 0;) {
            const Quirkscript_class_symbol* base = classes[b];
            const auto& base_methods = base->get_method_numbers();
            if (base->get_variable_count() > cls->get_variable_count())
                continue;
            // The size test must come first, or std::equal could read past the end of the shorter
            // methods list.
            if (base_methods.size() > methods.size() ||
                !std::equal(base_methods.begin(), base_methods.end(), methods.begin()))
                continue;
            state.class_bases[cls] = base;
            break;
        }
    }
}

}  // namespace qkdump
