// A class-typed variable is a reference to an instance: code that needs a
// plain value in a variable (message parts, switch tests) must never get
// the instance's own slot.
#include <memory>

#include "class_expr.h"
#include "core3_test_support.h"

namespace {

using Review_class_test = Core3_test;

TEST_F(Review_class_test, ClassVariableIsNeverHandedOutAsAValueVariable) {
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
