// Function symbols: numbering, kinds, every conflict message, scope entry,
// return types and the code of calls.
#include <climits>

#include "class.h"
#include "compiler_fixture.h"
#include "funsym.h"

namespace {

using Funsym_test = Compiler_test;

// Distinct names keep the parameters from being reported as duplicates of one another; each takes
// the location current at the time of the call.
std::vector<Qk_var_symbol*> params(int n) {
    std::vector<Qk_var_symbol*> v;
    for (int i = 0; i < n; ++i) v.push_back(new Qk_var_symbol("p" + std::to_string(i)));
    return v;
}

// Creates a global function symbol and enters it into the global scope.
Qk_function_symbol* declare(const std::string& name, int number, int nparams, bool is_extern,
                            int kind = FK_utility) {
    // The result may be an earlier symbol instead of a new one, when an extern of that name is
    // being defined. The outcome of the scope entry is not passed on, so tests about refusals call
    // add_function_symbol themselves.
    auto* f = Qk_function_symbol::create(name, number, params(nparams), is_extern, nullptr, kind);
    global_scope->add_function_symbol(f, nullptr);
    return f;
}

// Covers how number and kind fix each other. Given as a shape, 0x123 is its own ID but 0x500 maps
// to 0x1100. Given as a utility, a low number changes the kind instead: 0x200 becomes a shape with
// shape number 0x200, and 0x600 an object with none.
TEST_F(Funsym_test, ShapeNumbersAndImplicitKinds) {
    at(1);
    auto* a = declare("a", 0x123, 0, false, FK_shape);
    EXPECT_EQ(a->id, 0x123);
    EXPECT_EQ(a->shape, 0x123);
    auto* b = declare("b", 0x500, 0, false, FK_shape);
    EXPECT_EQ(b->id, 0x1100);
    EXPECT_EQ(b->shape, 0x500);
    auto* c = declare("c", 0x900, 0, false);
    EXPECT_EQ(c->kind, FK_utility);
    EXPECT_EQ(c->shape, -1);
    EXPECT_EQ(output(), "");
    at(3);
    auto* d = declare("d", 0x200, 0, false);
    auto* e = declare("e", 0x600, 0, false);
    EXPECT_EQ(d->kind, FK_shape);
    EXPECT_EQ(d->shape, 0x200);
    EXPECT_EQ(e->kind, FK_object);
    EXPECT_EQ(e->shape, -1);
    EXPECT_EQ(output(),
              "t.qks:3:1: warning: treating function 'd' as 'shape#' because its ID is below "
              "0x400 [-Wimplicit-function-kind]\n"
              "t.qks:3:1: warning: treating function 'e' as 'object#' because its ID is between "
              "0x400 and 0x7ff [-Wimplicit-function-kind]\n");

    // Once a start number is set, shape 0x500 draws its ID from the counter and no longer gets
    // 0x1100. The shape number is kept apart in its own field and stays 0x500.
    set_autonumber(0x3000);
    auto* f = declare("f", 0x500, 0, false, FK_shape);
    EXPECT_EQ(f->id, 0x3000);
    EXPECT_EQ(f->shape, 0x500);
    EXPECT_EQ(output(), "");
}

TEST_F(Funsym_test, AutomaticNumbering) {
    at(2);
    // A number of -1 asks for an automatic ID. The counter starts at -1 and is advanced before
    // use, so the first function gets 0.
    auto* a = declare("a", -1, 0, false);
    auto* b = declare("b", -1, 0, false);
    EXPECT_EQ(a->id, 0);
    EXPECT_EQ(b->id, 1);
    EXPECT_EQ(a->kind, FK_utility);   // an automatic ID does not imply a kind
    EXPECT_EQ(output(),
              "t.qks:2:1: warning: function 'a' is automatically numbered without a #autonumber "
              "directive [-Wautonumber]\n"
              "t.qks:2:1: warning: function 'b' is automatically numbered without a #autonumber "
              "directive [-Wautonumber]\n");
    declare("c", 0x900, 0, false);
    // The explicit 0x900 has just moved the counter, so the next automatic ID is 0x901.
    EXPECT_EQ(declare("d", -1, 0, false)->id, 0x901);
    // Without the directive every explicit ID moves the counter, also backwards.
    declare("e", 0x200, 0, false, FK_shape);
    EXPECT_EQ(declare("g", -1, 0, false)->id, 0x201);
    output();
    // With it, explicit IDs leave the counter alone.
    set_autonumber(0x5000);
    // The explicit 0x950 must not disturb the counter, and the start value is itself the first ID
    // given out: 0x5000, then 0x5001.
    declare("h", 0x950, 0, false);
    EXPECT_EQ(declare("i", -1, 0, false)->id, 0x5000);
    EXPECT_EQ(declare("j", -1, 0, false)->id, 0x5001);
    EXPECT_EQ(output(), "");
}

// A definition completes the extern symbol in place instead of making a second one, so pointers
// taken from the earlier declaration stay good. The declared 0x910 wins and the 0x950 of the
// definition is dropped without a message.
TEST_F(Funsym_test, ExternThenDefinitionKeepsDeclaredNumber) {
    auto* x = declare("h", 0x910, 1, true);
    EXPECT_TRUE(x->is_extern);
    EXPECT_EQ(x->definition, nullptr);
    auto* d = declare("h", 0x950, 1, false);
    EXPECT_EQ(d, x);
    EXPECT_EQ(d->id, 0x910);
    EXPECT_FALSE(d->is_extern);
    EXPECT_EQ(FunctionIdMap[0x910]->definition, d);
    // Uses count because subscripting a standard map would insert the missing key.
    EXPECT_EQ(FunctionIdMap.count(0x950), 0u);
    EXPECT_EQ(output(), "");
}

TEST_F(Funsym_test, CreationMessages) {
    // The arguments of one declaration. A number of -1 asks for an automatic ID, and kind 0 is
    // reported as 'utility' in the messages.
    struct Step {
        const char* name;
        int number;
        int nparams;
        bool is_extern;
        int kind;
    };
    // All steps but the last set the scene; the last one is the declaration under test.
    struct Case {
        std::vector<Step> steps;
        const char* expected;   // output of the last step; earlier steps' output dropped
    };
    // A number that is refused is replaced by an automatic one, which is why the autonumber
    // warning follows the shape errors. Shape 0x7FFFF500 is refused because its ID would pass the
    // int range. In the last case INT_MAX leaves the counter nowhere to go, so "next" ends up on
    // the same number and also clashes with "top".
    const Case cases[] = {
        {{{"QI_mine", 0x900, 0, false, 0}},
         "t.qks:5:3: error: function name 'QI_mine' is reserved for intrinsics (prefix 'QI_')\n"},
        {{{"n", -5, 0, false, FK_shape}},
         "t.qks:5:3: error: shape number cannot be negative\n"
         "t.qks:5:3: warning: function 'n' is automatically numbered without a #autonumber "
         "directive [-Wautonumber]\n"},
        {{{"big", 0x7FFFF500, 0, false, FK_shape}},
         "t.qks:5:3: error: shape number 2147480832 is too large to map to a function ID\n"
         "t.qks:5:3: warning: function 'big' is automatically numbered without a #autonumber "
         "directive [-Wautonumber]\n"},
        {{{"f", 0x100, 0, false, FK_shape}, {"f", 0x500, 0, false, FK_object}},
         "t.qks:5:3: error: conflicting kind for function 'f': declared as 'object#', "
         "previously 'shape#'\n"
         "t.qks:2:1: note: previous declaration is here\n"},
        {{{"h", 0x910, 1, true, 0}, {"h", -1, 2, true, 0}},
         "t.qks:5:3: error: conflicting declaration of function 'h': expected 1 parameters, "
         "got 2\n"
         "t.qks:2:1: note: previous declaration is here\n"
         "t.qks:5:3: warning: function 'h' is automatically numbered without a #autonumber "
         "directive [-Wautonumber]\n"},
        {{{"f", 0x900, 0, false, 0}, {"f", 0x900, 0, false, 0}},
         "t.qks:5:3: error: redefinition of function 'f'\n"
         "t.qks:2:1: note: previous declaration is here\n"},
        {{{"f", 0x900, 0, false, 0}, {"g", 0x900, 0, false, 0}},
         "t.qks:5:3: error: redefinition of function 'g': quirkscript ID 0x900 is already "
         "defined as 'f'\n"
         "t.qks:2:1: note: previous definition is here\n"},
        {{{"f", 0x900, 0, false, 0}, {"g", 0x900, 0, true, FK_object}},
         "t.qks:5:3: error: conflicting kind for function 'g' (quirkscript ID 0x900 previously "
         "declared as 'f'): declared as 'object#', previously 'utility'\n"
         "t.qks:2:1: note: previous declaration is here\n"},
        {{{"f", 0xABC, 1, false, 0}, {"g", 0xABC, 2, true, 0}},
         "t.qks:5:3: error: conflicting declaration of function 'g' (quirkscript ID 0xabc "
         "previously declared as 'f'): expected 1 parameters, got 2\n"
         "t.qks:2:1: note: previous declaration is here\n"},
        {{{"top", INT_MAX, 0, false, 0}, {"next", -1, 0, true, 0}},
         "t.qks:5:3: warning: function 'next' is automatically numbered without a #autonumber "
         "directive [-Wautonumber]\n"
         "t.qks:5:3: error: automatic function ID exceeds the supported range\n"
         "t.qks:5:3: error: function 'next' conflicts with previously declared function 'top' at "
         "quirkscript ID 0x7fffffff\n"
         "t.qks:2:1: note: previous declaration is here\n"},
    };
    for (const Case& c : cases) {
        // The scope, the number map and the counter outlast a case, so without a reset the names
        // and numbers reused below would conflict.
        reset_compiler_state();
        output();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            if (i + 1 == c.steps.size()) {
                output();
                at(5, 3);
                // Calls create directly instead of declare, so that the text holds the messages of
                // creation and none from entering the scope.
                Qk_function_symbol::create(s.name, s.number, params(s.nparams), s.is_extern,
                                           nullptr, s.kind);
            } else {
                at(2);
                declare(s.name, s.number, s.nparams, s.is_extern, s.kind);
            }
        }
        EXPECT_EQ(output(), c.expected) << c.steps.back().name;
    }
}

