// qkasm: assembles one compiled Quirkscript function record from assembler
// text.
//
//   qkasm [-s|-b] infile outfile
//
// The text holds directives (.funcnumber, .ext32, .data, .code, the counts),
// data definitions (db, dw), labels ("name:") and instruction mnemonics with
// their operands; all numbers are hexadecimal. Two passes run over it: the
// first collects the label offsets, the second writes the bytes. The record
// reaches outfile only when the whole run succeeded: it is written to a
// temporary file beside outfile and renamed over it, so a failed run leaves
// whatever outfile held before.
//
// The intrinsic names come from the compiler's own tables (without their
// "QI_" prefix), so qkasm and qkc always agree on them.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/compiler/intrinsics.h"

namespace qkasm {

// Operand encodings; the numbers are those of the opcode table's kind column.
enum Operand_kind {
    k_hex16 = 0,           // hexadecimal, u16 (no operand when the row has no bytes)
    k_label16 = 1,         // label value, u16
    k_jump16 = 2,          // 16-bit displacement to a label
    k_intrinsic = 3,       // intrinsic number u16 and argument count byte
    k_var = 4,             // "[%x]" or "extern:[%x]", u16
    k_flag = 5,            // "flag:[%x]", u16
    k_call = 6,            // as k_var
    k_conv = 7,            // hexadecimal u16, then a 16-bit displacement
    k_push = 8,            // push and its word forms
    k_byte = 9,            // hexadecimal, one byte
    k_loop = 10,           // four "[%x]" u16, then a 16-bit displacement
    k_pop = 11,            // pop and its word forms
    k_hex32 = 12,          // hexadecimal, u32
    k_label32 = 13,        // label value, u32
    k_jump32 = 14,         // 32-bit displacement to a label
    k_conv32 = 15,         // hexadecimal u16, then a 32-bit displacement
    k_loop32 = 16,         // four "[%x]" u16, then a 32-bit displacement
    k_static = 17,         // "[%x]", u16 (static slots)
    k_clsvar = 18,         // "[%x]", u16 (class variable slots)
    k_cmps = 20,           // as k_conv
    k_cmps32 = 21,         // as k_conv32
    k_arrc = 22,           // hexadecimal u16
    k_calle = 23,          // hexadecimal u16
    k_callind = 24,        // no operand
    k_callm = 25,          // hexadecimal u16
    k_callms = 26,         // two hexadecimal u16: method index, class number
    k_staticloop = 27,     // as k_loop
    k_clscreate = 28,      // hexadecimal u16
    k_jmp = 29,            // as k_jump16
    k_jmp32 = 30,          // as k_jump32
    k_call32 = 31,         // hexadecimal u32
};

struct Opcode_entry {
    int opcode;
    const char* mnemonic;
    int operand_bytes;  // only tells whether the opcode takes operands
    int kind;
    int pops;           // stack effect, kept for reference
    int pushes;
};

// The opcodes qkasm knows, in opcode order: a mnemonic matches the first row
// that carries it. Rows whose mnemonic holds a tab can never match a token (a
// tab ends a token); their opcodes are reached through push and pop. Push
// (0x21) and pop (0x12) carry the kinds of their word forms (8 and 11).
const Opcode_entry opcode_table[] = {
    {0x02, "loop", 10, 10, 0, 0},
    {0x04, "startconv", 2, 2, 0, 0},
    {0x05, "jne", 2, 2, 1, 0},
    {0x06, "jmp", 2, 29, 0, 0},
    {0x07, "cmps", 4, 20, 0, 0},
    {0x09, "add", 0, 0, 2, 1},
    {0x0A, "sub", 0, 0, 2, 1},
    {0x0B, "div", 0, 0, 2, 1},
    {0x0C, "mul", 0, 0, 2, 1},
    {0x0D, "mod", 0, 0, 2, 1},
    {0x0E, "and", 0, 0, 2, 1},
    {0x0F, "or", 0, 0, 2, 1},
    {0x10, "not", 0, 0, 1, 1},
    {0x12, "pop", 2, 11, 1, 0},
    {0x13, "push\ttrue", 0, 0, 0, 1},
    {0x14, "push\tfalse", 0, 0, 0, 1},
    {0x16, "cmpgt", 0, 0, 2, 1},
    {0x17, "cmplt", 0, 0, 2, 1},
    {0x18, "cmpge", 0, 0, 2, 1},
    {0x19, "cmple", 0, 0, 2, 1},
    {0x1A, "cmpne", 0, 0, 2, 1},
    {0x1C, "addsi", 2, 1, 0, 0},
    {0x1D, "pushs", 2, 1, 0, 1},
    {0x1E, "arrc", 2, 22, 0, 1},
    {0x1F, "pushi", 2, 0, 0, 1},
    {0x21, "push", 2, 8, 0, 1},
    {0x22, "cmpeq", 0, 0, 2, 1},
    {0x24, "call", 2, 6, 0, 0},
    {0x25, "ret", 0, 0, 0, 0},
    {0x26, "aidx", 2, 4, 1, 1},
    {0x2C, "ret2", 0, 0, 0, 0},
    {0x2D, "retv", 0, 0, 1, 0},
    {0x2E, "initloop", 0, 0, 0, 0},
    {0x2F, "addsv", 2, 4, 0, 0},
    {0x30, "in", 0, 0, 2, 1},
    {0x31, "conv_something", 4, 7, 0, 0},
    {0x32, "retz", 0, 0, 0, 0},
    {0x33, "say", 0, 0, 0, 0},
    {0x38, "callis", 3, 3, 0, 1},
    {0x39, "calli", 3, 3, 0, 0},
    {0x3E, "push\titemref", 0, 0, 0, 1},
    {0x3F, "abrt", 0, 0, 0, 0},
    {0x40, "endconv", 0, 0, 0, 0},
    {0x42, "pushf", 2, 5, 0, 1},
    {0x43, "popf", 2, 5, 1, 0},
    {0x44, "pushb", 1, 9, 0, 1},
    {0x46, "setarrayelem", 2, 0, 2, 0},
    {0x47, "calle", 2, 23, 1, 0},
    {0x48, "push\teventid", 0, 0, 0, 1},
    {0x4A, "arra", 0, 0, 2, 1},
    {0x4B, "pop\teventid", 0, 0, 1, 0},
    {0x4C, "dbgline", 2, 0, 0, 0},
    {0x4D, "dbgfunc", 4, 1, 0, 0},
    {0x50, "push\tstatic", 2, 17, 0, 1},
    {0x51, "pop\tstatic", 2, 17, 1, 0},
    {0x52, "callo", 2, 23, 1, 1},
    {0x53, "callind", 0, 24, 2, 0},
    {0x54, "push\tclsvar", 2, 18, 0, 1},
    {0x55, "pop\tclsvar", 2, 18, 1, 0},
    {0x56, "callm", 2, 25, 0, 0},
    {0x57, "callms", 4, 26, 0, 0},
    {0x58, "clscreate", 2, 28, 0, 0},
    {0x59, "classdel", 0, 0, 1, 0},
    {0x5A, "aidxs", 2, 17, 1, 1},
    {0x5B, "setstaticarrayelem", 2, 0, 2, 0},
    {0x5C, "staticloop", 10, 27, 0, 0},
    {0x5D, "aidxclsvar", 2, 18, 1, 1},
    {0x5E, "setclsvararrayelem", 2, 0, 2, 0},
    {0x5F, "clsvarloop", 10, 10, 0, 0},
    {0x60, "push\tchoice", 0, 0, 0, 1},
    {0x61, "starttry", 2, 2, 0, 0},
    {0x62, "endtry", 0, 0, 0, 0},
    {0x82, "loop32", 12, 16, 0, 0},
    {0x84, "startconv32", 4, 14, 0, 0},
    {0x85, "jne32", 4, 14, 1, 0},
    {0x86, "jmp32", 4, 30, 0, 0},
    {0x87, "cmps32", 6, 21, 0, 0},
    {0x9C, "addsi32", 4, 13, 0, 0},
    {0x9D, "pushs32", 4, 13, 0, 1},
    {0x9F, "pushi32", 4, 12, 0, 1},
    {0xA4, "call32", 4, 31, 0, 0},
    {0xAE, "initloop32", 0, 0, 0, 0},
    {0xB1, "conv_something32", 6, 15, 0, 0},
    {0xBF, "throw", 0, 0, 1, 0},
    {0xC2, "pushfvar", 0, 0, 1, 1},
    {0xC3, "popfvar", 0, 0, 2, 0},
    {0xC7, "calle32", 4, 31, 1, 0},
    {0xCD, "dbgfunc32", 8, 13, 0, 0},
    {0xD4, "callindex", 1, 9, 0, 0},
    {0xDC, "staticloop32", 12, 16, 0, 0},
    {0xDF, "clsvarloop32", 12, 16, 0, 0},
    {0xE1, "starttry32", 4, 14, 0, 0},
};

constexpr int max_labels = 3500;
constexpr size_t max_token_length = 25598;

enum class Game { first, second, beta };

struct Result {
    enum Status { done, too_many_labels, token_too_long };
    Status status = done;
    bool size_error = false;   // a 16-bit header field could not hold its size
    bool number_error = false; // the header could not hold the function number
    std::string record;        // the bytes of the record
    std::string messages;      // what the run prints on standard output
};

// Thrown to end the run (too many labels, token too long).
struct Stop {
    Result::Status status;
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = lower(c);
    return result;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads an unsigned hexadecimal number at the start of text, as "%x" does: an
// optional sign, an optional "0x", then digits up to the first other
// character. `used` receives the characters taken. False without digits.
bool scan_hex(std::string_view text, uint32_t& value, size_t& used) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i + 2 < text.size() && text[i] == '0' && lower(text[i + 1]) == 'x' && hex_value(text[i + 2]) >= 0) i += 2;
    size_t first = i;
    uint32_t v = 0;
    // A number too large for 32 bits reads as the largest one, as the C
    // library's conversion does, never as a small number that was not meant.
    bool overflow = false;
    for (; i < text.size() && hex_value(text[i]) >= 0; ++i) {
        overflow = overflow || v > 0x0FFFFFFFu;
        v = v * 16 + static_cast<uint32_t>(hex_value(text[i]));
    }
    if (i == first) return false;
    if (overflow) v = 0xFFFFFFFFu;
    value = negative ? 0u - v : v;
    used = i;
    return true;
}

