/*
 * Turns expression nodes into stack code and answers the questions other parts of the compiler ask
 * about them: constant value, backing variable, use as a function ID, and tracked array shape. The
 * base class supplies the cautious answers, and each node overrides those it can improve. Operator
 * nodes try eval_const first and push the folded result; otherwise they generate their operands
 * and then the instruction. Trackers attached to a block during generation call get_array_info
 * later, so a node that attached one must still exist when it runs.
 */
#include "expression.h"

#include <cstdio>
#include <stdexcept>

#include "array_expression.h"
#include "class.h"
#include "funsym.h"
#include "function.h"
#include "symbols.h"

namespace {
// Shared by all functions, so temporaries get distinct numbers until reset_expression_counters
// sets it back.
int tmpval_counter = 0;
}

void reset_expression_counters() { tmpval_counter = 0; }

// Keeps the low bits and sign-extends them: 40000 becomes -25536 for pushi, and 200 becomes -56
// for pushb. Other opcodes leave the value unchanged.
int32_t narrow_to_push_opcode(int32_t value, int push_opcode) {
    if (push_opcode == OP_pushi) return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
    if (push_opcode == OP_pushb) return static_cast<int8_t>(static_cast<uint8_t>(value & 0xFF));
    return value;
}

void emit_folded_push(Basic_block* block, int32_t value, int push_opcode) {
    // Does not go through Qk_int_expression here, because its constructor would narrow the result
    // first: a folded 40000 would be pushed as -25536. For the other opcodes that narrowing is
    // wanted.
    if (push_opcode == OP_pushi) {
        push_int_operand(block->emit(OP_pushi), value);
        return;
    }
    Qk_int_expression folded(value, push_opcode);
    folded.gen_value(block);
}

