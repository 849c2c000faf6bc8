/*
 * Builds the syntax tree nodes for loops, jumps, labels, returns, conversations and switches from
 * the pieces the parser hands over. The builders take ownership of what they are given: texts are
 * freed, lists are emptied into nodes, and expressions either go into a node or are deleted. They
 * work against the current function in the shared parse context, so that function and its scopes
 * must be set up before a builder runs. Several builders also close the statement scope their
 * construct was parsed in, which makes them the closing half of a pair. After an error some return
 * null and others still return a node, so callers must accept both.
 */
#include "frontend_control.h"

#include <cstdlib>

#include "array_expression.h"
#include "call.h"
#include "class.h"
#include "conversation.h"
#include "expression.h"
#include "frontend.h"
#include "frontend_expressions.h"
#include "frontend_statements.h"
#include "frontend_decls.h"
#include "function.h"
#include "funsym.h"
#include "loops.h"
#include "parse_context.h"
#include "symbols.h"

namespace {

// An alias, not a copy: every use of ctx.cur_function sees the function that is current at the
// time of the call.
ParseContext& ctx = parse_context;

// Copies the text and releases the original with free, so the argument must come from malloc or
// its relatives and is dead afterwards. Null gives an empty string, which makes a missing label
// and an empty one look the same to callers.
std::string take(char* text) {
    std::string s = text ? text : "";
    std::free(text);
    return s;
}

// Lets the loop builders stay quiet for a condition written as a boolean literal while still
// warning about other constants.
bool is_bool_literal(Qk_expression* e) { return dynamic_cast<Qk_bool_expression*>(e) != nullptr; }

// Narrows a mixed statement list to one kind of case, keeping the source order. It consumes the
// list: matching nodes pass to the result, null entries are skipped, and a null list gives an
// empty result.
template <class Case>
std::vector<Case*> cases_of(std::vector<Qk_statement*>* list) {
    std::vector<Case*> out;
    if (!list) return out;
    for (Qk_statement* s : *list) {
        if (!s) continue;
        if (auto* c = dynamic_cast<Case*>(s))
            out.push_back(c);
        else
            delete s;   // not a case of this construct: nothing to generate
    }
    // Frees only the vector; the nodes it pointed to now belong to out or are already deleted.
    delete list;
    return out;
}

// Takes a pointer to member rather than a number so that the field is read after ensure_intrinsics
// has run. Passing the field's value would read it while the argument is evaluated, before that
// call.
Qk_intrinsic_symbol* cached(int Cached_intrinsics::*which) {
    ensure_intrinsics();
    return intrinsic_of_number(cached_intrinsics.*which);
}

// Null args become an empty argument list, so the answer builders can pass their list on
// unchecked.
Qk_statement* intrinsic_call_statement(Qk_intrinsic_symbol* sym, Qk_array_expression* args) {
    if (!args) args = new Qk_array_expression();
    return new Qk_call_statement(new Qk_call_expression(sym, args, ctx.cur_function));
}

// Type name for messages: a class named Foo gives "class<Foo>", and null, meaning no class, gives
// "var".
std::string type_text(Qk_class* cls) { return cls ? "class<" + cls->name + ">" : "var"; }

}  // namespace

// ---- scopes ------------------------------------------------------------------

void open_statement_scope() { open_block_scope(ctx.cur_function); }
// Must balance one open_statement_scope. Many builders below call it themselves, so a caller must
// not close the same scope again.
void close_statement_scope() { close_block_scope(ctx.cur_function); }

// ---- loops and jumps ---------------------------------------------------------

Qk_var_symbol* find_or_add_loop_var(const std::string& name) {
    Qk_function* f = ctx.cur_function;
    if (!f) return nullptr;
    // An existing variable visible under this name is reused, so the loop writes to it. If the
    // name is unknown or belongs to another kind of symbol, the cast yields null and a new
    // variable is added.
    if (auto* var = dynamic_cast<Qk_var_symbol*>(f->search(name))) return var;
    return f->add_var_symbol(name, true);
}