bool scan_decimal(std::string_view text, uint32_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t first = i;
    uint32_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + static_cast<uint32_t>(text[i++] - '0');
    if (i == first) return false;
    value = negative ? 0u - v : v;
    return true;
}

// A hexadecimal number framed as prefix + open + digits + close, such as
// "extern:[1A]"; characters after the closing one are ignored.
bool scan_framed_hex(std::string_view text, std::string_view prefix, char open, char close, uint32_t& value) {
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    if (text.empty() || text[0] != open) return false;
    size_t used = 0;
    if (!scan_hex(text.substr(1), value, used)) return false;
    return 1 + used < text.size() && text[1 + used] == close;
}

class Assembler {
public:
    Assembler(std::string_view text, Game game) : text_(text) {
        const Intrinsic_name* table = game == Game::first    ? embervault_intrinsics
                                      : game == Game::second ? coralatoll_intrinsics
                                                             : coralatoll_beta_intrinsics;
        for (int i = 0; i < 256; ++i) {
            std::string_view name(table[i].name, table[i].length);
            if (name.substr(0, 3) == "QI_") name.remove_prefix(3);
            intrinsics_[i] = name;
        }
        for (const Opcode_entry& row : opcode_table) mnemonics_.emplace(lowered(row.mnemonic), &row);
    }

