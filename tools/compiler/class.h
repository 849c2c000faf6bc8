// Script classes: member variables and methods, with an optional base class.
//
// A Qk_class is a design unit. It owns the class scope with the member
// symbols, numbers the member variables (a derived class continues its
// base's numbering, so inherited members keep their numbers), keeps the
// method table that method calls index into, writes the records of the
// methods it defines itself and gives its symbol-table entry. The parser
// creates the class when it reads the header, then its members and methods.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "function.h"
#include "symbols.h"

class Qk_expression;

class Qk_class : public Qk_design_unit {
public:
    int number;            // 0 for the first class of the compilation, then 1, 2, ...
    std::string name;
    Qk_scope scope;        // parent: the base class's scope
    int num_vars = 0;      // a derived class starts with its base's count
    std::vector<Qk_function*> methods;   // the method table; a method's method_index is its place
    Qk_class* base = nullptr;
    // Every method given to add_method, also a refused one (its body is
    // still parsed into it); the table above only refers to them.
    std::vector<std::unique_ptr<Qk_function>> owned_methods;

    explicit Qk_class(const std::string& name);
    // The base's methods are shared, not copied: their symbols become inherited.
    Qk_class(const std::string& name, Qk_class* base);

    // Member creators: null (after the redefinition message) when the name
    // is already taken in this class.
    Qk_var_symbol* add_var_symbol(const std::string& name);
    Qk_var_symbol* add_struct_var_symbol(const std::string& name, Qk_struct_symbol* s);
    Qk_var_symbol* add_alias_symbol(const std::string& name, Qk_var_symbol* var);
    Qk_var_symbol* add_struct_alias_symbol(const std::string& name, Qk_expression* var_expr,
                                           Qk_struct_symbol* s);
    // The same for a target the parser has already resolved to its variable.
    Qk_var_symbol* add_struct_alias_symbol(const std::string& name, Qk_var_symbol* var,
                                           Qk_struct_symbol* s);

    // Takes ownership of the method and enters it: overrides an inherited one or defines a declared one
    // at its index, reports a second definition, or appends.
    void add_method(Qk_function* fun);

    // This class or one of its bases has exactly this name.
    bool is_a(const std::string& class_name) const;

    // The records of the methods this class defines, in method-table order.
    void gen_code(std::ostream& out) override;
    Quirkscript_symbol* create_sym() override;
    bool is_class() override { return true; }
};

// Class numbering restarts at 0 (for reset_compiler_state).
void reset_class_counter();
