/*
 * Turns the names, member accesses and calls met by the parser into expression nodes. Names are
 * resolved through parse_context: by the current function if there is one, else by the current
 * class and the globals. The make_ functions take over the expression nodes they are given. A call
 * that cannot be built ends in refuse_call, which frees its operands and returns null; an accepted
 * one gets its item and argument check in finish_call or, when the method's class is named, in
 * make_method_call. Struct members become array elements at a constant index, so both kinds of
 * access share element_of.
 */
#include "frontend_expressions.h"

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
#include "statement.h"
#include "symbols.h"

namespace {

ParseContext& ctx = parse_context;

Qk_expression* zero() { return new Qk_int_expression(0, 0x1F); }

}  // namespace

// ---- Locations -----------------------------------------------------------------

Qk_location span_location(const Qk_yyltype& from, const Qk_yyltype& to)
{
    // Columns can only be subtracted on one line: a span from column 4 to column 9 gets length 5,
    // while one that ends on a later line or in another file gets k_rest_of_line.
    int length = k_rest_of_line;
    if (to.file == from.file && to.last_line == from.first_line)
        length = to.last_column - from.first_column;
    return Qk_location(from.file, from.first_line - 1, from.first_column, length);
}

// ---- Names ---------------------------------------------------------------------

Qk_symbol* search_name(const std::string& name)
{
    // Inside a function its own search decides alone. Class members are tried here only in a class
    // body outside functions, and before the globals, so a member hides a global of the same name.
    if (ctx.cur_function)
        return ctx.cur_function->search(name);
    if (ctx.cur_class) {
        if (Qk_symbol* member = ctx.cur_class->scope.search(name))
            return member;
    }
    ensure_intrinsics();
    return Qk_function::search_globals(name);
}

void report_undeclared(const std::string& name)
{
    Qk_symbol* candidate = nullptr;
    if (ctx.cur_function) {
        candidate = ctx.cur_function->find_similar_symbol(name);
    } else {
        int best = 0;
        candidate = global_scope->find_similar(name, best);
    }
    if (candidate) {
        error_here("use of undeclared identifier '%s'; did you mean '%s'?", name.c_str(),
                   candidate->name.c_str());
        note_at(*candidate, "'%s' declared here", candidate->name.c_str());
    } else {
        error_here("use of undeclared identifier '%s'", name.c_str());
    }
}

Qk_symbol* lookup_declared_sym(const std::string& name)
{
    if (Qk_symbol* sym = search_name(name))
        return sym;
    report_undeclared(name);
    if (!ctx.cur_function)
        return nullptr;
    // The flag tells this symbol from a variable that was really declared.
    Qk_var_symbol* placeholder = ctx.cur_function->add_var_symbol(name, false);
    if (placeholder)
        placeholder->placeholder = true;
    return placeholder;
}

Qk_intrinsic_symbol* intrinsic_by_number(int n)
{
    ensure_intrinsics();
    // The sign is tested first, because the cast would turn a negative number into a huge index.
    if (n < 0 || static_cast<size_t>(n) >= IntrinsicTable.size())
        return nullptr;
    return IntrinsicTable[static_cast<size_t>(n)];
}

int struct_member_index(Qk_struct_symbol* s, const std::string& name)
{
    if (!s)
        return -1;
    auto it = s->member_index.find(name);
    return it == s->member_index.end() ? -1 : it->second;
}

// ---- Expressions ---------------------------------------------------------------

namespace {

// The element expression of a variable's kind: statics and class members
// have their own element instructions.
Qk_expression* element_of(Qk_var_symbol* var, Qk_expression* index)
{
    // The static test comes first, so a variable that is both static and a class member gets the
    // static node.
    if (var->is_static())
        return new Qk_static_arrayelem_expression(var, index);
    if (var->get_sym_type() == SYM_class_var)
        return new Qk_class_arrayelem_expression(var, index);
    return new Qk_arrayelem_expression(var, index);
}

}  // namespace