// With a start number set, the explicit 0x900 of f does not move the counter, so g is handed the
// very same ID. Automatic numbering does not skip a taken number: the clash is an error even
// though g is extern, g is marked invalid, and it is still linked to f through same_id_prev.
TEST_F(Funsym_test, AutomaticIdTakenUnderAutonumber) {
    set_autonumber(0x900);
    at(2);
    auto* f = declare("f", 0x900, 0, false);
    at(4);
    auto* g = declare("g", -1, 0, true);
    EXPECT_EQ(g->id, 0x900);
    EXPECT_EQ(g->same_id_prev, f);
    EXPECT_FALSE(g->valid);
    EXPECT_EQ(output(),
              "t.qks:4:1: error: function 'g' conflicts with previously declared function 'f' at "
              "quirkscript ID 0x900\n"
              "t.qks:2:1: note: previous declaration is here\n");
}

// Two names may share an explicit ID if kind and parameters agree and they are not both
// definitions. The map keeps the first symbol, the second points back to it through same_id_prev,
// and each name stays findable in the scope.
TEST_F(Funsym_test, SameIdDifferentNameIsAnAlias) {
    auto* f = declare("f", 0x900, 1, false);
    auto* g = declare("g", 0x900, 1, true);
    EXPECT_NE(g, f);
    EXPECT_EQ(g->same_id_prev, f);
    EXPECT_TRUE(g->valid);
    EXPECT_EQ(FunctionIdMap[0x900], f);
    EXPECT_EQ(global_scope->find_here("g"), g);
    EXPECT_EQ(output(), "");
}

