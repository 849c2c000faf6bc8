// The text forms of one function that need no expression trees (list line,
// assembler listing, translation table) and the template expander that
// turns the data files' templates into assembler and script text.
#include <cstdio>
#include <iostream>

#include "tools/qkdump/src/qkdump.h"

namespace qkdump {

// Walks a decoded FunctionRecord and writes it to a stream, with numbers going through hex and
// instruction wording through expand_template. print_asm_function prints the header, the data
// strings and then one print_asm_line per decoded op, which expands the opcode's assembler
// template and, on request, its comment template. An expansion builds a short-lived Expander that
// scans the template from left to right and calls expand_template again for an operand it has to
// spell out, so nested operands become nested text. The keywords and flag_names are shared
// wording; flag_names has to be filled before text that uses it is expanded.
const char* const kw_name_prefix = "var";
const char* const kw_class_var_prefix = "cvar";
const char* const kw_local_static = "lsvar";
const char* const kw_global_static = "gsvar";
const char* const kw_self = "this";
const char* const kw_declare = "var";
const char* const kw_static_declare = "static var";
const char* const kw_void = "void";
const char* const kw_shape_function = "shape#(";
const char* const kw_object_function = "object#(";
const char* const kw_class = "class";

// Names by flag number, read by the %g template form; a number without an entry prints as 0x and
// at least four hex digits.
std::map<uint32_t, std::string> flag_names;

// Digits are written backwards from the end of the buffer, then zeros are added up to width. The
// width is a minimum, not a limit: hex(0x1A, 4) gives 001A and hex(0x12345, 4) gives 12345. The
// body runs before the test, so zero still yields one digit, even with width 0.
std::string hex(uint64_t value, int width)
{
    char text[24];
    char* end = text + sizeof text;
    char* p = end;
    do {
        *--p = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    // The test against the start of the buffer caps the padding at 24 characters; a 64-bit value
    // itself needs at most 16.
    while (end - p < width && p > text)
        *--p = '0';
    return std::string(p, end);
}

void indent(int n, std::ostream& out)
{
    for (int i = 0; i < n; ++i)
        out << '\t';
}

// A function without a name is called by its number, so 0x401 becomes Func0401. One leading & is
// dropped from a name that has it.
std::string function_name_text(const std::string& name, uint32_t number)
{
    if (name.empty())
        return "Func" + hex(number, 4);
    if (name[0] == '&')
        return name.substr(1);
    return name;
}

namespace {

// Written where an op needs an operand that the stack did not supply. It has the form of a zero
// value with a comment, so the surrounding text keeps its shape.
const char* const stack_underflow = "0x0000/*stack underflow*/";

// Zero is left out because template positions count from 1; this also keeps the subtraction of '1'
// in param and in the operand forms from going below zero.
bool is_digit(char c) { return c >= '1' && c <= '9'; }

std::string escape_string(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// Holds references to the caller's record, maps and op, so it must not outlive the expand_template
// call that builds it. The table pointer may be null, and class_at then finds no class.
struct Expander {
    const FunctionRecord& record;
    const FuncMap& funcmap;
    const std::map<uint32_t, std::string>& intrinsics;
    const DecodedOp& op;
    bool paren;
    const Quirkscript_symbol_table* table;

    // Parameter d (from 1); a template that asks for one the op does not
    // have disagrees with the script file and gets a visible marker.
    bool param(char d, uint32_t& value) const
    {
        // The digit 1 selects element 0. On a miss the value is left untouched, so callers test
        // the result before they use it.
        const size_t i = static_cast<size_t>(d - '1');
        if (i >= op._params_parsed.size())
            return false;
        value = op._params_parsed[i];
        return true;
    }
    static std::string no_param() { return "/*missing parameter*/"; }

    const Quirkscript_class_symbol* class_at(uint32_t position) const
    {
        if (!table || position >= table->get_classes().size())
            return nullptr;
        return table->get_classes()[position];
    }

    // The number need not be in the map: a missing function gets the same generated name as an
    // unnamed one.
    std::string func_name(uint32_t number) const
    {
        auto it = funcmap.find(number);
        return function_name_text(it == funcmap.end() ? std::string() : it->second.name, number);
    }

    // Argument slots are numbered in reverse: with three arguments, slot 0 becomes 2, slot 1 stays
    // 1 and slot 2 becomes 0, while slot 3, the first local, stays 3. In a class function the
    // variable that ends up as 0 is printed as the object itself, ahead of any stored name.
    std::string variable(uint32_t s) const
    {
        const int64_t a = record.argc;
        const int64_t e = static_cast<int64_t>(s) < a ? a - 1 - static_cast<int64_t>(s) : static_cast<int64_t>(s);
        if (e == 0 && record.class_symbol)
            return kw_self;
        // The names are keyed by the raw slot s, not by the reversed number e that the generated
        // name uses.
        auto it = record.local_names.find(s);
        if (it != record.local_names.end())
            return it->second;
        return kw_name_prefix + hex(static_cast<uint64_t>(e) & 0xFFFFFFFFu, 4);
    }

    // Recurses with the operand's own op and the script template of its opcode, even when the
    // outer template is an assembler one. The paren setting is handed down, so nested operands are
    // bracketed by the same rule.
    std::string operand(const DecodedOp& o) const
    {
        return expand_template(record, funcmap, opcode_table[static_cast<size_t>(o.opcode)].qks_nmo, intrinsics, o,
                               paren, table);
    }

    // Joins the operands from index first on with commas, then adds one underflow marker for each
    // missing operand, whatever first is. Two operands with one missing give both texts followed
    // by the marker.
    std::string operands_from(size_t first) const
    {
        std::string out;
        // Tracks whether something has been written, since the first item may come from either
        // loop and must have no comma before it.
        bool any = false;
        for (size_t i = first; i < op.operands.size(); ++i) {
            if (any)
                out += ", ";
            out += operand(*op.operands[i]);
            any = true;
        }
        for (int32_t i = 0; i < op.missing_operands; ++i) {
            if (any)
                out += ", ";
            out += stack_underflow;
            any = true;
        }
        return out;
    }

    // Copies plain text and replaces backslash and percent forms. Every branch moves i forward by
    // at least one, which is what ends the loop. A form cut short at the end of the template may
    // push i past n, so the loop tests for less than n and not for equality.
    std::string expand(const std::string& text) const
    {
        std::string out;
        size_t i = 0;
        const size_t n = text.size();
        // Reading past the end gives a null character, which matches no digit and no form letter,
        // so the lookahead below needs no length checks of its own.
        auto at = [&](size_t k) { return k < n ? text[k] : '\0'; };
        while (i < n) {
            const char c = text[i];
            if (c == '\\') {
                const char next = at(i + 1);
                if (next == '"' || next == '\'' || next == '\\') {
                    out += next;
                    i += 2;
                } else if (next == 'n') {
                    out += '\n';
                    i += 2;
                } else if (next == 't') {
                    out += '\t';
                    i += 2;
                } else if (i + 1 < n) {
                    // An escape that is not known is kept whole, with its backslash; a lone
                    // backslash at the very end is kept as well.
                    out += c;
                    out += next;
                    i += 2;
                } else {
                    out += c;
                    ++i;
                }
                continue;
            }
            if (c != '%') {
                out += c;
                ++i;
                continue;
            }
            const char e = at(i + 1);
            uint32_t v = 0;
            if (e == '%') {
                out += '%';
                i += 2;
            } else if (is_digit(e)) {
                out += param(e, v) ? hex(v, 4) : no_param();
                i += 2;
            } else if (e == 'b' || e == 's' || e == 'n' || e == 'l' || e == 'd' || e == 'g' || e == 'i' ||
                       e == 'c') {
                const char d = at(i + 2);
                if (!is_digit(d)) {
                    // Without a digit only the two characters of the form are dropped and scanning
                    // resumes at the third, so %bX gives X.
                    i += 2;
                    continue;
                }
                i += 3;
                if (!param(d, v)) {
                    out += no_param();
                    continue;
                }
                switch (e) {
                case 'b': out += hex(v, 2); break;
                case 's': out += hex(v, 4); break;
                case 'n': out += hex(v, 8); break;
                case 'l': out += hex(v, 16); break;
                case 'd': out += std::to_string(v); break;
                case 'g': {
                    auto it = flag_names.find(v);
                    out += it != flag_names.end() ? it->second : "0x" + hex(v, 4);
                    break;
                }
                case 'i': {
                    auto it = intrinsics.find(v);
                    // Unknown intrinsics are padded to two digits below 0x100 and to four from
                    // there on: 0x3A gives QI_UNKNOWN_3A and 0x1A2 gives QI_UNKNOWN_01A2.
                    out += it != intrinsics.end() ? it->second : "QI_UNKNOWN_" + hex(v, v < 0x100 ? 2 : 4);
                    break;
                }
                default: {
                    // Only the letter c gets here, as the condition above admits no other letter
                    // without a case of its own.
                    const Quirkscript_class_symbol* cls = class_at(v);
                    out += cls ? cls->get_name() : "/*unknown class*/";
                }
                }
            } else if (e == 't') {
                // %t1 gives the whole string with its special characters escaped, while %tc1 gives
                // a preview: 17 characters or fewer stay as they are, and 18 become the first 17
                // and three dots.
                const bool cut = at(i + 2) == 'c';
                const char d = at(i + (cut ? 3 : 2));
                if (!is_digit(d)) {
                    i += cut ? 3 : 2;
                    continue;
                }
                i += cut ? 4 : 3;
                if (!param(d, v)) {
                    out += no_param();
                    continue;
                }
                // The parameter is an offset into the data segment; one at which no string starts
                // yields empty text.
                auto it = record.data.find(v);
                const std::string s = it == record.data.end() ? std::string() : it->second;
                if (cut)
                    out += s.size() > 17 ? s.substr(0, 17) + "..." : s;
                else
                    out += escape_string(s);
            } else if (e == 'v') {
                const char kind = at(i + 2);
                const bool sub = kind == 'c' || kind == 's';
                const char d = at(i + (sub ? 3 : 2));
                if (!is_digit(d)) {
                    i += sub ? 3 : 2;
                    continue;
                }
                i += sub ? 4 : 3;
                if (!param(d, v)) {
                    out += no_param();
                } else if (kind == 'c') {
                    out += kw_class_var_prefix + hex(v, 4);
                } else if (kind == 's') {
                    // The low 16 bits are read as a signed number whose sign picks the kind of
                    // static: 0x0003 gives lsvar0003, and 0xFFFE is -2 and gives gsvar0002.
                    const int32_t s = static_cast<int16_t>(v & 0xFFFF);
                    out += s < 0 ? kw_global_static + hex(static_cast<uint32_t>(-s), 4)
                                 : kw_local_static + hex(static_cast<uint32_t>(s), 4);
                } else {
                    out += variable(v);
                }
            } else if (e == 'f') {
                const char kind = at(i + 2);
                if (kind == '*') {
                    out += function_name_text(record.name, record.number);
                    i += 3;
                } else if (kind == '#') {
                    // Here the parameter is the function number itself, unlike the plain %f1 form,
                    // where it is an index into the function's extern list.
                    const char d = at(i + 3);
                    i += is_digit(d) ? 4 : 3;
                    if (is_digit(d))
                        out += param(d, v) ? func_name(v) : no_param();
                } else if (kind == 'm') {
                    // Takes two digits: the first selects the parameter with the class position,
                    // the second the one with the method's index in that class. Both are checked
                    // before the function number is looked up.
                    const char c1 = at(i + 3);
                    const char d = at(i + 4);
                    if (!is_digit(c1) || !is_digit(d)) {
                        i += 3;
                        continue;
                    }
                    i += 5;
                    uint32_t position = 0;
                    if (!param(c1, position) || !param(d, v)) {
                        out += no_param();
                        continue;
                    }
                    const Quirkscript_class_symbol* cls = class_at(position);
                    if (!cls || v >= cls->get_method_numbers().size()) {
                        out += "/*unknown method*/";
                        continue;
                    }
                    auto it = funcmap.find(static_cast<uint32_t>(cls->get_method_numbers()[v]));
                    out += cls->get_name() + "::" + (it == funcmap.end() ? std::string() : it->second.name);
                } else if (is_digit(kind)) {
                    i += 3;
                    if (!param(kind, v))
                        out += no_param();
                    else if (v >= record._externs.size())
                        out += "/*unknown extern*/";
                    else
                        out += func_name(record._externs[v]);
                } else {
                    i += 2;
                }
            } else if (e == 'p') {
                const char kind = at(i + 2);
                if (kind == ',') {
                    out += operands_from(0);
                    i += 3;
                } else if (kind == '+') {
                    const char d = at(i + 3);
                    i += is_digit(d) ? 4 : 3;
                    // Converts the digit to a zero-based index: %p+2 starts at operands[1] and so
                    // leaves out the first operand.
                    if (is_digit(d))
                        out += operands_from(static_cast<size_t>(d - '1'));
                } else if (is_digit(kind)) {
                    const size_t k = static_cast<size_t>(kind - '1');
                    out += k < op.operands.size() ? operand(*op.operands[k]) : stack_underflow;
                    i += 3;
                } else {
                    i += 2;
                }
            } else {
                i += 2;
            }
        }
        // Brackets need both the caller's consent and the opcode's own mark. Assembler lines pass
        // false at the top and so have none at any depth.
        if (paren && opcode_table[static_cast<size_t>(op.opcode)].paren)
            return "(" + out + ")";
        return out;
    }
};

}  // namespace

std::string expand_template(const FunctionRecord& record, const FuncMap& funcmap, const std::string& text,
                            const std::map<uint32_t, std::string>& intrinsics, const DecodedOp& op, bool paren,
                            const Quirkscript_symbol_table* table)
{
    return Expander{record, funcmap, intrinsics, op, paren, table}.expand(text);
}

// Prints the index, number, file offset, total size, data size and the remaining code size. An
// ampersand marks a function that returns a value.
bool print_list_line(const FunctionRecord& record, std::ostream& out, size_t index, const DumpState& state)
{
    char number[16];
    // The index is formatted apart from the stream because it is meant to be decimal, and the
    // stream may be set to hex, as standard output is in this program.
    std::snprintf(number, sizeof number, "%04zu", index);
    out << "#" << number << ": " << (record.returns_value ? "&" : " ") << hex(record.number, 4) << "H  "
        << hex(record.file_offset, 8) << "  " << hex(record.size, 4) << "  " << hex(record.data_size, 4) << "  "
        << hex(static_cast<uint32_t>(record.size - record.data_size), 4) << "  ";
    if (state.debug_names) {
        // The string at data offset 0 serves as the function's name in debug listings; nothing is
        // added when there is none.
        auto it = record.data.find(0);
        if (it != record.data.end())
            out << it->second;
    }
    out << '\n';
    return true;
}

// Splits each string into quoted runs of up to 60 characters and ends it with a zero byte line. An
// empty string gets no label, only that zero byte.
void print_data_segment(const FunctionRecord& record, std::ostream& out)
{
    for (const auto& [offset, text] : record.data) {
        if (!text.empty()) {
            out << "L" << hex(offset, 4) << ":\tdb\t'";
            // Counts written characters, with an escape counted as two. Only its value modulo 60
            // decides where a line breaks.
            uint64_t j = 0;
            auto next_line = [&] { out << "'" << '\n' << "\tdb\t'"; };
            for (char c : text) {
                if (j > 0 && j % 60 == 0)
                    next_line();
                char code = 0;
                switch (c) {
                case '\t': code = 't'; break;
                case '\n': code = 'n'; break;
                case '\r': code = 'r'; break;
                case '\'': code = '\''; break;
                case '\\': code = '\\'; break;
                default: break;
                }
                if (code) {
                    // Keeps an escape in one piece. After 59 plain characters a tab would straddle
                    // the limit, so the line is closed, j is set to 60 as for a fresh line, and
                    // the escape moves it to 62.
                    if ((j + 1) % 60 == 0 || (j + 2) % 60 == 0) {
                        next_line();
                        j = 60;
                    }
                    out << '\\' << code;
                    j += 2;
                } else {
                    out << c;
                    ++j;
                }
            }
            out << "'" << '\n';
        }
        out << "\tdb\t00" << '\n';
    }
}

void print_raw_bytes(std::ostream& out, const DecodedOp& op)
{
    out << ' ' << hex(static_cast<uint32_t>(op.opcode), 2);
    if (!op._params.empty()) {
        out << ' ';
        for (uint8_t b : op._params)
            out << hex(b, 2) << ' ';
    }
    // Pads by the number of parameter bytes so that the mnemonics line up; from seven bytes on the
    // mnemonic moves to a line of its own.
    const size_t n = op._params.size();
    if (n <= 2)
        out << "\t\t";
    else if (n <= 5)
        out << '\t';
    else if (n == 6)
        out << ' ';
    else
        out << '\n' << "\t\t\t";
}

void print_asm_line(const FunctionRecord& record, std::ostream& out, const FuncMap& funcmap,
                    const std::vector<OpcodeInfo>& opcodes, const std::map<uint32_t, std::string>& intrinsics,
                    const DecodedOp& op, const DumpState& state, const Quirkscript_symbol_table* table)
{
    const OpcodeInfo& info = opcodes[static_cast<size_t>(op.opcode)];
    out << hex(op.offset, 4) << ":";
    if (state.raw_opcodes)
        print_raw_bytes(out, op);
    else
        out << '\t';
    out << expand_template(record, funcmap, info.asm_nmo, intrinsics, op, false, table);
    // The comment template goes through the same expansion and on the same line, so the line break
    // has to wait until after it.
    if (state.auto_comments)
        out << expand_template(record, funcmap, info.asm_comment, intrinsics, op, false, table);
    out << '\n';
}

bool print_asm_function(const FunctionRecord& record, std::ostream& out, const FuncMap& funcmap,
                        const std::map<uint32_t, std::string>& intrinsics, const DumpState& state,
                        const Quirkscript_symbol_table* table)
{
    if (state.verbose)
        std::cout << "Printing function..." << '\n';
    // Sizes of extended functions are padded to eight digits, others to four; this affects only
    // the two size lines.
    const int size_width = record.ext32 ? 8 : 4;
    out << "\t; Function at file offset " << hex(record.file_offset, 8) << "H" << '\n';
    out << "\t.funcnumber  " << hex(record.number, 4) << "H" << '\n';
    if (record.ext32)
        out << "\t.ext32" << '\n';
    out << "\t.data" << '\n';
    out << "\t.msize       " << hex(record.size, size_width) << "H" << '\n';
    out << "\t.dsize       " << hex(record.data_size, size_width) << "H" << '\n';
    if (record.has_debug)
        out << "\t  .dbgoffset " << hex(record.debug_offset, 4) << "H" << '\n';
    if (!record.data.empty())
        print_data_segment(record, out);
    out << "\t; Code segment at file offset " << hex(record.code_offset, 8) << "H" << '\n';
    out << "\t.code" << '\n';
    out << "\t.argc        " << hex(static_cast<uint32_t>(record.argc), 4) << "H" << '\n';
    out << "\t.localc      " << hex(static_cast<uint32_t>(record.localc), 4) << "H" << '\n';
    out << "\t.externsize  " << hex(static_cast<uint32_t>(record.extern_count), 4) << "H" << '\n';
    // The order of this list matters to a reader, because instructions refer to externs by their
    // index in it.
    for (uint32_t number : record._externs)
        out << "\t  .extern    " << hex(number, 4) << "H" << '\n';
    for (const DecodedOp& op : record.ops)
        print_asm_line(record, out, funcmap, opcode_table, intrinsics, op, state, table);
    return true;
}

// Writes each data string under its offset, inside an element named after the function number. The
// text is written as stored, without the escapes the assembler listing uses.
bool print_trans_table(const FunctionRecord& record, std::ostream& out)
{
    out << "\t<0x" << hex(record.number, 4) << ">" << '\n';
    for (const auto& [offset, text] : record.data) {
        out << "\t\t<0x" << hex(offset, 4) << ">" << '\n';
        out << "\t\t`" << text << "`" << '\n';
        out << "\t\t</>" << '\n';
    }
    out << "\t</>" << '\n';
    return true;
}

}  // namespace qkdump