bool has_label(Qk_function* fun, const std::string& name) {
    return fun && fun->labels.count(name) != 0;
}

// Falls back to a default-constructed location when there is no function or no entry for the
// label.
Qk_location label_location(Qk_function* fun, const std::string& name) {
    if (fun) {
        auto it = fun->label_locations.find(name);
        if (it != fun->label_locations.end()) return it->second;
    }
    return Qk_location();
}

// Both containers ignore a repeated name, so a location already recorded for the label is kept.
void add_label(Qk_function* fun, const std::string& name) {
    if (!fun) return;
    fun->labels.insert(name);
    fun->label_locations.emplace(name, Qk_location());
}

// Folds a constant condition. `while (2 - 2)` evaluates to 0: it warns, and the loop is built with
// a null condition but keeps its body and nobreak part. A nonzero constant becomes an infinite
// loop, with a warning unless it is a boolean literal. The condition is deleted once folded, so
// the literal test has to come before that.
Qk_statement* make_while_loop(Qk_expression* condition, Qk_statement* body,
                              Qk_statement* nobreak) {
    int value = 0;
    if (condition && condition->eval_const(value)) {
        const bool literal = is_bool_literal(condition);
        delete condition;
        if (value) {
            if (!literal) warning_here(W_constant_condition, "loop condition is always true");
            return new Qk_infinite_loop_statement(body, nobreak);
        }
        if (!literal) warning_here(W_constant_condition, "'while' condition is always false");
        return new Qk_while_statement(nullptr, body, nobreak);
    }
    return new Qk_while_statement(condition, body, nobreak);
}

// Folds like make_while_loop, except that a constant zero gives no warning, since a body that runs
// exactly once is a legitimate use. Mind the argument order of Qk_dowhile_statement: the condition
// comes last.
Qk_statement* make_dowhile_loop(Qk_statement* body, Qk_expression* condition,
                                Qk_statement* nobreak) {
    int value = 0;
    if (condition && condition->eval_const(value)) {
        const bool literal = is_bool_literal(condition);
        delete condition;
        if (value) {
            if (!literal) warning_here(W_constant_condition, "loop condition is always true");
            return new Qk_infinite_loop_statement(body, nobreak);
        }
        // Runs once; break still works inside.
        return new Qk_breakable_statement(body, nobreak);
    }
    return new Qk_dowhile_statement(body, nobreak, condition);
}

Qk_statement* make_forever_loop(Qk_statement* body, Qk_statement* nobreak) {
    return new Qk_infinite_loop_statement(body, nobreak);
}

Qk_statement* make_breakable(Qk_statement* body, Qk_statement* nobreak) {
    return new Qk_breakable_statement(body, nobreak);
}

// A class instance is reported but the start record is still built, so parsing goes on. The record
// is freed by start_array_variables.
Qk_array_loop_start* start_array_loop(char* name, Qk_var_symbol* array) {
    if (array && array->get_cls())
        error_here("class instance '%s' cannot be used as an array", array->name.c_str());
    return new Qk_array_loop_start{take(name), array};
}

// Consumes the start record and returns one that make_array_loop or make_array_loop_attend frees.
// Index and length use the given names, or internal names starting with `$$`, which get a new
// variable each time instead of a lookup.
Qk_array_loop_vars* start_array_variables(Qk_array_loop_start* start, char* with_name,
                                          char* to_name) {
    auto* vars = new Qk_array_loop_vars{nullptr, start ? start->array : nullptr, nullptr, nullptr};
    Qk_function* f = ctx.cur_function;
    // Creation order gives the slots: index, length, then a new element.
    if (with_name)
        vars->index = find_or_add_loop_var(take(with_name));
    else if (f)
        vars->index = f->add_var_symbol("$$for_loop_index_tempvar", true);
    if (to_name)
        vars->length = find_or_add_loop_var(take(to_name));
    else if (f)
        vars->length = f->add_var_symbol("$$for_loop_length_tempvar", true);
    // The element comes last to keep the slot order, and the name has to be read before start is
    // deleted.
    if (start) vars->element = find_or_add_loop_var(start->name);
    delete start;
    return vars;
}

