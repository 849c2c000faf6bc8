// Helpers of the code-generation tests: syntax trees built in code, the
// function record as hexadecimal text.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "array_expression.h"
#include "compiler_fixture.h"
#include "statement.h"

// Tests build a function with make_function, fill its body with the free helpers below, and then
// call record, which generates the code. Diagnostics of the tracking pass appear during that call,
// so output() is read after it.
class Code_test : public Compiler_test {
protected:
    // A function unit registered like the parser does; params in source order.
    Qk_function* make_function(const std::string& name, const std::vector<std::string>& params,
                               int number = 0x900, int kind = FK_utility, bool returns = false) {
        std::vector<Qk_var_symbol*> ps;
        for (const auto& n : params) ps.push_back(new Qk_var_symbol(n));
        auto* sym = Qk_function_symbol::create(name, number, ps, false, nullptr, kind);
        if (returns) sym->set_ret_type(RET_value);
        // The list owns the function; the returned pointer is valid while its entry stays in the
        // list.
        DesignUnitList.push_back(std::make_unique<Qk_function>(sym, nullptr));
        auto* f = static_cast<Qk_function*>(DesignUnitList.back().get());
        f->body = new Qk_block_statement();
        return f;
    }
    static Qk_block_statement* body(Qk_function* f) {
        // The cast holds because make_function installs a block statement as the body; a test that
        // replaces the body with another kind must not use this.
        return static_cast<Qk_block_statement*>(f->body);
    }
    static Qk_var_symbol* var(Qk_function* f, const std::string& name) {
        // Asking for a name again gives the same symbol, so tests can look up variables and
        // parameters by name without keeping pointers. A symbol is added when the scope has no
        // variable of that name.
        if (auto* v = dynamic_cast<Qk_var_symbol*>(f->top_scope.find_here(name))) return v;
        return f->add_var_symbol(name, true);
    }
    static std::string record(Qk_function* f) {
        std::ostringstream out;
        f->gen_code(out);
        const std::string s = out.str();
        return hex_bytes(Byte_vector(s.begin(), s.end()));
    }
    // The code bytes of a record in the 16-bit form (header and tables skipped).
    static std::string code_of_record(const std::string& rec, int data_size, int externs) {
        // Each byte takes three characters, two digits and a space. With no data and no externs,
        // 12 bytes or 36 characters are skipped; a record no longer than that gives an empty
        // string.
        const size_t skip = static_cast<size_t>(6 + data_size + 6 + 2 * externs) * 3;
        return rec.size() > skip ? rec.substr(skip) : std::string();
    }
};

// The literal helpers differ in the push operation they ask for: I(2) gives 1F 02 00, while B8(5)
// gives 44 05.
inline Qk_expression* I(int v) { return new Qk_int_expression(v, OP_pushi); }
inline Qk_expression* B8(int v) { return new Qk_int_expression(v, OP_pushb); }
inline Qk_expression* I32(int v) { return new Qk_int_expression(v, OP_pushi32); }
inline Qk_expression* V(Qk_var_symbol* v) { return new Qk_var_expression(v); }
inline Qk_expression* Bin(int op, Qk_expression* l, Qk_expression* r) {
    return new Qk_binary_expression(op, l, r, OP_pushi);
}
inline Qk_statement* Assign(Qk_expression* target, Qk_expression* value) {
    return new Qk_assignment_statement(target, value);
}
inline Qk_block_statement* Block(std::vector<Qk_statement*> list) {
    auto* b = new Qk_block_statement();
    for (Qk_statement* s : list) b->add(s);
    return b;
}
// script { e1, e2, ... } of one-byte commands.
inline Qk_script_expression* Script(std::vector<int> commands) {
    auto* a = new Qk_array_expression();
    for (int c : commands) a->add(B8(c));
    // The flag false makes a script out of the array; Repeat passes true to dereference a variable
    // instead.
    return new Qk_script_expression(a, false);
}
// count * (*x): the repeated dereferenced variable with its repeat command.
inline Qk_expression* Repeat(Qk_var_symbol* x, int count) {
    auto* repeated = new Qk_script_expression(V(x), true);
    auto* offset = new Qk_script_offset_expression();
    // The offset spans the very node that is repeated, so its value can be filled in once the
    // length of that node is known: 5 commands give minus 5.
    offset->add_span(repeated);
    auto* command = new Qk_array_expression();
    // The flag marks the command array as holding a repeat, which the tracked infos carry along.
    command->contains_repeat = true;
    command->add(B8(11));
    command->add(offset);
    command->add(I(count));
    return new Qk_repeated_script_expression(repeated, new Qk_script_expression(command, false),
                                             offset, 3);
}
// n one-byte statements (endconv), to fill code to a chosen size.
inline Qk_block_statement* Filler(int n) {
    auto* b = new Qk_block_statement();
    for (int i = 0; i < n; ++i) b->add(new Qk_endconv_statement());
    return b;
}
inline std::string repeat_hex(const std::string& byte, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        // The separator goes between bytes only, matching the hexadecimal text of a record; n = 0
        // gives an empty string.
        if (!s.empty()) s += ' ';
        s += byte;
    }
    return s;
}
