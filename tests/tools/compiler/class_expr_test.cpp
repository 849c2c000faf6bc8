// Class values: creating and destroying instances (constructor argument
// checks, the zero padding, the code of new and delete) and what a
// class-typed variable hands out.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "array_expression.h"
#include "class_builders.h"
#include "class_expr.h"

namespace {

using Class_expr_test = Class_builder_test;

Qk_array_expression* ints(const std::vector<int>& values) {
    auto* a = new Qk_array_expression();
    for (int v : values) a->add(new Qk_int_expression(v, OP_pushi));
    return a;
}

// A class with n member variables, appended to the unit list.
Qk_class* class_with(const std::string& name, int n) {
    auto* cls = new Qk_class(name);
    DesignUnitList.emplace_back(cls);
    for (int i = 0; i < n; ++i) cls->add_var_symbol("v" + std::to_string(i));
    return cls;
}

// What the parser builds for new C(args): an unnamed instance symbol of C.
Qk_new_expression* make_new(Qk_class* cls, Qk_array_expression* args) {
    return new Qk_new_expression(new Qk_class_inst_symbol("", cls, 0), args);
}

TEST_F(Class_expr_test, MissingConstructorArgumentsArePaddedWithZeros) {
    at(1);
    class_with("First", 0);
    Qk_class* tri = class_with("Tri", 3);   // class number 1
    struct Case {
        std::vector<int> args;
        std::string code;
        std::string messages;
    } cases[] = {
        {{7}, "1F 00 00 1F 00 00 1F 07 00 58 01 00",
         "t.qks:4:9: warning: 2 constructor arguments missing for class 'Tri'; initializing "
         "remaining members to zero [-Wconstructor-arguments]\n"},
        {{7, 8}, "1F 00 00 1F 08 00 1F 07 00 58 01 00",
         "t.qks:4:9: warning: 1 constructor argument missing for class 'Tri'; initializing "
         "remaining members to zero [-Wconstructor-arguments]\n"},
        {{7, 8, 9}, "1F 09 00 1F 08 00 1F 07 00 58 01 00", ""},
        {{7, 8, 9, 10}, "1F 0A 00 1F 09 00 1F 08 00 1F 07 00 58 01 00",
         "t.qks:4:9: error: too many constructor arguments for class 'Tri': expected 3, got 4\n"},
    };
    for (const Case& c : cases) {
        at(4, 9);
        std::unique_ptr<Qk_new_expression> e(make_new(tri, ints(c.args)));
        EXPECT_EQ(output(), c.messages) << c.args.size();
        EXPECT_EQ(e->args->elements.size(), std::max<size_t>(3, c.args.size()));
        Basic_block b;
        e->gen_value(&b);
        EXPECT_EQ(code_of(b), c.code) << c.args.size();
    }
    EXPECT_EQ(error_count(), 1);
}

TEST_F(Class_expr_test, ClassWithoutMembers) {
    at(1);
    Qk_class* empty = class_with("Empty", 0);
    std::unique_ptr<Qk_new_expression> e(make_new(empty, ints({})));
    Basic_block b;
    e->gen_value(&b);
    EXPECT_EQ(code_of(b), "58 00 00");
    EXPECT_EQ(output(), "");
    // The warning can be switched off; the padding stays.
    diagnostic_state.warning_enabled[W_constructor_arguments] = false;
    std::unique_ptr<Qk_new_expression> quiet(make_new(class_with("Two", 2), nullptr));
    Basic_block q;
    quiet->gen_value(&q);
    EXPECT_EQ(code_of(q), "1F 00 00 1F 00 00 58 01 00");
    EXPECT_EQ(output(), "");
}

TEST_F(Class_expr_test, InheritedMembersCountAsConstructorArguments) {
    at(1);
    Qk_class* base = class_with("Base", 2);
    auto* derived = new Qk_class("Derived", base);
    DesignUnitList.emplace_back(derived);
    derived->add_var_symbol("w");
    at(3, 4);
    std::unique_ptr<Qk_new_expression> e(make_new(derived, ints({1, 2})));
    EXPECT_EQ(output(),
              "t.qks:3:4: warning: 1 constructor argument missing for class 'Derived'; "
              "initializing remaining members to zero [-Wconstructor-arguments]\n");
    Basic_block b;
    e->gen_value(&b);
    EXPECT_EQ(code_of(b), "1F 00 00 1F 02 00 1F 01 00 58 01 00");
}

TEST_F(Class_expr_test, NewValueIsAClassInstance) {
    at(1);
    Qk_class* k = class_with("K", 1);
    output();
    std::unique_ptr<Qk_new_expression> e(make_new(k, ints({5})));
    EXPECT_TRUE(e->is_class_value());
    EXPECT_FALSE(e->is_struct_value());
    EXPECT_EQ(e->get_cls(), k);
    EXPECT_EQ(e->get_struct(), nullptr);
    EXPECT_EQ(e->get_sym_type(), SYM_class_inst);
    // Never copied into a temporary: nothing is emitted, no local is made.
    Qk_function* f = new_function("f", 0x900, {});
    Basic_block b;
    EXPECT_EQ(e->need_var(&b, f), nullptr);
    EXPECT_EQ(code_of(b), "");
    EXPECT_EQ(f->num_locals, 0);
}

TEST_F(Class_expr_test, ClassNumberMustFitClscreate) {
    at(2, 3);
    Qk_class* k = class_with("K", 0);
    k->number = 0x10000;
    std::unique_ptr<Qk_new_expression> e(make_new(k, ints({})));
    Basic_block b;
    e->gen_value(&b);
    EXPECT_EQ(code_of(b), "");
    EXPECT_EQ(output(), "t.qks:2:3: error: class 'K' has number 65536, which does not fit in 16 bits\n");
    k->number = 0xFFFF;
    Basic_block c;
    e->gen_value(&c);
    EXPECT_EQ(code_of(c), "58 FF FF");
}

TEST_F(Class_expr_test, DeleteDestroysTheInstance) {
    at(1);
    Qk_class* k = class_with("K", 1);
    auto* obj = new Qk_class_inst_symbol("obj", k, 3);
    // From the variable, as the delete statement builds it.
    Qk_del_expression from_var(obj);
    Basic_block b;
    from_var.gen_value(&b);
    EXPECT_EQ(code_of(b), "21 03 00 59");
    EXPECT_FALSE(from_var.is_class_value());
    EXPECT_EQ(from_var.get_cls(), nullptr);
    // Over an expression that stays with its owner.
    auto* stat = new Qk_static_class_symbol("g", -2, k);
    Qk_class_expression operand(stat);
    {
        Qk_del_expression over(&operand);
        Basic_block s;
        over.gen_value(&s);
        EXPECT_EQ(code_of(s), "50 FE FF 59");
    }
    EXPECT_EQ(operand.var, stat);   // still alive after the node went
    EXPECT_EQ(output(), "");
}

}  // namespace

// A class-typed variable is a reference to an instance: code that needs a
// plain value in a variable (message parts, switch tests) must never get
// the instance's own slot.
namespace {

TEST_F(Class_expr_test, ClassVariableIsNeverHandedOutAsAValueVariable) {
    at(1);
    Qk_class* k = new_class("K");
    k->add_var_symbol("a");
    Qk_function* f = new_function("f", 0x900, {});
    auto* inst = new Qk_class_inst_symbol("c", k, 0);
    f->top_scope.add(inst);
    output();
    std::unique_ptr<Qk_class_expression> e(new Qk_class_expression(inst));
    Basic_block b;
    EXPECT_EQ(e->need_var(&b, f), nullptr);
    EXPECT_EQ(code_of(b), "");
    EXPECT_EQ(f->num_locals, 0);
    EXPECT_EQ(output(), "");
    // It still is the variable for everything else.
    EXPECT_EQ(e->get_var(), inst);
    EXPECT_TRUE(e->is_class_value());
    EXPECT_FALSE(e->is_struct_value());
    EXPECT_EQ(e->get_cls(), k);
}

}  // namespace