Qk_statement* make_array_loop(Qk_array_loop_vars* vars, Qk_statement* body,
                              Qk_statement* nobreak) {
    Qk_arrayloop_statement* loop = nullptr;
    if (vars) {
        loop = new Qk_arrayloop_statement(vars->element, vars->array);
        loop->index = vars->index;
        loop->size = vars->length;
        loop->body = body;
        loop->nobreak = nobreak;
        // Runs once every field is filled in and while the loop's scope is still open.
        loop->finish(ctx.cur_function);
    } else {
        delete body;
        delete nobreak;
    }
    // Done even when vars is null, because the scope was opened whether or not the loop could be
    // built.
    close_statement_scope();
    delete vars;
    return loop;
}

// The form with a label in place of a body. It also ends the loop's scope, but before finish
// rather than after it as in make_array_loop.
Qk_statement* make_array_loop_attend(Qk_array_loop_vars* vars, char* label) {
    const std::string target = take(label);
    close_statement_scope();
    Qk_arrayloop_attend_statement* loop = nullptr;
    if (vars) {
        loop = new Qk_arrayloop_attend_statement(vars->element, vars->array);
        loop->index = vars->index;
        loop->size = vars->length;
        loop->target = target;
        loop->finish(ctx.cur_function);
    }
    delete vars;
    return loop;
}

// A misplaced break is reported and still yields a node, so the surrounding statement keeps its
// shape; make_continue does the same.
Qk_statement* make_break(char* label) {
    if (!break_allowed())
        error_here("'break' statement not allowed outside of loops/converse/breakable/forever "
                   "statements");
    return new Qk_break_statement(take(label));
}

Qk_statement* make_continue(char* label) {
    if (!continue_allowed())
        error_here("'continue' statement not allowed outside of loops/converse/breakable/forever "
                   "statements");
    return new Qk_continue_statement(take(label));
}

// A duplicate is reported with a note at the first label and is not registered again, so the first
// entry stands. The label node is built in both cases.
Qk_statement* make_label(char* name) {
    const std::string label = take(name);
    Qk_function* f = ctx.cur_function;
    if (has_label(f, label)) {
        error_here("redefinition of label '%s'", label.c_str());
        note_at(label_location(f, label), "previous label is here");
    } else {
        add_label(f, label);
    }
    return new Qk_label_statement(label);
}

// Every goto warns. The target is not looked up here, so a jump to a label further down raises no
// error at this point.
Qk_statement* make_goto(char* name) {
    warning_here(W_goto, "use of 'goto' statement");
    return new Qk_goto_statement(take(name));
}

// ---- conversations -----------------------------------------------------------

Qk_intrinsic_symbol* intrinsic_of_number(int number) { return intrinsic_by_number(number); }

// Slots 0 and 1 have intrinsics of their own; any other value selects the general one.
// remove_face_intrinsic follows the same rule, and make_object_hide relies on it by passing -1.
Qk_intrinsic_symbol* show_face_intrinsic(int slot) {
    if (slot == 0) return cached(&Cached_intrinsics::show_npc_face0);
    if (slot == 1) return cached(&Cached_intrinsics::show_npc_face1);
    return cached(&Cached_intrinsics::show_npc_face);
}

Qk_intrinsic_symbol* remove_face_intrinsic(int slot) {
    if (slot == 0) return cached(&Cached_intrinsics::remove_npc_face0);
    if (slot == 1) return cached(&Cached_intrinsics::remove_npc_face1);
    return cached(&Cached_intrinsics::remove_npc_face);
}

