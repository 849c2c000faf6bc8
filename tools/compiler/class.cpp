#include "class.h"

#include "quirkscript/qksymtbl.h"

namespace {
int class_counter = -1;
}

void reset_class_counter() { class_counter = -1; }

Qk_class::Qk_class(const std::string& name) : number(++class_counter), name(name), scope(nullptr) {}

Qk_class::Qk_class(const std::string& name, Qk_class* base)
    : number(++class_counter), name(name), scope(base ? &base->scope : nullptr),
      num_vars(base ? base->num_vars : 0), base(base) {
    if (base) {
        methods = base->methods;
        for (Qk_function* m : methods) m->fun_sym->inherited = true;
    }
}

void Qk_class::gen_code(std::ostream& out) {
    // Inherited methods are written by the class that defines them.
    for (Qk_function* m : methods)
        if (m->top_scope.parent == &scope) m->gen_code(out);
}

Quirkscript_symbol* Qk_class::create_sym() {
    auto* sym = new Quirkscript_class_symbol(name, number);
    for (Qk_function* m : methods) {
        sym->add_symbol(m->create_sym());
        sym->add_method_number(m->fun_sym->id);
    }
    sym->set_variable_count(num_vars);
    return sym;
}