// Functions that share an ID must agree on the type of each parameter, and that includes the
// struct or class behind it. The names a and b differ without complaint. Checking goes on after
// the first mismatch, so both parameters are reported.
TEST_F(Funsym_test, ParameterTypeConflict) {
    Qk_class box("Box");
    Qk_class other("Other");
    auto* st = new Qk_struct_symbol("Pt");
    // Gives the parameters of f a column of their own, so that the notes can be seen to point at
    // the parameter and not at the function, which is created at column 1.
    at(2, 10);
    auto* a = new Qk_var_symbol("a");
    auto* c1 = new Qk_class_inst_symbol("c", &box);
    at(2);
    Qk_function_symbol::create("f", 0x900, {a, c1}, false, nullptr, FK_utility);
    at(6, 4);
    auto* b = new Qk_struct_var_symbol("b", st);
    auto* c2 = new Qk_class_inst_symbol("c", &other);
    output();
    auto* g = Qk_function_symbol::create("g", 0x900, {b, c2}, true, nullptr, FK_utility);
    EXPECT_FALSE(g->valid);
    EXPECT_EQ(output(),
              "t.qks:6:4: error: conflicting type for parameter 1 of function 'g' (quirkscript ID "
              "0x900 previously declared as 'f'): expected 'var', got 'struct<Pt>'\n"
              "t.qks:2:10: note: previous parameter declaration is here\n"
              "t.qks:6:4: error: conflicting type for parameter 2 of function 'g' (quirkscript ID "
              "0x900 previously declared as 'f'): expected 'class<Box>', got 'class<Other>'\n"
              "t.qks:2:10: note: previous parameter declaration is here\n");
    EXPECT_EQ(param_type_name(c1), "class<Box>");
}

