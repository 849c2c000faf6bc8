// Classes: numbering, member slots, the method table with overrides, the
// records a class writes and its symbol-table entry.
#include <sstream>
#include <stdexcept>

#include "class.h"
#include "class_builders.h"
#include "quirkscript/qksymtbl.h"

namespace {

using Class_test = Class_builder_test;

// The number comes from a running count that base classes and derived classes share: A, B and C
// get 0, 1 and 2 although B derives from A.
TEST_F(Class_test, NumbersFollowConstructionOrder) {
    Qk_class* a = new_class("A");
    Qk_class* b = new_class("B", a);
    Qk_class* c = new_class("C");
    EXPECT_EQ(a->number, 0);
    EXPECT_EQ(b->number, 1);
    EXPECT_EQ(c->number, 2);
    EXPECT_TRUE(a->is_class());
    // The reset also restarts the class count, so D gets 0, the number A had before.
    reset_compiler_state();
    EXPECT_EQ(new_class("D")->number, 0);
}

// A derived class starts its slots at the base's variable count, so base and derived members never
// share a slot. Base has a and b in slots 0 and 1, so c lands in slot 2 and num_vars of Derived is
// 3, inherited members included.
TEST_F(Class_test, DerivedMembersContinueTheBaseNumbering) {
    at(2);
    Qk_class* base = new_class("Base");
    Qk_var_symbol* a = base->add_var_symbol("a");
    // A struct-typed member takes one slot like a plain one, which is why c follows at 2.
    Qk_var_symbol* b = base->add_struct_var_symbol("b", new Qk_struct_symbol("S"));
    Qk_class* derived = new_class("Derived", base);
    Qk_var_symbol* c = derived->add_var_symbol("c");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->slot, 0);
    EXPECT_EQ(b->slot, 1);
    EXPECT_EQ(c->slot, 2);
    EXPECT_EQ(base->num_vars, 2);
    EXPECT_EQ(derived->num_vars, 3);
    EXPECT_EQ(a->fun_id_kind, FID_unknown);
    EXPECT_EQ(c->get_sym_type(), SYM_class_var);
    // Members are read and written as class variables of their slot.
    Basic_block blk;
    // Both accesses go into the same block, so their bytes follow one another: 54 with slot 2
    // reads c, then 55 with slot 1 assigns b. The slot is a 16-bit operand, low byte first.
    c->gen_value(&blk);
    b->gen_assign(&blk);
    EXPECT_EQ(code_of(blk), "54 02 00 55 01 00");
    // The derived scope sees the base's members through its parent.
    EXPECT_EQ(derived->scope.parent, &base->scope);
    EXPECT_EQ(derived->scope.search("a"), a);
    EXPECT_EQ(output(), "");
}

// A refused member must return null and leave num_vars alone, otherwise later members would skip a
// slot. The check covers plain, struct and alias members, since they share one scope.
TEST_F(Class_test, MemberRedefinitionCreatesNothing) {
    at(3);
    Qk_class* k = new_class("K");
    Qk_var_symbol* x = k->add_var_symbol("x");
    // Moving the position lets the error (5:9) be told apart from the note, which must still point
    // at the first declaration (3:1).
    at(5, 9);
    EXPECT_EQ(k->add_var_symbol("x"), nullptr);
    EXPECT_EQ(k->add_struct_var_symbol("x", new Qk_struct_symbol("S")), nullptr);
    EXPECT_EQ(k->add_alias_symbol("x", x), nullptr);
    EXPECT_EQ(k->num_vars, 1);
    EXPECT_EQ(error_count(), 3);
    const std::string one =
        "t.qks:5:9: error: redefinition of 'x'\n"
        "t.qks:3:1: note: previous declaration is here\n";
    // Reading the output also empties it, so the check at the end of the test sees just what
    // declaring D and its x produced.
    EXPECT_EQ(output(), one + one + one);
    // A member of the base may be redeclared in the derived class (it hides it).
    Qk_class* d = new_class("D", k);
    Qk_var_symbol* x2 = d->add_var_symbol("x");
    ASSERT_NE(x2, nullptr);
    // Hiding the name does not free the base's storage: x of K keeps slot 0 and the new x gets
    // slot 1.
    EXPECT_EQ(x2->slot, 1);
    EXPECT_EQ(output(), "");
}