    Result run() {
        try {
            for (pass_ = 0; pass_ < 2; ++pass_) {
                // Each pass reads the text from the start and starts a new
                // output; nothing else is reset between the passes.
                position_ = 0;
                at_end_ = false;
                result_.record.clear();
                write_position_ = 0;
                while (!at_end_) statement(read_token());
                end_of_pass();
            }
        } catch (const Stop& stop) {
            result_.status = stop.status;
            result_.record.clear();
        }
        return std::move(result_);
    }

private:
    // --- Tokens -----------------------------------------------------------

    int get() {
        if (position_ >= text_.size()) {
            at_end_ = true;
            return EOF;
        }
        return static_cast<unsigned char>(text_[position_++]);
    }

    static bool is_separator(int c) { return c == '\t' || c == '\n' || c == ' ' || c == ','; }

    void take(std::string& token, int c) {
        if (token.size() >= max_token_length) throw Stop{Result::token_too_long};
        token.push_back(static_cast<char>(c));
    }

    std::string read_token() {
        std::string token;
        int c = get();
        while (is_separator(c)) c = get();
        while (c != EOF && !is_separator(c)) {
            if (c == ';') {
                // A comment drops what was collected and goes on with the
                // first character of the next line.
                token.clear();
                do c = get();
                while (c != '\n' && c != EOF);
                if (c == EOF) break;
                c = get();
                continue;
            }
            if (c == '\'') {
                // Quoted text runs to the end of the line; its last character
                // (normally the closing quote) is not part of it.
                take(token, c);
                size_t quoted = token.size();
                for (c = get(); c != '\n' && c != EOF; c = get()) take(token, c);
                if (token.size() > quoted) token.pop_back();
                break;
            }
            take(token, c);
            c = get();
        }
        return token;
    }

