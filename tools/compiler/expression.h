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
#include "node_pool.h"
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
    QK_POOLED_NODE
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
    // What value tracking knows of the value, and its length inside a script
    // (the base: one command slot, known).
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
    Qk_array_info get_array_info(Tracked_map& map) override;
};

// A variable holding a class instance.
class Qk_class_expression : public Qk_var_expression {
public:
    explicit Qk_class_expression(Qk_var_symbol* var) : Qk_var_expression(var) {}
    bool is_class_value() override { return true; }
    Qk_class* get_cls() override;
    // An instance is never copied into (or handed out as) a value variable.
    Qk_var_symbol* need_var(Basic_block*, Qk_function*) override { return nullptr; }
};

class Qk_fun_name_expression : public Qk_expression {
public:
    Qk_function_symbol* fun;
    explicit Qk_fun_name_expression(Qk_function_symbol* fun) : fun(fun) {}
    void gen_value(Basic_block* block) override;
    bool eval_const(int& value) override;
    int check_fun_id(bool report) override;
    Qk_array_info get_array_info(Tracked_map& map) override;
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
    Qk_array_info get_array_info(Tracked_map& map) override;
};

class Qk_string_expression : public Qk_expression {
public:
    int32_t offset;
    explicit Qk_string_expression(int32_t offset) : offset(offset) {}
    void gen_value(Basic_block* block) override;
    int get_string_offset() override { return offset; }
    Qk_array_info get_array_info(Tracked_map& map) override;
};

class Qk_bool_expression : public Qk_expression {
public:
    int value;   // 1 true, 0 false
    explicit Qk_bool_expression(int value) : value(value) {}
    void gen_value(Basic_block* block) override;
    bool eval_const(int& value) override;
    Qk_array_info get_array_info(Tracked_map& map) override;
};

// A string named by the start of its text; resolved in the function's data
// on first use.
class Qk_string_prefix_expression : public Qk_expression {
public:
    Qk_function* fun;
    std::string prefix;
    int32_t offset = -1;
    Qk_string_prefix_expression(Qk_function* fun, const std::string& prefix)
        : fun(fun), prefix(prefix) {}
    void gen_value(Basic_block* block) override;
    int get_string_offset() override;
    Qk_array_info get_array_info(Tracked_map& map) override;
};

// opcode: the instruction emitted after both operands (add 0x09 ... arra
// 0x4A); push_opcode: how a folded result is pushed (0x1F: by its value,
// 16 or 32 bits; 0x44 one byte; 0x9F 32 bits).
class Qk_binary_expression : public Qk_expression {
public:
    int opcode;
    Qk_expression* left;
    Qk_expression* right;
    int push_opcode;
    Qk_location op_location;
    bool op_location_set = false;

    Qk_binary_expression(int opcode, Qk_expression* left, Qk_expression* right,
                         int push_opcode = OP_pushi);
    ~Qk_binary_expression() override;
    void set_operator_location(const Qk_location& loc) {
        op_location = loc;
        op_location_set = true;
    }
    // For a multiplication: hands out both operands (the node keeps no
    // ownership of them afterwards) and the operator location.
    bool split_multiplication(Qk_expression*& out_left, Qk_expression*& out_right,
                              Qk_location& out_location);
    void gen_value(Basic_block* block) override;
    bool eval_const(int& value) override;
    Qk_array_info get_array_info(Tracked_map& map) override;

private:
    // Folding is asked again at every level of a nested expression; an
    // answer that came without a diagnostic is the answer for good (folding
    // depends on the tree alone), so it is kept. Answers that reported are
    // recomputed, and report again, as every caller expects.
    int fold_known_ = 0;   // 0 not kept, 1 does not fold, 2 folds to fold_value_
    int fold_value_ = 0;
    bool eval_const_uncached(int& value);
    // A chain a & b & c ... is measured by every one of its concatenation
    // trackers; the last answer is kept for the map state it was given.
    Tracked_map cached_map_;
    Qk_array_info cached_info_;
    bool cached_ = false;
};

class Qk_unary_expression : public Qk_expression {
public:
    int opcode;
    Qk_expression* operand;
    Qk_unary_expression(int opcode, Qk_expression* operand) : opcode(opcode), operand(operand) {}
    ~Qk_unary_expression() override { delete operand; }
    void gen_value(Basic_block* block) override;
    bool eval_const(int& value) override;
    Qk_array_info get_array_info(Tracked_map& map) override;
};

// A global flag, by a constant or computed flag number.
class Qk_flag_expression : public Qk_expression {
public:
    Qk_expression* number;
    explicit Qk_flag_expression(Qk_expression* number) : number(number) {}
    ~Qk_flag_expression() override { delete number; }
    void gen_value(Basic_block* block) override;
    void gen_assign(Basic_block* block) override;
    Qk_array_info get_array_info(Tracked_map& map) override;
};

class Qk_event_expression : public Qk_expression {
public:
    void gen_value(Basic_block* block) override;
    void gen_assign(Basic_block* block) override;
    Qk_array_info get_array_info(Tracked_map& map) override;
};

class Qk_item_expression : public Qk_expression {
public:
    void gen_value(Basic_block* block) override;
    Qk_array_info get_array_info(Tracked_map& map) override;
};

class Qk_choice_expression : public Qk_expression {
public:
    void gen_value(Basic_block* block) override;
    Qk_array_info get_array_info(Tracked_map& map) override;
};

// Narrowing of integer literals and constants by their push opcode.
int32_t narrow_to_push_opcode(int32_t value, int push_opcode);
// Emits a string push: pushs for offsets in -65536..65535, else pushs32.
void emit_string_push(Basic_block* block, int32_t offset);
// Pushes a folded constant: a 16-bit push opcode widens to pushi32 when the
// value needs it, so a folded value always arrives intact.
void emit_folded_push(Basic_block* block, int32_t value, int push_opcode);

// The "_tmpval_%d" counter back at 0 (for reset_compiler_state).
void reset_expression_counters();