TEST_F(Class_test, AliasesShareTheirVariable) {
    at(1);
    Qk_class* k = new_class("K");
    Qk_var_symbol* v = k->add_var_symbol("v");
    Qk_var_symbol* s = k->add_struct_var_symbol("s", new Qk_struct_symbol("S"));
    Qk_var_symbol* al = k->add_alias_symbol("al", v);
    // The struct alias is given an expression rather than a symbol, and takes the variable s out
    // of it. The alias has struct type T while s was declared with S; the storage stays that of s.
    Qk_class_expression s_expr(s);
    auto* sal = k->add_struct_alias_symbol("sal", &s_expr, new Qk_struct_symbol("T"));
    ASSERT_TRUE(al && sal);
    EXPECT_EQ(al->get_sym(), v);
    EXPECT_EQ(sal->get_sym(), s);
    EXPECT_EQ(sal->get_struct()->name, "T");
    EXPECT_EQ(k->num_vars, 2);   // aliases take no member slot
    Basic_block blk;
    al->gen_value(&blk);
    sal->gen_assign(&blk);
    // Code for an alias uses the slot of its target: al reads slot 0 of v, sal assigns slot 1 of
    // s.
    EXPECT_EQ(code_of(blk), "54 00 00 55 01 00");
    Qk_int_expression not_a_var(1, OP_pushi);
    // An integer expression has no variable to stand behind the alias. This case and a null
    // variable throw, whereas a redefinition reports an error and returns null.
    EXPECT_THROW(k->add_struct_alias_symbol("z", &not_a_var, nullptr), std::runtime_error);
    EXPECT_THROW(k->add_alias_symbol("z", nullptr), std::runtime_error);
}

// The walk starts at the class itself and goes upwards, so Low is a Low and, through Mid, a Top,
// but Top is not a Low and unrelated classes do not match.
TEST_F(Class_test, IsAFollowsTheBaseChain) {
    Qk_class* top = new_class("Top");
    Qk_class* mid = new_class("Mid", top);
    Qk_class* low = new_class("Low", mid);
    Qk_class* other = new_class("Other");
    EXPECT_TRUE(low->is_a("Top"));
    EXPECT_TRUE(low->is_a("Mid"));
    EXPECT_TRUE(low->is_a("Low"));
    EXPECT_FALSE(low->is_a("Other"));
    EXPECT_FALSE(low->is_a("top"));   // names compare exactly
    EXPECT_FALSE(top->is_a("Low"));
    EXPECT_FALSE(other->is_a("Top"));
}

TEST_F(Class_test, MethodTableOverridesAtTheBaseIndex) {
    set_autonumber(0x900);
    at(1);
    Qk_class* base = new_class("Base");
    Qk_function* m = add_method(base, "m", 1);
    Qk_function* n = add_method(base, "n", 0);
    EXPECT_EQ(m->fun_sym->method_index, 0);
    EXPECT_EQ(n->fun_sym->method_index, 1);
    EXPECT_FALSE(m->fun_sym->inherited);

    // Constructing the derived class fills its table with the base's methods, the same function
    // objects, and marks their symbols as inherited. Base methods therefore have to be added
    // before the derived class is made.
    Qk_class* derived = new_class("Derived", base);
    EXPECT_TRUE(m->fun_sym->inherited);   // the shared symbols are marked
    EXPECT_TRUE(n->fun_sym->inherited);
    // p is added before the override of m on purpose: p is appended at index 2, and m still goes
    // to index 0, because an override takes its place by name and not by order of arrival.
    Qk_function* p = add_method(derived, "p", 0);
    Qk_function* m2 = add_method(derived, "m", 1);
    ASSERT_EQ(derived->methods.size(), 3u);
    EXPECT_EQ(derived->methods[0], m2);
    EXPECT_EQ(derived->methods[1], n);
    EXPECT_EQ(derived->methods[2], p);
    EXPECT_EQ(m2->fun_sym->method_index, 0);
    EXPECT_EQ(p->fun_sym->method_index, 2);
    // The base's table is its own.
    ASSERT_EQ(base->methods.size(), 2u);
    EXPECT_EQ(base->methods[0], m);
    EXPECT_EQ(output(), "");
}

TEST_F(Class_test, SecondDefinitionOfAMethodIsReported) {
    set_autonumber(0x900);
    at(2, 5);
    Qk_class* k = new_class("K");
    Qk_function* first = add_method(k, "m", 0);
    // Discards what was printed so far, so the text examined below comes from the second
    // definition alone.
    output();
    at(7, 5);
    Qk_function* again = add_method(k, "m", 0);
    const std::string out = output();
    // The symbol layer has its own say about the name; the method table adds
    // its message last and stays as it was.
    const std::string expected =
        "t.qks:7:5: error: redefinition of member function 'm'\n"
        "t.qks:2:5: note: previous declaration is here\n";
    // Without this guard a shorter output would make the unsigned subtraction wrap around, and
    // substr would throw instead of the test failing cleanly.
    ASSERT_GE(out.size(), expected.size());
    EXPECT_EQ(out.substr(out.size() - expected.size()), expected);
    ASSERT_EQ(k->methods.size(), 1u);
    EXPECT_EQ(k->methods[0], first);
    // An index of -1 shows that the method never entered the table.
    EXPECT_EQ(again->fun_sym->method_index, -1);
    // The refused method is still owned (its body is parsed into it).
    EXPECT_EQ(k->owned_methods.size(), 2u);
}

