// Expression nodes: literals, operators and their constant folding, flags,
// strings, function IDs, temporaries, arrays and element access.
#include "tree_builders.h"

namespace {

// The two helpers turn an expression tree into the hex text of its code, so a test can state the
// exact bytes. Operands appear low byte first.
class Expression_test : public Code_test {
protected:
    // Generates the code that reads the expression. It deletes the tree, so the argument must come
    // from new and must not be used again afterwards.
    static std::string gen(Qk_expression* e) {
        Basic_block b;
        e->gen_value(&b);
        delete e;
        return code_of(b);
    }
    // The same for storing into the expression, with the same ownership. The value to be stored is
    // not part of the result: flag 7 gives just "43 07 00".
    static std::string assign(Qk_expression* e) {
        Basic_block b;
        e->gen_assign(&b);
        delete e;
        return code_of(b);
    }
};

// The push opcode fixes the width. 70000 is 0x11170, so the 16-bit push 1F keeps 0x1170, written
// 70 11, while the 32-bit push 9F keeps all of it. String offsets behave differently: 65535 still
// fits the short form 1D, and 65536 switches to the long form 9D instead of being cut.
TEST_F(Expression_test, LiteralsNarrowByPushOpcode) {
    EXPECT_EQ(gen(I(70000)), "1F 70 11");           // 4464
    EXPECT_EQ(gen(B8(200)), "44 C8");               // -56
    EXPECT_EQ(gen(I32(70000)), "9F 70 11 01 00");
    EXPECT_EQ(gen(new Qk_bool_expression(1)), "13");
    EXPECT_EQ(gen(new Qk_bool_expression(0)), "14");
    EXPECT_EQ(gen(new Qk_event_expression()), "48");
    EXPECT_EQ(assign(new Qk_event_expression()), "4B");
    EXPECT_EQ(gen(new Qk_item_expression()), "3E");
    EXPECT_EQ(gen(new Qk_choice_expression()), "60");
    EXPECT_EQ(gen(new Qk_string_expression(65535)), "1D FF FF");
    EXPECT_EQ(gen(new Qk_string_expression(65536)), "9D 00 00 01 00");
    EXPECT_EQ(output(), "");
}

// Folded results arrive intact: a 16-bit push widens to pushi32 when the
// value needs it.
TEST_F(Expression_test, FoldingTable) {
    // Each row folds 'left op right', with op given as its opcode byte. The expected code is a
    // single push, so the operation itself must be gone. Logical and comparison results are 0 or
    // 1: 0x0F on 0 and 5 gives 1, not 5. The last two rows sit at the edge of 16 bits: -32768
    // still fits, 32768 does not.
    struct Case {
        int op;
        int left, right;
        const char* code;
    } cases[] = {
        {0x09, 3, 4, "1F 07 00"},
        {0x09, 0x7FFFFFFF, 1, "9F 00 00 00 80"},      // wraps, no message
        {0x0A, 0, 100000, "9F 60 79 FE FF"},          // -100000
        {0x0C, 1000, 1000, "9F 40 42 0F 00"},         // 1000000
        {0x0B, 7, -2, "1F FD FF"},                    // -3, toward zero
        {0x0D, -7, 2, "1F FF FF"},                    // -1, sign of the left
        {0x0E, 2, 0, "1F 00 00"},
        {0x0F, 0, 5, "1F 01 00"},
        {0x16, 3, 2, "1F 01 00"},
        {0x17, 3, 2, "1F 00 00"},
        {0x18, 2, 2, "1F 01 00"},
        {0x19, 3, 2, "1F 00 00"},
        {0x1A, 3, 2, "1F 01 00"},
        {0x22, 3, 3, "1F 01 00"},
        {0x09, -32768, 0, "1F 00 80"},
        {0x09, 32767, 1, "9F 00 80 00 00"},
    };
    for (const Case& c : cases) {
        // Names the failing row by its opcode, printed in decimal: 0x16 shows as 22.
        SCOPED_TRACE(c.op);
        // The operands are 32-bit literals, yet 3 + 4 comes out as a 16-bit push: the width
        // follows the result, not the operands.
        EXPECT_EQ(gen(Bin(c.op, I32(c.left), I32(c.right))), c.code);
    }
    // A byte-pushed result stays a byte.
    EXPECT_EQ(gen(new Qk_binary_expression(0x09, I(250), I(10), OP_pushb)), "44 04");
    // Folding must stay silent even where the value changes, as in the sum that wraps and the byte
    // result where 260 is cut to 4.
    EXPECT_EQ(output(), "");
}

TEST_F(Expression_test, FoldingDiagnostics) {
    // Nodes take the position set when they are built, so each at() has to come before the
    // construction it is meant for.
    at(3, 5);
    Qk_expression* zero = nullptr;
    {
        Qk_expression* seven = I(7);
        // The divisor gets a column of its own, to show that the error points at it and not at the
        // division at column 5.
        at(3, 9);
        zero = I(0);
        at(3, 5);
        auto* div = Bin(0x0B, seven, zero);
        int v;
        EXPECT_FALSE(div->eval_const(v));
        // output() returns only what was printed since the last call, so the next check sees the
        // second message alone.
        EXPECT_EQ(output(), "t.qks:3:9: error: division by zero in constant expression\n");
        // Generation asks again and then emits the operation itself.
        EXPECT_EQ(gen(div), "1F 07 00 1F 00 00 0B");
        EXPECT_EQ(output(), "t.qks:3:9: error: division by zero in constant expression\n");
    }
    at(4, 2);
    // INT32_MIN / -1 would be 2147483648, which does not fit, and C++ leaves both / and %
    // undefined for this pair. Folding has to refuse before computing, even for the remainder, and
    // the operation is emitted instead.
    EXPECT_EQ(gen(Bin(0x0D, I32(INT32_MIN), I(-1))), "9F 00 00 00 80 1F FF FF 0D");
    at(5, 2);
    EXPECT_EQ(gen(Bin(0x0B, I32(INT32_MIN), I(-1))), "9F 00 00 00 80 1F FF FF 0B");
    at(6, 2);
    EXPECT_EQ(gen(Bin(0x30, I(1), I(2))), "1F 01 00 1F 02 00 30");
    at(7, 2);
    EXPECT_EQ(gen(new Qk_unary_expression(0x11, I(5))), "1F 05 00 11");
    EXPECT_EQ(output(),
              "t.qks:4:2: error: integer overflow in constant remainder\n"
              "t.qks:5:2: error: integer overflow in constant division\n"
              "t.qks:6:2: error: operator is not supported in an integer constant expression\n"
              "t.qks:7:2: error: operator is not supported in an integer constant expression\n");
    // Unlike the text, the count is not reset by output(): two divisions by zero plus the four
    // errors above.
    EXPECT_EQ(error_count(), 6);

    // The right operand is not asked when the left one does not fold; a
    // concatenation is silently not constant.
    Qk_function* f = make_function("f", {"a"});
    EXPECT_EQ(gen(Bin(0x0B, V(var(f, "a")), I(0))), "21 00 00 1F 00 00 0B");
    EXPECT_EQ(gen(Bin(0x4A, I(1), I(2))), "1F 01 00 1F 02 00 4A");
    EXPECT_EQ(output(), "");
}

// Folding 0x10 gives 0 for any nonzero constant, so 5 becomes 0, and 0 becomes 1. With a variable
// as operand the value is pushed and the operation emitted, without a message.
TEST_F(Expression_test, UnaryNotFoldsOthersDoNot) {
    EXPECT_EQ(gen(new Qk_unary_expression(0x10, I(5))), "1F 00 00");
    EXPECT_EQ(gen(new Qk_unary_expression(0x10, I(0))), "1F 01 00");
    Qk_function* f = make_function("f", {"a"});
    EXPECT_EQ(gen(new Qk_unary_expression(0x10, V(var(f, "a")))), "21 00 00 10");
    EXPECT_EQ(output(), "");
}

// A number that folds becomes the operand of the short form, as 2 + 3 does in "42 05 00". Any
// other number is pushed first and used by a form without operand, whose opcode is the short one
// plus 0x80: C2 for 42, C3 for 43.
TEST_F(Expression_test, FlagsByConstantOrComputedNumber) {
    Qk_function* f = make_function("f", {"n"});
    EXPECT_EQ(gen(new Qk_flag_expression(Bin(0x09, I(2), I(3)))), "42 05 00");
    EXPECT_EQ(assign(new Qk_flag_expression(I(7))), "43 07 00");
    EXPECT_EQ(gen(new Qk_flag_expression(V(var(f, "n")))), "21 00 00 C2");
    EXPECT_EQ(assign(new Qk_flag_expression(V(var(f, "n")))), "21 00 00 C3");
}

TEST_F(Expression_test, NotAssignableAndFunctionIds) {
    at(2, 4);
    // Storing into a literal must emit nothing besides reporting the error.
    EXPECT_EQ(assign(I(1)), "");
    EXPECT_EQ(output(), "t.qks:2:4: error: expression is not assignable\n");

    // These nodes live on the stack, so they must not be passed to gen(), which deletes its
    // argument. The outcomes are distinct: 0 for 2047, -1 without a message for 2048, which no
    // function here uses, and 2 with a message for a negative ID.
    Qk_int_expression small(2047, OP_pushi), unknown(2048, OP_pushi32), negative(-1, OP_pushi);
    EXPECT_EQ(small.check_fun_id(true), 0);
    EXPECT_EQ(unknown.check_fun_id(true), -1);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(negative.check_fun_id(true), 2);
    EXPECT_NE(output().find("function ID -1 is negative"), std::string::npos);

    Qk_function* wide = make_function("w", {}, 0x10000);
    // An ID above 16 bits needs the 32-bit push; cutting 0x10000 would give function 0.
    EXPECT_EQ(gen(new Qk_fun_name_expression(wide->fun_sym)), "9F 00 00 01 00");
    Qk_function* narrow = make_function("n", {}, 0x901);
    EXPECT_EQ(gen(new Qk_fun_name_expression(narrow->fun_sym)), "1F 01 09");
}

TEST_F(Expression_test, TemporariesNumberedAcrossFunctions) {
    Qk_function* f = make_function("f", {"a"});
    Qk_function* g = make_function("g", {});
    Basic_block b1, b2;
    auto* e1 = Bin(0x09, V(var(f, "a")), I(1));
    // need_var evaluates the expression, stores it in a new hidden variable and returns that
    // variable. The number in the name runs on across functions, but the slot belongs to the
    // function: f already has 'a' in slot 0, so its temporary gets slot 1, while g starts at 0.
    Qk_var_symbol* t0 = e1->need_var(&b1, f);
    auto* e2 = I(5);
    Qk_var_symbol* t1 = e2->need_var(&b2, g);
    ASSERT_TRUE(t0 && t1);
    EXPECT_EQ(t0->name, "_tmpval_0");
    EXPECT_EQ(t1->name, "_tmpval_1");
    EXPECT_EQ(code_of(b1), "21 00 00 1F 01 00 09 12 01 00");
    EXPECT_EQ(code_of(b2), "1F 05 00 12 00 00");
    // A variable's value is already in a variable.
    Qk_var_expression ve(var(f, "a"));
    EXPECT_EQ(ve.need_var(&b1, f), var(f, "a"));
    // need_var leaves the expression with the caller, so the test deletes it.
    delete e1;
    delete e2;
}

// A user variable named like a hidden temporary is an error, not a crash.
TEST_F(Expression_test, HiddenNameCollisionIsAnError) {
    Qk_function* f = make_function("f", {});
    at(1, 3);
    f->add_var_symbol("_tmpval_0", true);
    at(4, 7);
    auto* e = Bin(0x09, I32(100000), I(0));
    Basic_block b;
    // The name is claimed before any code is written, so a failure returns null and leaves the
    // block empty. Callers have to check for null. The clash depends on the numbering starting at
    // 0 in this test.
    EXPECT_EQ(e->need_var(&b, f), nullptr);
    EXPECT_EQ(code_of(b), "");
    EXPECT_EQ(output(),
              "t.qks:4:7: error: redefinition of '_tmpval_0'\n"
              "t.qks:1:3: note: previous declaration is here\n");
    delete e;
}

// Elements are pushed from last to first, followed by 1E and the count. A null element is dropped
// and not counted, so the array with a hole has a count of 1.
TEST_F(Expression_test, ArraysAndAppend) {
    Qk_function* f = make_function("f", {"x"});
    auto* three = new Qk_array_expression(I(1), I(2));
    three->add(I(3));
    EXPECT_EQ(gen(three), "1F 03 00 1F 02 00 1F 01 00 1E 03 00");
    EXPECT_EQ(gen(new Qk_array_expression()), "1E 00 00");
    auto* holes = new Qk_array_expression(nullptr, I(4));
    EXPECT_EQ(gen(holes), "1F 04 00 1E 01 00");

    // append_to moves the elements over in order and carries the repeat flag.
    auto* target = new Qk_array_expression(I(1));
    auto* moved = new Qk_array_expression(I(2), I(3));
    moved->contains_repeat = true;
    // An array argument is spliced in element by element, not nested, while a single expression is
    // added as one element. That is why the count ends at 4.
    target->concat(moved);
    target->concat(I(4));
    EXPECT_TRUE(target->contains_repeat);
    EXPECT_EQ(gen(target), "1F 04 00 1F 03 00 1F 02 00 1F 01 00 1E 04 00");

    // x << 1 << 2;
    Qk_expression* x = V(var(f, "x"));
    // The same node serves as the target and as the left operand. Both appended values are
    // collected in one array. The code builds that array, pushes x, joins the two with a count of
    // 2 and stores the result in slot 0. As the last value pushed is the first element, x comes
    // first.
    auto* stmt = Assign(x, new Qk_append_expression(x, new Qk_array_expression(I(1), I(2))));
    Qk_block_list blocks;
    Basic_block* cur = new Basic_block();
    blocks.push_back(cur);
    Qk_label_map labels;
    Qk_loop_data_stack loops;
    stmt->gen(f, blocks, cur, nullptr, labels, loops);
    EXPECT_EQ(code_of(*cur), "1F 02 00 1F 01 00 1E 02 00 21 00 00 1E 02 00 12 00 00");
    delete stmt;   // deletes the shared target once
    for (Basic_block* b : blocks) delete b;
}

// The index is pushed first, then one opcode names the array by slot. Locals, statics and class
// members each have their own pair for reading and storing: 26/46, 5A/5B and 5D/5E. The slot is a
// signed 16-bit operand, so -2 appears as FE FF. A missing index produces no code at all.
TEST_F(Expression_test, ElementAccess) {
    Qk_function* f = make_function("f", {"a", "i"});   // i slot 0, a slot 1
    auto* st = new Qk_static_var_symbol("s", -2);
    EXPECT_EQ(gen(new Qk_arrayelem_expression(var(f, "a"), V(var(f, "i")))), "21 00 00 26 01 00");
    EXPECT_EQ(assign(new Qk_arrayelem_expression(var(f, "a"), I(3))), "1F 03 00 46 01 00");
    EXPECT_EQ(gen(new Qk_static_arrayelem_expression(st, I(1))), "1F 01 00 5A FE FF");
    EXPECT_EQ(assign(new Qk_static_arrayelem_expression(st, I(1))), "1F 01 00 5B FE FF");
    auto* member = new Qk_class_var_symbol("m", 4);
    EXPECT_EQ(gen(new Qk_class_arrayelem_expression(member, I(1))), "1F 01 00 5D 04 00");
    EXPECT_EQ(assign(new Qk_class_arrayelem_expression(member, I(1))), "1F 01 00 5E 04 00");
    EXPECT_EQ(gen(new Qk_arrayelem_expression(var(f, "a"), nullptr)), "");
}

// An element count beyond the 16-bit operand is an error, not a wrapped count.
TEST_F(Expression_test, ArrayCountBeyondSixteenBits) {
    at(9, 1);
    auto* big = new Qk_array_expression();
    // One element more than the operand can count; each one generates a single instruction.
    for (int i = 0; i < 65536; ++i) big->add(new Qk_item_expression());
    Basic_block b;
    big->gen_value(&b);
    delete big;
    // Counts instructions instead of comparing text: the elements were generated, but the array
    // operation after them was left out.
    EXPECT_EQ(b.instructions.size(), 65536u);   // no arrc
    EXPECT_EQ(output(), "t.qks:9:1: error: array has 65536 elements; at most 65535 are supported\n");
}

}  // namespace