TEST_F(Funsym_test, MethodsInClassScope) {
    Qk_scope cls_scope;
    at(2);
    auto* m = Qk_function_symbol::create("m", -1, params(1), false, &cls_scope, FK_utility);
    // Creating a method does not enter it into the class scope. Without this step the second m
    // would find nothing to clash with.
    cls_scope.add(m);
    output();
    at(4);
    Qk_function_symbol::create("m", -1, params(1), false, &cls_scope, FK_utility);
    EXPECT_EQ(output(),
              "t.qks:4:1: error: redefinition of function 'm'\n"
              "t.qks:2:1: note: previous declaration is here\n"
              "t.qks:4:1: warning: function 'm' is automatically numbered without a #autonumber "
              "directive [-Wautonumber]\n");
    // Setting the flag by hand stands for a method taken over from a base class. The same
    // declaration is then an override and not a redefinition, leaving just the numbering warning.
    m->inherited = true;
    Qk_function_symbol::create("m", -1, params(1), false, &cls_scope, FK_utility);
    EXPECT_EQ(output(),
              "t.qks:4:1: warning: function 'm' is automatically numbered without a #autonumber "
              "directive [-Wautonumber]\n");
}

// The first type set on a function becomes binding. Repeating it is fine, while a different one
// returns false, clears ret_type_ok and leaves the first type in place.
TEST_F(Funsym_test, ReturnTypes) {
    at(2);
    auto* f = declare("f", 0x900, 0, false);
    EXPECT_TRUE(f->set_ret_type(RET_value));
    EXPECT_TRUE(f->set_ret_type(RET_value));
    at(3);
    EXPECT_FALSE(f->set_ret_type(RET_none));
    EXPECT_FALSE(f->ret_type_ok);
    EXPECT_EQ(f->ret_kind, RET_value);
    EXPECT_EQ(output(),
              "t.qks:3:1: error: conflicting return type for function 'f'\n"
              "t.qks:2:1: note: previous declaration is here\n");

    at(5);
    auto* g = declare("g", 0x900, 0, true);
    // g has no type of its own yet; the conflict comes from f, which holds the same ID and already
    // returns a value. The refusal does not stick, so the matching type is accepted next.
    EXPECT_FALSE(g->set_ret_type(RET_none));
    EXPECT_EQ(output(),
              "t.qks:5:1: error: conflicting return type for function 'g': quirkscript ID 0x900 "
              "was previously declared as 'f'\n"
              "t.qks:2:1: note: previous declaration is here\n");
    EXPECT_TRUE(g->set_ret_type(RET_value));   // the alias warning is off by default
    EXPECT_EQ(output(), "");
    // Setting the same type again now succeeds with a warning, which shows that the alias check
    // runs on repeated calls too and does not affect the result.
    ASSERT_TRUE(parse_warning_option("function-id-alias"));
    EXPECT_TRUE(g->set_ret_type(RET_value));
    EXPECT_EQ(output(),
              "t.qks:5:1: warning: function 'g' shares quirkscript ID 0x900 with previously "
              "declared function 'f' [-Wfunction-id-alias]\n"
              "t.qks:2:1: note: previous declaration is here\n");

    auto* st = new Qk_struct_symbol("S");
    Qk_class box("Box");
    auto* h = declare("h", 0x950, 0, false);
    h->set_ret_struct(st);
    EXPECT_EQ(h->get_struct(), st);
    EXPECT_EQ(h->get_cls(), nullptr);
    h->set_ret_class(&box);   // conflicts with the struct: kept
    EXPECT_EQ(h->get_struct(), st);
    // Nothing is expected of the result; the call has to cope with a null class.
    h->set_ret_class(nullptr);
    auto* k = declare("k", 0x960, 0, false);
    k->set_ret_class(&box);
    EXPECT_EQ(k->get_cls(), &box);
    EXPECT_TRUE(k->has_ret());
    EXPECT_EQ(k->get_ret_type(), RET_class);
}