TEST_F(Class_test, DeclaredMethodIsReplacedByItsDefinition) {
    set_autonumber(0x900);
    at(1);
    Qk_class* k = new_class("K");
    Qk_function* decl = add_method(k, "m", 0);
    Qk_function* other = add_method(k, "o", 0);
    // The extern mark makes the first m a mere declaration; without it the second m would be
    // refused as in the test above.
    decl->fun_sym->is_extern = true;
    // A definition arriving with a symbol of its own takes the declared place.
    auto* sym = new Qk_function_symbol("m", 0x950, {new Qk_class_inst_symbol("this", k, 0)}, -1,
                                       FK_utility);
    auto* def = new Marked_function(sym, nullptr);
    k->add_method(def);
    ASSERT_EQ(k->methods.size(), 2u);
    EXPECT_EQ(k->methods[0], def);
    EXPECT_EQ(k->methods[1], other);
    EXPECT_EQ(sym->method_index, 0);
    EXPECT_EQ(output(), "");
}

TEST_F(Class_test, EachClassWritesTheMethodsItDefinesInTableOrder) {
    // Methods created with number -1 take consecutive numbers from here, in order of creation: m,
    // n, q get 900 to 902, r gets 903 and the overriding n 904.
    set_autonumber(0x900);
    at(1);
    Qk_class* base = new_class("Base");
    add_method(base, "m", 0);
    add_method(base, "n", 0);
    add_method(base, "q", 0);
    Qk_class* derived = new_class("Derived", base);
    add_method(derived, "r", 0);
    add_method(derived, "n", 0);   // override at index 1, after r was appended
    std::ostringstream b, d;
    base->gen_code(b);
    derived->gen_code(d);
    EXPECT_EQ(b.str(), "[m 900][n 901][q 902]");
    // The derived table is m, n, q, r. The inherited m and q are skipped, since Base writes them,
    // and n at index 1 comes before r at index 3 despite its higher number.
    EXPECT_EQ(d.str(), "[n 904][r 903]");
}

TEST_F(Class_test, SymbolTableEntryListsTheWholeTable) {
    set_autonumber(0x900);
    at(1);
    Qk_class* base = new_class("Base");
    base->add_var_symbol("a");
    base->add_var_symbol("b");
    add_method(base, "m", 0);
    add_method(base, "n", 2);
    Qk_class* derived = new_class("Derived", base);
    derived->add_var_symbol("c");
    // The override takes number 0x902 and replaces 0x901 at index 1, while the inherited m keeps
    // 0x900.
    add_method(derived, "n", 2);
    add_method(derived, "o", 0);

    std::unique_ptr<Quirkscript_symbol> entry(derived->create_sym());
    auto* cls = dynamic_cast<Quirkscript_class_symbol*>(entry.get());
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->get_name(), "Derived");
    EXPECT_EQ(cls->get_kind(), 4);
    EXPECT_EQ(cls->get_val(), 1);
    EXPECT_EQ(cls->get_extra(), -1);
    // Two inherited variables plus c.
    EXPECT_EQ(cls->get_variable_count(), 3);
    EXPECT_EQ(cls->get_method_numbers(), (std::vector<int32_t>{0x900, 0x902, 0x903}));
    ASSERT_EQ(cls->get_symbols().size(), 3u);
    const char* names[] = {"m", "n", "o"};
    const int32_t ids[] = {0x900, 0x902, 0x903};
    // The symbols run parallel to the method numbers, both in table order, with inherited methods
    // included.
    for (size_t i = 0; i < 3; ++i) {
        const Quirkscript_symbol* s = cls->get_symbols()[i];
        EXPECT_EQ(s->get_name(), names[i]);
        EXPECT_EQ(s->get_kind(), 1);   // a plain defined function
        EXPECT_EQ(s->get_val(), ids[i]);
    }

    std::unique_ptr<Quirkscript_symbol> base_entry(base->create_sym());
    auto* bcls = dynamic_cast<Quirkscript_class_symbol*>(base_entry.get());
    ASSERT_NE(bcls, nullptr);
    EXPECT_EQ(bcls->get_val(), 0);
    EXPECT_EQ(bcls->get_variable_count(), 2);
    // The base entry still lists its own n, 0x901, untouched by the override.
    EXPECT_EQ(bcls->get_method_numbers(), (std::vector<int32_t>{0x900, 0x901}));
}

TEST_F(Class_test, EmptyClassEntry) {
    Qk_class* k = new_class("Empty");
    std::unique_ptr<Quirkscript_symbol> entry(k->create_sym());
    auto* cls = dynamic_cast<Quirkscript_class_symbol*>(entry.get());
    ASSERT_NE(cls, nullptr);
    EXPECT_TRUE(cls->get_symbols().empty());
    EXPECT_TRUE(cls->get_method_numbers().empty());
    EXPECT_EQ(cls->get_variable_count(), 0);
    // With an empty method table there is no record to write, not even a placeholder for the
    // class.
    std::ostringstream out;
    k->gen_code(out);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
