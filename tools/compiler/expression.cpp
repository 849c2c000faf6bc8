#include "expression.h"

#include <cstdio>
#include <stdexcept>

#include "class.h"
#include "funsym.h"
#include "function.h"
#include "symbols.h"

namespace {
int tmpval_counter = 0;
}

void reset_expression_counters() { tmpval_counter = 0; }

int32_t narrow_to_push_opcode(int32_t value, int push_opcode) {
    if (push_opcode == OP_pushi) return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
    if (push_opcode == OP_pushb) return static_cast<int8_t>(static_cast<uint8_t>(value & 0xFF));
    return value;
}

void emit_string_push(Basic_block* block, int32_t offset) {
    if (offset >= -65536 && offset <= 65535)
        block->emit(OP_pushs).push_u16(static_cast<uint32_t>(offset));
    else
        block->emit(OP_pushs32).push_u32(static_cast<uint32_t>(offset));
}

// ---- base behaviour ----------------------------------------------------------

int Qk_expression::gen_values(Basic_block* block) {
    gen_value(block);
    return 1;
}

void Qk_expression::gen_assign(Basic_block*) { error_at(*this, "expression is not assignable"); }
int Qk_expression::get_string_offset() { return -1; }

Qk_var_symbol* Qk_expression::need_var(Basic_block* block, Qk_function* fun) {
    char name[50];
    std::snprintf(name, sizeof name, "_tmpval_%d", tmpval_counter++);
    Qk_var_symbol* var = fun->add_var_symbol(name, true);
    if (!var) return nullptr;
    gen_value(block);
    var->gen_assign(block);
    return var;
}

bool Qk_expression::eval_const(int& value) {
    value = 0;
    return false;
}
bool Qk_expression::is_class_value() { return false; }
bool Qk_expression::is_struct_value() { return false; }
int Qk_expression::get_sym_type() { return SYM_other; }
Qk_var_symbol* Qk_expression::get_var() { return nullptr; }
Qk_class* Qk_expression::get_cls() { return nullptr; }
Qk_struct_symbol* Qk_expression::get_struct() { return nullptr; }
int Qk_expression::check_fun_id(bool) { return FID_unknown; }
void Qk_expression::set_fun_id_kind(int) {}
void Qk_expression::append_to(Qk_array_expression*) {
    throw std::runtime_error("array expressions are not available");
}
Qk_array_info Qk_expression::get_array_info(Tracked_map&) { return Qk_array_info(); }
std::pair<int32_t, bool> Qk_expression::get_script_length(Tracked_map&) { return {0, false}; }

// ---- variables ---------------------------------------------------------------

void Qk_var_expression::gen_value(Basic_block* block) {
    if (!var->gen_value(block)) error_at(*this, "'%s' cannot be used as a value", var->name.c_str());
}

void Qk_var_expression::gen_assign(Basic_block* block) {
    if (!var->gen_assign(block)) error_at(*this, "cannot assign to '%s'", var->name.c_str());
}

int Qk_var_expression::get_string_offset() { return var->get_string_offset(); }
Qk_var_symbol* Qk_var_expression::need_var(Basic_block*, Qk_function*) { return var; }
bool Qk_var_expression::is_struct_value() { return var->get_struct() != nullptr; }
int Qk_var_expression::get_sym_type() { return var->get_sym_type(); }
Qk_var_symbol* Qk_var_expression::get_var() { return var; }
Qk_struct_symbol* Qk_var_expression::get_struct() { return var->get_struct(); }

int Qk_var_expression::check_fun_id(bool report) {
    Node_location_guard here(*this);
    return var->get_fun_id_kind(report);
}

void Qk_var_expression::set_fun_id_kind(int kind) { var->set_fun_id_kind(kind); }

Qk_class* Qk_class_expression::get_cls() { return var->get_cls(); }

// ---- function names and literals ---------------------------------------------

void Qk_fun_name_expression::gen_value(Basic_block* block) {
    if (fun->id32)
        block->emit(OP_pushi32).push_u32(static_cast<uint32_t>(fun->id));
    else
        block->emit(OP_pushi).push_u16(static_cast<uint32_t>(fun->id));
}

bool Qk_fun_name_expression::eval_const(int& value) {
    value = fun->id;
    return true;
}

int Qk_fun_name_expression::check_fun_id(bool report) {
    if (fun->get_function_type() != FK_utility) return FID_valid;
    if (report)
        error_at(*this, "function '%s' must be declared with 'shape#' or 'object#' for a script call",
                 fun->name.c_str());
    return FID_not_object_fun;
}

Qk_int_expression::Qk_int_expression(int32_t value, int push_opcode)
    : value(narrow_to_push_opcode(value, push_opcode)), push_opcode(push_opcode) {}

void Qk_int_expression::gen_value(Basic_block* block) {
    Instruction& instr = block->emit(push_opcode);
    const uint32_t v = static_cast<uint32_t>(value);
    if (push_opcode == OP_pushi)
        instr.push_u16(v);
    else if (push_opcode == OP_pushb)
        instr.push_u8(v);
    else
        instr.push_u32(v);
}

bool Qk_int_expression::eval_const(int& out) {
    out = value;
    return true;
}

int Qk_int_expression::check_fun_id(bool report) {
    if (value < 0) {
        if (report)
            error_at(*this, "function ID %d is negative; script calls require a nonnegative ID",
                     value);
        return FID_negative;
    }
    if (value < 0x800) return FID_valid;
    auto it = FunctionIdMap.find(value);
    if (it == FunctionIdMap.end()) return FID_unknown;
    if (it->second->get_function_type() != FK_utility) return FID_valid;
    if (report)
        error_at(*this,
                 "function '%s' (ID %d) must be declared with 'shape#' or 'object#' for a script call",
                 it->second->name.c_str(), value);
    return FID_not_object_fun;
}

void Qk_string_expression::gen_value(Basic_block* block) { emit_string_push(block, offset); }
