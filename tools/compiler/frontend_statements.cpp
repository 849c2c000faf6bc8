/*
 * Builds the statement nodes for the parser, folds `if` conditions that are known at compile time,
 * and tracks the scope and strict-braces state around unbraced bodies. An expression handed to a
 * make function either ends up in the returned node or is deleted here, so the caller must not
 * touch it afterwards. begin_unbraced_position opens a scope and pushes a stack entry; exactly one
 * of the two end functions has to undo both, or later statements resolve names in the wrong scope.
 */
#include "frontend_statements.h"

#include <cstdlib>

#include "array_expression.h"
#include "call.h"
#include "class.h"
#include "class_expr.h"
#include "expression.h"
#include "frontend.h"
#include "frontend_decls.h"
#include "function.h"
#include "funsym.h"
#include "parse_context.h"
#include "statement.h"
#include "symbols.h"

namespace {

ParseContext& ctx = parse_context;

// `x op= e`: the operator's left operand is the assignment's own target, one
// node shared by both; only the assignment deletes it.
class Qk_compound_assignment_statement : public Qk_assignment_statement {
public:
    Qk_compound_assignment_statement(Qk_expression* target, Qk_binary_expression* value)
        : Qk_assignment_statement(target, value) {}
    // Runs before the base destructor, while target and value are both still alive. Without the
    // cut, target would be deleted once through the operator and once through the assignment. An
    // operator whose left side is no longer the target keeps it.
    ~Qk_compound_assignment_statement() override {
        if (auto* op = dynamic_cast<Qk_binary_expression*>(value); op && op->left == target)
            op->left = nullptr;
    }
};

// Tells a written `true` or `false` from other constants: the literals fold without a
// constant-condition warning, while `if (1)` gets one.
bool is_bool_literal(Qk_expression* e) { return dynamic_cast<Qk_bool_expression*>(e) != nullptr; }

}  // namespace

// ---- Scopes --------------------------------------------------------------------

void open_block_scope(Qk_function* fun)
{
    // With no current function there is no scope to nest, so null is accepted and ignored.
    if (fun)
        fun->cur_scope = fun->cur_scope->add_child();
}

void close_block_scope(Qk_function* fun)
{
    // Stops at top_scope even though that scope has a parent in a method (the class scope), so a
    // surplus close cannot leave the function.
    if (fun && fun->cur_scope != &fun->top_scope && fun->cur_scope->parent)
        fun->cur_scope = fun->cur_scope->parent;
}

// ---- Statements ------------------------------------------------------------------

namespace {

// Common exit for refused operands. Either may be null; the null result lets callers return it
// directly.
Qk_statement* refuse_statement(Qk_expression* a, Qk_expression* b)
{
    delete a;
    delete b;
    return nullptr;
}

}  // namespace

Qk_statement* make_assignment(Qk_expression* target, Qk_expression* source)
{
    // A missing side has had its error already.
    if (!target || !source)
        return refuse_statement(target, source);
    if (target->is_class_value()) {
        if (!source->is_class_value()) {
            error_here("cannot convert a 'var' value to a class type");
            return refuse_statement(target, source);
        }
        // A true answer means the conversion is refused; no further message is added here.
        if (check_class_conversion(source->get_cls(), target->get_cls()))
            return refuse_statement(target, source);
    } else if (source->is_class_value()) {
        error_here("cannot convert a class value to 'var'");
        return refuse_statement(target, source);
    }
    // A plain assignment passes the source's function-ID kind on to the target, while compound
    // assignment and append reset it to FID_unknown.
    target->set_fun_id_kind(source->check_fun_id(false));
    return new Qk_assignment_statement(target, source);
}

Qk_statement* make_script_assignment(Qk_expression* target, Qk_expression* script)
{
    if (!target || !script)
        return refuse_statement(target, script);
    if (target->is_class_value()) {
        error_here("cannot convert a class value to 'var'");
        return refuse_statement(target, script);
    }
    return new Qk_assignment_statement(target, script);
}

Qk_statement* make_compound_assignment(int opcode, Qk_expression* target, Qk_expression* source,
                                       const Qk_location& span)
{
    if (!target || !source)
        return refuse_statement(target, source);
    target->set_fun_id_kind(FID_unknown);
    // Lives until the return, so the operator and the assignment are both built with span as the
    // current location.
    Node_location_guard here(span);
    auto* op = new Qk_binary_expression(opcode, target, source, 0x1F);
    return new Qk_compound_assignment_statement(target, op);
}

Qk_statement* make_append(Qk_expression* target, Qk_array_expression* appended,
                          const Qk_location& span)
{
    if (!target || !appended)
        return refuse_statement(target, appended);
    target->set_fun_id_kind(FID_unknown);
    Node_location_guard here(span);
    return new Qk_assignment_statement(target, new Qk_append_expression(target, appended));
}

