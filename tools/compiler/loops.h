// Loops and switch.
//
// Every loop lays out its blocks in a fixed order (the order they are
// appended is the code order) and pushes one loop data entry around its body
// only: break leaves to the block after the loop, continue goes to the loop's
// test (or step), and the nobreak statement runs when the loop ends without a
// break. Loop conditions are never folded here; the parser has already
// turned constant conditions into the matching loop form.
#pragma once

#include <string>
#include <vector>

#include "statement.h"

class Qk_expression;
class Qk_var_symbol;

// A block that break leaves; continue runs the nobreak statement.
class Qk_breakable_statement : public Qk_statement {
public:
    std::string label;
    Qk_statement* body = nullptr;       // owned; may be null
    Qk_statement* nobreak = nullptr;    // owned; may be null

    Qk_breakable_statement() = default;
    Qk_breakable_statement(Qk_statement* body, Qk_statement* nobreak)
        : body(body), nobreak(nobreak) {}
    ~Qk_breakable_statement() override;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
    bool set_label(const std::string& name) override {
        label = name;
        return true;
    }
};

class Qk_while_statement : public Qk_breakable_statement {
public:
    Qk_expression* condition;   // owned; null: the body is skipped

    Qk_while_statement(Qk_expression* condition, Qk_statement* body, Qk_statement* nobreak)
        : Qk_breakable_statement(body, nobreak), condition(condition) {}
    ~Qk_while_statement() override;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

class Qk_dowhile_statement : public Qk_breakable_statement {
public:
    Qk_expression* condition;   // owned

    Qk_dowhile_statement(Qk_statement* body, Qk_statement* nobreak, Qk_expression* condition)
        : Qk_breakable_statement(body, nobreak), condition(condition) {}
    ~Qk_dowhile_statement() override;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

// forever: an error when nothing can leave it (no break, return or abort).
class Qk_infinite_loop_statement : public Qk_breakable_statement {
public:
    using Qk_breakable_statement::Qk_breakable_statement;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

// for (element in array [with index [to size]]): the engine steps through the
// array with the loop instruction, which carries the four variable slots.
class Qk_arrayloop_statement_base : public Qk_statement {
public:
    std::string label;
    Qk_var_symbol* element;                 // the four variables are not owned
    Qk_var_symbol* array;
    Qk_var_symbol* index = nullptr;
    Qk_var_symbol* size = nullptr;

    Qk_arrayloop_statement_base(Qk_var_symbol* element, Qk_var_symbol* array)
        : element(element), array(array) {}
    // Creates the hidden index and size locals that the source did not name.
    void finish(Qk_function* fun);
    // Ends the step block with the loop instruction: on to taken while an
    // element is left, to ntaken when the array is exhausted.
    void gen_check(Basic_block* step, Basic_block* taken, Basic_block* ntaken);
    bool set_label(const std::string& name) override {
        label = name;
        return true;
    }
};

class Qk_arrayloop_statement : public Qk_arrayloop_statement_base {
public:
    Qk_statement* body = nullptr;       // owned; may be null
    Qk_statement* nobreak = nullptr;    // owned; may be null

    using Qk_arrayloop_statement_base::Qk_arrayloop_statement_base;
    ~Qk_arrayloop_statement() override;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

// Only the loop step, leaving for a label when the array is exhausted: the
// body is written out as ordinary statements after it (enum () starts it).
class Qk_arrayloop_attend_statement : public Qk_arrayloop_statement_base {
public:
    std::string target;

    Qk_arrayloop_attend_statement(Qk_var_symbol* element, Qk_var_symbol* array)
        : Qk_arrayloop_statement_base(element, array) {}
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

class Qk_switch_case_statement : public Qk_statement {
public:
    Qk_statement* body;   // owned; may be null

    explicit Qk_switch_case_statement(Qk_statement* body) : body(body) {}
    ~Qk_switch_case_statement() override;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
    virtual bool is_default() { return false; }
    // Pushes the case value and compares it with the switched value already
    // pushed (non-zero when they differ).
    virtual void gen_test(Basic_block* block) { (void)block; }
};

class Qk_switch_expression_case_statement : public Qk_switch_case_statement {
public:
    Qk_expression* value;   // owned: an integer or string literal

    Qk_switch_expression_case_statement(Qk_expression* value, Qk_statement* body)
        : Qk_switch_case_statement(body), value(value) {}
    ~Qk_switch_expression_case_statement() override;
    void gen_test(Basic_block* block) override;
};

class Qk_switch_default_case_statement : public Qk_switch_case_statement {
public:
    using Qk_switch_case_statement::Qk_switch_case_statement;
    bool is_default() override { return true; }
};

class Qk_switch_statement : public Qk_statement {
public:
    Qk_expression* expr;                          // owned
    std::vector<Qk_switch_case_statement*> cases; // owned, in source order

    // Reports a second default label (with a note at the first).
    Qk_switch_statement(Qk_expression* expr, const std::vector<Qk_switch_case_statement*>& cases);
    ~Qk_switch_statement() override;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;

private:
    Qk_expression* tested_ = nullptr;   // reads the switched variable; kept for its trackers
};
