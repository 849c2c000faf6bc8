// Expression nodes of the syntax tree.
//
// The parser builds expressions; statements and calls ask them to generate
// code into a Basic_block. An expression owns its sub-expressions; symbols
// belong to their scopes and are only referred to. Every node takes its
// location from the node-location stack, else the current location.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "basic_block.h"
#include "diagnostics.h"
#include "tracking.h"

class Qk_array_expression;
class Qk_class;
class Qk_function;
class Qk_function_symbol;
class Qk_struct_symbol;
class Qk_var_symbol;
class Qk_symbol;

class Qk_expression : public Qk_location {
public:
    Qk_expression() = default;
    virtual ~Qk_expression() = default;
    Qk_expression(const Qk_expression&) = delete;
    Qk_expression& operator=(const Qk_expression&) = delete;

    virtual void gen_value(Basic_block* block) = 0;
    virtual int gen_values(Basic_block* block);      // pushes every value, returns the count
    virtual void gen_assign(Basic_block* block);     // pops the stack top into the target
    virtual int get_string_offset();
    // Makes the value available in a variable (a "_tmpval_%d" temporary).
    virtual Qk_var_symbol* need_var(Basic_block* block, Qk_function* fun);
    virtual bool eval_const(int& value);
    virtual bool is_class_value();
    virtual bool is_struct_value();
    virtual int get_sym_type();
    virtual Qk_var_symbol* get_var();
    virtual Qk_class* get_cls();
    virtual Qk_struct_symbol* get_struct();
    virtual int check_fun_id(bool report);
    virtual void set_fun_id_kind(int kind);
    virtual void append_to(Qk_array_expression* array);
    virtual Qk_array_info get_array_info(Tracked_map& map);
    virtual std::pair<int32_t, bool> get_script_length(Tracked_map& map);
};

class Qk_var_expression : public Qk_expression {
public:
    Qk_var_symbol* var;
    explicit Qk_var_expression(Qk_var_symbol* var) : var(var) {}
    void gen_value(Basic_block* block) override;
    void gen_assign(Basic_block* block) override;
    int get_string_offset() override;
    Qk_var_symbol* need_var(Basic_block* block, Qk_function* fun) override;
    bool is_struct_value() override;
    int get_sym_type() override;
    Qk_var_symbol* get_var() override;
    Qk_struct_symbol* get_struct() override;
    int check_fun_id(bool report) override;
    void set_fun_id_kind(int kind) override;
};

// A variable holding a class instance.
class Qk_class_expression : public Qk_var_expression {
public:
    explicit Qk_class_expression(Qk_var_symbol* var) : Qk_var_expression(var) {}
    bool is_class_value() override { return true; }
    Qk_class* get_cls() override;
};

class Qk_fun_name_expression : public Qk_expression {
public:
    Qk_function_symbol* fun;
    explicit Qk_fun_name_expression(Qk_function_symbol* fun) : fun(fun) {}
    void gen_value(Basic_block* block) override;
    bool eval_const(int& value) override;
    int check_fun_id(bool report) override;
};

// push_opcode 0x1F, 0x44 or 0x9F; the value is narrowed to its width.
class Qk_int_expression : public Qk_expression {
public:
    int32_t value;
    int push_opcode;
    Qk_int_expression(int32_t value, int push_opcode);
    void gen_value(Basic_block* block) override;
    bool eval_const(int& value) override;
    int check_fun_id(bool report) override;
};

class Qk_string_expression : public Qk_expression {
public:
    int32_t offset;
    explicit Qk_string_expression(int32_t offset) : offset(offset) {}
    void gen_value(Basic_block* block) override;
    int get_string_offset() override { return offset; }
};

// Narrowing of integer literals and constants by their push opcode.
int32_t narrow_to_push_opcode(int32_t value, int push_opcode);
// Emits a string push: pushs for offsets in -65536..65535, else pushs32.
void emit_string_push(Basic_block* block, int32_t offset);

// The "_tmpval_%d" counter back at 0 (for reset_compiler_state).
void reset_expression_counters();
