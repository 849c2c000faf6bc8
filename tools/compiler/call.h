// Calls: of script functions, of intrinsics, of class methods through an
// instance, and indirect calls of a function number computed at run time.
//
// The parser builds a Qk_call_expression and asks it to check the arguments
// against the callee's declaration (check_arguments). At code generation the
// call pushes its arguments (the last one first) and hands the call to the
// callee symbol's gen_call, which emits the call instruction; an indirect
// call emits callind / callindex itself. A call whose result is not used is
// wrapped in a Qk_call_statement.
#pragma once

#include "expression.h"
#include "statement.h"

class Qk_array_expression;
class Qk_class;
class Qk_function;
class Qk_symbol;

class Qk_call_expression : public Qk_expression {
public:
    Qk_symbol* called = nullptr;       // Qk_function_symbol or Qk_intrinsic_symbol; null: indirect
    Qk_expression* callee = nullptr;   // indirect call: the function number (owned)
    bool original = false;             // call the engine's own version of the function
    Qk_expression* item = nullptr;     // the object called on, or the instance of a method (owned)
    Qk_array_expression* args;         // the arguments in source order (owned)
    Qk_function* caller;               // the function the call stands in
    bool result_used = true;           // false when the call is a statement of its own
    Qk_class* method_class = nullptr;  // the class named in Class::method(...) calls

    Qk_call_expression(Qk_symbol* called, Qk_array_expression* args, Qk_function* caller,
                       bool original = false);
    Qk_call_expression(Qk_expression* callee, Qk_array_expression* args, Qk_function* caller);
    ~Qk_call_expression() override;

    // Compares the arguments with the parameters of a called script function
    // (count, then class types); reports every mismatch.
    void check_arguments();

    // Hands the argument array back to the caller, so that a temporary call
    // can be deleted without its argument expressions.
    Qk_array_expression* release_arguments();

    void gen_value(Basic_block* block) override;
    bool is_class_value() override;
    bool is_struct_value() override;
    Qk_class* get_cls() override;
    Qk_struct_symbol* get_struct() override;
    int check_fun_id(bool report) override;
};

// A call whose value is not used.
class Qk_call_statement : public Qk_statement {
public:
    Qk_call_expression* call;   // owned
    explicit Qk_call_statement(Qk_call_expression* call);
    ~Qk_call_statement() override;
    void gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur, Basic_block* end,
             Qk_label_map& labels, Qk_loop_data_stack& loops) override;
};
