/*
 * Generates the creation and deletion of class instances. Creation fits the constructor arguments
 * to the member count when the expression is built, then pushes them and emits clscreate with the
 * class number. Deletion pushes its operand and emits classdel.
 */
#include "class_expr.h"

#include "array_expression.h"
#include "class.h"
#include "symbols.h"

namespace {
constexpr int OP_clscreate = 0x58;
constexpr int OP_classdel = 0x59;
}  // namespace

Qk_new_expression::Qk_new_expression(Qk_var_symbol* sym, Qk_array_expression* args)
    : Qk_class_expression(sym), args(args ? args : new Qk_array_expression()) {
    Qk_class* cls = sym ? sym->get_cls() : nullptr;
    if (!cls) return;
    // Inherited members count too, and the number is read now, so the class must have all its
    // members by this point. With five members and three arguments, two are reported missing and
    // two zeros are added.
    const int n = cls->num_vars;
    const int a = static_cast<int>(this->args->elements.size());
    if (a < n) {
        warning_at(*this, W_constructor_arguments,
                   "%d constructor argument%s missing for class '%s'; initializing remaining "
                   "members to zero",
                   n - a, n - a > 1 ? "s" : "", cls->name.c_str());
    } else if (a > n) {
        error_at(*this, "too many constructor arguments for class '%s': expected %d, got %d",
                 cls->name.c_str(), n, a);
    }
    // Pushed last to first, so the zeros for the trailing members go first.
    for (int i = a; i < n; ++i) this->args->add(new Qk_int_expression(0, OP_pushi));
}

Qk_new_expression::~Qk_new_expression() { delete args; }

void Qk_new_expression::gen_value(Basic_block* block) {
    args->gen_values(block);
    Qk_class* cls = var ? var->get_cls() : nullptr;
    // Without a class there is no number to write, so only the arguments have been generated.
    if (!cls) return;
    if (cls->number > 0xFFFF) {
        // clscreate names the class in 16 bits.
        error_at(*this, "class '%s' has number %d, which does not fit in 16 bits",
                 cls->name.c_str(), cls->number);
        return;
    }
    block->emit(OP_clscreate).push_u16(static_cast<uint32_t>(cls->number));
}

// The new instance is not held in a variable, so there is none to offer.
Qk_var_symbol* Qk_new_expression::need_var(Basic_block*, Qk_function*) { return nullptr; }

// The operand is only borrowed: it is not entered in owned_operand, which is what the destructor
// deletes.
Qk_del_expression::Qk_del_expression(Qk_expression* operand) : operand(operand) {}

// The wrapper is made here and so owned here. owned_operand copies the member operand, which
// therefore has to be declared before it.
Qk_del_expression::Qk_del_expression(Qk_var_symbol* instance)
    : operand(instance ? new Qk_class_expression(instance) : nullptr), owned_operand(operand) {}

Qk_del_expression::~Qk_del_expression() { delete owned_operand; }

void Qk_del_expression::gen_value(Basic_block* block) {
    if (operand) operand->gen_value(block);
    block->emit(OP_classdel);
}
