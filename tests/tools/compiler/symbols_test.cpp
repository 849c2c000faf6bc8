// Symbols and scopes: emitted code, the override grid, scope lookups,
// structs, class names and the did-you-mean search.
#include <climits>

#include "class.h"
#include "compiler_fixture.h"
#include "symbols.h"

namespace {

using Symbols_test = Compiler_test;

// Builds symbols and scopes by hand and checks the code, lookups and messages they give, without
// compiling a source. value_code() and assign_code() generate into a fresh block and return its
// bytes as hex text for comparison with table rows. at() sets the position that later declarations
// and messages use, so it must come before them. output() returns the messages gathered since its
// last call and empties them, so each check covers only what happened in between.
std::string value_code(Qk_symbol* s, bool* ok = nullptr) {
    Basic_block b;
    bool r = s->gen_value(&b);
    if (ok) *ok = r;
    return code_of(b);
}

// Counterpart of value_code() for stores. A refused store shows as `ok` false with empty text, so
// callers that expect a refusal check both.
std::string assign_code(Qk_symbol* s, bool* ok = nullptr) {
    Basic_block b;
    bool r = s->gen_assign(&b);
    if (ok) *ok = r;
    return code_of(b);
}

// Operands are 16 bits, low byte first: member 0x102 gives "02 01" and static -2 gives "FE FF". An
// alias emits exactly the code of its target, whether that is a local or a static.
TEST_F(Symbols_test, EmittedLoadsAndStores) {
    auto* local = new Qk_var_symbol("v", 3);
    auto* global_static = new Qk_static_var_symbol("g", -2);
    auto* fun_static = new Qk_static_var_symbol("s", 1);
    auto* member = new Qk_class_var_symbol("m", 0x102);
    auto* member_struct = new Qk_class_struct_var_symbol("ms", 4, new Qk_struct_symbol("S"));
    auto* alias_local = new Qk_alias_symbol("al", local);
    auto* alias_static = new Qk_alias_symbol("as", global_static);
    struct Row {
        Qk_symbol* sym;
        const char* load;
        const char* store;
    };
    const Row rows[] = {
        {local, "21 03 00", "12 03 00"},
        {global_static, "50 FE FF", "51 FE FF"},
        {fun_static, "50 01 00", "51 01 00"},
        {member, "54 02 01", "55 02 01"},
        {member_struct, "54 04 00", "55 04 00"},
        {alias_local, "21 03 00", "12 03 00"},
        {alias_static, "50 FE FF", "51 FE FF"},
    };
    for (const Row& r : rows) {
        bool ok = false;
        EXPECT_EQ(value_code(r.sym, &ok), r.load) << r.sym->name;
        EXPECT_TRUE(ok);
        EXPECT_EQ(assign_code(r.sym, &ok), r.store) << r.sym->name;
        EXPECT_TRUE(ok);
    }
    // The alias takes over its target's slot and static flag, so code that reads these directly
    // sees the real variable.
    EXPECT_EQ(alias_local->slot, 3);
    EXPECT_TRUE(alias_static->is_static());
    EXPECT_FALSE(alias_local->is_static());
    EXPECT_EQ(alias_static->get_sym(), global_static);
}

TEST_F(Symbols_test, ConstantsNarrowAndPushByOpcode) {
    struct Row {
        int value, opcode, held;
        const char* code;
    };
    // The opcode decides how much of the value survives. 0x44 keeps a signed byte: 200 - 256 =
    // -56, byte C8. 0x1F keeps 16 bits: 70000 - 65536 = 4464, or 0x1170, written "70 11". 0x9F
    // keeps all 32 bits.
    const Row rows[] = {
        {200, 0x44, -56, "44 C8"},
        {70000, 0x1F, 4464, "1F 70 11"},
        {-1, 0x1F, -1, "1F FF FF"},
        {70000, 0x9F, 70000, "9F 70 11 01 00"},
        {INT_MIN, 0x9F, INT_MIN, "9F 00 00 00 80"},
    };
    for (const Row& r : rows) {
        auto* c = new Qk_const_int_symbol("c", r.value, r.opcode);
        // Narrowing happens on construction, before any code is generated, so other users of
        // `value` see the same number that is pushed.
        EXPECT_EQ(c->value, r.held);
        EXPECT_EQ(value_code(c), r.code);
        // Starts true so that the false below must come from the refused store.
        bool ok = true;
        EXPECT_EQ(assign_code(c, &ok), "");
        EXPECT_FALSE(ok);
        EXPECT_EQ(c->get_sym_type(), SYM_const_int);
    }
}

TEST_F(Symbols_test, StringPushWidthByUpperBits) {
    struct Row {
        int offset;
        const char* code;
    };
    // The short form is chosen when the upper 16 bits are all zero or all one. 65535 is 0x0000FFFF
    // and stays short, 65536 is 0x00010000 and needs the long form. -65536 is 0xFFFF0000, so it is
    // short and emits the same bytes as offset 0, while -65537 is 0xFFFEFFFF and is long.
    const Row rows[] = {
        {0, "1D 00 00"},
        {40000, "1D 40 9C"},
        {65535, "1D FF FF"},
        {65536, "9D 00 00 01 00"},
        {-65536, "1D 00 00"},
        {-65537, "9D FF FF FE FF"},
    };
    for (const Row& r : rows) {
        auto* s = new Qk_string_symbol("s", r.offset);
        EXPECT_EQ(value_code(s), r.code) << r.offset;
        // The symbol keeps the full offset even when the short push drops its upper half.
        EXPECT_EQ(s->get_string_offset(), r.offset);
    }
}

// One row per kind of symbol, so a missing or wrong override shows up as a single wrong cell.
// Being static does not change the type number: a plain static is 3 like a local, a static class
// variable 4 like a local instance.
TEST_F(Symbols_test, OverrideGrid) {
    Qk_class cls("Box");
    auto* st = new Qk_struct_symbol("Pt");
    auto* var = new Qk_var_symbol("v", 0);
    struct Row {
        Qk_symbol* sym;
        int type;
        bool is_static;
        Qk_class* cls;
        Qk_struct_symbol* strct;
        bool makes_expression;
    };
    const Row rows[] = {
        {var, 3, false, nullptr, nullptr, true},
        {new Qk_class_inst_symbol("ci", &cls), 4, false, &cls, nullptr, true},
        {new Qk_struct_var_symbol("sv", st), 3, false, nullptr, st, true},
        {new Qk_alias_symbol("a", var), 3, false, nullptr, nullptr, true},
        {new Qk_struct_alias_symbol("sa", var, st), 3, false, nullptr, st, true},
        {new Qk_class_alias_symbol("ca", var, &cls), 4, false, &cls, nullptr, true},
        {new Qk_static_var_symbol("s", 0), 3, true, nullptr, nullptr, true},
        {new Qk_static_struct_var_symbol("ss", 0, st), 3, true, nullptr, st, true},
        {new Qk_static_class_symbol("sc", 0, &cls), 4, true, &cls, nullptr, true},
        {new Qk_class_var_symbol("cv", 0), 5, false, nullptr, nullptr, true},
        {new Qk_class_struct_var_symbol("csv", 0, st), 5, false, nullptr, st, true},
        {new Qk_const_int_symbol("k", 1, 0x1F), 1, false, nullptr, nullptr, true},
        {new Qk_string_symbol("str", 0), 2, false, nullptr, nullptr, true},
        {new Qk_intrinsic_symbol("QI_x", 1), 0, false, nullptr, nullptr, false},
        {new Qk_class_symbol("Box", &cls), 0, false, &cls, nullptr, false},
        {st, 0, false, nullptr, nullptr, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.sym->get_sym_type(), r.type) << r.sym->name;
        EXPECT_EQ(r.sym->is_static(), r.is_static) << r.sym->name;
        EXPECT_EQ(r.sym->get_cls(), r.cls) << r.sym->name;
        EXPECT_EQ(r.sym->get_struct(), r.strct) << r.sym->name;
        Qk_expression* e = r.sym->create_expression();
        EXPECT_EQ(e != nullptr, r.makes_expression) << r.sym->name;
        if (e) {
            // The class alias is the exception: its type is 4 and it knows its class, yet its
            // expression is not a class value. A direct instance and a static one do give class
            // values.
            EXPECT_EQ(e->is_class_value(), r.sym->get_sym_type() == 4 &&
                                               dynamic_cast<Qk_alias_symbol*>(r.sym) == nullptr)
                << r.sym->name;
            // create_expression() hands over a new object that the caller must delete.
            delete e;
        }
    }
    // These checks pick rows by position: 13 is the intrinsic, 14 the class name and 3 the plain
    // alias. Adding a row above them means changing the indexes.
    Basic_block b;
    EXPECT_FALSE(rows[13].sym->gen_value(&b));
    EXPECT_FALSE(rows[14].sym->gen_call(&b, nullptr, false, nullptr, nullptr, true, nullptr));
    EXPECT_EQ(rows[3].sym->get_sym(), var);
    EXPECT_EQ(var->get_sym(), var);
}

// With false the kind is only returned; with true a message is also reported for a kind that is
// not valid. All four messages are read at once further down, so they must appear in the order of
// the calls, and the valid kind adds none.
TEST_F(Symbols_test, FunctionIdKindReports) {
    at(4, 2);
    auto* v = new Qk_var_symbol("h", 0, FID_not_object_fun);
    EXPECT_EQ(v->get_fun_id_kind(false), 1);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(v->get_fun_id_kind(true), 1);
    v->set_fun_id_kind(FID_negative);
    EXPECT_EQ(v->get_fun_id_kind(true), 2);
    v->set_fun_id_kind(FID_intrinsic_result);
    EXPECT_EQ(v->get_fun_id_kind(true), 3);
    v->set_fun_id_kind(FID_shape_number);
    EXPECT_EQ(v->get_fun_id_kind(true), -2);
    v->set_fun_id_kind(FID_valid);
    EXPECT_EQ(v->get_fun_id_kind(true), 0);
    EXPECT_EQ(output(),
              "t.qks:4:2: error: variable 'h' holds a function not declared as 'shape#' or "
              "'object#'\n"
              "t.qks:4:2: error: variable 'h' holds a negative function ID\n"
              "t.qks:4:2: error: intrinsic result is not a valid script function ID\n"
              "t.qks:4:2: warning: a shape number is a function ID only below 0x400; use "
              "QI_get_quirkscript_fun instead [-Wshape-to-function]\n");
    // Switching the warning off silences the message only; the answer is still -2.
    ASSERT_TRUE(parse_warning_option("no-shape-to-function"));
    v->set_fun_id_kind(FID_shape_number);
    EXPECT_EQ(v->get_fun_id_kind(true), -2);
    EXPECT_EQ(output(), "");

    // Aliases pass both ways; a class alias answers 0 and ignores stores.
    auto* a = new Qk_alias_symbol("a", v);
    // A store through the alias lands in v itself, and a read through the alias gets it back from
    // there.
    a->set_fun_id_kind(FID_negative);
    EXPECT_EQ(v->fun_id_kind, 2);
    EXPECT_EQ(a->get_fun_id_kind(false), 2);
    Qk_class cls("C");
    auto* ca = new Qk_class_alias_symbol("ca", v, &cls);
    ca->set_fun_id_kind(FID_valid);
    EXPECT_EQ(v->fun_id_kind, 2);
    // v still holds kind 2, which would report an error if asked directly; the class alias does
    // not pass the question on.
    EXPECT_EQ(ca->get_fun_id_kind(true), 0);
    EXPECT_EQ(output(), "");
}

TEST_F(Symbols_test, ScopeSearchAndDuplicates) {
    Qk_scope outer;
    Qk_scope* inner = outer.add_child();
    at(1, 5);
    auto* g = new Qk_var_symbol("x", 0);
    outer.add(g);
    // The inner x is declared at 3:7, and this is the position that the redefinition note must
    // name later, not the outer one at 1:5.
    at(3, 7);
    auto* l = new Qk_var_symbol("x", 1);
    // is_dup() looks in its own scope only, so the outer x does not count. It has to be asked
    // before add(), because afterwards the new symbol itself is the duplicate.
    EXPECT_FALSE(inner->is_dup("x"));
    inner->add(l);
    EXPECT_EQ(inner->search("x"), l);
    EXPECT_EQ(outer.search("x"), g);
    // The key exists but holds null; search() must go on to the outer scope instead of returning
    // the null it found.
    inner->symbols["y"] = nullptr;   // a null entry counts as absent
    auto* y = new Qk_var_symbol("y", 2);
    outer.add(y);
    EXPECT_EQ(inner->search("y"), y);
    EXPECT_FALSE(inner->is_dup("y"));
    EXPECT_EQ(inner->search("z"), nullptr);
    EXPECT_EQ(output(), "");
    at(9, 2);
    // is_dup() reports the error and the note itself, so a caller must not add a message of its
    // own.
    EXPECT_TRUE(inner->is_dup("x"));
    EXPECT_EQ(output(),
              "t.qks:9:2: error: redefinition of 'x'\n"
              "t.qks:3:7: note: previous declaration is here\n");
    EXPECT_EQ(error_count(), 1);
}

TEST_F(Symbols_test, StructsMergeInNameOrder) {
    at(1);
    auto* inc = new Qk_struct_symbol("Inc");
    // add_member() returns the member's index, counted from 1; 0 is left to mean a duplicate.
    EXPECT_EQ(inc->add_member("zeta"), 1);
    at(2);
    EXPECT_EQ(inc->add_member("alpha"), 2);
    auto* s = new Qk_struct_symbol("S");
    at(5);
    EXPECT_EQ(s->add_member("first"), 1);
    // Members are taken over by name, not by their old index: in Inc, zeta is 1 and alpha 2, but
    // after "first" alpha becomes 2 and zeta 3. Anything that relies on the included struct's own
    // numbers would pick the wrong member.
    s->merge_members(inc);
    // Merging a null struct changes nothing.
    s->merge_members(nullptr);
    EXPECT_EQ(s->member_count, 3);
    EXPECT_EQ(s->member_index["alpha"], 2);
    EXPECT_EQ(s->member_index["zeta"], 3);
    EXPECT_EQ(s->member_location["alpha"].line, 1);   // the included struct's location
    EXPECT_EQ(s->member_location["zeta"].line, 0);
    EXPECT_EQ(output(), "");
    at(7, 3);
    // A merged member clashes like a declared one: the result is 0, the count stays at 3, and the
    // note points to where Inc declared it.
    EXPECT_EQ(s->add_member("zeta"), 0);
    EXPECT_EQ(s->member_count, 3);
    EXPECT_EQ(output(),
              "t.qks:7:3: error: redefinition of 'zeta'\n"
              "t.qks:1:1: note: previous declaration is here\n");
}

TEST_F(Symbols_test, GlobalStructAndClassNames) {
    auto* s1 = new Qk_struct_symbol("S");
    auto* s2 = new Qk_struct_symbol("S");
    Qk_function::add_global_struct_symbol(s1);
    // A second struct of the same name replaces the first in lookups without any message.
    Qk_function::add_global_struct_symbol(s2);
    EXPECT_EQ(Qk_function::search_globals("S"), s2);
    EXPECT_EQ(output(), "");

    at(2, 6);
    auto* f = Qk_function_symbol::create("Box", 0x900, {}, true, nullptr, FK_utility);
    global_scope->add_function_symbol(f, nullptr);
    at(8, 7);
    Qk_class box("Box");
    // The clash with the function is reported, but the class symbol is still created and wins the
    // lookup, so the class name remains usable after the error.
    Qk_class_symbol* c = Qk_class_symbol::create("Box", &box);
    EXPECT_EQ(output(),
              "t.qks:8:7: error: redefinition of class 'Box'\n"
              "t.qks:2:6: note: previous declaration is here\n");
    EXPECT_EQ(Qk_function::search_globals("Box"), c);
    EXPECT_EQ(c->get_cls(), &box);
}

// Swapping two neighbouring letters costs 1, so "cuont" is one step from "count". The restriction
// is that a swapped pair cannot be edited again: "ca" to "abc" costs 3, not the 2 it would take to
// swap and then insert between. Case matters, at the cost of one replacement.
TEST(EditDistance, RestrictedExchanges) {
    EXPECT_EQ(restricted_edit_distance("cuont", "count"), 1);
    EXPECT_EQ(restricted_edit_distance("countr", "counter"), 1);
    EXPECT_EQ(restricted_edit_distance("countr", "count"), 1);
    EXPECT_EQ(restricted_edit_distance("ca", "abc"), 3);
    EXPECT_EQ(restricted_edit_distance("Count", "count"), 1);
    EXPECT_EQ(restricted_edit_distance("abc", "abc"), 0);
    EXPECT_EQ(restricted_edit_distance("", "abc"), 3);
}

TEST_F(Symbols_test, FindSimilarBoundsAndTies) {
    struct Case {
        std::vector<const char*> outer;
        std::vector<const char*> inner;
        const char* name;
        const char* found;   // null: no suggestion
        int best;
    };
    const std::string long_name(65, 'a');
    // Only one letter differs at the end of two 65-letter names, so the distance is 1 and only the
    // length limit can prevent a suggestion.
    const std::string long_near = long_name.substr(1) + "b";
    // A suggestion needs a distance below a bound that depends on the name, and `best` comes back
    // as that bound when nothing beats it: "abxy" has bound 2 and "abcdxyz" bound 3, each equal to
    // its distance, so neither gets one. On a tie `best` holds the shared distance but no symbol
    // is returned. A closer name in the outer scope beats a farther one in the inner scope.
    const Case cases[] = {
        {{"counter", "count"}, {}, "countr", nullptr, 1},   // tie
        {{"count"}, {}, "cuont", "count", 1},
        {{"count"}, {"count"}, "coutn", "count", 1},        // same name inner and outer
        {{"Count"}, {}, "count", "Count", 1},
        {{"ab"}, {}, "ac", nullptr, 1},                     // two letters: never
        {{"abcd"}, {}, "abxy", nullptr, 2},                 // distance = bound: no
        {{"abcdefg"}, {}, "abcdxyz", nullptr, 3},
        {{"abcdefg"}, {}, "abcdexy", "abcdefg", 2},
        {{"value", "valeu"}, {"valve"}, "valeu", "valeu", 0},
        {{long_near.c_str()}, {}, long_name.c_str(), nullptr, 3},   // over 64
    };
    for (const Case& c : cases) {
        reset_compiler_state();
        Qk_scope outer;
        Qk_scope* inner = outer.add_child();
        for (const char* n : c.outer) outer.add(new Qk_var_symbol(n));
        for (const char* n : c.inner) inner->add(new Qk_var_symbol(n));
        int best = 99;
        Qk_symbol* r = inner->find_similar(c.name, best);
        if (c.found) {
            ASSERT_NE(r, nullptr) << c.name;
            // Names are compared, not symbols, because one row has a "count" in both scopes.
            EXPECT_EQ(r->name, c.found);
        } else {
            EXPECT_EQ(r, nullptr) << c.name;
        }
        EXPECT_EQ(best, c.best) << c.name;
    }
}

TEST_F(Symbols_test, FindSimilarSkipsPlaceholdersAndNulls) {
    Qk_scope s;
    auto* p = new Qk_var_symbol("count");
    // Without this flag "count" would be suggested, being one swap away from "cuont".
    p->placeholder = true;
    s.add(p);
    // The search must step over a null entry without reading its name.
    s.symbols["cout"] = nullptr;
    // Starting from 0 and ending at 2 shows that find_similar() sets the bound itself and ignores
    // the value passed in.
    int best = 0;
    EXPECT_EQ(s.find_similar("cuont", best), nullptr);
    EXPECT_EQ(best, 2);
}

}  // namespace