Qk_statement* make_if(Qk_expression* condition, Qk_statement* body)
{
    // A null condition stands for one that never holds; the constant-false case below produces the
    // same node.
    if (!condition)
        return new Qk_if_statement(nullptr, body, nullptr);
    int value = 0;
    if (!condition->eval_const(value))
        return new Qk_if_statement(condition, body, nullptr);
    if (!is_bool_literal(condition))
        warning_at(*condition, W_constant_condition, value ? "'if' condition is always true"
                                                           : "'if' condition is always false");
    // Only after the warning, which reads the condition's location. A true constant then yields
    // the bare body, so `if (1) s` becomes just s; a false one keeps the body under a null
    // condition.
    delete condition;
    if (value)
        return body;
    return new Qk_if_statement(nullptr, body, nullptr);
}

Qk_statement* make_if_else(Qk_expression* condition, Qk_statement* then_part,
                           Qk_statement* else_part)
{
    int value = 0;
    if (!condition || !condition->eval_const(value))
        return new Qk_if_statement(condition, then_part, else_part);
    if (!is_bool_literal(condition))
        warning_at(*condition, W_constant_condition,
                   value ? "'else' branch is unreachable because the condition is always true"
                         : "'if' condition is always false");
    delete condition;
    // Unlike make_if, a true constant keeps the `if` node, because both branches stay in the tree:
    // `if (5) a else b` warns, drops the 5 and is rebuilt with the condition 1.
    if (value)
        return new Qk_if_statement(new Qk_int_expression(1, 0x1F), then_part, else_part);
    return new Qk_if_statement(nullptr, then_part, else_part);
}

Qk_statement* make_assume_script(Qk_var_symbol* var, Qk_expression* length)
{
    // Stays null on every refused path. A missing variable or length gives no message here; a
    // length of 0 is accepted.
    Qk_statement* result = nullptr;
    if (var && var->get_cls()) {
        error_here("assume_script requires a non-class variable");
    } else if (var && length) {
        int value = 0;
        if (!length->eval_const(value))
            error_at(*length, "assume_script length must be a compile-time integer constant");
        else if (value < 0)
            error_at(*length, "assume_script length must be nonnegative");
        else
            result = new Qk_assume_script_statement(var, value);
    }
    // Only the evaluated number goes into the statement, so the expression is deleted on success
    // and failure alike.
    delete length;
    return result;
}

Qk_statement* make_delete(Qk_var_symbol* var)
{
    if (!var)
        return nullptr;
    auto* instance = dynamic_cast<Qk_class_inst_symbol*>(var->get_sym());
    if (!instance) {
        error_here("'%s' is not a class instance", var->name.c_str());
        return nullptr;
    }
    return new Qk_delete_statement(new Qk_del_expression(instance));
}

Qk_statement* make_labelled(Qk_statement* label, Qk_statement* statement)
{
    if (!label)
        return statement;
    if (!statement)
        return label;
    if (auto* named = dynamic_cast<Qk_label_statement*>(label))
        statement->set_label(named->label);
    // The label goes in first so that it precedes the statement it marks. With only one of the two
    // present, that one is returned without a block.
    auto* block = new Qk_block_statement();
    block->add(label);
    block->add(statement);
    return block;
}

Qk_statement* make_initialisation(Qk_var_symbol* sym, Qk_expression* value)
{
    if (!sym || !value) {
        // Only the value is deleted; the symbol is not owned here.
        delete value;
        return nullptr;
    }
    return new Qk_assignment_statement(new Qk_var_expression(sym), value);
}

// ---- Strict braces ---------------------------------------------------------------

void begin_unbraced_position()
{
    open_block_scope(ctx.cur_function);
    // False means that strict mode accepts no unbraced statement at this position.
    ctx.strict_braces_stack.push_back(false);
}

namespace {

void pop_strict_entry()
{
    if (!ctx.strict_braces_stack.empty())
        ctx.strict_braces_stack.pop_back();
}

void report_missing_brace()
{
    error_here("expected '{' before statement in strict-braces mode");
}

}  // namespace

void end_unbraced_simple()
{
    // A simple statement has no exemption, so the stack is not consulted. Entry and scope are
    // dropped even after the error, which keeps both balanced for the rest of the parse.
    if (strict_braces)
        report_missing_brace();
    pop_strict_entry();
    close_block_scope(ctx.cur_function);
}

void end_unbraced_if()
{
    // The `if`'s own entry has to go first, so that back() is the entry of the position around it.
    // In an else-if chain [true, false] becomes [true] and passes; directly inside another
    // unbraced body [false, false] becomes [false] and is reported.
    pop_strict_entry();
    // An `if` right after `else` (an else-if chain) is the one unbraced form
    // allowed: the else position's entry is true.
    if (strict_braces && (ctx.strict_braces_stack.empty() || !ctx.strict_braces_stack.back()))
        report_missing_brace();
    close_block_scope(ctx.cur_function);
}
