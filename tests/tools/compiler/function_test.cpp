// The function unit: slots, statics, strings, externs, symbol-table entry,
// intrinsics and the game selection.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "compiler_fixture.h"
#include "intrinsics.h"
#include "quirkscript/qksymtbl.h"
#include "tests/harness/harness.h"

namespace {

// Tests here need a whole function unit, not just a symbol, so the two helpers build one and read
// slots back without disturbing it.
class Function_test : public Compiler_test {
protected:
    // Builds the symbol, then a unit around it, and hands the unit to DesignUnitList. The returned
    // pointer is borrowed: it dies when that list is emptied, as reset_compiler_state does. The
    // default number 0x900 lies above the ranges that would turn a utility function into a shape
    // or object one.
    Qk_function* make(const std::string& name, const std::vector<std::string>& param_names,
                      int number = 0x900, int kind = FK_utility) {
        std::vector<Qk_var_symbol*> ps;
        for (const auto& n : param_names) ps.push_back(new Qk_var_symbol(n));
        auto* sym = Qk_function_symbol::create(name, number, ps, false, nullptr, kind);
        DesignUnitList.push_back(std::make_unique<Qk_function>(sym, nullptr));
        return static_cast<Qk_function*>(DesignUnitList.back().get());
    }
    // Looks in the top scope with find_here instead of calling search, because search gives a
    // slotless variable its slot and would change what is being measured. The name must belong to
    // a variable in that scope, as the cast result is used unchecked.
    static int slot(Qk_function* f, const char* name) {
        return dynamic_cast<Qk_var_symbol*>(f->top_scope.find_here(name))->slot;
    }
};

// Slots are handed out from the last parameter to the first, so for (a, b, c) the last one, c,
// gets 0. Locals continue after the parameters: with 3 parameters and no locals yet, x gets slot
// 3.
TEST_F(Function_test, ParametersNumberedInReverse) {
    Qk_function* f = make("f", {"a", "b", "c"});
    EXPECT_EQ(slot(f, "c"), 0);
    EXPECT_EQ(slot(f, "b"), 1);
    EXPECT_EQ(slot(f, "a"), 2);
    EXPECT_EQ(f->num_parms, 3);
    EXPECT_EQ(f->num_locals, 0);
    EXPECT_EQ(f->add_var_symbol("x", true)->slot, 3);
    // No call in the test enters the symbol into the global scope, so finding it there shows that
    // constructing the unit does so.
    EXPECT_EQ(global_scope->find_here("f"), f->fun_sym);
    EXPECT_EQ(output(), "");
}

// Because numbering runs from the last parameter backwards, the second "a" is entered first and
// takes slot 0. The first "a" is then the refused one, which is why the error points at column 8
// and the note at column 15, the reverse of source order.
TEST_F(Function_test, DuplicateParameterGetsNoSlot) {
    std::vector<Qk_var_symbol*> ps;
    at(1, 8);
    ps.push_back(new Qk_var_symbol("a"));
    at(1, 15);
    ps.push_back(new Qk_var_symbol("a"));
    auto* sym = Qk_function_symbol::create("f", 0x900, ps, false, nullptr, FK_utility);
    Qk_function f(sym, nullptr);
    EXPECT_EQ(f.num_parms, 1);
    EXPECT_EQ(ps[1]->slot, 0);
    EXPECT_EQ(ps[0]->slot, -1);
    EXPECT_EQ(output(),
              "t.qks:1:8: error: redefinition of 'a'\n"
              "t.qks:1:15: note: previous declaration is here\n");
}

// The flag of add_var_symbol decides when a slot is taken: true takes it at once, false leaves -1
// until search first finds the name. So x, declared first but used last, gets 2 after y and z took
// 0 and 1, and a second search leaves it there.
TEST_F(Function_test, DeclaredVariableTakesSlotAtFirstUse) {
    Qk_function* f = make("f", {});
    Qk_var_symbol* x = f->add_var_symbol("x", false);
    EXPECT_EQ(x->slot, -1);
    EXPECT_EQ(f->add_var_symbol("y", true)->slot, 0);
    EXPECT_EQ(f->add_var_symbol("z", true)->slot, 1);
    EXPECT_EQ(f->search("x"), x);
    EXPECT_EQ(x->slot, 2);
    EXPECT_EQ(f->search("x"), x);
    EXPECT_EQ(x->slot, 2);
    EXPECT_EQ(f->num_locals, 3);

    // Nested scope: lookups go outward, the slot rule applies there too.
    Qk_scope* inner = f->cur_scope->add_child();
    // New symbols go into cur_scope, so it must point at the child before w is added. From there
    // search_local no longer sees x, yet w still draws the function's next slot, 3, since the
    // count is shared by the nested scopes.
    f->cur_scope = inner;
    Qk_var_symbol* w = f->add_var_symbol("w", false);
    EXPECT_EQ(f->search_local("x"), nullptr);
    EXPECT_EQ(f->search_local("w"), w);
    EXPECT_EQ(w->slot, 3);
    f->cur_scope = &f->top_scope;
}

// Three separate numberings are kept apart here. File-level statics count down from -1, function
// statics count up from 0, and parameters and locals use their own slots, so p and s1 can both
// hold 0 without a clash.
TEST_F(Function_test, StaticsNeverTakeLocalSlots) {
    Qk_function* f = make("f", {"p"});
    Qk_function::add_global_static_var_symbol("g1");
    Qk_function::add_global_static_struct_var_symbol("g2", new Qk_struct_symbol("S"));
    f->add_static_var_symbol("s1");
    f->add_static_var_symbol("s2");
    auto* g1 = dynamic_cast<Qk_var_symbol*>(f->search("g1"));
    auto* g2 = dynamic_cast<Qk_var_symbol*>(f->search("g2"));
    ASSERT_TRUE(g1 && g2);
    EXPECT_EQ(g1->slot, -1);
    EXPECT_EQ(g2->slot, -2);
    EXPECT_EQ(slot(f, "s1"), 0);
    EXPECT_EQ(slot(f, "s2"), 1);
    EXPECT_EQ(f->num_locals, 0);
    EXPECT_EQ(f->num_statics, 2);
    Basic_block b;
    g2->gen_value(&b);
    // The static number follows the opcode as 16 bits, low byte first: -2 is 0xFFFE, written FE
    // FF.
    EXPECT_EQ(code_of(b), "50 FE FF");
    output();   // the missing-game warning of the global lookup
    // Moves the location so that the error can be told from the note. The first g1 was made before
    // any location was set and therefore prints as <unknown>. The refused duplicate must not use
    // up a number, so the counter stays at 2.
    at(4);
    Qk_function::add_global_static_var_symbol("g1");
    EXPECT_EQ(global_static_counter, 2);
    EXPECT_EQ(output(),
              "t.qks:4:1: error: redefinition of 'g1'\n"
              "<unknown>:1:1: note: previous declaration is here\n");
}

// One name can be held by one symbol of whatever sort: a constant k blocks both a variable and a
// string called k. A refusal returns null, counts one error and must leave no trace in the slot
// count or the string data.
TEST_F(Function_test, CreatorsRefuseDuplicates) {
    Qk_function* f = make("f", {});
    EXPECT_NE(f->add_const_int_symbol("k", 5, OP_pushi), nullptr);
    output();
    EXPECT_EQ(f->add_var_symbol("k", true), nullptr);
    EXPECT_EQ(f->add_string_symbol("k", "text"), nullptr);
    EXPECT_EQ(f->data_size, 0);   // the refused string is not stored
    EXPECT_EQ(f->num_locals, 0);
    EXPECT_EQ(error_count(), 2);
    auto* s = dynamic_cast<Qk_string_symbol*>(f->add_string_symbol("t", "abc"));
    ASSERT_NE(s, nullptr);
    // Offset 0 confirms that the text refused above took no room.
    EXPECT_EQ(s->offset, 0);
    auto* a = f->add_alias_symbol("al", dynamic_cast<Qk_var_symbol*>(f->add_var_symbol("v", true)));
    // An alias shares the slot of its target. That slot is 0 because the refused variable k did
    // not consume one.
    EXPECT_EQ(a->slot, 0);
    EXPECT_NE(Qk_function::add_global_const_int_symbol("gk", 1, OP_pushi), nullptr);
    EXPECT_EQ(Qk_function::add_global_const_int_symbol("gk", 1, OP_pushi), nullptr);
}

// A bad alias target is a fault in the compiler itself, not in the user's source, so it throws
// instead of printing a diagnostic. Both a null target and an expression that is no variable must
// be caught.
TEST_F(Function_test, AliasOfNonVariableIsInternalError) {
    Qk_function* f = make("f", {});
    Qk_int_expression not_a_var(1, OP_pushi);
    EXPECT_THROW(f->add_struct_alias_symbol("a", &not_a_var, nullptr), std::runtime_error);
    EXPECT_THROW(f->add_class_alias_symbol("a", nullptr, nullptr), std::runtime_error);
    EXPECT_THROW(f->add_alias_symbol("a", nullptr), std::runtime_error);
}

// The returned value is a byte offset into the data, counting the terminating zero. "Yes" fills
// bytes 0 to 3, so "No" starts at 4 and the total is 7. The repeated "Yes" gets its old offset
// back.
TEST_F(Function_test, StringsStoredOnceInFirstUseOrder) {
    Qk_function* f = make("f", {});
    EXPECT_EQ(f->add_string("Yes"), 0);
    EXPECT_EQ(f->add_string("No"), 4);
    EXPECT_EQ(f->add_string("Yes"), 0);
    EXPECT_EQ(f->data_size, 7);
    EXPECT_EQ(hex_bytes(f->data), "59 65 73 00 4E 6F 00");
}

TEST_F(Function_test, StringPrefixes) {
    Qk_function* f = make("f", {});
    at(2, 3);
    f->add_string("Yo");
    at(3, 5);
    f->add_string("Yes");
    const Qk_location use(intern_file_name("t.qks"), 8, 9, 3);
    // "Yo" lies at offset 0 and "Yes" at 3. An ambiguous prefix still yields a usable offset, that
    // of the first candidate in byte order, and the notes follow the same order, not the order of
    // storing.
    EXPECT_EQ(f->find_string_prefix(use, "Y"), 3);   // byte order: "Yes" < "Yo"
    EXPECT_EQ(output(),
              "t.qks:9:9: error: string prefix 'Y' is ambiguous in this function\n"
              "t.qks:3:5: note: candidate string starts here\n"
              "t.qks:2:3: note: candidate string starts here\n");
    EXPECT_EQ(f->find_string_prefix(use, "Ye"), 3);
    EXPECT_EQ(f->find_string_prefix(use, "Yo"), 0);
    EXPECT_EQ(output(), "");
    // A failed lookup returns 0, which is also the valid offset of "Yo", so the diagnostic is what
    // tells them apart. "Yesterday" fails because the stored string must begin with the prefix,
    // not the other way round.
    EXPECT_EQ(f->find_string_prefix(use, "Z"), 0);
    EXPECT_EQ(f->find_string_prefix(use, "Yesterday"), 0);
    EXPECT_EQ(output(),
              "t.qks:9:9: error: string prefix 'Z' matches no string in this function\n"
              "t.qks:9:9: error: string prefix 'Yesterday' matches no string in this function\n");
}

// The index depends on when a function is first added, not on when its symbol was created: g
// exists before h but gets index 1. Repeats reuse the old index and do not grow the list.
TEST_F(Function_test, ExternsInFirstCallOrder) {
    Qk_function* f = make("f", {});
    auto* g = Qk_function_symbol::create("g", 0x901, {}, true, nullptr, FK_utility);
    auto* h = Qk_function_symbol::create("h", 0x902, {}, true, nullptr, FK_utility);
    EXPECT_EQ(f->add_extern(h), 0);
    EXPECT_EQ(f->add_extern(g), 1);
    EXPECT_EQ(f->add_extern(h), 0);
    EXPECT_EQ(f->add_extern(h), 0);
    EXPECT_EQ(f->externs, (std::vector<Qk_function_symbol*>{h, g}));
}

TEST_F(Function_test, SymbolTableEntries) {
    struct Row {
        int number;
        int kind;
        bool is_extern;
        int entry_kind;
        int id;
        int extra;
    };
    // The last three columns are what the entry must report. Shape 0x123 keeps its number as ID,
    // while shape 0x500 gets ID 0x1100 and carries the shape number in the extra field; other
    // kinds have -1 there. An extern utility function differs from a defined one in the entry
    // kind, 3 against 1.
    const Row rows[] = {
        {0x123, FK_shape, false, 6, 0x123, 0x123},
        {0x500, FK_shape, false, 6, 0x1100, 0x500},
        {0x600, FK_object, false, 7, 0x600, -1},
        {0x900, FK_utility, false, 1, 0x900, -1},
        {0x901, FK_utility, true, 3, 0x901, -1},
    };
    int n = 0;
    for (const Row& r : rows) {
        // A fresh name per row, along with the distinct numbers, keeps symbols left over from
        // earlier rows from conflicting.
        auto* sym = Qk_function_symbol::create("f" + std::to_string(n++), r.number, {},
                                               r.is_extern, nullptr, r.kind);
        Qk_function f(sym, nullptr);
        std::unique_ptr<Quirkscript_symbol> e(f.create_sym());
        EXPECT_EQ(e->get_name(), sym->name);
        EXPECT_EQ(e->get_kind(), r.entry_kind);
        EXPECT_EQ(e->get_val(), r.id);
        EXPECT_EQ(e->get_extra(), r.extra);
        EXPECT_FALSE(f.is_class());
    }
}

TEST_F(Function_test, FindSimilarOverLocalAndGlobalNames) {
    Qk_function* f = make("f", {});
    f->add_var_symbol("counter", true);
    Qk_function::add_global_const_int_symbol("cuont", 1, OP_pushi);
    EXPECT_EQ(f->find_similar_symbol("countr")->name, "counter");
    // "counter" is two insertions away from "count", while "cuont" is one swap of neighbouring
    // letters. A swap must therefore cost less than two edits, or the two candidates would tie and
    // give no suggestion.
    EXPECT_EQ(f->find_similar_symbol("count")->name, "cuont");
    // Equal distances from both sides with different names: no suggestion.
    Qk_function::add_global_const_int_symbol("countex", 1, OP_pushi);
    EXPECT_EQ(f->find_similar_symbol("counte"), nullptr);
}

// ---- intrinsics and the game selection ---------------------------------------

TEST_F(Function_test, MissingGameWarnsOnceAndSelectsTheFirstGame) {
    Qk_function* f = make("f", {});
    at(6, 2);
    // The first lookup that reaches the global names forces a game choice and warns. The second
    // finds game 1 already selected and stays silent.
    EXPECT_EQ(f->search("g"), nullptr);
    EXPECT_EQ(f->search("h"), nullptr);
    EXPECT_EQ(output(),
              "t.qks:6:2: warning: no #game directive specified; assuming 'embervault' "
              "[-Wmissing-game]\n");
    EXPECT_EQ(game_selector, 1);
    // This has to be an ASSERT, since the test goes on to index the table by intrinsic number.
    ASSERT_EQ(IntrinsicTable.size(), 256u);
    auto* say = dynamic_cast<Qk_intrinsic_symbol*>(f->search("QI_item_say"));
    ASSERT_NE(say, nullptr);
    EXPECT_EQ(say->number, 0x40);   // the lower of its two numbers
    EXPECT_EQ(IntrinsicTable[0x7F]->name, "QI_item_say");
    EXPECT_EQ(dynamic_cast<Qk_intrinsic_symbol*>(f->search("QI_get_random"))->number, 0);
    EXPECT_EQ(cached_intrinsics.add_answer, 5);
    EXPECT_EQ(cached_intrinsics.get_quirkscript_fun, 0xB5);
    EXPECT_EQ(cached_intrinsics.show_npc_face0, 0xC1);
    EXPECT_EQ(cached_intrinsics.get_item_shape, 0x11);
}

TEST_F(Function_test, UserGlobalKeepsItsName) {
    // The user's constant is defined before the game is chosen, so the intrinsic must give way in
    // the scope but still fill its place in the number table. Selecting another game replaces
    // intrinsic names, and that must not sweep away the constant either.
    Qk_function::add_global_const_int_symbol("QI_get_random", 7, OP_pushi);
    select_game(2);
    EXPECT_EQ(output(), "");
    EXPECT_NE(dynamic_cast<Qk_const_int_symbol*>(global_scope->find_here("QI_get_random")),
              nullptr);
    EXPECT_EQ(IntrinsicTable[0]->name, "QI_get_random");
    select_game(1);
    EXPECT_NE(dynamic_cast<Qk_const_int_symbol*>(global_scope->find_here("QI_get_random")),
              nullptr);
}

// A later #game (after -s) must make named intrinsics call the new game's
// numbers, consistently with the numbers the compiler caches.
TEST_F(Function_test, LaterGameSelectionRebindsIntrinsicNames) {
    Qk_function* f = make("f", {});
    select_game(2);
    // Kept across the later selections to check that a symbol already in use is neither freed nor
    // renumbered.
    auto* old_add = dynamic_cast<Qk_intrinsic_symbol*>(f->search("QI_add_answer"));
    ASSERT_NE(old_add, nullptr);
    EXPECT_EQ(old_add->number, 0x0C);
    EXPECT_EQ(cached_intrinsics.add_answer, 0x0C);
    EXPECT_NE(f->search("QI_npc_nearby2"), nullptr);   // the second game only

    select_game(1);
    auto* add = dynamic_cast<Qk_intrinsic_symbol*>(f->search("QI_add_answer"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->number, 5);
    EXPECT_EQ(cached_intrinsics.add_answer, 5);
    EXPECT_EQ(f->search("QI_npc_nearby2"), nullptr);
    EXPECT_EQ(dynamic_cast<Qk_intrinsic_symbol*>(f->search("QI_item_say"))->number, 0x40);
    EXPECT_EQ(old_add->number, 0x0C);   // nodes built earlier keep a live symbol

    // The beta numbers its intrinsics differently again.
    select_game(3);
    EXPECT_EQ(cached_intrinsics.get_quirkscript_fun, 0xC9);
    EXPECT_EQ(dynamic_cast<Qk_intrinsic_symbol*>(f->search("QI_add_answer"))->number, 0x0C);
    EXPECT_EQ(output(), "");

    Basic_block b;
    Test_args none({});
    // This symbol was looked up under game 1 but is called with game 3 selected. It still emits
    // number 5 (05 00), so the code comes from the symbol's own number and not from the current
    // selection.
    add->gen_call(&b, f, false, nullptr, &none, false, nullptr);
    EXPECT_EQ(code_of(b), "39 05 00 00");
}

TEST_F(Function_test, ResetRestoresStartState) {
    // Every piece of state checked below that can be dirtied cheaply is changed first; otherwise
    // the expectations would hold without any reset.
    make("f", {});
    select_game(2);
    set_autonumber(0x4000);
    Qk_function::add_global_static_var_symbol("g");
    diagnostic_state.use_colour = true;
    error_here("x");
    reset_compiler_state();
    EXPECT_TRUE(DesignUnitList.empty());
    EXPECT_TRUE(global_scope->symbols.empty());
    EXPECT_TRUE(IntrinsicTable.empty());
    EXPECT_TRUE(FunctionIdMap.empty());
    EXPECT_EQ(game_selector, 0);
    EXPECT_EQ(global_static_counter, 0);
    EXPECT_EQ(autonumber_counter, -1);
    EXPECT_FALSE(autonumber_seen);
    EXPECT_EQ(error_count(), 0);
    EXPECT_FALSE(diagnostic_state.use_colour);
    EXPECT_EQ(cached_intrinsics.add_answer, -1);
    output();
}

}  // namespace

// Static numbers are 16 bits wide: a static that would need more is an
// error, not a number that aliases another static.
namespace {

// Writes one declaration per line, so the line number in a message follows directly from the
// variable's index, and the indent shifts its column.
std::string statics(int count, const char* indent) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(indent) + "static var s" + std::to_string(i) + ";\n";
    return text;
}

}  // namespace

