// Calls: argument checks, the code of direct, method, intrinsic and indirect
// calls, and what a call's result is known to be.
#include <memory>
#include <string>
#include <vector>

#include "array_expression.h"
#include "call.h"
#include "class.h"
#include "class_builders.h"
#include "funsym.h"

namespace {

using Call_expression_test = Class_builder_test;

// An argument list of 16-bit integer pushes.
Qk_array_expression* ints(const std::vector<int>& values) {
    // Elements are added in source order. The generated code pushes them from last to first, so
    // ints({1, 2}) appears as "1F 02 00 1F 01 00" in the expected bytes below.
    auto* a = new Qk_array_expression();
    for (int v : values) a->add(new Qk_int_expression(v, OP_pushi));
    return a;
}

// Each element keeps the source position that was current when it was created, so tests that check
// columns call at() before building each one and only then gather them here.
Qk_array_expression* list(std::vector<Qk_expression*> elements) {
    auto* a = new Qk_array_expression();
    for (Qk_expression* e : elements) a->add(e);
    return a;
}

// The slot is what shows in the generated code: an instance in slot 2 is pushed as "21 02 00".
Qk_expression* instance(Qk_class* cls, int slot) {
    return new Qk_class_expression(new Qk_class_inst_symbol("obj", cls, slot));
}

// Generates the call alone into a fresh block.
std::string code(Qk_call_expression& call) {
    // The block is new for each call, so the text returned holds only this call's bytes. An empty
    // string means that generation emitted nothing, which is how several tests see that a call was
    // refused.
    Basic_block b;
    call.gen_value(&b);
    return code_of(b);
}

TEST_F(Call_expression_test, ArgumentCountsLeaveOutThis) {
    set_autonumber(0x900);
    // The position set here is that of the declarations that follow, and it returns in the
    // "declared here" notes: 1:6 for m and 2:6 for f.
    at(1, 6);
    Qk_class* box = new_class("Box");
    Qk_function* m = add_method(box, "m", 2);   // (this, p0, p1)
    at(2, 6);
    Qk_function* f = new_function("f", 0x800, {new Qk_var_symbol("a")});
    // Reading the output also empties it. Anything reported while the declarations were built is
    // dropped here, so that each comparison below sees only the messages of its own call.
    output();
    struct Case {
        Qk_function_symbol* fun;
        std::vector<int> args;
        std::string expected;
    } cases[] = {
        {m->fun_sym, {1, 2}, ""},
        {m->fun_sym, {1, 2, 3},
         "t.qks:5:3: error: too many arguments to 'm': expected 2, got 3\n"
         "t.qks:1:6: note: function declared here\n"},
        {m->fun_sym, {},
         "t.qks:5:3: error: too few arguments to 'm': expected 2, got 0\n"
         "t.qks:1:6: note: function declared here\n"},
        {f->fun_sym, {},
         "t.qks:5:3: error: too few arguments to 'f': expected 1, got 0\n"
         "t.qks:2:6: note: function declared here\n"},
        {f->fun_sym, {4}, ""},
    };
    for (const Case& c : cases) {
        at(5, 3);
        // The call takes its position, 5:3, when it is constructed. The method m has three
        // parameters with "this", but the messages must say "expected 2", since the caller never
        // writes the instance as an argument.
        Qk_call_expression call(c.fun, ints(c.args), f);
        call.check_arguments();
        EXPECT_EQ(output(), c.expected) << c.fun->name << " with " << c.args.size();
    }
}

TEST_F(Call_expression_test, ClassArgumentsAreComparedByName) {
    at(1);
    Qk_class* box = new_class("Box");
    Qk_class* crate = new_class("Crate", box);
    Qk_class* other = new_class("Other");
    at(2, 10);
    // Each parameter gets a column of its own because a class mismatch adds a note at the
    // parameter, not at the function: 2:10 for b and 2:20 for v.
    auto* b = new Qk_class_inst_symbol("b", box, 0);
    at(2, 20);
    auto* v = new Qk_var_symbol("v");
    at(2, 1);
    Qk_function* g = new_function("g", 0x900, {b, v});
    output();

    // A derived class is accepted where its base is required, but a class instance is not accepted
    // for a plain parameter, nor a plain value for a class. The last case has two faults and
    // expects both to be reported, so the check must go on after the first mismatch.
    struct Case {
        const char* what;
        Qk_class* first;    // null: a plain value
        Qk_class* second;
        std::string expected;
    } cases[] = {
        {"same class", box, nullptr, ""},
        {"derived class", crate, nullptr, ""},
        {"plain value for a class", nullptr, nullptr,
         "t.qks:6:5: error: argument 1 to 'g' requires class 'Box', but has type 'var'\n"
         "t.qks:2:10: note: passing argument to parameter 'b' here\n"},
        {"both wrong", other, box,
         "t.qks:6:5: error: argument 1 to 'g' requires class 'Box', but has class type 'Other'\n"
         "t.qks:2:10: note: passing argument to parameter 'b' here\n"
         "t.qks:6:9: error: argument 2 to 'g' requires 'var', but has class type 'Box'\n"
         "t.qks:2:20: note: passing argument to parameter 'v' here\n"},
    };
    for (const Case& c : cases) {
        // The arguments are placed at 6:5 and 6:9 and the call at 6:1. The errors name the
        // argument columns, so a check that used the call's own position would fail here.
        at(6, 5);
        Qk_expression* a1 = c.first ? instance(c.first, 1) : new Qk_int_expression(1, OP_pushi);
        at(6, 9);
        Qk_expression* a2 = c.second ? instance(c.second, 2) : new Qk_int_expression(2, OP_pushi);
        at(6, 1);
        Qk_call_expression call(g->fun_sym, list({a1, a2}), g);
        call.check_arguments();
        EXPECT_EQ(output(), c.expected) << c.what;
    }
}

TEST_F(Call_expression_test, MethodArgumentsAreNumberedFromOne) {
    set_autonumber(0x900);
    at(1);
    Qk_class* box = new_class("Box");
    at(3, 12);
    auto* p = new Qk_class_inst_symbol("p", box, 0);
    at(3, 1);
    // "this" comes first in the parameter list, so argument 2 is compared with the third
    // parameter, p. Without that shift the second argument would be held against a, a plain
    // variable, and the mismatch would go unnoticed.
    Qk_function* m = add_method(
        box, "m", {new Qk_class_inst_symbol("this", box, 0), new Qk_var_symbol("a"), p});
    output();
    at(7, 8);
    Qk_expression* a = new Qk_int_expression(1, OP_pushi);
    at(7, 11);
    Qk_expression* bad = new Qk_int_expression(2, OP_pushi);
    Qk_call_expression call(m->fun_sym, list({a, bad}), m);
    call.item = instance(box, 4);
    call.check_arguments();
    EXPECT_EQ(output(),
              "t.qks:7:11: error: argument 2 to 'm' requires class 'Box', but has type 'var'\n"
              "t.qks:3:12: note: passing argument to parameter 'p' here\n");
}

TEST_F(Call_expression_test, IntrinsicsAreNotChecked) {
    // The intrinsic table is empty until a game is selected, so this must come before
    // IntrinsicTable is indexed.
    select_game(1);
    // Five arguments pass without a message, and no calling function is given: an intrinsic has no
    // declared parameters here to compare with.
    Qk_call_expression call(IntrinsicTable[0], ints({1, 2, 3, 4, 5}), nullptr);
    call.check_arguments();
    EXPECT_EQ(output(), "");
}

TEST_F(Call_expression_test, IndirectCalls) {
    at(1);
    Qk_function* caller = new_function("c", 0x900, {});
    auto* h = new Qk_var_symbol("h", 0);
    auto* o = new Qk_var_symbol("o", 1);
    // Arguments are pushed from last to first, then the item, then the variable that holds the
    // function. Without an item the byte 3E takes its place; with one, o is pushed from slot 1 as
    // "21 01 00". A call with arguments ends in D4 and their count, as in "D4 02", while a call
    // without any ends in the single byte 53.
    struct Case {
        std::vector<int> args;
        bool with_item;
        std::string expected;
    } cases[] = {
        {{}, false, "3E 21 00 00 53"},
        {{1, 2}, false, "1F 02 00 1F 01 00 3E 21 00 00 D4 02"},
        {{1, 2}, true, "1F 02 00 1F 01 00 21 01 00 21 00 00 D4 02"},
        {{}, true, "21 01 00 21 00 00 53"},
    };
    for (const Case& c : cases) {
        Qk_call_expression call(new Qk_var_expression(h), ints(c.args), caller);
        if (c.with_item) call.item = new Qk_var_expression(o);
        // A new call counts its result as used, and for an indirect call that is an error. It has
        // to be switched off wherever only the code matters.
        call.result_used = false;
        EXPECT_EQ(code(call), c.expected);
    }
    // 255 is the largest count that fits in one byte. The 17 characters compared are the last six
    // bytes with the spaces between them, ending in the count FF.
    std::vector<int> many(255, 7);
    Qk_call_expression call(new Qk_var_expression(h), ints(many), caller);
    call.result_used = false;
    const std::string bytes = code(call);
    EXPECT_EQ(bytes.substr(bytes.size() - 17), "3E 21 00 00 D4 FF");
    EXPECT_EQ(output(), "");
}

TEST_F(Call_expression_test, IndirectCallFaultsAreErrors) {
    at(1);
    Qk_function* caller = new_function("c", 0x900, {});
    auto* h = new Qk_var_symbol("h", 0);
    // The engine leaves no value for an indirect call: x = (*h)(1);
    at(4, 9);
    Qk_call_expression used(new Qk_var_expression(h), ints({1}), caller);
    // The error does not cut generation short: the complete call is still emitted.
    EXPECT_EQ(code(used), "1F 01 00 3E 21 00 00 D4 01");
    EXPECT_EQ(output(), "t.qks:4:9: error: indirect call does not return a value\n");
    // callindex holds the count in one byte: 256 arguments are refused, not wrapped to 0.
    at(5, 2);
    Qk_call_expression many(new Qk_var_expression(h), ints(std::vector<int>(256, 7)), caller);
    many.result_used = false;
    const std::string bytes = code(many);
    // The last four bytes are the push of the function variable, so the arguments were generated
    // but no call instruction follows them.
    EXPECT_EQ(bytes.substr(bytes.size() - 11), "3E 21 00 00");
    EXPECT_EQ(output(), "t.qks:5:2: error: too many arguments in indirect call: 256 (at most 255)\n");
    // Reading the output empties the text but leaves the error count alone, so this covers both
    // faults.
    EXPECT_EQ(error_count(), 2);
}

TEST_F(Call_expression_test, FunctionCalls) {
    at(1);
    Qk_function* caller = new_function("c", 0x900, {});
    Qk_function* f = new_function("f", 0x901, {new Qk_var_symbol("a")});
    Qk_function* g = new_function("g", 0x902, {});
    Qk_function* obj = new_function("obj", 0x600, {new Qk_var_symbol("a")}, RET_none, FK_object);
    Qk_function* far = new_function("far", 0x12345, {});
    output();
    // Builds and generates one call from the same caller each time, so the caller's list of
    // externs grows across the checks below and their order matters.
    auto call = [&](Qk_function* fun, std::vector<int> args, bool original,
                    Qk_expression* item) {
        Qk_call_expression c(fun->fun_sym, ints(args), caller, original);
        c.item = item;
        c.result_used = false;
        return code(c);
    };
    // The operand after 24 is the function's position among the caller's externs, not its number.
    // f is called first and gets 0, g gets 1, and the second call of f must find 0 again instead
    // of adding another entry.
    EXPECT_EQ(call(f, {7}, false, nullptr), "1F 07 00 24 00 00");
    EXPECT_EQ(call(g, {}, false, nullptr), "24 01 00");
    EXPECT_EQ(call(f, {8}, false, nullptr), "1F 08 00 24 00 00");
    // The number 0x600 follows 47 with its low byte first, as "00 06". The item's own code is the
    // 3E before it.
    EXPECT_EQ(call(obj, {7}, false, new Qk_item_expression()), "1F 07 00 3E 47 00 06");
    // 0x12345 does not fit in 16 bits, so the wider form is chosen and carries all four bytes: "45
    // 23 01 00".
    EXPECT_EQ(call(far, {}, false, nullptr), "A4 45 23 01 00");
    // The call of the original names f by its number 0x901, written "01 09", and not by its place
    // among the externs.
    EXPECT_EQ(call(f, {7}, true, nullptr), "1F 07 00 3E 52 01 09");
    // calle names the function by number but still enters it among the
    // externs; call32 and callo do not.
    ASSERT_EQ(caller->externs.size(), 3u);
    EXPECT_EQ(caller->externs[0], f->fun_sym);
    EXPECT_EQ(caller->externs[1], g->fun_sym);
    EXPECT_EQ(caller->externs[2], obj->fun_sym);
    EXPECT_EQ(output(), "");

    // callo carries a 16-bit number: a function with a 32-bit number is never
    // called by its low half.
    at(9, 3);
    // The low half of 0x12345 is 0x2345, which would be a different function. The call must be
    // refused with no bytes emitted.
    EXPECT_EQ(call(far, {}, true, nullptr), "");
    const std::string out = output();
    EXPECT_EQ(out.rfind("t.qks:9:3: error: original call of function 'far'", 0), 0u) << out;
    EXPECT_EQ(error_count(), 1);
}

TEST_F(Call_expression_test, GenerationMessagesPointAtTheCall) {
    at(1);
    Qk_function* caller = new_function("c", 0x900, {});
    Qk_function* f = new_function("f", 0x901, {});
    output();
    at(9, 4);
    Qk_call_expression used(f->fun_sym, ints({}), caller);
    at(20, 1);   // generation runs long after the parse
    EXPECT_EQ(code(used), "24 00 00");
    const std::string out = output();
    // Only the start is compared, so text that follows the error is not fixed by this test. The
    // position must be 9:4, where the call was built, and not the current 20:1.
    EXPECT_EQ(out.rfind("t.qks:9:4: error: void function 'f' does not return a value\n", 0), 0u)
        << out;
    // Generation has to restore the location stack on the error path too, or later messages could
    // be placed at this call.
    EXPECT_TRUE(node_location_stack.empty());
}

TEST_F(Call_expression_test, MethodCalls) {
    set_autonumber(0x900);
    at(1);
    // Takes class number 0 so that Box gets 1. With Box as the first class, its number could not
    // be told from a zero operand in the callms check below.
    new_class("First");
    Qk_class* box = new_class("Box");
    Qk_function* m = add_method(box, "m", 1);
    Qk_function* n = add_method(box, "n", 0);
    Qk_function* caller = new_function("c", 0x950, {});
    output();
    {
        Qk_call_expression c(n->fun_sym, ints({}), caller);
        c.item = instance(box, 2);
        c.result_used = false;
        // The instance is pushed from slot 2, then 56 is followed by the method number. m was
        // added first and has 0, so n has 1.
        EXPECT_EQ(code(c), "21 02 00 56 01 00");
    }
    {
        Qk_call_expression c(m->fun_sym, ints({5}), caller);
        c.item = instance(box, 2);
        c.result_used = false;
        // The argument is pushed before the instance, the same order as for an item in an indirect
        // call.
        EXPECT_EQ(code(c), "1F 05 00 21 02 00 56 00 00");
    }
    {
        // Box::n() names the class: callms with the method and class numbers.
        Qk_call_expression c(n->fun_sym, ints({}), caller);
        c.item = instance(box, 2);
        c.method_class = box;
        c.result_used = false;
        EXPECT_EQ(code(c), "21 02 00 57 01 00 01 00");
    }
    {
        // Inside a method the instance is its own "this".
        Qk_call_expression c(n->fun_sym, ints({}), m);
        // No item is set here, so the instance comes from the calling method m, where "this" is in
        // slot 1.
        c.result_used = false;
        EXPECT_EQ(code(c), "21 01 00 56 01 00");
    }
    EXPECT_EQ(output(), "");
    // Methods are reached by method number, so calling them must not enter anything among the
    // caller's externs.
    EXPECT_TRUE(caller->externs.empty());
}

TEST_F(Call_expression_test, MethodAndClassNumbersMustFitTheirOperands) {
    set_autonumber(0x900);
    at(1);
    Qk_class* box = new_class("Box");
    Qk_function* n = add_method(box, "n", 0);
    Qk_function* caller = new_function("c", 0x950, {});
    output();
    // 0x10000 is the first value that needs more than 16 bits. Cut to two bytes it would become 0
    // and call another method, so nothing may be emitted.
    n->fun_sym->method_index = 0x10000;
    at(4, 2);
    Qk_call_expression c(n->fun_sym, ints({}), caller);
    c.item = instance(box, 2);
    c.result_used = false;
    EXPECT_EQ(code(c), "");
    // 0xFFFF is the largest number that fits. With the method number valid again, the class number
    // set next is the only fault in the second call.
    n->fun_sym->method_index = 0xFFFF;
    box->number = 0x10000;
    Qk_call_expression d(n->fun_sym, ints({}), caller);
    d.item = instance(box, 2);
    d.method_class = box;
    d.result_used = false;
    EXPECT_EQ(code(d), "");
    EXPECT_EQ(output(),
              "t.qks:4:2: error: member function 'n' has method number 65536, which does not fit "
              "in 16 bits\n"
              "t.qks:4:2: error: class 'Box' has number 65536, which does not fit in 16 bits\n");
    // Without a named class the call does not encode the class number, so the same call now
    // succeeds although box still has a number that is too large.
    d.method_class = nullptr;
    EXPECT_EQ(code(d), "21 02 00 56 FF FF");
}

TEST_F(Call_expression_test, IntrinsicCalls) {
    select_game(1);
    Qk_intrinsic_symbol* random = IntrinsicTable[0];
    at(3, 5);
    {
        Qk_call_expression c(random, ints({1, 2}), nullptr);
        // The arguments come first, again from last to first, then 38, the intrinsic number in two
        // bytes and the argument count in one.
        EXPECT_EQ(code(c), "1F 02 00 1F 01 00 38 00 00 02");
    }
    {
        Qk_call_expression c(IntrinsicTable[0x11], ints({1}), nullptr);
        c.item = new Qk_item_expression();
        c.result_used = false;
        // The final 02 counts the item together with the single argument, and 39 replaces 38 when
        // an item is given.
        EXPECT_EQ(code(c), "1F 01 00 3E 39 11 00 02");
    }
    {
        Qk_call_expression c(random, ints(std::vector<int>(255, 0)), nullptr);
        const std::string bytes = code(c);
        EXPECT_EQ(bytes.substr(bytes.size() - 11), "38 00 00 FF");
    }
    EXPECT_EQ(output(), "");
    {
        // calli/callis hold the count in one byte; the item counts too.
        Qk_call_expression c(random, ints(std::vector<int>(255, 0)), nullptr);
        c.item = new Qk_item_expression();
        // 255 arguments and the item make 256. Unlike an indirect call with too many arguments,
        // which keeps its pushes, this one emits nothing.
        EXPECT_EQ(code(c), "");
        EXPECT_EQ(output(),
                  "t.qks:3:5: error: too many arguments to intrinsic 'QI_get_random': 256 (at most "
                  "255)\n");
    }
}

TEST_F(Call_expression_test, SymbolThatCannotBeCalledIsReportedOnce) {
    at(1);
    Qk_function* caller = new_function("c", 0x900, {});
    auto* x = new Qk_var_symbol("x", 0);
    at(6, 7);
    Qk_call_expression c(x, ints({1}), caller);
    Basic_block b;
    c.gen_value(&b);
    EXPECT_EQ(output(), "t.qks:6:7: error: called object 'x' is not a function or intrinsic\n");
    // Clearing the callee is what keeps the second generation below silent. Every later query on
    // the call then has to cope with a null callee, as the last two checks show.
    EXPECT_EQ(c.called, nullptr);
    // The tracker is attached even though the call failed, so what was known about variables
    // before it is still revised.
    EXPECT_EQ(b.trackers.size(), 1u);
    Basic_block again;
    c.gen_value(&again);
    EXPECT_EQ(code_of(again), "");
    EXPECT_EQ(output(), "");
    EXPECT_FALSE(c.is_class_value());
    EXPECT_EQ(c.check_fun_id(true), FID_unknown);
}

TEST_F(Call_expression_test, CallsForgetStaticsAndClassMembers) {
    at(1);
    Qk_function* caller = new_function("c", 0x900, {});
    Qk_function* f = new_function("f", 0x901, {});
    auto* local = new Qk_var_symbol("l", 0);
    auto* stat = new Qk_static_var_symbol("s", 0);
    auto* member = new Qk_class_var_symbol("m", 0);
    // Direct and indirect calls must behave alike here: whatever function runs may change statics
    // and class members, but it cannot reach the caller's local variable.
    for (bool indirect : {false, true}) {
        std::unique_ptr<Qk_call_expression> c(
            indirect ? new Qk_call_expression(new Qk_var_expression(local), ints({}), caller)
                     : new Qk_call_expression(f->fun_sym, ints({}), caller));
        c->result_used = false;
        Basic_block b;
        c->gen_value(&b);
        ASSERT_EQ(b.trackers.size(), 1u);
        Tracked_map map;
        map.set(local, Qk_array_info::script(3));
        map.set(stat, Qk_array_info::script(3));
        map.set(member, Qk_array_info::single());
        // The tracker is run by hand on a prepared map. Of the three entries only the local may
        // remain; keeping either of the others would let later code rely on outdated knowledge.
        b.trackers[0](map, false);
        EXPECT_EQ(map.size(), 1u);
        EXPECT_TRUE(map.contains(local));
    }
}

TEST_F(Call_expression_test, FunctionIdOfACallResult) {
    select_game(2);
    // The report flag governs only the message. The classification returned must be the same
    // either way, which is why two of the intrinsics are queried with both values.
    auto fun_id = [](Qk_intrinsic_symbol* s, bool report) {
        Qk_call_expression c(s, ints({}), nullptr);
        return c.check_fun_id(report);
    };
    at(4, 11);
    EXPECT_EQ(fun_id(IntrinsicTable[0xCA], true), FID_valid);   // QI_get_quirkscript_fun
    EXPECT_EQ(fun_id(IntrinsicTable[0x18], false), FID_shape_number);
    EXPECT_EQ(fun_id(IntrinsicTable[0], false), FID_intrinsic_result);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(fun_id(IntrinsicTable[0x18], true), FID_shape_number);
    EXPECT_EQ(output(),
              "t.qks:4:11: warning: a shape number is a function ID only below 0x400; use "
              "QI_get_quirkscript_fun instead [-Wshape-to-function]\n");
    // The shape number gives only a warning, so it must not raise the error count.
    EXPECT_EQ(error_count(), 0);
    EXPECT_EQ(fun_id(IntrinsicTable[0], true), FID_intrinsic_result);
    EXPECT_EQ(output(),
              "t.qks:4:11: error: result of intrinsic 'QI_get_random' cannot be used as a script "
              "function ID\n");
    // Disabling the warning removes its text but not the finding: the result is still classified
    // as a shape number.
    diagnostic_state.warning_enabled[W_shape_to_function] = false;
    EXPECT_EQ(fun_id(IntrinsicTable[0x18], true), FID_shape_number);
    EXPECT_EQ(output(), "");

    Qk_function* f = new_function("f", 0x900, {}, RET_value);
    Qk_call_expression direct(f->fun_sym, ints({}), nullptr);
    // What a script function returns cannot be told from the call, so the answer is unknown and
    // nothing is reported even when reporting is on. The same holds for the indirect call below.
    EXPECT_EQ(direct.check_fun_id(true), FID_unknown);
    Qk_call_expression indirect(new Qk_int_expression(0x900, OP_pushi), ints({}), nullptr);
    EXPECT_EQ(indirect.check_fun_id(true), FID_unknown);
    EXPECT_EQ(output(), "");
}

TEST_F(Call_expression_test, FunctionIdBuildsTheIntrinsicTable) {
    at(2);
    // The symbol is made by hand because the table is still empty and no entry can be taken from
    // it.
    auto* shape = new Qk_intrinsic_symbol("QI_get_item_shape", 0x11);
    Qk_call_expression c(shape, ints({}), nullptr);
    EXPECT_TRUE(IntrinsicTable.empty());
    // Classifying the result needs the table, so the query builds it first and falls back to a
    // default game. Passing false silences only messages about the function ID; the warning about
    // the missing game still appears, at 2:1.
    EXPECT_EQ(c.check_fun_id(false), FID_shape_number);
    EXPECT_EQ(IntrinsicTable.size(), 256u);
    EXPECT_EQ(output(),
              "t.qks:2:1: warning: no #game directive specified; assuming 'embervault' "
              "[-Wmissing-game]\n");
}

TEST_F(Call_expression_test, ResultTypeFollowsTheCallee) {
    at(1);
    Qk_class* box = new_class("Box");
    // The function is created with -1 as its return kind and gets its class in the next step. rec
    // below does the same with a struct.
    Qk_function* make = new_function("make", 0x900, {}, -1);
    make->fun_sym->set_ret_class(box);
    auto* s = new Qk_struct_symbol("S");
    Qk_function* rec = new_function("rec", 0x901, {}, -1);
    rec->fun_sym->set_ret_struct(s);
    Qk_function* plain = new_function("plain", 0x902, {}, RET_value);
    output();
    Qk_call_expression a(make->fun_sym, ints({}), nullptr);
    Qk_call_expression b(rec->fun_sym, ints({}), nullptr);
    Qk_call_expression c(plain->fun_sym, ints({}), nullptr);
    EXPECT_TRUE(a.is_class_value());
    EXPECT_EQ(a.get_cls(), box);
    EXPECT_FALSE(a.is_struct_value());
    EXPECT_TRUE(b.is_struct_value());
    EXPECT_EQ(b.get_struct(), s);
    EXPECT_FALSE(b.is_class_value());
    EXPECT_FALSE(c.is_class_value());
    EXPECT_FALSE(c.is_struct_value());
    // A plain result has no class, so get_cls gives null and callers must allow for it.
    EXPECT_EQ(c.get_cls(), nullptr);
    Tracked_map map;
    EXPECT_EQ(a.get_array_info(map).kind, 0);
}

TEST_F(Call_expression_test, ClassInstanceArgumentsDoNotBreakTheCheckWhenTheClassIsUnknown) {
    // A parameter or argument whose class name did not resolve was reported
    // where it was written; the call check has nothing to compare.
    at(1);
    Qk_class* box = new_class("Box");
    // The two parameters cover both sides: the first has no known class and receives a plain
    // value, while the second requires Box and receives an instance whose class is unknown.
    // Neither null class may be followed or reported again.
    Qk_function* g = new_function("g", 0x900, {new Qk_class_inst_symbol("b", nullptr, 0),
                                               new Qk_class_inst_symbol("c", box, 0)});
    output();
    Qk_call_expression call(g->fun_sym,
                            list({new Qk_int_expression(1, OP_pushi),
                                  new Qk_class_expression(new Qk_class_inst_symbol("u", nullptr, 1))}),
                            g);
    call.check_arguments();
    EXPECT_EQ(output(), "");
}

TEST_F(Call_expression_test, StatementDropsTheResult) {
    at(1);
    Qk_function* f = new_function("f", 0x900, {});
    auto* call = new Qk_call_expression(f->fun_sym, ints({}), f);
    // The result counts as used until a statement says otherwise. Without the change made by
    // Qk_call_statement, calling a void function as a statement would report a missing value.
    EXPECT_TRUE(call->result_used);
    Qk_call_statement st(call);
    EXPECT_FALSE(call->result_used);
    // A temporary call can be deleted without its arguments.
    Qk_array_expression* args = ints({1});
    auto* temp = new Qk_call_expression(f->fun_sym, args, f);
    // Afterwards the list belongs to the code that took it. Deleting the call must leave it
    // intact, which the size check after the delete relies on, and the list then needs a delete of
    // its own.
    EXPECT_EQ(temp->release_arguments(), args);
    delete temp;
    EXPECT_EQ(args->elements.size(), 1u);
    delete args;
}

}  // namespace
