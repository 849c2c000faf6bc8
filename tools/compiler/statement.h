// Statement nodes of the syntax tree: a function body is one statement that
// generates the function's block graph.
//
// Generation protocol: every statement appends code to the current block and
// leaves, on return, the block where the next statement continues. Blocks
// are appended to the block list at the moment they are started, so the
// list's order is the final code order (the optimiser never reorders it).
// Labels have their blocks before generation starts; breakable statements
// push an entry on the loop data stack around their body.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "basic_block.h"
#include "diagnostics.h"
#include "node_pool.h"

class Qk_array_expression;
class Qk_expression;
class Qk_function;
class Qk_var_symbol;

using Qk_block_list = std::vector<Basic_block*>;
using Qk_label_map = std::map<std::string, Basic_block*>;

struct Qk_loop_data {
    Basic_block* continue_block = nullptr;
    Basic_block* break_block = nullptr;
    std::string label;
};

// Reading or popping an empty stack is an internal error (runtime_error).
class Qk_loop_data_stack {
public:
    void push(const Qk_loop_data& entry) { entries_.push_back(entry); }
    void pop();
    Qk_loop_data& top();
    // The innermost entry named `label`, or null.
    Qk_loop_data* find(const std::string& label);
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }

private:
    std::vector<Qk_loop_data> entries_;
};

// Always-on consistency check: prints the assertion and stops the program.
[[noreturn]] void qk_internal_failure(const char* expression, const char* file, int line);
#define QK_CHECK(cond, file, line) \
    do {                           \
        if (!(cond)) qk_internal_failure(#cond, file, line); \
    } while (0)

class Qk_statement : public Qk_location {
public:
    QK_POOLED_NODE
    Qk_statement() = default;
    virtual ~Qk_statement() = default;
    Qk_statement(const Qk_statement&) = delete;
    Qk_statement& operator=(const Qk_statement&) = delete;

    // Every statement class generates; the base only reports a class that
    // forgot to (an internal error).
    virtual void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
                     Qk_label_map& labels, Qk_loop_data_stack& loops);
    // Control leaves the statement at its end into what follows.
    virtual bool falls_through() { return false; }
    // A label written before the statement; true when the statement takes it.
    virtual bool set_label(const std::string& label) {
        (void)label;
        return false;
    }
};

// Block endings, as statement generation makes them.
void end_with_jmp(Basic_block* block, Basic_block* target);
void fall_into(Basic_block* block, Basic_block* target);
// Creates a block, appends it to the list and makes it current.
Basic_block* start_block(Qk_block_list& blocks, Basic_block*& cur);

class Qk_block_statement : public Qk_statement {
public:
    std::vector<Qk_statement*> statements;   // owned
    Qk_block_statement() = default;
    ~Qk_block_statement() override;
    void add(Qk_statement* s) { statements.push_back(s); }
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
    bool falls_through() override;
    bool set_label(const std::string& label) override;
};

class Qk_assignment_statement : public Qk_statement {
public:
    Qk_expression* target;
    Qk_expression* value;
    Qk_assignment_statement(Qk_expression* target, Qk_expression* value)
        : target(target), value(value) {}
    ~Qk_assignment_statement() override;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

// assume_script(x, n): no code; x is a script of length n from here on.
class Qk_assume_script_statement : public Qk_statement {
public:
    Qk_var_symbol* var;   // not owned
    int32_t length;
    Qk_assume_script_statement(Qk_var_symbol* var, int32_t length) : var(var), length(length) {}
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

class Qk_if_statement : public Qk_statement {
public:
    Qk_expression* condition;
    Qk_statement* then_part;
    Qk_statement* else_part;
    Qk_if_statement(Qk_expression* condition, Qk_statement* then_part, Qk_statement* else_part)
        : condition(condition), then_part(then_part), else_part(else_part) {}
    ~Qk_if_statement() override;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

class Qk_trycatch_statement : public Qk_statement {
public:
    Qk_var_symbol* catch_var;          // not owned; null: a hidden one is made
    Qk_statement* try_body = nullptr;
    Qk_statement* catch_body = nullptr;
    explicit Qk_trycatch_statement(Qk_var_symbol* catch_var) : catch_var(catch_var) {}
    ~Qk_trycatch_statement() override;
    void set_try(Qk_statement* s) { try_body = s; }
    void set_catch(Qk_statement* s) { catch_body = s; }
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

class Qk_return_statement : public Qk_statement {
public:
    Qk_expression* value;
    explicit Qk_return_statement(Qk_expression* value = nullptr) : value(value) {}
    ~Qk_return_statement() override;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

// abort; and throw value;
class Qk_abort_statement : public Qk_statement {
public:
    Qk_expression* value;
    explicit Qk_abort_statement(Qk_expression* value = nullptr) : value(value) {}
    ~Qk_abort_statement() override;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

class Qk_break_statement : public Qk_statement {
public:
    std::string label;
    explicit Qk_break_statement(const std::string& label = std::string()) : label(label) {}
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

class Qk_continue_statement : public Qk_statement {
public:
    std::string label;
    explicit Qk_continue_statement(const std::string& label = std::string()) : label(label) {}
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

class Qk_label_statement : public Qk_statement {
public:
    std::string label;
    explicit Qk_label_statement(const std::string& label) : label(label) {}
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

class Qk_goto_statement : public Qk_statement {
public:
    std::string label;
    explicit Qk_goto_statement(const std::string& label) : label(label) {}
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

class Qk_fallthrough_statement : public Qk_statement {
public:
    void gen(Qk_function*, Qk_block_list&, Basic_block*&, Basic_block*, Qk_label_map&,
             Qk_loop_data_stack&) override {}
    bool falls_through() override { return true; }
};

// message(a, b, ...): adds each part to the pending message.
class Qk_message_statement : public Qk_statement {
public:
    Qk_array_expression* parts;   // owned; may be null
    explicit Qk_message_statement(Qk_array_expression* parts) : parts(parts) {}
    ~Qk_message_statement() override;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

class Qk_say_statement : public Qk_message_statement {
public:
    using Qk_message_statement::Qk_message_statement;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

// delete of a class instance: the delete expression generates everything.
class Qk_delete_statement : public Qk_statement {
public:
    Qk_expression* expr;   // owned; may be null
    explicit Qk_delete_statement(Qk_expression* expr) : expr(expr) {}
    ~Qk_delete_statement() override;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

class Qk_endconv_statement : public Qk_statement {
public:
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

class array_enum_statement : public Qk_statement {
public:
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

// The hidden-variable counters of statements back at 0 (reset hook).
void reset_statement_counters();