Qk_intrinsic_symbol* add_answer_intrinsic() { return cached(&Cached_intrinsics::add_answer); }
Qk_intrinsic_symbol* remove_answer_intrinsic() {
    return cached(&Cached_intrinsics::remove_answer);
}

Qk_statement* make_say(Qk_array_expression* parts) { return new Qk_say_statement(parts); }
Qk_statement* make_message(Qk_array_expression* parts) { return new Qk_message_statement(parts); }
Qk_statement* make_endconv() { return new Qk_endconv_statement(); }

Qk_statement* make_hide(int slot) {
    return intrinsic_call_statement(remove_face_intrinsic(slot), new Qk_array_expression());
}

Qk_statement* make_add_answers(Qk_array_expression* list) {
    return intrinsic_call_statement(add_answer_intrinsic(), list);
}

Qk_statement* make_remove_answers(Qk_array_expression* list) {
    return intrinsic_call_statement(remove_answer_intrinsic(), list);
}

Qk_expression* default_face_frame() { return new Qk_int_expression(0, OP_pushi); }

// Expands to two statements in one block: show the object's face with frame 0, then say the text.
// The order matters, as the face has to be up before the text appears.
Qk_statement* make_object_say(Qk_expression* object, int slot, Qk_array_expression* parts) {
    auto* block = new Qk_block_statement();
    block->add(intrinsic_call_statement(show_face_intrinsic(slot),
                                        new Qk_array_expression(object, default_face_frame())));
    block->add(new Qk_say_statement(parts));
    return block;
}

Qk_statement* make_object_show(Qk_expression* object, int slot, Qk_expression* frame) {
    if (!frame) frame = default_face_frame();
    return intrinsic_call_statement(show_face_intrinsic(slot),
                                    new Qk_array_expression(object, frame));
}

Qk_statement* make_object_hide(Qk_expression* object) {
    return intrinsic_call_statement(remove_face_intrinsic(-1), new Qk_array_expression(object));
}

// Only a call expression can stand as a statement here. Anything else is deleted and gives null,
// without a message from this function.
Qk_statement* make_call_statement(Qk_expression* call) {
    if (auto* c = dynamic_cast<Qk_call_expression*>(call)) return new Qk_call_statement(c);
    delete call;
    return nullptr;
}

// A bad slot such as 2 is reported and replaced by 0, so later code only sees 0 or 1.
int check_face_slot(int value, const Qk_location& at) {
    if (value == 0 || value == 1) return value;
    error_at(at, "portrait slot must be 0 or 1");
    return 0;
}

// A constant's value is returned as it is, with no range check; check_face_slot is the one that
// enforces 0 or 1. A null or placeholder symbol gives 0 without a message.
int face_slot_of_symbol(Qk_symbol* sym) {
    if (auto* c = dynamic_cast<Qk_const_int_symbol*>(sym)) return c->value;
    if (sym && !sym->placeholder)
        error_here("portrait slot '%s' is not an integer constant", sym->name.c_str());
    return 0;
}

// Without an object the item expression stands in for it. The delay decides both the argument
// count and the intrinsic: number 1 takes object and script, number 2 takes the delay as well.
Qk_expression* make_run_script(Qk_expression* object, Qk_expression* script,
                               Qk_expression* delay) {
    auto* args = new Qk_array_expression(object ? object : new Qk_item_expression(), script);
    if (delay) args->add(delay);
    return new Qk_call_expression(intrinsic_of_number(delay ? 2 : 1), args, ctx.cur_function);
}

