// Whole function records of classes and calls: each class writes the
// methods it defines, in method-table order, and the calls, instances and
// deletions inside them come out as laid down.
//
// Record: u16 ID, u16 size of the rest (8 + data + 2 * externs + code),
// u16 data size, the data, u16 argument count, u16 local count, u16 extern
// count, the externs (u16 IDs), the code.
#include <sstream>
#include <string>
#include <vector>

#include "array_expression.h"
#include "call.h"
#include "class_expr.h"
#include "core3_test_support.h"
#include "statement.h"

namespace {

using Core3_record_test = Core3_test;

std::string hex_of(const std::string& bytes) {
    return hex_bytes(Byte_vector(bytes.begin(), bytes.end()));
}

// The records a unit writes, as hexadecimal.
std::string records_of(Qk_design_unit* unit) {
    std::ostringstream s;
    unit->gen_code(s);
    return hex_of(s.str());
}

Qk_array_expression* ints(const std::vector<int>& values) {
    auto* a = new Qk_array_expression();
    for (int v : values) a->add(new Qk_int_expression(v, OP_pushi));
    return a;
}

Qk_statement* call_stmt(Qk_call_expression* c) { return new Qk_call_statement(c); }

Qk_block_statement* body_of(Qk_function* fun) {
    auto* b = new Qk_block_statement();
    fun->body = b;
    return b;
}

TEST_F(Core3_record_test, ClassesWriteTheMethodsTheyDefine) {
    set_autonumber(0x900);
    at(1);
    Qk_class* k = new_class("K");   // class 0
    k->add_var_symbol("a");
    k->add_var_symbol("b");
    Qk_function* f = new_function("f", 0x950, {new Qk_var_symbol("x")});
    Qk_class* base = new_class("Base");
    Qk_function* m = add_method(base, "m", 0, false);   // 0x900
    Qk_function* n = add_method(base, "n", 0, false);   // 0x901
    Qk_class* derived = new_class("Derived", base);
    Qk_function* r = add_method(derived, "r", 0, false);    // 0x902, index 2
    Qk_function* n2 = add_method(derived, "n", 0, false);   // 0x903, index 1
    output();

    body_of(m);   // empty: only the own return
    // n() { f(7); }
    body_of(n)->add(call_stmt(new Qk_call_expression(f->fun_sym, ints({7}), n)));
    // n() { m(); }: a method of the class on "this"
    body_of(n2)->add(call_stmt(new Qk_call_expression(m->fun_sym, ints({}), n2)));
    // r() { obj = new K(5); delete obj; }
    Qk_var_symbol* obj = r->add_class_inst_symbol("obj", k, true);
    Qk_block_statement* rb = body_of(r);
    rb->add(new Qk_assignment_statement(
        new Qk_class_expression(obj),
        new Qk_new_expression(new Qk_class_inst_symbol("", k, 0), ints({5}))));
    rb->add(new Qk_delete_statement(new Qk_del_expression(obj)));
    output();   // the constructor-argument warning

    EXPECT_EQ(records_of(base),
              // m: ID 0x900, size 9, no data, 1 argument (this), no locals or externs, ret
              "00 09 09 00 00 00 01 00 00 00 00 00 25 "
              // n: ID 0x901, size 17, one extern (0x950): push 7, call 0, ret
              "01 09 11 00 00 00 01 00 00 00 01 00 50 09 1F 07 00 24 00 00 25");
    EXPECT_EQ(records_of(derived),
              // n (index 1): push this, callm 0, ret
              "03 09 0F 00 00 00 01 00 00 00 00 00 21 00 00 56 00 00 25 "
              // r (index 2): one local; pushes 0 then 5, clscreate 0, pop obj,
              // push obj, classdel, ret
              "02 09 19 00 00 00 01 00 01 00 00 00 "
              "1F 00 00 1F 05 00 58 00 00 12 01 00 21 01 00 59 25");
    EXPECT_EQ(records_of(k), "");
    EXPECT_EQ(error_count(), 0);
}

TEST_F(Core3_record_test, IndirectAndIntrinsicCalls) {
    select_game(1);
    at(1);
    auto* h = new Qk_var_symbol("h");
    Qk_function* w = new_function("w", 0x960, {h});
    Qk_block_statement* b = body_of(w);
    b->add(call_stmt(new Qk_call_expression(new Qk_var_expression(h), ints({}), w)));
    b->add(call_stmt(new Qk_call_expression(new Qk_var_expression(h), ints({1, 2}), w)));
    b->add(call_stmt(new Qk_call_expression(IntrinsicTable[0], ints({3}), w)));
    output();
    EXPECT_EQ(records_of(w),
              "60 09 21 00 00 00 01 00 00 00 00 00 "
              "3E 21 00 00 53 "
              "1F 02 00 1F 01 00 3E 21 00 00 D4 02 "
              "1F 03 00 39 00 00 01 "
              "25");
    EXPECT_EQ(output(), "");
}

TEST_F(Core3_record_test, MethodCallsThroughAnInstance) {
    set_autonumber(0x900);
    at(1);
    new_class("First");
    Qk_class* box = new_class("Box");   // class 1
    Qk_function* get = add_method(box, "get", 1, false, RET_value);   // 0x900: get(this, p0)
    Qk_function* u = new_function("u", 0x970, {});
    output();
    Qk_var_symbol* bx = u->add_class_inst_symbol("bx", box, true);   // slot 0
    Qk_block_statement* b = body_of(u);
    // bx.get(4); as a statement keeps the result in a hidden local (slot 1).
    auto* c1 = new Qk_call_expression(get->fun_sym, ints({4}), u);
    c1->item = new Qk_class_expression(bx);
    b->add(call_stmt(c1));
    // Box::get on bx, used as a value: x = bx->Box::get(6);
    // x takes slot 1 now; the hidden local is made during generation (slot 2).
    Qk_var_symbol* x = u->add_var_symbol("x", true);
    auto* c2 = new Qk_call_expression(get->fun_sym, ints({6}), u);
    c2->item = new Qk_class_expression(bx);
    c2->method_class = box;
    b->add(new Qk_assignment_statement(new Qk_var_expression(x), c2));
    EXPECT_EQ(records_of(u),
              "70 09 23 00 00 00 00 00 03 00 00 00 "
              "1F 04 00 21 00 00 56 00 00 12 02 00 "
              "1F 06 00 21 00 00 57 00 00 01 00 12 01 00 "
              "25");
    EXPECT_EQ(output(), "");
}

}  // namespace