    // --- Output -----------------------------------------------------------

    void emit_byte(uint32_t value) {
        if (pass_ == 1) {
            std::string& out = result_.record;
            if (write_position_ > out.size()) out.resize(write_position_, '\0');
            if (write_position_ == out.size())
                out.push_back(static_cast<char>(value & 0xFF));
            else
                out[write_position_] = static_cast<char>(value & 0xFF);
            ++write_position_;
            if (data_segment_) ++data_size_;
        }
        ++offset_;
        ++record_size_;
    }
    void emit_word(uint32_t value) {
        emit_byte(value);
        emit_byte(value >> 8);
    }
    void emit_dword(uint32_t value) {
        emit_word(value);
        emit_word(value >> 16);
    }

    void say(const std::string& line) { result_.messages += line; }

    // An operand that does not read as its form is reported and taken as 0,
    // once (in the pass that writes the bytes).
    void bad_operand(const std::string& token) {
        if (pass_ == 1) say("Warning: bad operand '" + token + "'\n");
    }

    uint32_t hex_operand(const std::string& token) {
        uint32_t value = 0;
        size_t used = 0;
        if (!scan_hex(token, value, used)) {
            bad_operand(token);
            return 0;
        }
        return value;
    }
    uint32_t framed_operand(const std::string& token, std::string_view prefix, char open = '[', char close = ']') {
        uint32_t value = 0;
        if (!scan_framed_hex(token, prefix, open, close, value)) {
            bad_operand(token);
            return 0;
        }
        return value;
    }
    uint32_t decimal_operand(const std::string& token) {
        uint32_t value = 0;
        if (!scan_decimal(token, value)) {
            bad_operand(token);
            return 0;
        }
        return value;
    }
    uint32_t next_hex() { return hex_operand(read_token()); }
    uint32_t next_slot() { return framed_operand(read_token(), ""); }

    // --- Labels -----------------------------------------------------------

    void define_label(const std::string& name) {
        if (labels_.size() == max_labels) {
            say("Too many labels.\n");
            throw Stop{Result::too_many_labels};
        }
        auto [where, added] = label_index_.emplace(lowered(name), labels_.size());
        if (!added) {
            say("Warning: label '" + name + "' already exists.\n");
            return;
        }
        labels_.push_back(offset_);
    }

    int64_t find_label(const std::string& token) {
        auto found = label_index_.find(lowered(token));
        if (found != label_index_.end()) return labels_[found->second];
        say("Warning: label '" + token + "' does not exist.\n");
        // A missing label written as L<hex> stands for that number.
        std::string digits = token;
        if (!digits.empty() && (digits[0] == 'L' || digits[0] == 'l')) digits.erase(0, 1);
        uint32_t value = 0;
        size_t used = 0;
        if (!scan_hex(digits, value, used)) {
            bad_operand(token);
            return 0;
        }
        return value;
    }

