/*
 * Generates the code for calls and checks their arguments. An expression is either direct, with a
 * callee symbol in called, or indirect, with a number expression in callee, and gen_value branches
 * on that. An indirect call pushes arguments, item and function number and emits its own opcode; a
 * direct one is range-checked here and then handed to the symbol's gen_call. Either way the block
 * gets a tracker afterwards, so that values known before the call are not relied on after it. The
 * questions about the result are answered from the called symbol, so an indirect call has neither
 * class nor struct.
 */
#include "call.h"

#include <vector>

#include "array_expression.h"
#include "class.h"
#include "funsym.h"
#include "function.h"
#include "symbols.h"

namespace {

constexpr int OP_callind = 0x53;
constexpr int OP_callindex = 0xD4;

// The arguments a call pushes (null elements push nothing).
std::vector<Qk_expression*> argument_list(Qk_array_expression* args) {
    // A null array gives an empty list, the same as a call with no arguments.
    std::vector<Qk_expression*> list;
    if (args)
        for (Qk_expression* e : args->elements)
            if (e) list.push_back(e);
    return list;
}

// A call may change any static and any class member behind the caller's back.
void attach_call_tracker(Basic_block* block) {
    // The lambda only records the effect: it acts on the map it is later given and emits no code.
    // It has to be attached after the call's own instructions.
    block->attach_tracker([](Tracked_map& map, bool) { map.forget_statics_and_members(); });
}

}  // namespace

Qk_call_expression::Qk_call_expression(Qk_symbol* called, Qk_array_expression* args,
                                       Qk_function* caller, bool original)
    : called(called), original(original), args(args), caller(caller) {}

// Leaves called null, which makes check_arguments return at once and check_fun_id answer
// FID_unknown.
Qk_call_expression::Qk_call_expression(Qk_expression* callee, Qk_array_expression* args,
                                       Qk_function* caller)
    : callee(callee), args(args), caller(caller) {}

Qk_call_expression::~Qk_call_expression() {
    // Only these three are owned; called, caller and method_class belong to others and must not be
    // deleted here.
    delete args;
    delete item;
    delete callee;
}

Qk_array_expression* Qk_call_expression::release_arguments() {
    Qk_array_expression* a = args;
    // Clearing the member keeps the destructor from deleting the array just handed over.
    args = nullptr;
    return a;
}

// ---- argument checks -----------------------------------------------------------

void Qk_call_expression::check_arguments() {
    auto* fun = dynamic_cast<Qk_function_symbol*>(called);
    // Intrinsics and indirect calls have no parameter list to compare with, so they pass
    // unchecked.
    if (!fun) return;
    // A method's "this" is its first parameter but never written as an argument.
    const bool method = fun->is_method();
    const size_t first_param = method ? 1 : 0;
    // The sizes are unsigned: without the test, a method with an empty parameter list would give 0
    // - 1, a huge count. A method with three parameters expects two arguments.
    const size_t expected =
        fun->params.size() > first_param ? fun->params.size() - first_param : 0;
    const std::vector<Qk_expression*> list = argument_list(args);
    const size_t got = list.size();
    if (expected != got) {
        error_at(*this, "%s arguments to '%s': expected %zu, got %zu",
                 got > expected ? "too many" : "too few", fun->name.c_str(), expected, got);
        note_at(*fun, "function declared here");
        // The loop below indexes the parameters by argument number, so it may run only when the
        // counts agree.
        return;
    }
    for (size_t k = 1; k <= got; ++k) {
        Qk_expression* arg = list[k - 1];
        // k counts from 1 for the messages. For a method, argument 1 is compared with params[1],
        // for a plain function with params[0].
        Qk_var_symbol* param = fun->params[first_param + k - 1];
        auto* class_param = dynamic_cast<Qk_class_inst_symbol*>(param);
        // An unknown class name was reported where it was written; there is
        // nothing to compare against.
        Qk_class* want = class_param ? class_param->cls : nullptr;
        if (class_param && !want) continue;
        const bool is_class = arg->is_class_value();
        Qk_class* have = is_class ? arg->get_cls() : nullptr;
        // The argument is a class value whose class is not known, so no comparison is possible and
        // no error is given.
        if (is_class && !have) continue;
        // A plain value for a plain parameter; past this line at least one side has a class, which
        // is why the first message can use want without a test.
        if (!is_class && !want) continue;
        // is_a also walks the bases, so an instance of a derived class is accepted where its base
        // is wanted, but not the reverse.
        if (is_class && want && have->is_a(want->name)) continue;
        if (!is_class)
            error_at(*arg, "argument %zu to '%s' requires class '%s', but has type 'var'", k,
                     fun->name.c_str(), want->name.c_str());
        else if (want)
            error_at(*arg, "argument %zu to '%s' requires class '%s', but has class type '%s'", k,
                     fun->name.c_str(), want->name.c_str(), have->name.c_str());
        else
            error_at(*arg, "argument %zu to '%s' requires 'var', but has class type '%s'", k,
                     fun->name.c_str(), have->name.c_str());
        note_at(*param, "passing argument to parameter '%s' here", param->name.c_str());
    }
}