Qk_expression* make_struct_member(Qk_member_selector* sel)
{
    Qk_expression* result = nullptr;
    // Only a plain variable expression can be the object; for other expressions, and for variables
    // without a struct, s stays null and the access is refused.
    auto* object = sel ? dynamic_cast<Qk_var_expression*>(sel->object) : nullptr;
    Qk_var_symbol* var = object ? object->get_var() : nullptr;
    Qk_struct_symbol* s = var ? var->get_struct() : nullptr;
    if (!sel) {
        result = zero();
    } else if (!s) {
        error_here("member access requires a struct value");
        result = zero();
    } else {
        const int index = struct_member_index(s, sel->name);
        if (index < 0) {
            error_at(sel->name_location, "no member named '%s' in struct '%s'", sel->name.c_str(),
                     s->name.c_str());
            result = zero();
        } else {
            // The member index serves as a constant array index: the second member of a struct is
            // element 2 of its variable.
            result = element_of(var, new Qk_int_expression(index, 0x1F));
        }
    }
    // Deleted last, since the messages above still read the selector's names. The result refers to
    // var, not to the object node.
    if (sel)
        delete sel->object;
    delete sel;
    return result;
}

Qk_expression* make_array_element(Qk_var_symbol* var, Qk_expression* index)
{
    if (var->get_cls()) {
        error_here("class instance '%s' cannot be used as an array", var->name.c_str());
        return new Qk_arrayelem_expression(var, index);
    }
    return element_of(var, index);
}

Qk_expression* make_string_literal(const std::string& text)
{
    // Outside a function (a class member's refused initialiser) there is no
    // data to hold the text.
    if (!ctx.cur_function)
        return zero();
    return new Qk_string_expression(ctx.cur_function->add_string(text));
}

// ---- Calls ---------------------------------------------------------------------

namespace {

// Refusals go through here so that item and args are freed exactly once; the caller must not touch
// either afterwards. Messages that read the item therefore come before this call.
Qk_call_expression* refuse_call(Qk_expression* item, Qk_array_expression* args)
{
    delete item;
    delete args;
    return nullptr;
}

Qk_call_expression* finish_call(Qk_symbol* callee, bool original, Qk_array_expression* args,
                                Qk_expression* item)
{
    auto* call = new Qk_call_expression(callee, args, ctx.cur_function, original);
    call->item = item;
    call->check_arguments();
    return call;
}

// "QI_UNKNOWN_" and 1 to 4 characters that read in full as hexadecimal.
bool unknown_intrinsic_number(const std::string& name, int& number)
{
    static const std::string prefix = "QI_UNKNOWN_";
    // At least one digit is required and at most four are taken, so value cannot pass 0xFFFF or
    // overflow. QI_UNKNOWN_1A gives 26; QI_UNKNOWN_1G is refused and number stays untouched.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 4 ||
        name.compare(0, prefix.size(), prefix) != 0)
        return false;
    int value = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * 16 + digit;
    }
    number = value;
    return true;
}

}  // namespace