    void offset_warning() { say("Warning: offset too big for 16 bit at label " + current_label_ + "!\n"); }
    void check_offset16(int64_t value) {
        if (value < -32768 || value > 32767) offset_warning();
    }
    void check_uoffset16(int64_t value) {
        if (value > 0xFFFF) offset_warning();
    }

    // A displacement counts from the end of its own field. The first pass
    // only counts the field; labels further down are not known yet.
    void displacement(int width) {
        std::string token = read_token();
        int64_t field = offset_;
        int64_t value = 0;
        if (pass_ == 1) {
            value = find_label(token) - (field + width);
            if (width == 2) check_offset16(value);
        }
        if (width == 2)
            emit_word(static_cast<uint32_t>(value));
        else
            emit_dword(static_cast<uint32_t>(value));
    }

    // --- Intrinsics ---------------------------------------------------------

    int find_intrinsic(std::string_view name) {
        for (int i = 0; i < 256; ++i)
            if (intrinsics_[i] == name) return i;
        return -1;
    }

    // "UNKNOWN_" and one to four hexadecimal digits names a number directly.
    static bool unknown_number(std::string_view name, uint32_t& number) {
        constexpr std::string_view prefix = "UNKNOWN_";
        if (name.substr(0, prefix.size()) != prefix) return false;
        std::string_view digits = name.substr(prefix.size());
        if (digits.empty() || digits.size() > 4) return false;
        number = 0;
        for (char c : digits) {
            if (hex_value(c) < 0) return false;
            number = number * 16 + static_cast<uint32_t>(hex_value(c));
        }
        return true;
    }

    uint32_t intrinsic_by_name(const std::string& name) {
        uint32_t number = 0;
        if (unknown_number(name, number)) return number;
        int found = find_intrinsic(name);
        // Listings print the compiler's names, with their "QI_" prefix.
        if (found < 0 && name.substr(0, 3) == "QI_") {
            std::string_view bare = std::string_view(name).substr(3);
            if (unknown_number(bare, number)) return number;
            found = find_intrinsic(bare);
        }
        if (found >= 0) return static_cast<uint32_t>(found);
        say("Warning: intrinsic '" + name + "' does not exist.\n");
        return 0;
    }

    void intrinsic_operand() {
        std::string token = read_token();
        uint32_t number = 0, count = 0;
        size_t at = token.find('@');
        if (at != std::string::npos) {
            std::string name = token.substr(0, at);
            count = decimal_operand(token.substr(at + 1));
            if (name == "_")
                number = framed_operand(read_token(), "", '(', ')');
            else
                number = intrinsic_by_name(name);
        } else {
            number = hex_operand(token);
            count = decimal_operand(read_token());
        }
        emit_word(number);
        emit_byte(count);
    }

    // --- Statements -------------------------------------------------------

    void statement(const std::string& token) {
        if (token.empty()) return;
        if (token.size() > 1 && token.back() == ':') {
            std::string name = token.substr(0, token.size() - 1);
            if (pass_ == 0) define_label(name);
            current_label_ = name;
            return;
        }
        if (token == ".code") {
            data_segment_ = false;
            offset_ = 0;
            return;
        }
        if (token == ".data") {
            header_number_check();
            if (wide_) {
                emit_word(0xFFFF);
                emit_word(function_number_);
                emit_dword(0);
                emit_dword(0);
                record_size_ = 4;
            } else {
                emit_word(function_number_);
                emit_word(0);
                emit_word(0);
                record_size_ = 2;
            }
            data_segment_ = true;
            offset_ = 0;
            return;
        }
        if (token == ".funcnumber") {
            function_number_ = next_hex();
            char line[32];
            std::snprintf(line, sizeof line, "Function %04X\n", static_cast<unsigned>(function_number_));
            say(line);
            wide_ = false;
            return;
        }
        if (token == ".ext32") {
            wide_ = true;
            return;
        }
        if (token == ".msize" || token == ".dsize") return;
        if (token[0] == '.') {
            data_segment_ = false;
            for (const char* count : {".argc", ".extern", ".externsize", ".localc"})
                if (same_ignoring_case(token, count)) emit_word(next_hex());
            return;
        }
        if (token == "db") {
            data_bytes(read_token());
            return;
        }
        if (same_ignoring_case(token, "dw")) {
            emit_word(next_hex());
            return;
        }
        auto row = mnemonics_.find(lowered(token));
        if (row != mnemonics_.end()) instruction(*row->second);
    }