TEST(StaticLimits, SixteenBitStaticNumbers) {
    ASSERT_TRUE(vtest::path_exists(vtest::program_path("qkc"))) << vtest::program_path("qkc");
    struct Case {
        std::string source;
        int status;
        std::string message;  // expected in standard error, or none when empty
    } cases[] = {
        {"#game \"embervault\"\n" + statics(65535, "") + "void f() { s65534 = 1; }\n", 0, ""},
        {"#game \"embervault\"\n" + statics(65536, "") + "void f() { s0 = 1; }\n", 1,
         "t.qk:65537:12: error: too many static variables: 's65535' does not fit in a 16-bit static number\n"},
        {"#game \"embervault\"\nvoid f() {\n" + statics(65536, "  ") + "}\n", 0, ""},
        {"#game \"embervault\"\nvoid f() {\n" + statics(65537, "  ") + "}\n", 1,
         "t.qk:65539:14: error: too many static variables: 's65536' does not fit in a 16-bit static number\n"},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so that an object file from an accepted source cannot be
        // found by the check on a rejected one.
        vtest::TempDir t;
        t.write("t.qk", c.source);
        vtest::RunOptions o;
        o.cwd = t.path();
        // Cleared so that the environment of whoever runs the tests cannot alter option parsing or
        // the run's result.
        o.unset_env = {"POSIXLY_CORRECT", "QKC_INCLUDE"};
        // The function f has no explicit number, so the autonumber warning is switched off;
        // accepted sources must leave standard error empty.
        auto r = vtest::run_program("qkc", {"-W", "no-autonumber", "-o", "t.qko", "t.qk"}, o);
        EXPECT_EQ(r.status, c.status) << r.err.substr(0, 400);
        if (c.message.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 400);
            // A rejected source must not leave an object file behind.
            EXPECT_FALSE(vtest::path_exists(t / "t.qko"));
        }
    }
}