// Checks the value against the current function's declared return type. The checks apply only when
// ret_type_ok is set; otherwise the node is built as given. Each mismatch deletes the value and
// returns null.
Qk_statement* make_return(Qk_expression* value) {
    Qk_function_symbol* f = ctx.cur_function ? ctx.cur_function->fun_sym : nullptr;
    Qk_class* ret_class = f && f->ret_kind == RET_class ? f->ret_class : nullptr;
    if (!value) {
        if (f && f->ret_type_ok && f->has_ret()) {
            error_here("function '%s' must return a value of type '%s'", f->name.c_str(),
                       ret_class ? ret_class->name.c_str() : "var");
            return nullptr;
        }
        return new Qk_return_statement();
    }
    if (f && f->ret_type_ok) {
        if (!f->has_ret()) {
            error_here("void function '%s' cannot return a value", f->name.c_str());
            delete value;
            return nullptr;
        }
        // Null means a plain value, so the two class pointers separate the cases: both set needs a
        // class conversion check, exactly one set is a mismatch, and neither set needs no check.
        Qk_class* value_class = value->is_class_value() ? value->get_cls() : nullptr;
        if (value_class && ret_class) {
            if (check_class_conversion(value_class, ret_class)) {
                delete value;
                return nullptr;
            }
        } else if (value_class || ret_class) {
            // The one mixed case allowed is constant 0 returned as a class, a null instance.
            // `return 0` passes, while `return 5` is reported as 'var' against the class type.
            // With a plain return type, ret_class is null and the test fails at once.
            int v = 1;
            const bool null_instance = ret_class && value->eval_const(v) && v == 0;
            if (!null_instance) {
                error_at(*value, "cannot return value of type '%s' from function '%s' returning '%s'",
                         type_text(value_class).c_str(), f->name.c_str(),
                         type_text(ret_class).c_str());
                note_at(*f, "function declared here");
                delete value;
                return nullptr;
            }
        }
    }
    return new Qk_return_statement(value);
}

// Returns an expression only if it has to be evaluated at run time. A constant is dropped whatever
// its value, and a class value is dropped after an error, so null does not by itself signal a
// failure.
Qk_expression* check_conv_expression(Qk_expression* e) {
    if (!e) return nullptr;
    if (e->is_class_value()) {
        error_here("cannot convert a class value to 'var'");
        delete e;
        return nullptr;
    }
    int value = 0;
    if (e->eval_const(value)) {
        delete e;
        return nullptr;
    }
    return e;
}

void begin_converse_block() {
    enter_converse_mode();
    open_statement_scope();
    ++ctx.converse_depth;
}

// Undoes the scope and the depth count from begin_converse_block, but not the scanner mode, which
// needs its own leave_converse_mode call.
void end_converse_block() {
    close_statement_scope();
    --ctx.converse_depth;
}

Qk_statement* make_converse(Qk_expression* answers, Qk_statement* before,
                            std::vector<Qk_statement*>* cases, bool nested,
                            Qk_statement* nobreak) {
    return new Qk_converse_statement(answers, before, cases_of<Qk_converse_case_statement>(cases),
                                     nested, nobreak);
}

Qk_statement* make_converse_attend(char* label) {
    return new Qk_converse_attend_statement(take(label));
}

// Creates the list on the first call. Null cases are left out, which is how a case rejected by
// make_switch_case disappears.
std::vector<Qk_statement*>* case_list_append(std::vector<Qk_statement*>* list, Qk_statement* c) {
    if (!list) list = new std::vector<Qk_statement*>();
    if (c) list->push_back(c);
    return list;
}

// Stores the text in the current function's string data and keeps only its offset. Without a
// current function the offset is 0.
std::vector<int>* string_list_append(std::vector<int>* list, char* text) {
    if (!list) list = new std::vector<int>();
    const std::string s = take(text);
    list->push_back(ctx.cur_function ? ctx.cur_function->add_string(s) : 0);
    return list;
}

namespace {
// Returning null after the error lets the callers still build their case, so the case's body is
// kept and its scope is closed as usual.
Qk_expression* non_class_case_value(Qk_expression* value) {
    if (value && value->is_class_value()) {
        error_here("cannot convert a class value to 'var'");
        delete value;
        return nullptr;
    }
    return value;
}

// Consumes the offsets list; null gives an empty result.
std::vector<int32_t> take_offsets(std::vector<int>* offsets) {
    std::vector<int32_t> out;
    if (offsets) out.assign(offsets->begin(), offsets->end());
    delete offsets;
    return out;
}
}  // namespace