    void data_bytes(const std::string& token) {
        if (token.empty() || token[0] != '\'') {
            emit_byte(hex_operand(token));
            return;
        }
        for (size_t i = 1; i < token.size(); ++i) {
            char c = token[i];
            if (c != '\\' || i + 1 == token.size()) {
                emit_byte(static_cast<unsigned char>(c));
                continue;
            }
            char next = token[++i];
            switch (next) {
            case '\'': emit_byte('\''); break;
            case '\\': emit_byte('\\'); break;
            case 'n': emit_byte('\n'); break;
            case 'r': emit_byte('\r'); break;
            case 't': emit_byte('\t'); break;
            default:
                emit_byte('\\');
                emit_byte(static_cast<unsigned char>(next));
            }
        }
    }

    // The variable forms of aidx, addsv and call: "extern:[n]" or "[n]".
    uint32_t var_operand() {
        std::string token = read_token();
        if (token.rfind("extern:", 0) == 0) return framed_operand(token, "extern:");
        return framed_operand(token, "");
    }

    void instruction(const Opcode_entry& row) {
        const uint32_t op = static_cast<uint32_t>(row.opcode);
        switch (row.kind) {
        case k_hex16:
            emit_byte(op);
            if (row.operand_bytes != 0) emit_word(next_hex());
            break;
        case k_arrc:
        case k_calle:
        case k_callm:
        case k_clscreate:
            emit_byte(op);
            emit_word(next_hex());
            break;
        case k_label16: {
            emit_byte(op);
            int64_t value = find_label(read_token());
            check_uoffset16(value);
            emit_word(static_cast<uint32_t>(value));
            if (row.opcode == 0x4D) {
                // dbgfunc: the function name's offset, then the debug data's.
                int64_t debug = find_label(read_token());
                check_uoffset16(debug);
                emit_word(static_cast<uint32_t>(debug));
            }
            break;
        }
        case k_jump16:
        case k_jmp:
            emit_byte(op);
            displacement(2);
            break;
        case k_intrinsic:
            emit_byte(op);
            intrinsic_operand();
            break;
        case k_var:
        case k_call:
            emit_byte(op);
            emit_word(var_operand());
            break;
        case k_flag:
            emit_byte(op);
            emit_word(framed_operand(read_token(), "flag:"));
            break;
        case k_conv:
        case k_cmps:
            emit_byte(op);
            emit_word(next_hex());
            displacement(2);
            break;
        case k_push: {
            std::string word = read_token();
            if (same_ignoring_case(word, "true")) {
                emit_byte(0x13);
            } else if (same_ignoring_case(word, "false")) {
                emit_byte(0x14);
            } else if (same_ignoring_case(word, "itemref")) {
                emit_byte(0x3E);
            } else if (same_ignoring_case(word, "eventid")) {
                emit_byte(0x48);
            } else if (same_ignoring_case(word, "choice")) {
                emit_byte(0x60);
            } else if (same_ignoring_case(word, "static")) {
                emit_byte(0x50);
                emit_word(next_slot());
            } else if (same_ignoring_case(word, "clsvar")) {
                emit_byte(0x54);
                emit_word(next_slot());
            } else {
                emit_byte(0x21);
                emit_word(framed_operand(word, ""));
            }
            break;
        }
        case k_pop: {
            std::string word = read_token();
            if (same_ignoring_case(word, "eventid")) {
                emit_byte(0x4B);
            } else if (same_ignoring_case(word, "static")) {
                emit_byte(0x51);
                emit_word(next_slot());
            } else if (same_ignoring_case(word, "clsvar")) {
                emit_byte(0x55);
                emit_word(next_slot());
            } else {
                emit_byte(0x12);
                emit_word(framed_operand(word, ""));
            }
            break;
        }
        case k_byte:
            emit_byte(op);
            emit_byte(next_hex());
            break;
        case k_loop:
        case k_staticloop:
        case k_loop32:
            emit_byte(op);
            for (int i = 0; i < 4; ++i) emit_word(next_slot());
            displacement(row.kind == k_loop32 ? 4 : 2);
            break;
        case k_hex32:
        case k_call32:
            emit_byte(op);
            emit_dword(next_hex());
            break;
        case k_label32: {
            emit_byte(op);
            emit_dword(static_cast<uint32_t>(find_label(read_token())));
            if (row.opcode == 0xCD) {
                // dbgfunc32: the function name's offset, then the debug data's.
                emit_dword(static_cast<uint32_t>(find_label(read_token())));
            }
            break;
        }
        case k_jump32:
        case k_jmp32:
            emit_byte(op);
            displacement(4);
            break;
        case k_conv32:
        case k_cmps32:
            emit_byte(op);
            emit_word(next_hex());
            displacement(4);
            break;
        case k_static:
        case k_clsvar:
            emit_byte(op);
            emit_word(next_slot());
            break;
        case k_callind:
            emit_byte(op);
            break;
        case k_callms:
            emit_byte(op);
            emit_word(next_hex());
            emit_word(next_hex());
            break;
        default:
            break;
        }
    }