void emit_string_push(Basic_block* block, int32_t offset) {
    // The operand width follows the offset: 65535 still fits pushs, while 65536 takes pushs32.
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

// Reports and emits nothing, so node types without their own gen_assign, such as the item and
// choice nodes, cannot be targets.
void Qk_expression::gen_assign(Basic_block*) { error_at(*this, "expression is not assignable"); }
int Qk_expression::get_string_offset() { return -1; }

Qk_var_symbol* Qk_expression::need_var(Basic_block* block, Qk_function* fun) {
    char name[50];
    std::snprintf(name, sizeof name, "_tmpval_%d", tmpval_counter++);
    Qk_var_symbol* var;
    {
        // A user variable of the same name is reported here, at the value.
        Node_location_guard here(*this);
        var = fun->add_var_symbol(name, true);
    }
    // A name clash returns before any code is emitted, so callers must handle null. The number is
    // used up all the same.
    if (!var) return nullptr;
    gen_value(block);
    var->gen_assign(block);
    // Gives the temporary the same tracked info as the value just stored in it. The lambda holds
    // this node and the variable by pointer.
    block->attach_tracker([this, var](Tracked_map& map, bool) { map.set(var, get_array_info(map)); });
    return var;
}

bool Qk_expression::eval_const(int& value) {
    // Every failing path stores 0, so the caller's variable is never left uninitialised.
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
void Qk_expression::append_to(Qk_array_expression* array) { array->add(this); }
Qk_array_info Qk_expression::get_array_info(Tracked_map&) { return Qk_array_info::unknown(); }
std::pair<int32_t, bool> Qk_expression::get_script_length(Tracked_map&) { return {1, true}; }

// ---- variables ---------------------------------------------------------------

void Qk_var_expression::gen_value(Basic_block* block) {
    if (!var->gen_value(block)) error_at(*this, "'%s' cannot be used as a value", var->name.c_str());
}

void Qk_var_expression::gen_assign(Basic_block* block) {
    if (!var->gen_assign(block)) error_at(*this, "cannot assign to '%s'", var->name.c_str());
}

int Qk_var_expression::get_string_offset() { return var->get_string_offset(); }
// The value already lives in a variable, so no temporary is made and no code is emitted.
Qk_var_symbol* Qk_var_expression::need_var(Basic_block*, Qk_function*) { return var; }
bool Qk_var_expression::is_struct_value() { return var->get_struct() != nullptr; }
int Qk_var_expression::get_sym_type() { return var->get_sym_type(); }
Qk_var_symbol* Qk_var_expression::get_var() { return var; }
Qk_struct_symbol* Qk_var_expression::get_struct() { return var->get_struct(); }

int Qk_var_expression::check_fun_id(bool report) {
    // While the guard lives, a location taken from the stack is this use of the variable and not
    // whatever the parser or a caller was at.
    Node_location_guard here(*this);
    return var->get_fun_id_kind(report);
}

void Qk_var_expression::set_fun_id_kind(int kind) { var->set_fun_id_kind(kind); }

Qk_array_info Qk_var_expression::get_array_info(Tracked_map& map) { return map.get(var); }

Qk_class* Qk_class_expression::get_cls() { return var->get_cls(); }

// ---- function names and literals ---------------------------------------------

void Qk_fun_name_expression::gen_value(Basic_block* block) {
    if (fun->id32)
        block->emit(OP_pushi32).push_u32(static_cast<uint32_t>(fun->id));
    else
        block->emit(OP_pushi).push_u16(static_cast<uint32_t>(fun->id));
}

bool Qk_fun_name_expression::eval_const(int& value) {
    // A function name counts as an integer constant equal to its ID, so it can take part in
    // folding.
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
    // IDs below 0x800 are accepted without a lookup. From there on the ID must be in FunctionIdMap
    // to be judged; a missing one gives FID_unknown and no message, even when report is set.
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

Qk_array_info Qk_fun_name_expression::get_array_info(Tracked_map&) { return Qk_array_info::single(); }
Qk_array_info Qk_int_expression::get_array_info(Tracked_map&) { return Qk_array_info::single(); }
Qk_array_info Qk_string_expression::get_array_info(Tracked_map&) { return Qk_array_info::single(); }

void Qk_bool_expression::gen_value(Basic_block* block) { block->emit(value == 1 ? 0x13 : 0x14); }

bool Qk_bool_expression::eval_const(int& out) {
    out = value;
    return true;
}

Qk_array_info Qk_bool_expression::get_array_info(Tracked_map&) { return Qk_array_info::single(); }

int Qk_string_prefix_expression::get_string_offset() {
    // Only an offset of 0 or more is kept. After a negative result the next call searches again.
    if (offset >= 0) return offset;
    offset = fun->find_string_prefix(*this, prefix);
    return offset;
}

void Qk_string_prefix_expression::gen_value(Basic_block* block) {
    emit_string_push(block, get_string_offset());
}

Qk_array_info Qk_string_prefix_expression::get_array_info(Tracked_map&) {
    return Qk_array_info::single();
}

// ---- operators -----------------------------------------------------------------

Qk_binary_expression::Qk_binary_expression(int opcode, Qk_expression* left, Qk_expression* right,
                                           int push_opcode)
    : opcode(opcode), left(left), right(right), push_opcode(push_opcode) {}

Qk_binary_expression::~Qk_binary_expression() {
    delete left;
    delete right;
}

bool Qk_binary_expression::split_multiplication(Qk_expression*& out_left,
                                                Qk_expression*& out_right,
                                                Qk_location& out_location) {
    if (opcode != 0x0C) return false;
    out_left = left;
    out_right = right;
    // Must be read before the operands are handed out, since the fallback is the right operand's
    // own location.
    out_location = op_location_set ? op_location : (right ? Qk_location(*right) : Qk_location(*this));
    left = right = nullptr;
    // The kept answers were worked out from operands this node no longer has, so they are dropped
    // with them.
    fold_known_ = 0;
    cached_ = false;
    return true;
}

void Qk_binary_expression::gen_value(Basic_block* block) {
    if (opcode == 0x4A) {
        // Attached even though no code exists yet; the check itself runs only when the tracker is
        // called with report set. It warns when exactly one side has kind 3, so two scripts or two
        // non-scripts pass quietly.
        block->attach_tracker([this](Tracked_map& map, bool report) {
            if (!report || !left || !right) return;
            const bool l = left->get_array_info(map).kind == 3;
            const bool r = right->get_array_info(map).kind == 3;
            if (l != r)
                warning_at(*this, W_script_mismatch,
                           "concatenating a script with a value not tracked as a script");
        });
    }
    // A constant tree becomes a single push: 2 + 3 emits one push of 5 and no add. When folding
    // fails, the operands go left then right, so the right value is on top of the stack for the
    // instruction.
    int value;
    if (eval_const(value)) {
        emit_folded_push(block, value, push_opcode);
        return;
    }
    if (left) left->gen_value(block);
    if (right) right->gen_value(block);
    block->emit(opcode);
}

bool Qk_binary_expression::eval_const(int& value) {
    if (fold_known_) {
        value = fold_known_ == 2 ? fold_value_ : 0;
        return fold_known_ == 2;
    }
    // Comparing the error count also catches errors reported deep inside an operand, so those
    // answers are not kept either.
    const int errors_before = error_count();
    const bool folds = eval_const_uncached(value);
    if (error_count() == errors_before) {
        fold_known_ = folds ? 2 : 1;
        fold_value_ = value;
    }
    return folds;
}

bool Qk_binary_expression::eval_const_uncached(int& value) {
    value = 0;
    int a, b;
    // The right operand is asked only when the left one folds. Both are needed even for the
    // logical operators, so 0 && 1/0 does not stop at the 0: it reports the division and does not
    // fold.
    if (!left || !left->eval_const(a)) return false;
    if (!right || !right->eval_const(b)) return false;
    // Two's complement arithmetic that wraps: computed unsigned.
    const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    switch (opcode) {
    // For example 2147483647 + 1 gives -2147483648, where signed addition would be undefined
    // behaviour. The comparisons below use the signed a and b.
    case 0x09: value = static_cast<int32_t>(ua + ub); return true;
    case 0x0A: value = static_cast<int32_t>(ua - ub); return true;
    case 0x0C: value = static_cast<int32_t>(ua * ub); return true;
    case 0x0B:
    case 0x0D:
        if (b == 0) {
            error_at(*right, "division by zero in constant expression");
            return false;
        }
        // The quotient 2147483648 does not fit in an int, and C++ leaves both / and % undefined
        // for this pair, so it is refused before the division. Other quotients truncate toward
        // zero: -7 / 2 is -3 and -7 % 2 is -1.
        if (a == INT32_MIN && b == -1) {
            error_at(*this, opcode == 0x0B ? "integer overflow in constant division"
                                           : "integer overflow in constant remainder");
            return false;
        }
        value = opcode == 0x0B ? a / b : a % b;
        return true;
    case 0x0E: value = (a != 0 && b != 0) ? 1 : 0; return true;
    case 0x0F: value = (a != 0 || b != 0) ? 1 : 0; return true;
    case 0x16: value = a > b; return true;
    case 0x17: value = a < b; return true;
    case 0x18: value = a >= b; return true;
    case 0x19: value = a <= b; return true;
    case 0x1A: value = a != b; return true;
    case 0x22: value = a == b; return true;
    // Concatenation has no integer result, so it fails without a message and is generated as code.
    case 0x4A: return false;
    default:
        // Reached only when both operands are constant; with a variable operand the same operator
        // is simply generated.
        error_at(*this, "operator is not supported in an integer constant expression");
        return false;
    }
}

Qk_array_info Qk_binary_expression::get_array_info(Tracked_map& map) {
    if (opcode == 0x4A) {
        // The operands' infos depend on the tracked state only, and a state
        // that is the same tree is the same state.
        if (cached_ && cached_map_.identical(map)) return cached_info_;
        const Qk_array_info l = left ? left->get_array_info(map) : Qk_array_info::unknown();
        const Qk_array_info r = right ? right->get_array_info(map) : Qk_array_info::unknown();
        cached_info_ = concat_array_info(l, r);
        // The map state is stored with the answer, because the same node may be asked again under
        // a different state.
        cached_map_ = map;
        cached_ = true;
        return cached_info_;
    }
    if (opcode == 0x09) {
        const Qk_array_info l = left ? left->get_array_info(map) : Qk_array_info::unknown();
        const Qk_array_info r = right ? right->get_array_info(map) : Qk_array_info::unknown();
        // A sum is a single value as soon as one side has kind 1. Without that, one side of kind 0
        // makes the result unknown: kinds 0 and 0 give unknown, 1 and 0 give single.
        if (l.kind != 1 && r.kind != 1 && (l.kind == 0 || r.kind == 0))
            return Qk_array_info::unknown();
    }
    return Qk_array_info::single();
}

void Qk_unary_expression::gen_value(Basic_block* block) {
    int value;
    if (eval_const(value)) {
        // Uses pushi whatever the operand's own push opcode was; a folded result here is 0 or 1.
        emit_folded_push(block, value, OP_pushi);
        return;
    }
    if (operand) operand->gen_value(block);
    block->emit(opcode);
}

bool Qk_unary_expression::eval_const(int& value) {
    value = 0;
    int v;
    if (!operand || !operand->eval_const(v)) return false;
    // Logical not is the only operator folded here: 5 gives 0 and 0 gives 1. Another operator on a
    // constant operand is reported, while on a non-constant one it is left to gen_value without a
    // message.
    if (opcode == 0x10) {
        value = v == 0 ? 1 : 0;
        return true;
    }
    error_at(*this, "operator is not supported in an integer constant expression");
    return false;
}

Qk_array_info Qk_unary_expression::get_array_info(Tracked_map&) { return Qk_array_info::single(); }

// ---- flags, event, item, choice ------------------------------------------------

void Qk_flag_expression::gen_value(Basic_block* block) {
    int n;
    // A constant number travels inside the instruction as a 16-bit operand. A computed one is
    // pushed first, and the other opcode takes it from the stack.
    if (number && number->eval_const(n)) {
        block->emit(0x42).push_u16(static_cast<uint32_t>(n));
        return;
    }
    if (number) number->gen_value(block);
    block->emit(0xC2);
}

void Qk_flag_expression::gen_assign(Basic_block* block) {
    int n;
    if (number && number->eval_const(n)) {
        block->emit(0x43).push_u16(static_cast<uint32_t>(n));
        return;
    }
    // The value to store is already on the stack, so a computed flag number ends up above it.
    if (number) number->gen_value(block);
    block->emit(0xC3);
}

Qk_array_info Qk_flag_expression::get_array_info(Tracked_map&) { return Qk_array_info::single(); }

void Qk_event_expression::gen_value(Basic_block* block) { block->emit(0x48); }
// Takes no operand: the value to store is expected on the stack.
void Qk_event_expression::gen_assign(Basic_block* block) { block->emit(0x4B); }
Qk_array_info Qk_event_expression::get_array_info(Tracked_map&) { return Qk_array_info::single(); }

void Qk_item_expression::gen_value(Basic_block* block) { block->emit(OP_push_itemref); }
Qk_array_info Qk_item_expression::get_array_info(Tracked_map&) { return Qk_array_info::single(); }

void Qk_choice_expression::gen_value(Basic_block* block) { block->emit(0x60); }
Qk_array_info Qk_choice_expression::get_array_info(Tracked_map&) { return Qk_array_info::single(); }
