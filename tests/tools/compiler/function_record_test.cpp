// Function records of small functions, byte for byte: every statement kind,
// the optimiser's rules, both jump widths and the three record headers; and
// the records classes write for their methods.
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "array_expression.h"
#include "call.h"
#include "class_builders.h"
#include "class_expr.h"
#include "statement.h"
#include "tree_builders.h"

namespace {

class Record_test : public Code_test {};

TEST_F(Record_test, EmptyFunctions) {
    EXPECT_EQ(record(make_function("f", {})), "00 09 09 00 00 00 00 00 00 00 00 00 25");
    EXPECT_EQ(record(make_function("g", {}, 0x901, FK_utility, true)),
              "01 09 09 00 00 00 00 00 00 00 00 00 32");
    // shape#: one more argument than parameters.
    EXPECT_EQ(record(make_function("h", {"a", "b"}, 0x402, FK_object)),
              "02 04 09 00 00 00 03 00 00 00 00 00 25");
    EXPECT_EQ(output(), "");
}

TEST_F(Record_test, ReturnsAndAborts) {
    struct Case {
        Qk_statement* stmt;
        const char* code;
    } cases[] = {
        {new Qk_return_statement(I(0)), "32"},
        {new Qk_return_statement(I(1)), "1F 01 00 2D"},
        {new Qk_return_statement(), "25"},
        {new Qk_abort_statement(), "3F 25"},   // abrt is not a return: own return follows
        {new Qk_abort_statement(I(5)), "1F 05 00 BF 25"},
    };
    int n = 0;
    for (const Case& c : cases) {
        Qk_function* f = make_function("f" + std::to_string(n), {}, 0x900 + n);
        ++n;
        body(f)->add(c.stmt);
        const std::string rec = record(f);
        EXPECT_EQ(code_of_record(rec, 0, 0), c.code) << rec;
    }
}

TEST_F(Record_test, IfElseCopiesTheSharedReturn) {
    Qk_function* f = make_function("f", {"a"});
    Qk_var_symbol* x = var(f, "x");
    body(f)->add(new Qk_if_statement(V(var(f, "a")), Assign(V(x), I(1)), Assign(V(x), I(2))));
    EXPECT_EQ(record(f),
              "00 09 1C 00 00 00 01 00 01 00 00 00 "
              "21 00 00 05 07 00 1F 01 00 12 01 00 25 1F 02 00 12 01 00 25");
}

TEST_F(Record_test, ConstantConditions) {
    // if (1) x = 1; else x = 2;  the else part is dropped as unreachable.
    Qk_function* f = make_function("f", {});
    Qk_var_symbol* x = var(f, "x");
    body(f)->add(new Qk_if_statement(I(1), Assign(V(x), I(1)), Assign(V(x), I(2))));
    EXPECT_EQ(code_of_record(record(f), 0, 0), "1F 01 00 12 00 00 25");
    // if (0) x = 1; else x = 2;  straight into the else part.
    Qk_function* g = make_function("g", {}, 0x901);
    Qk_var_symbol* y = var(g, "y");
    body(g)->add(new Qk_if_statement(I(0), Assign(V(y), I(1)), Assign(V(y), I(2))));
    EXPECT_EQ(code_of_record(record(g), 0, 0), "1F 02 00 12 00 00 25");
    // Neither part: nothing, not even the condition.
    Qk_function* h = make_function("h", {"a"}, 0x902);
    body(h)->add(new Qk_if_statement(Bin(0x09, V(var(h, "a")), I(1)), nullptr, nullptr));
    EXPECT_EQ(code_of_record(record(h), 0, 0), "25");
}

// jne over a block that only jumps elsewhere: the opposite comparison jumps there.
TEST_F(Record_test, ConditionInversion) {
    Qk_function* f = make_function("f", {"a"});
    f->labels.insert("out");
    Qk_var_symbol* x = var(f, "x");
    body(f)->add(new Qk_if_statement(Bin(0x17, V(var(f, "a")), I(3)),
                                     new Qk_goto_statement("out"), nullptr));
    body(f)->add(Assign(V(x), I(1)));
    body(f)->add(new Qk_label_statement("out"));
    EXPECT_EQ(record(f),
              "00 09 19 00 00 00 01 00 01 00 00 00 "
              "21 00 00 1F 03 00 18 05 06 00 1F 01 00 12 01 00 25");

    // A condition ending in `not` loses the `not` instead.
    Qk_function* g = make_function("g", {"a"}, 0x901);
    g->labels.insert("out");
    Qk_var_symbol* y = var(g, "y");
    body(g)->add(new Qk_if_statement(new Qk_unary_expression(0x10, V(var(g, "a"))),
                                     new Qk_goto_statement("out"), nullptr));
    body(g)->add(Assign(V(y), I(1)));
    body(g)->add(new Qk_label_statement("out"));
    EXPECT_EQ(code_of_record(record(g), 0, 0), "21 00 00 05 06 00 1F 01 00 12 01 00 25");
}

TEST_F(Record_test, TwoPlainReturnsShareOne) {
    Qk_function* f = make_function("f", {"a"});
    body(f)->add(new Qk_if_statement(V(var(f, "a")), new Qk_return_statement(),
                                     new Qk_return_statement()));
    EXPECT_EQ(code_of_record(record(f), 0, 0), "21 00 00 05 00 00 25");
}

// a: goto b; b: goto a;  must not make jump threading run for ever.
TEST_F(Record_test, GotoCycleTerminates) {
    Qk_function* f = make_function("f", {"c"});
    f->labels.insert("a");
    f->labels.insert("b");
    body(f)->add(new Qk_if_statement(V(var(f, "c")), new Qk_goto_statement("a"), nullptr));
    body(f)->add(new Qk_return_statement());
    body(f)->add(new Qk_label_statement("a"));
    body(f)->add(new Qk_goto_statement("b"));
    body(f)->add(new Qk_label_statement("b"));
    body(f)->add(new Qk_goto_statement("a"));
    EXPECT_EQ(code_of_record(record(f), 0, 0), "21 00 00 10 05 01 00 25 06 FD FF 25");
}

TEST_F(Record_test, TryCatch) {
    Qk_function* f = make_function("f", {});
    Qk_var_symbol* x = var(f, "x");
    auto* t = new Qk_trycatch_statement(nullptr);
    t->set_try(Block({Assign(V(x), I(1))}));
    t->set_catch(Block({}));
    body(f)->add(t);
    EXPECT_EQ(record(f),
              "00 09 17 00 00 00 00 00 02 00 00 00 "
              "61 08 00 1F 01 00 12 00 00 62 25 12 01 00 25");
    EXPECT_NE(f->top_scope.find_here("_tmperror_0"), nullptr);

    // The second hidden catch variable of the compilation is numbered 1.
    Qk_function* g = make_function("g", {}, 0x901);
    auto* t2 = new Qk_trycatch_statement(nullptr);
    t2->set_try(Block({}));
    body(g)->add(t2);
    record(g);
    EXPECT_NE(g->top_scope.find_here("_tmperror_1"), nullptr);
    EXPECT_EQ(output(), "");
}

// A user variable named like the hidden catch variable: an error at the try.
TEST_F(Record_test, CatchVariableCollisionIsAnError) {
    Qk_function* f = make_function("f", {});
    at(2, 5);
    f->add_var_symbol("_tmperror_0", true);
    at(3, 1);
    auto* t = new Qk_trycatch_statement(nullptr);
    t->set_try(Block({}));
    body(f)->add(t);
    record(f);
    EXPECT_EQ(output(),
              "t.qks:3:1: error: redefinition of '_tmperror_0'\n"
              "t.qks:2:5: note: previous declaration is here\n");
    EXPECT_EQ(error_count(), 1);
}

TEST_F(Record_test, MessagesAndSay) {
    Qk_function* f = make_function("f", {"v"});
    const int hi = f->add_string("hi");
    auto* parts = new Qk_array_expression(new Qk_string_expression(hi), V(var(f, "v")));
    parts->add(Bin(0x09, V(var(f, "v")), I(1)));
    body(f)->add(new Qk_say_statement(parts));
    body(f)->add(new Qk_message_statement(new Qk_array_expression(new Qk_string_expression(70000))));
    body(f)->add(new Qk_endconv_statement());
    body(f)->add(new array_enum_statement());
    EXPECT_EQ(record(f),
              "00 09 27 00 03 00 68 69 00 01 00 01 00 00 00 "
              "1C 00 00 2F 00 00 21 00 00 1F 01 00 09 12 01 00 2F 01 00 33 "
              "9C 70 11 01 00 40 2E 25");
}

TEST_F(Record_test, LabelsAndGotos) {
    // A label after ordinary code is fallen into; after a return the code in
    // between is unreachable and dropped.
    Qk_function* f = make_function("f", {});
    f->labels.insert("l");
    Qk_var_symbol* x = var(f, "x");
    body(f)->add(Assign(V(x), I(1)));
    body(f)->add(new Qk_label_statement("l"));
    body(f)->add(Assign(V(x), I(2)));
    body(f)->add(new Qk_return_statement());
    body(f)->add(Assign(V(x), I(3)));
    EXPECT_EQ(code_of_record(record(f), 0, 0), "1F 01 00 12 00 00 1F 02 00 12 00 00 25");

    Qk_function* g = make_function("g", {}, 0x901);
    at(5, 3);
    body(g)->add(new Qk_goto_statement("nowhere"));
    EXPECT_EQ(code_of_record(record(g), 0, 0), "25");
    EXPECT_EQ(output(), "t.qks:5:3: error: use of undeclared label 'nowhere'\n");
}

TEST_F(Record_test, BreakAndContinueFindTheirEntry) {
    Qk_function* f = make_function("f", {});
    Qk_block_list blocks;
    Basic_block* cur = new Basic_block();
    blocks.push_back(cur);
    Basic_block cont, brk;
    Qk_label_map labels;
    Qk_loop_data_stack loops;
    loops.push(Qk_loop_data{});
    loops.push(Qk_loop_data{&cont, &brk, "inner"});
    Basic_block* first = cur;
    at(7, 2);
    Qk_break_statement named("outer");
    named.gen(f, blocks, cur, nullptr, labels, loops);
    EXPECT_EQ(first->taken, &brk);
    EXPECT_EQ(output(), "t.qks:7:2: error: no enclosing loop or breakable statement named 'outer'\n");
    Basic_block* second = cur;
    Qk_continue_statement cont_stmt("inner");
    cont_stmt.gen(f, blocks, cur, nullptr, labels, loops);
    EXPECT_EQ(second->taken, &cont);
    EXPECT_EQ(blocks.size(), 3u);

    Qk_loop_data_stack empty;
    Qk_break_statement plain;
    try {
        plain.gen(f, blocks, cur, nullptr, labels, empty);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Loop data stack underflow!");
    }
    for (Basic_block* b : blocks) b->clear_targets();
    for (Basic_block* b : blocks) delete b;
}

// 32767 bytes away still fits a 16-bit jump, 32768 needs the wide form.
TEST_F(Record_test, JumpWidths) {
    for (int filler : {32767, 32768}) {
        Qk_function* f = make_function("f" + std::to_string(filler), {"a"}, 0x900 + filler % 2);
        body(f)->add(new Qk_if_statement(V(var(f, "a")), Filler(filler), nullptr));
        const std::string code = code_of_record(record(f), 0, 0);
        const std::string head = filler == 32767 ? "21 00 00 05 FF 7F " : "21 00 00 85 00 80 00 00 ";
        EXPECT_EQ(code, head + repeat_hex("40", filler) + " 25");
    }
}

// Widening the backward jump pushes the forward jump over the limit in the
// next iteration.
TEST_F(Record_test, WideningCascade) {
    Qk_function* f = make_function("f", {"v"});
    f->labels.insert("top");
    auto* then_part = Filler(32763);
    then_part->add(new Qk_goto_statement("top"));
    body(f)->add(new Qk_label_statement("top"));
    body(f)->add(new Qk_if_statement(V(var(f, "v")), then_part, nullptr));
    const std::string rec = record(f);
    // size 8 + 32777 = 0x8011
    EXPECT_EQ(rec, "00 09 11 80 00 00 01 00 00 00 00 00 21 00 00 85 00 80 00 00 " +
                       repeat_hex("40", 32763) + " 86 F8 7F FF FF 25");
}

TEST_F(Record_test, RecordHeaders) {
    // 16-bit size 0xFFFF still fits; 0x10000 takes the 0xFFFF form, 2 more.
    Qk_function* fits = make_function("fits", {});
    body(fits)->add(Filler(65526));
    EXPECT_EQ(record(fits).substr(0, 17), "00 09 FF FF 00 00");
    Qk_function* big = make_function("big", {}, 0x901);
    body(big)->add(Filler(65527));
    const std::string rec = record(big);
    EXPECT_EQ(rec.substr(0, 47), "FF FF 01 09 02 00 01 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(rec.size(), static_cast<size_t>((18 + 65528) * 3 - 1));

    Qk_function* id32 = make_function("id32", {}, 0x10000);
    EXPECT_EQ(record(id32), "FE FF 00 00 01 00 0B 00 00 00 00 00 00 00 00 00 00 00 00 00 25");
    Qk_function* ffff = make_function("ffff", {}, 0xFFFF);
    EXPECT_EQ(record(ffff), "FF FF FF FF 0B 00 00 00 00 00 00 00 00 00 00 00 00 00 25");
    Qk_function* fffe = make_function("fffe", {}, 0xFFFE);
    EXPECT_EQ(record(fffe).substr(0, 11), "FF FF FE FF");
}

// More variable slots than a 16-bit operand can name: an error, no record.
TEST_F(Record_test, SlotsBeyondSixteenBits) {
    Qk_function* f = make_function("f", {});
    for (int i = 0; i < 65537; ++i) f->take_local_slot();
    at(1, 1);
    EXPECT_EQ(record(f), "");
    EXPECT_NE(output().find("error: function 'f' needs 65537 variable slots"), std::string::npos);
}

}  // namespace

// Whole function records of classes and calls: each class writes the
// methods it defines, in method-table order, and the calls, instances and
// deletions inside them come out as laid down.
//
// Record: u16 ID, u16 size of the rest (8 + data + 2 * externs + code),
// u16 data size, the data, u16 argument count, u16 local count, u16 extern
// count, the externs (u16 IDs), the code.
namespace {

using Class_record_test = Class_builder_test;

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

TEST_F(Class_record_test, ClassesWriteTheMethodsTheyDefine) {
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

TEST_F(Class_record_test, IndirectAndIntrinsicCalls) {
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

TEST_F(Class_record_test, MethodCallsThroughAnInstance) {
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