    // Both header forms hold the function number in 16 bits, and a 16-bit
    // header may not start with FFFE or FFFF, which readers take for the
    // wide forms' markers: a number that does not fit would give the record
    // of another function, or one that no reader can take apart.
    void header_number_check() {
        if (pass_ != 1) return;
        char line[80];
        if (function_number_ > 0xFFFF)
            std::snprintf(line, sizeof line, "Error: function number %X > FFFF!\n",
                          static_cast<unsigned>(function_number_));
        else if (!wide_ && function_number_ >= 0xFFFE)
            std::snprintf(line, sizeof line, "Error: function number %04X and not in ext32 mode!\n",
                          static_cast<unsigned>(function_number_));
        else
            return;
        say(line);
        result_.number_error = true;
    }

    // The header's size fields are filled in at the end of every pass with
    // the values reached so far.
    void end_of_pass() {
        data_segment_ = false;
        const int64_t record_size = record_size_;
        const int64_t data_size = data_size_;
        if (wide_) {
            write_position_ = 4;
            emit_dword(static_cast<uint32_t>(record_size));
            emit_dword(static_cast<uint32_t>(data_size));
            return;
        }
        write_position_ = 2;
        if (record_size > 0xFFFF) {
            say("Error: code size > 64Kb and not in ext32 mode!\n");
            result_.size_error = true;
        }
        emit_word(static_cast<uint32_t>(record_size));
        if (data_size > 0xFFFF) {
            say("Error: data size > 64Kb and not in ext32 mode!\n");
            result_.size_error = true;
        }
        emit_word(static_cast<uint32_t>(data_size));
    }

    std::string_view text_;
    size_t position_ = 0;
    bool at_end_ = false;

    std::string_view intrinsics_[256];
    std::unordered_map<std::string, const Opcode_entry*> mnemonics_;

    int pass_ = 0;
    bool data_segment_ = false;
    int64_t offset_ = 0;
    int64_t record_size_ = 0;
    int64_t data_size_ = 0;
    bool wide_ = false;
    uint32_t function_number_ = 0;
    std::string current_label_;
    std::vector<int64_t> labels_;                          // offsets in definition order
    std::unordered_map<std::string, size_t> label_index_;  // lower-case name -> position
    size_t write_position_ = 0;
    Result result_;
};

// The text as Windows' text mode reads it: CR LF is one line end.
std::string text_lines(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text.push_back(bytes[i]);
    return text;
}

// Assembles the text of one function (the bytes of an input file).
Result assemble(std::string_view file_bytes, Game game) {
    std::string text = text_lines(file_bytes);
    Assembler assembler(text, game);
    return assembler.run();
}

}  // namespace qkasm

#ifndef QKASM_NO_MAIN