TEST_F(Funsym_test, ScopeEntryOutcomes) {
    at(2);
    global_scope->add(new Qk_var_symbol("v", -1));
    auto* fv = Qk_function_symbol::create("v", 0x900, {}, true, nullptr, FK_utility);
    output();
    at(6);
    // The name is already held by a variable. The error carries the location where the function
    // symbol was created, 2:1, and not the current 6:1.
    EXPECT_FALSE(global_scope->add_function_symbol(fv, nullptr));
    // declare has already entered w, so this enters the same symbol a second time. That must
    // succeed silently.
    EXPECT_TRUE(global_scope->add_function_symbol(declare("w", 0x901, 0, true), nullptr));
    EXPECT_EQ(output(),
              "t.qks:2:1: error: redefinition of 'v'\n"
              "t.qks:2:1: note: previous declaration is here\n");

    // Different parameter count: plain and inherited forms.
    Qk_scope cls_scope;
    at(3);
    // The class scope goes in as the second argument below, and the clash is looked up there
    // although the call is made on the global scope. Both refusals use the same pair of symbols,
    // with one parameter against two, so the inherited flag alone selects the wording.
    auto* base_m = Qk_function_symbol::create("m", 0x990, params(1), false, &cls_scope, 0);
    cls_scope.add(base_m);
    base_m->inherited = true;
    auto* m2 = Qk_function_symbol::create("m", 0x991, params(2), false, &cls_scope, 0);
    output();
    EXPECT_FALSE(global_scope->add_function_symbol(m2, &cls_scope));
    EXPECT_EQ(output(),
              "t.qks:3:1: error: declaration of member function 'm' conflicts with its base-class "
              "declaration\n"
              "t.qks:3:1: note: previous declaration is here\n");
    base_m->inherited = false;
    EXPECT_FALSE(global_scope->add_function_symbol(m2, &cls_scope));
    EXPECT_EQ(output(),
              "t.qks:3:1: error: conflicting declaration of 'm'\n"
              "t.qks:3:1: note: previous declaration is here\n");

    // Same name and count, another ID, both defined.
    at(8);
    declare("f", 0x920, 0, false);
    at(9);
    // Emptied before the second f is created, so the expected text joins the messages of creation
    // with those of scope entry. The symbol keeps its own ID 0x930 even though it is a
    // redefinition, and that is what scope entry then objects to.
    output();
    auto* f2 = Qk_function_symbol::create("f", 0x930, {}, false, nullptr, FK_utility);
    EXPECT_EQ(f2->id, 0x930);
    EXPECT_FALSE(global_scope->add_function_symbol(f2, nullptr));
    EXPECT_EQ(output(),
              "t.qks:9:1: error: redefinition of function 'f'\n"
              "t.qks:8:1: note: previous declaration is here\n"
              "t.qks:9:1: error: declaration of 'f' has a different quirkscript ID\n"
              "t.qks:8:1: note: previous declaration is here\n");
}

// The second f is of another kind, so it cannot join the first and draws the fresh number 0x901.
// When the scope refuses it, the counter steps back to 0x900, and the next automatic function can
// have 0x901.
TEST_F(Funsym_test, RefusedExternGivesBackItsAutomaticNumber) {
    at(2);
    declare("f", 0x900, 0, true);
    at(4);
    auto* g = Qk_function_symbol::create("f", -1, {}, true, nullptr, FK_object);
    EXPECT_EQ(g->id, 0x901);
    EXPECT_EQ(autonumber_counter, 0x901);
    output();
    EXPECT_FALSE(global_scope->add_function_symbol(g, nullptr));
    EXPECT_EQ(autonumber_counter, 0x900);
    EXPECT_EQ(output(), "t.qks:2:1: note: previous declaration is here\n");
}

