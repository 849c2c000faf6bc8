// Helpers of the class, call and instance tests: classes and methods built
// the way the parser builds them.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "class.h"
#include "compiler_fixture.h"
#include "funsym.h"

// A method whose record is replaced by a marker "[name id]" (id in lower-case
// hexadecimal), so that which units write which records, and in what order,
// can be seen without the record writer.
class Marked_function : public Qk_function {
public:
    using Qk_function::Qk_function;
    void gen_code(std::ostream& out) override {
        char id[16];
        std::snprintf(id, sizeof id, "%x", static_cast<unsigned>(fun_sym->id));
        out << '[' << fun_sym->name << ' ' << id << ']';
    }
};

class Class_builder_test : public Compiler_test {
protected:
    // A class appended to the unit list (which owns it), as the parser does.
    static Qk_class* new_class(const std::string& name, Qk_class* base = nullptr) {
        Qk_class* cls = base ? new Qk_class(name, base) : new Qk_class(name);
        DesignUnitList.emplace_back(cls);
        return cls;
    }

    // A method with the implicit "this" and nparams parameters p0, p1, ...
    // created with the class scope, then entered into the method table.
    static Qk_function* add_method(Qk_class* cls, const std::string& name, int nparams,
                                   bool marked = true, int ret_kind = RET_none) {
        std::vector<Qk_var_symbol*> ps{new Qk_class_inst_symbol("this", cls, 0)};
        for (int i = 0; i < nparams; ++i) ps.push_back(new Qk_var_symbol("p" + std::to_string(i)));
        return add_method(cls, name, ps, marked, ret_kind);
    }

    static Qk_function* add_method(Qk_class* cls, const std::string& name,
                                   std::vector<Qk_var_symbol*> ps, bool marked = true,
                                   int ret_kind = RET_none) {
        auto* sym = Qk_function_symbol::create(name, -1, ps, false, &cls->scope, FK_utility);
        sym->set_ret_type(ret_kind);
        Qk_function* fun = marked ? new Marked_function(sym, &cls->scope)
                                  : new Qk_function(sym, &cls->scope);
        cls->add_method(fun);
        return fun;
    }

    // A free function appended to the unit list; ret_kind -1 leaves the
    // return type unset.
    static Qk_function* new_function(const std::string& name, int number,
                                     std::vector<Qk_var_symbol*> ps, int ret_kind = RET_none,
                                     int kind = FK_utility) {
        auto* sym = Qk_function_symbol::create(name, number, ps, false, nullptr, kind);
        if (ret_kind >= 0) sym->set_ret_type(ret_kind);
        auto* fun = new Qk_function(sym, nullptr);
        DesignUnitList.emplace_back(fun);
        return fun;
    }
};