// Resolves the callee in steps, the first hit winning: a member of the class, the name as written,
// the name with QI_ in front, and last a number spelled out in a QI_UNKNOWN_ name. Takes over item
// and args on success and failure alike.
Qk_call_expression* make_function_call(Qk_expression* item, Qk_class* cls, const std::string& name,
                                       bool original, Qk_array_expression* args)
{
    if (name == "QI_UNKNOWN") {
        error_here("'QI_UNKNOWN' requires an explicit intrinsic number; use QI_UNKNOWN_XX(...) or "
                   "(@number)(...)");
        return refuse_call(item, args);
    }

    // Members first: inside a method its own class's, through an instance
    // that instance's class's (bases included).
    const bool class_item = item && item->is_class_value();
    Qk_class* member_class = nullptr;
    if (!item && cls)
        member_class = cls;
    else if (class_item)
        member_class = item->get_cls();
    if (member_class) {
        // A member ends the search before the item checks below, so an unqualified call from
        // inside a method keeps its null item.
        if (Qk_symbol* member = member_class->scope.search(name))
            return finish_call(member, original, args, item);
    }

    Qk_symbol* callee = search_name(name);
    if (!item && original)
        item = new Qk_item_expression();

    if (!original && callee) {
        if (auto* fun = dynamic_cast<Qk_function_symbol*>(callee)) {
            // Functions other than utility ones expect an item, so a missing one is filled in with
            // a warning; a utility function given an item is refused.
            if (fun->get_function_type() != FK_utility && !item) {
                warning_here(W_missing_itemref,
                             "'%s' expects an itemref, but none was supplied; using current "
                             "itemref",
                             name.c_str());
                item = new Qk_item_expression();
            } else if (fun->get_function_type() == FK_utility && item) {
                if (class_item)
                    error_here("'%s' is not a member of class '%s'", name.c_str(),
                               item->get_cls() ? item->get_cls()->name.c_str() : "");
                else
                    error_here("function '%s' must be declared with 'shape#' or 'object#' for a "
                               "call with an item reference",
                               name.c_str());
                return refuse_call(item, args);
            }
        }
    }

    if (!callee) {
        // The short form of an intrinsic: foo is looked up as QI_foo and gets the current item
        // when none was written. A name written in full was already found above, and this step
        // adds no item to it.
        callee = search_name("QI_" + name);
        if (callee && !item)
            item = new Qk_item_expression();
    }
    if (!callee) {
        int number = 0;
        // The digits are hexadecimal, so QI_UNKNOWN_10 asks for entry 16. A number beyond the
        // table leaves callee null and ends in the undeclared error.
        if (unknown_intrinsic_number(name, number))
            callee = intrinsic_by_number(number);
    }
    if (!callee) {
        report_undeclared(name);
        return refuse_call(item, args);
    }
    return finish_call(callee, original, args, item);
}

Qk_call_expression* make_method_call(Qk_expression* object, Qk_class* object_class,
                                     Qk_class* named_class, const std::string& name,
                                     Qk_array_expression* args)
{
    if (!named_class)
        return refuse_call(object, args);
    if (!object_class) {
        error_here("member function '%s' requires a class instance", name.c_str());
        return refuse_call(object, args);
    }
    // The object's class may derive from the named one. The member is then searched from the named
    // class, not the object's, so naming a base picks the base's version even if the derived class
    // has its own.
    if (!object_class->is_a(named_class->name)) {
        error_here("cannot convert class '%s' to class '%s'", object_class->name.c_str(),
                   named_class->name.c_str());
        return refuse_call(object, args);
    }
    Qk_symbol* member = named_class->scope.search(name);
    if (!member) {
        error_here("no member function named '%s' in class '%s'", name.c_str(),
                   named_class->name.c_str());
        return refuse_call(object, args);
    }
    auto* fun = dynamic_cast<Qk_function_symbol*>(member);
    if (!fun) {
        error_here("'%s' is not a function", name.c_str());
        return refuse_call(object, args);
    }
    auto* call = new Qk_call_expression(fun, args, ctx.cur_function, false);
    call->item = object;
    call->method_class = named_class;
    call->check_arguments();
    return call;
}

Qk_call_expression* make_intrinsic_number_call(Qk_expression* item, Qk_expression* number,
                                               Qk_array_expression* args)
{
    // No node: the literal's own error has been reported.
    if (!number)
        return refuse_call(item, args);
    int value = 0;
    // Only the value is needed, so the node is freed right after this; refuse_call does not know
    // of it.
    const bool constant = number->eval_const(value);
    delete number;
    if (!constant) {
        error_here("expected an integer constant expression");
        return refuse_call(item, args);
    }
    Qk_intrinsic_symbol* intrinsic = intrinsic_by_number(value);
    if (!intrinsic) {
        error_here("intrinsic index %d is out of range", value);
        return refuse_call(item, args);
    }
    return finish_call(intrinsic, false, args, item);
}
