// Conversation statements.
//
// converse runs a loop whose head (startconv) either goes on into the cases,
// which test the answer the player chose, or leaves the loop; a case that
// matches runs its statements and goes back to the head unless it breaks or
// falls through into the next case's test. The block after the loop starts
// with endconv, so every way out closes the conversation. A conversation
// inside another one saves and restores the offered answers around itself.
//
// The attend forms are the pieces of that code written out one by one: a
// test, or the loop head, names the label its failing jump goes to.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "function.h"
#include "loops.h"

class Qk_call_expression;
class Qk_expression;
class Qk_function;
class Qk_intrinsic_symbol;

// Generations of converse statements in progress (nesting at code generation).
extern int conversation_depth;

// Calls of the answer intrinsics the conversation code makes itself. The
// calls (and the argument nodes made for them) stay alive until the
// statement is deleted: value tracking runs after all code is generated.
class Qk_answer_calls {
public:
    // Emits a call of the answer intrinsic cached in `which` (nothing when
    // the game has none) with one borrowed argument, or none.
    void call(int Cached_intrinsics::*which, Qk_function* fun, Basic_block* block,
              Qk_expression* borrowed_arg);
    // The same with an argument node made for this call, kept here.
    void call_owned(int Cached_intrinsics::*which, Qk_function* fun, Basic_block* block,
                    Qk_expression* arg);
    ~Qk_answer_calls();

private:
    std::vector<Qk_call_expression*> calls_;
    std::vector<bool> borrowed_;
};

class Qk_converse_case_statement : public Qk_statement {
public:
    Qk_statement* body;   // owned; may be null
    bool remove;

    Qk_converse_case_statement(Qk_statement* body, bool remove) : body(body), remove(remove) {}
    ~Qk_converse_case_statement() override;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
    bool falls_through() override { return body && body->falls_through(); }
    // Ends block with the case's test: a match goes on at taken, anything
    // else jumps to ntaken.
    virtual void gen_test(Basic_block* block, Basic_block* taken, Basic_block* ntaken) = 0;
    // Removes the case's answers again (into block).
    virtual void gen_remove(Qk_function* fun, Basic_block* block) = 0;

protected:
    Qk_answer_calls answer_calls_;
};

class Qk_converse_strings_case_statement : public Qk_converse_case_statement {
public:
    std::vector<int32_t> offsets;   // answer strings in the function's data

    Qk_converse_strings_case_statement(std::vector<int32_t> offsets, Qk_statement* body,
                                       bool remove)
        : Qk_converse_case_statement(body, remove), offsets(std::move(offsets)) {}
    void gen_test(Basic_block* block, Basic_block* taken, Basic_block* ntaken) override;
    void gen_remove(Qk_function* fun, Basic_block* block) override;
};

class Qk_converse_variable_case_statement : public Qk_converse_case_statement {
public:
    Qk_expression* value;   // owned; may be null

    Qk_converse_variable_case_statement(Qk_expression* value, Qk_statement* body, bool remove)
        : Qk_converse_case_statement(body, remove), value(value) {}
    ~Qk_converse_variable_case_statement() override;
    void gen_test(Basic_block* block, Basic_block* taken, Basic_block* ntaken) override;
    void gen_remove(Qk_function* fun, Basic_block* block) override;
};

class Qk_converse_default_case_statement : public Qk_converse_case_statement {
public:
    explicit Qk_converse_default_case_statement(Qk_statement* body)
        : Qk_converse_case_statement(body, false) {}
    void gen_test(Basic_block* block, Basic_block* taken, Basic_block* ntaken) override;
    void gen_remove(Qk_function*, Basic_block*) override {}
};

class Qk_converse_always_case_statement : public Qk_converse_case_statement {
public:
    explicit Qk_converse_always_case_statement(Qk_statement* body)
        : Qk_converse_case_statement(body, false) {}
    void gen_test(Basic_block* block, Basic_block* taken, Basic_block* ntaken) override;
    void gen_remove(Qk_function*, Basic_block*) override {}
    bool falls_through() override { return true; }
};

class Qk_converse_statement : public Qk_breakable_statement {
public:
    Qk_expression* answers;   // owned; may be null
    std::vector<Qk_converse_case_statement*> cases;   // owned, in source order
    bool nested;

    // body: the statements before the first case.
    Qk_converse_statement(Qk_expression* answers, Qk_statement* body,
                          const std::vector<Qk_converse_case_statement*>& cases, bool nested,
                          Qk_statement* nobreak);
    ~Qk_converse_statement() override;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;

private:
    Qk_answer_calls answer_calls_;
};

class Qk_converse_case_attend_statement : public Qk_statement {
public:
    std::string target;
    bool remove;

    Qk_converse_case_attend_statement(std::string target, bool remove)
        : target(std::move(target)), remove(remove) {}
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
    virtual void gen_test(Basic_block* block, Basic_block* taken, Basic_block* ntaken) = 0;
    virtual void gen_remove(Qk_function* fun, Basic_block* block) = 0;

protected:
    Qk_answer_calls answer_calls_;
};

class Qk_converse_strings_case_attend_statement : public Qk_converse_case_attend_statement {
public:
    std::vector<int32_t> offsets;

    Qk_converse_strings_case_attend_statement(std::vector<int32_t> offsets, std::string target,
                                              bool remove)
        : Qk_converse_case_attend_statement(std::move(target), remove),
          offsets(std::move(offsets)) {}
    void gen_test(Basic_block* block, Basic_block* taken, Basic_block* ntaken) override;
    void gen_remove(Qk_function* fun, Basic_block* block) override;
};

class Qk_converse_variable_case_attend_statement : public Qk_converse_case_attend_statement {
public:
    Qk_expression* value;   // owned; may be null

    Qk_converse_variable_case_attend_statement(Qk_expression* value, std::string target,
                                               bool remove)
        : Qk_converse_case_attend_statement(std::move(target), remove), value(value) {}
    ~Qk_converse_variable_case_attend_statement() override;
    void gen_test(Basic_block* block, Basic_block* taken, Basic_block* ntaken) override;
    void gen_remove(Qk_function* fun, Basic_block* block) override;
};

class Qk_converse_default_case_attend_statement : public Qk_converse_case_attend_statement {
public:
    int n;   // operand of the default test

    Qk_converse_default_case_attend_statement(std::string target, int n)
        : Qk_converse_case_attend_statement(std::move(target), false), n(n) {}
    void gen_test(Basic_block* block, Basic_block* taken, Basic_block* ntaken) override;
    void gen_remove(Qk_function*, Basic_block*) override {}
};

// The loop head alone: startconv, leaving for the label.
class Qk_converse_attend_statement : public Qk_statement {
public:
    std::string target;

    explicit Qk_converse_attend_statement(std::string target) : target(std::move(target)) {}
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};

// True when the statement generates nothing: null, or blocks of nothing.
bool is_empty_statement(Qk_statement* s);
