// Script classes: member variables and methods, with an optional base class.
// A Qk_class is a design unit: it numbers its member variables, keeps the
// method table calls index into, and gives its symbol-table entry.
#pragma once

#include <string>
#include <vector>

#include "function.h"
#include "symbols.h"

class Qk_class : public Qk_design_unit {
public:
    int number;            // 0 for the first class of the compilation, then 1, 2, ...
    std::string name;
    Qk_scope scope;        // parent: the base class's scope
    int num_vars = 0;      // a derived class starts with its base's count
    std::vector<Qk_function*> methods;   // the method table
    Qk_class* base = nullptr;

    explicit Qk_class(const std::string& name);
    Qk_class(const std::string& name, Qk_class* base);

    void gen_code(std::ostream& out) override;
    Quirkscript_symbol* create_sym() override;
    bool is_class() override { return true; }
};

// Class numbering restarts at 0 (for reset_compiler_state).
void reset_class_counter();
