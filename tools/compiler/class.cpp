/*
 * Builds script classes: numbers them, enters their member variables and methods, and produces
 * their records and symbol-table entry. A derived class starts from its base's variable count and
 * a copy of its method table, so inherited members and methods keep their positions and new ones
 * follow. The base must therefore be filled in before a class is derived from it, and must outlive
 * it, because scopes and method pointers refer back to it.
 */
#include "class.h"

#include <stdexcept>

#include "expression.h"
#include "quirkscript/qksymtbl.h"

namespace {
// Incremented before use, so starting at -1 gives the first class number 0.
int class_counter = -1;
}

void reset_class_counter() { class_counter = -1; }

Qk_class::Qk_class(const std::string& name) : number(++class_counter), name(name), scope(nullptr) {}

Qk_class::Qk_class(const std::string& name, Qk_class* base)
    : number(++class_counter), name(name), scope(base ? &base->scope : nullptr),
      num_vars(base ? base->num_vars : 0), base(base) {
    if (base) {
        // Copies the pointers only. Replacing an entry in this table later leaves the base's table
        // as it was.
        methods = base->methods;
        // The symbols are the base's own: the flag tells add_method (and the
        // scope's conflict checks) that an override may take their place.
        for (Qk_function* m : methods) m->fun_sym->inherited = true;
    }
}

// ---- members -----------------------------------------------------------------

Qk_var_symbol* Qk_class::add_var_symbol(const std::string& var_name) {
    if (scope.is_dup(var_name)) return nullptr;
    // The duplicate test comes first so that a refused name uses up no number. With three
    // inherited variables, the first one added here gets number 3 and num_vars becomes 4.
    auto* sym = new Qk_class_var_symbol(var_name, num_vars++, FID_unknown);
    scope.add(sym);
    return sym;
}

Qk_var_symbol* Qk_class::add_struct_var_symbol(const std::string& var_name, Qk_struct_symbol* s) {
    if (scope.is_dup(var_name)) return nullptr;
    auto* sym = new Qk_class_struct_var_symbol(var_name, num_vars++, s);
    scope.add(sym);
    return sym;
}

Qk_var_symbol* Qk_class::add_alias_symbol(const std::string& alias_name, Qk_var_symbol* var) {
    if (!var) throw std::runtime_error("alias of no variable");
    if (scope.is_dup(alias_name)) return nullptr;
    // An alias refers to an existing variable, so num_vars does not grow and no constructor
    // argument is expected for it.
    auto* sym = new Qk_alias_symbol(alias_name, var);
    scope.add(sym);
    return sym;
}

Qk_var_symbol* Qk_class::add_struct_alias_symbol(const std::string& alias_name,
                                                 Qk_expression* var_expr, Qk_struct_symbol* s) {
    Qk_var_symbol* var = var_expr ? var_expr->get_var() : nullptr;
    if (!var) throw std::runtime_error("alias of an expression that is not a variable");
    return add_struct_alias_symbol(alias_name, var, s);
}

Qk_var_symbol* Qk_class::add_struct_alias_symbol(const std::string& alias_name, Qk_var_symbol* var,
                                                 Qk_struct_symbol* s) {
    if (!var) throw std::runtime_error("alias of no variable");
    if (scope.is_dup(alias_name)) return nullptr;
    auto* sym = new Qk_struct_alias_symbol(alias_name, var, s);
    scope.add(sym);
    return sym;
}

// ---- methods -----------------------------------------------------------------

void Qk_class::add_method(Qk_function* fun) {
    if (!fun || !fun->fun_sym) throw std::runtime_error("method without a function symbol");
    // Ownership is taken before the name is looked at, so a refused redefinition is still freed
    // with the class.
    owned_methods.emplace_back(fun);
    Qk_function_symbol* sym = fun->fun_sym;
    for (size_t i = 0; i < methods.size(); ++i) {
        Qk_function_symbol* old = methods[i]->fun_sym;
        if (old->name != sym->name) continue;
        if (old->inherited || old->is_extern) {
            // The override takes over the old slot, so a method number means the same method for
            // base and derived instances. If the base has a and b, a derived b gets index 1 and a
            // new c gets 2.
            sym->method_index = static_cast<int>(i);
            methods[i] = fun;
        } else {
            error_at(*sym, "redefinition of member function '%s'", sym->name.c_str());
            note_at(*old, "previous declaration is here");
        }
        // A refused method returns here too: it never enters the table and its method_index is not
        // set.
        return;
    }
    sym->method_index = static_cast<int>(methods.size());
    methods.push_back(fun);
}

bool Qk_class::is_a(const std::string& class_name) const {
    // Classes are compared by name, starting with this one, so a class counts as being itself.
    for (const Qk_class* c = this; c; c = c->base)
        if (c->name == class_name) return true;
    return false;
}

// ---- output ------------------------------------------------------------------

void Qk_class::gen_code(std::ostream& out) {
    // Inherited methods are written by the class that defines them: only a
    // method whose top scope hangs directly under this class's scope is ours.
    for (Qk_function* m : methods)
        if (m->top_scope.parent == &scope) m->gen_code(out);
}

Quirkscript_symbol* Qk_class::create_sym() {
    auto* sym = new Quirkscript_class_symbol(name, number);
    for (Qk_function* m : methods) {
        // Symbol and number are added in the same pass over the table, inherited methods included,
        // so both lists follow method_index order.
        sym->add_symbol(m->create_sym());
        sym->add_method_number(m->fun_sym->id);
    }
    // The count includes the inherited variables, because num_vars started from the base's.
    sym->set_variable_count(num_vars);
    return sym;
}