// A refused symbol stays registered under its number; it must stay usable.
TEST_F(Funsym_test, RefusedSymbolStillInNumberMapStaysValid) {
    at(2);
    declare("h", 0x910, 1, true);
    at(3);
    // Two parameters against the one declared for h, so the symbol is given a number of its own,
    // 0x911, and is then refused by the scope. The map goes on pointing at it, which is why it
    // must not be freed.
    auto* refused = Qk_function_symbol::create("h", -1, params(2), true, nullptr, FK_utility);
    ASSERT_EQ(refused->id, 0x911);
    EXPECT_FALSE(global_scope->add_function_symbol(refused, nullptr));
    ASSERT_EQ(FunctionIdMap[0x911], refused);
    output();
    at(7);
    // A later function with that number reads the refused symbol's name and kind.
    auto* k = declare("k", 0x911, 2, false);
    EXPECT_EQ(k->same_id_prev, refused);
    EXPECT_EQ(FunctionIdMap[0x911]->definition, k);
    Qk_int_expression literal(0x911, OP_pushi);
    // Looks the number up in the map, so it too depends on the refused symbol being alive. The
    // function is a utility, hence the answer that it is no object function.
    EXPECT_EQ(literal.check_fun_id(false), FID_not_object_fun);
    EXPECT_EQ(output(), "");
}

// ---- calls -------------------------------------------------------------------

class Call_test : public Compiler_test {
protected:
    void SetUp() override {
        Compiler_test::SetUp();
        // 0x800 is just above the range that would turn the caller into an object function. The
        // base SetUp has to run first, and the output is emptied so that tests start without
        // leftover messages.
        caller_sym = Qk_function_symbol::create("caller", 0x800, {}, false, nullptr, FK_utility);
        caller = new Qk_function(caller_sym, nullptr);
        output();
    }
    void TearDown() override {
        delete caller;
        Compiler_test::TearDown();
    }
    // Generates one call into a fresh block and returns its bytes as hex text. Success is expected
    // even where a test provokes a diagnostic, since errors in a call are reported and not
    // returned. A null "from" means the shared caller.
    std::string call(Qk_symbol* f, std::vector<int> args, Qk_expression* item = nullptr,
                     bool used = false, bool original = false, Qk_class* cls = nullptr,
                     Qk_function* from = nullptr) {
        Basic_block b;
        Test_args a(std::move(args));
        EXPECT_TRUE(f->gen_call(&b, from ? from : caller, original, item, &a, used, cls));
        return code_of(b);
    }
    Qk_function_symbol* caller_sym = nullptr;
    // Owned by the fixture and not by DesignUnitList, so TearDown deletes it, before the base
    // class cleans up.
    Qk_function* caller = nullptr;
};

TEST_F(Call_test, FreeFunctionForms) {
    auto* f = declare("f", 0x900, 2, false);
    auto* g = declare("g", 0x901, 0, false);
    auto* wide = declare("w", 0x12345, 0, false);
    Qk_int_expression item(7, OP_pushi);
    // Arguments are pushed last to first, 2 and then 1. The operand after 24 is the index in the
    // caller's extern list, not the function's ID: f is 0 and g becomes 1, and calling f again
    // reuses 0.
    EXPECT_EQ(call(f, {1, 2}), "1F 02 00 1F 01 00 24 00 00");
    EXPECT_EQ(call(g, {}), "24 01 00");
    EXPECT_EQ(call(f, {1, 2}), "1F 02 00 1F 01 00 24 00 00");
    // With an item the operand is the ID itself, 0x901 written low byte first as 01 09. The item
    // is pushed right before the call.
    EXPECT_EQ(call(g, {}, &item), "1F 07 00 47 01 09");
    EXPECT_EQ(caller->externs.size(), 2u);
    // 0x12345 does not fit in 16 bits, so another opcode with a four-byte operand is used, both
    // with and without an item.
    EXPECT_EQ(call(wide, {}), "A4 45 23 01 00");
    EXPECT_EQ(call(wide, {}, &item), "1F 07 00 C7 45 23 01 00");
    EXPECT_EQ(caller->externs.size(), 2u);   // 32-bit calls name the function directly
    // An original call names the function by ID. Without an item the single byte 3E takes the
    // place of the push.
    EXPECT_EQ(call(g, {}, nullptr, false, true), "3E 52 01 09");
    EXPECT_EQ(call(g, {}, &item, false, true), "1F 07 00 52 01 09");
    EXPECT_EQ(output(), "");
}

TEST_F(Call_test, OriginalCallOfWideNumberIsAnError) {
    auto* wide = declare("w", 0x12345, 0, false);
    at(3, 4);
    // The whole call is dropped, including the byte that would stand in for the item, so no
    // half-finished sequence is left in the block.
    EXPECT_EQ(call(wide, {}, nullptr, false, true), "");
    EXPECT_EQ(output(),
              "t.qks:3:4: error: original call of function 'w' needs a 32-bit function ID, which "
              "'callo' cannot encode\n");
    EXPECT_EQ(error_count(), 1);
}