namespace {

namespace fs = std::filesystem;

bool read_whole_file(const std::string& name, std::string& bytes) {
    struct stat info;
    if (::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return false;
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) return false;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    bool good = !std::ferror(file);
    std::fclose(file);
    return good;
}

// The output file: a temporary file beside the target, renamed over it once
// the record is complete. A device or pipe is written in place.
class Output_file {
public:
    bool open(const std::string& name) {
        if (name.empty()) return false;
        std::error_code ec;
        const fs::file_status named = fs::status(name, ec);
        if (fs::exists(named) && !fs::is_regular_file(named) && !fs::is_directory(named)) {
            file_ = std::fopen(name.c_str(), "wb");
            return file_ != nullptr;
        }
        target_ = name;
        if (fs::is_symlink(target_, ec)) {
            fs::path real = fs::weakly_canonical(target_, ec);
            if (!ec) target_ = real;
        }
        existing_ = fs::status(target_, ec);
        if (fs::is_directory(existing_)) return false;
        // A file the user may not write is not replaced either.
        if (fs::exists(existing_) && ::access(target_.c_str(), W_OK) != 0) return false;
        std::random_device seed;
        for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
            char leaf[32];
            std::snprintf(leaf, sizeof leaf, ".qkasm-%08x.tmp", static_cast<unsigned>(seed()));
            temp_ = target_.parent_path() / leaf;
            file_ = std::fopen(temp_.c_str(), "wbx");
            if (!file_ && errno != EEXIST) break;
        }
        if (!file_) temp_.clear();
        return file_ != nullptr;
    }

    bool commit(const std::string& bytes) {
        bool good = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
        good = std::fflush(file_) == 0 && good;
        good = std::fclose(file_) == 0 && good;
        file_ = nullptr;
        if (temp_.empty()) return good;
        std::error_code ec;
        if (good && fs::exists(existing_)) fs::permissions(temp_, existing_.permissions(), ec);
        if (good) {
            fs::rename(temp_, target_, ec);
            good = !ec;
        }
        if (!good) abandon();
        temp_.clear();
        return good;
    }

    void abandon() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
        if (!temp_.empty()) {
            std::error_code ec;
            fs::remove(temp_, ec);
        }
        temp_.clear();
    }

private:
    std::FILE* file_ = nullptr;
    fs::path target_;
    fs::path temp_;
    fs::file_status existing_;
};

int finish(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("qkasm: error writing to standard output\n", stderr);
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A write over the file size limit fails and is reported instead of
    // killing the program.
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 3) {
        std::printf("syntax: %s [-s|-b] infile outfile\n", argv[0]);
        return finish(0);
    }
    qkasm::Game game = qkasm::Game::first;
    int first_file = 1;
    if (std::strcmp(argv[1], "-s") == 0 || std::strcmp(argv[1], "-b") == 0) {
        game = argv[1][1] == 's' ? qkasm::Game::second : qkasm::Game::beta;
        first_file = 2;
    }
    const std::string input_name = argv[first_file];
    const std::string output_name = first_file + 1 < argc ? argv[first_file + 1] : "";

    std::string text;
    if (!read_whole_file(input_name, text)) {
        std::printf("Can't open infile for reading\n");
        return finish(1);
    }
    // The record would replace the text it is assembled from.
    std::error_code same_error;
    const bool same = !output_name.empty() && fs::equivalent(input_name, output_name, same_error) && !same_error;
    Output_file output;
    if (same || !output.open(output_name)) {
        std::printf("Can't open outfile for writing\n");
        return finish(1);
    }
    qkasm::Result result = qkasm::assemble(text, game);
    std::fwrite(result.messages.data(), 1, result.messages.size(), stdout);
    if (result.status == qkasm::Result::token_too_long) {
        output.abandon();
        std::fflush(stdout);
        std::fputs("Error: token too long!\n", stderr);
        return -1;
    }
    if (result.status != qkasm::Result::done || result.size_error || result.number_error) {
        // Nothing half-made reaches the output file.
        output.abandon();
        return finish(1);
    }
    if (!output.commit(result.record)) {
        std::printf("Can't write outfile\n");
        return finish(1);
    }
    return finish(0);
}

#endif  // QKASM_NO_MAIN