// Expects the case's scope to be open and closes it once the node holds the body. The other case
// builders with a body do the same, while the attend forms take a label and close no scope.
Qk_statement* make_variable_case(Qk_expression* value, int remove, Qk_statement* body) {
    Qk_statement* c =
        new Qk_converse_variable_case_statement(non_class_case_value(value), body, remove != 0);
    close_statement_scope();
    return c;
}

Qk_statement* make_strings_case(std::vector<int>* offsets, int remove, Qk_statement* body) {
    Qk_statement* c =
        new Qk_converse_strings_case_statement(take_offsets(offsets), body, remove != 0);
    close_statement_scope();
    return c;
}

Qk_statement* make_always_case(Qk_statement* body) {
    Qk_statement* c = new Qk_converse_always_case_statement(body);
    close_statement_scope();
    return c;
}

Qk_statement* make_default_case(Qk_statement* body) {
    Qk_statement* c = new Qk_converse_default_case_statement(body);
    close_statement_scope();
    return c;
}

Qk_statement* make_variable_case_attend(Qk_expression* value, int remove, char* label) {
    return new Qk_converse_variable_case_attend_statement(non_class_case_value(value),
                                                          take(label), remove != 0);
}

Qk_statement* make_strings_case_attend(std::vector<int>* offsets, int remove, char* label) {
    return new Qk_converse_strings_case_attend_statement(take_offsets(offsets), take(label),
                                                         remove != 0);
}

Qk_statement* make_default_case_attend(int n, char* label) {
    return new Qk_converse_default_case_attend_statement(take(label), n);
}

// Consumes the literal. Both failure paths give 1, so the caller always has a usable number.
int case_int_value(Qk_expression* literal) {
    // No node: the literal's own error was reported.
    if (!literal) return 1;
    int value = 1;
    if (!literal->eval_const(value)) {
        error_here("expected an integer constant expression");
        // Reset because eval_const was given value by reference and may have changed it before
        // failing.
        value = 1;
    }
    delete literal;
    return value;
}

// ---- switch -------------------------------------------------------------------

Qk_statement* make_switch(Qk_expression* e, std::vector<Qk_statement*>* cases) {
    // Cases are unpacked before the class check, so the list is freed on both paths. On the error
    // path the cases have no owner and must be deleted one by one.
    Qk_statement* result = nullptr;
    std::vector<Qk_switch_case_statement*> list = cases_of<Qk_switch_case_statement>(cases);
    if (e && e->is_class_value()) {
        error_here("cannot convert a class value to 'var'");
        delete e;
        for (Qk_switch_case_statement* c : list) delete c;
    } else {
        result = new Qk_switch_statement(e, list);
    }
    // Closes the switch's scope even when no node is returned, keeping the scopes balanced after
    // an error.
    close_statement_scope();
    return result;
}

Qk_statement* make_switch_case(Qk_expression* value, Qk_statement* body) {
    // No value: an integer constant that was not one, already reported.
    if (!value) {
        delete body;
        return nullptr;
    }
    return new Qk_switch_expression_case_statement(value, body);
}

// The case value becomes a string expression holding the text's offset in the current function's
// data, so it shares the node type used for integer cases.
Qk_statement* make_switch_string_case(char* text, Qk_statement* body) {
    const std::string s = take(text);
    const int offset = ctx.cur_function ? ctx.cur_function->add_string(s) : 0;
    return new Qk_switch_expression_case_statement(new Qk_string_expression(offset), body);
}

Qk_statement* make_switch_default(Qk_statement* body) {
    return new Qk_switch_default_case_statement(body);
}