// The declaration is at 1:5 and the calls are at 4:2, which separates errors from notes. The first
// call discards its result, so it is faulted for the count alone; the second has the right count
// but uses the value of a function that has no return type.
TEST_F(Call_test, CountAndVoidChecks) {
    at(1, 5);
    auto* f = declare("f", 0x900, 2, false);
    at(4, 2);
    call(f, {1});
    call(f, {1, 2}, nullptr, true);
    EXPECT_EQ(output(),
              "t.qks:4:2: error: argument count mismatch for 'f': got 1, expected 2\n"
              "t.qks:1:5: note: function declared here\n"
              "t.qks:4:2: error: void function 'f' does not return a value\n"
              "t.qks:1:5: note: function declared here\n");
}

// A result nobody uses still has to leave the stack, so it is stored in a hidden local. A new one
// is made for each such call, and as the caller has no parameters they get slots 0 and 1. A used
// result stays on the stack and adds no local.
TEST_F(Call_test, DiscardedResultsGoToHiddenLocals) {
    auto* f = declare("f", 0x900, 0, false);
    f->set_ret_type(RET_value);
    EXPECT_EQ(call(f, {}), "24 00 00 12 00 00");
    EXPECT_EQ(call(f, {}), "24 00 00 12 01 00");
    EXPECT_EQ(call(f, {}, nullptr, true), "24 00 00");
    EXPECT_NE(caller->top_scope.find_here("_tmpretval_0"), nullptr);
    EXPECT_NE(caller->top_scope.find_here("_tmpretval_1"), nullptr);
    EXPECT_EQ(caller->num_locals, 2);
}

TEST_F(Call_test, MethodForms) {
    Qk_class box("Box");
    at(2);
    // The count of 2 includes the instance, so one written argument plus the object satisfies it.
    auto* m = Qk_function_symbol::create("m", -1, params(2), false, &box.scope, FK_utility);
    // Set by hand, as no class declaration is processed here that would assign it. The emitted
    // operand 03 00 comes from this value.
    m->method_index = 3;
    Qk_int_expression obj(9, OP_pushi);
    output();
    // The object is pushed after the arguments, directly before the call. Passing a class selects
    // opcode 57, which has a four-byte operand where 56 has two.
    EXPECT_EQ(call(m, {5}, &obj), "1F 05 00 1F 09 00 56 03 00");
    EXPECT_EQ(call(m, {5}, &obj, false, false, &box), "1F 05 00 1F 09 00 57 03 00 00 00");
    at(6);
    // The caller is a free function with no "this" to fall back on. The error is reported and the
    // call is still emitted, without an object push.
    EXPECT_EQ(call(m, {5}), "1F 05 00 56 03 00");
    EXPECT_EQ(output(), "t.qks:6:1: error: member function 'm' requires a class instance\n");

    // From a method with its own "this".
    auto* self = new Qk_class_inst_symbol("this", &box);
    auto* meth_sym = Qk_function_symbol::create("n", -1, {self}, false, &box.scope, FK_utility);
    meth_sym->method_index = 0;
    Qk_function meth(meth_sym, &box.scope);
    output();
    // Inside a method the missing object is filled in from the method's own "this". That is its
    // sole parameter and so has slot 0, which gives 21 00 00 in the object's place.
    EXPECT_EQ(call(m, {5}, nullptr, false, false, nullptr, &meth), "1F 05 00 21 00 00 56 03 00");
    EXPECT_EQ(output(), "");
}

TEST_F(Call_test, IntrinsicCalls) {
    // The mask leaves 5, seen below as 05 00.
    Qk_intrinsic_symbol qi("QI_x", 0x105 & 0xFF);
    Qk_int_expression item(1, OP_pushi);
    // The last byte counts everything pushed: two arguments and the item make 3. A used result
    // selects opcode 38 and an unused one 39, so no hidden local is needed. Without an item
    // nothing is pushed in its place and the count is 0.
    EXPECT_EQ(call(&qi, {3, 4}, &item, true), "1F 04 00 1F 03 00 1F 01 00 38 05 00 03");
    EXPECT_EQ(call(&qi, {}, nullptr, false), "39 05 00 00");
}

}  // namespace