// ---- code ----------------------------------------------------------------------

void Qk_call_expression::gen_value(Basic_block* block) {
    // Messages of gen_call (argument counts, missing instances) point at the call.
    Node_location_guard here(*this);
    if (callee) {
        // The stack order is fixed: arguments, then the item or the current item reference, then
        // the function number on top.
        const int n = args ? args->gen_values(block) : 0;
        if (item)
            item->gen_value(block);
        else
            block->emit(OP_push_itemref);
        callee->gen_value(block);
        if (n > 255) {
            // callindex carries the count in one byte.
            error_at(*this, "too many arguments in indirect call: %d (at most 255)", n);
        } else if (n > 0) {
            // The operand must follow its opcode immediately. With three arguments this writes the
            // opcode and a byte 3; with none, the form without an operand is used.
            block->emit(OP_callindex).push_u8(static_cast<uint32_t>(n));
        } else {
            block->emit(OP_callind);
        }
        // The engine leaves no value for an indirect call: using one would
        // pop what the caller pushed before.
        if (result_used) error_at(*this, "indirect call does not return a value");
        // Attached even after an error above; the return keeps an indirect call away from the
        // symbol-based path.
        attach_call_tracker(block);
        return;
    }
    // With neither callee nor symbol there is nothing to emit, which is also the state a failed
    // gen_call leaves behind.
    if (!called) return;

    if (auto* intrinsic = dynamic_cast<Qk_intrinsic_symbol*>(called)) {
        // calli / callis carry the count (item included) in one byte.
        const size_t count = argument_list(args).size() + (item ? 1 : 0);
        // The item takes one of the 255 places: 254 arguments with an item still fit, 255 with an
        // item make 256 and are refused before anything is pushed.
        if (count > 255) {
            error_at(*this, "too many arguments to intrinsic '%s': %zu (at most 255)",
                     intrinsic->name.c_str(), count);
            return;
        }
    } else if (auto* fun = dynamic_cast<Qk_function_symbol*>(called)) {
        // callm / callms carry the method number and the class number in 16 bits.
        if (fun->is_method() && !original) {
            if (fun->method_index > 0xFFFF) {
                error_at(*this, "member function '%s' has method number %d, which does not fit "
                                "in 16 bits",
                         fun->name.c_str(), fun->method_index);
                return;
            }
            // method_class is null unless the call names its class, so the number is tested only
            // when there is one.
            if (method_class && method_class->number > 0xFFFF) {
                error_at(*this, "class '%s' has number %d, which does not fit in 16 bits",
                         method_class->name.c_str(), method_class->number);
                return;
            }
        }
    }

    if (!called->gen_call(block, caller, original, item, args, result_used, method_class)) {
        error_at(*this, "called object '%s' is not a function or intrinsic", called->name.c_str());
        // With the symbol cleared, generating this call again emits nothing and repeats no error,
        // and the result questions answer as for an unknown callee.
        called = nullptr;
    }
    attach_call_tracker(block);
}

// ---- questions about the result ------------------------------------------------

bool Qk_call_expression::is_class_value() { return called && called->get_cls() != nullptr; }
bool Qk_call_expression::is_struct_value() { return called && called->get_struct() != nullptr; }
Qk_class* Qk_call_expression::get_cls() { return called ? called->get_cls() : nullptr; }
Qk_struct_symbol* Qk_call_expression::get_struct() {
    return called ? called->get_struct() : nullptr;
}

int Qk_call_expression::check_fun_id(bool report) {
    auto* intrinsic = dynamic_cast<Qk_intrinsic_symbol*>(called);
    if (!intrinsic) return FID_unknown;
    // The cached numbers compared below must be filled in first.
    ensure_intrinsics();
    if (intrinsic->number == cached_intrinsics.get_quirkscript_fun) return FID_valid;
    if (intrinsic->number == cached_intrinsics.get_item_shape) {
        if (report)
            warning_at(*this, W_shape_to_function,
                       "a shape number is a function ID only below 0x400; use "
                       "QI_get_quirkscript_fun instead");
        // A shape number draws a warning and keeps its own answer, so that callers can tell it
        // from an unusable result. The answer is the same whether or not report is set; only the
        // messages depend on it.
        return FID_shape_number;
    }
    if (report)
        error_at(*this, "result of intrinsic '%s' cannot be used as a script function ID",
                 intrinsic->name.c_str());
    return FID_intrinsic_result;
}

// ---- statement -----------------------------------------------------------------

Qk_call_statement::Qk_call_statement(Qk_call_expression* call) : call(call) {
    // Must be set before gen_value runs: it is passed to gen_call, and an indirect call whose
    // result counts as used is an error.
    if (call) call->result_used = false;
}

Qk_call_statement::~Qk_call_statement() { delete call; }

void Qk_call_statement::gen(Qk_function*, Qk_block_list&, Basic_block*& cur, Basic_block*,
                            Qk_label_map&, Qk_loop_data_stack&) {
    // The call is appended to the current block and cur is left as it is, since a call does not
    // end a block.
    if (call) call->gen_value(cur);
}
