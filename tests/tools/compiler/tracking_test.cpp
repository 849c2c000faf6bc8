// Value tracking: infos and their combinations, the pass over the block
// graph, repeat offsets, and the deferred checks with their order.
#include "tree_builders.h"

namespace {

// Records what the tracked map holds where it stands (on the final run).
class Probe : public Qk_statement {
public:
    explicit Probe(Tracked_map* out) : out_(out) {}
    // The probe attaches a tracker to the block current at its place in the body, so it sees the
    // map after the statements before it in that block have taken effect.
    void gen(Qk_function*, Qk_block_list&, Basic_block*& cur, Basic_block*, Qk_label_map&,
             Qk_loop_data_stack&) override {
        // The tracker runs later than this call, so it captures a copy of the pointer and not the
        // statement. The map it points to must outlive the generation of the function.
        Tracked_map* out = out_;
        cur->attach_tracker([out](Tracked_map& map, bool report) {
            if (report) *out = map;
        });
    }

private:
    Tracked_map* out_;
};

// The length is compared only when it is expected to be known, so tests pass 0 as a filler beside
// known = false. The repeat flag is compared in either case and defaults to false.
bool info_is(const Qk_array_info& i, int kind, int length, bool known, bool repeat = false) {
    return i.kind == kind && i.length_known == known && (!known || i.length == length) &&
           i.contains_repeat == repeat;
}

class Tracking_test : public Code_test {};

// Infos are written as kind, length, length known, contains repeat. Joining merges what two paths
// say about one value; concatenating describes two values put one after the other.
TEST_F(Tracking_test, JoinAndConcatenation) {
    const Qk_array_info script3{3, 3, true, false}, script4{3, 4, true, true};
    const Qk_array_info array3{2, 3, true, false}, single = Qk_array_info::single();
    EXPECT_TRUE(info_is(join_array_info(script3, script3), 3, 3, true));
    // Lengths 3 and 4 disagree, so the join keeps the kind and gives up the length. The repeat
    // flag survives even though only one side has it.
    EXPECT_TRUE(info_is(join_array_info(script3, script4), 3, 0, false, true));
    // A script and a plain array meet as kind 2, the array, and the common length 3 stays known.
    EXPECT_TRUE(info_is(join_array_info(script3, array3), 2, 3, true));
    // A script and a single value share nothing, so kind and length are both lost.
    EXPECT_TRUE(info_is(join_array_info(script3, single), 0, 0, false));
    // Lengths add, 3 + 4 = 7. One script operand is enough to make the result kind 3, and its
    // repeat flag carries over.
    EXPECT_TRUE(info_is(concat_array_info(array3, script4), 3, 7, true, true));
    EXPECT_TRUE(info_is(concat_array_info(array3, single), 2, 4, true));
    // The largest 32-bit length plus 1 does not fit, so the sum must come out as unknown and not
    // wrap to a negative number.
    const Qk_array_info huge{2, 0x7FFFFFFF, true, false};
    EXPECT_TRUE(info_is(concat_array_info(huge, single), 2, 0, false));
}

TEST_F(Tracking_test, MapJoinKeepsCommonEntries) {
    Qk_function* f = make_function("f", {});
    Tracked_map a, b;
    std::vector<Qk_var_symbol*> vars;
    for (int i = 0; i < 50; ++i) vars.push_back(var(f, "v" + std::to_string(i)));
    for (int i = 0; i < 50; ++i) a.set(vars[i], Qk_array_info::script(i));
    // The second map lacks the first ten variables, and disagrees with the first map at 20 and 40,
    // where it holds length 99.
    for (int i = 10; i < 50; ++i) b.set(vars[i], Qk_array_info::script(i % 20 == 0 ? 99 : i));
    auto* alias = new Qk_alias_symbol("al", vars[12]);
    // Looking up an alias finds the entry of the variable it stands for, here length 12.
    EXPECT_TRUE(info_is(a.get(alias), 3, 12, true));
    Tracked_map j = Tracked_map::join(a, b);
    // A variable missing on one side drops out of the join: 50 - 10 = 40 remain.
    EXPECT_EQ(j.size(), 40u);
    EXPECT_FALSE(j.contains(vars[5]));
    EXPECT_TRUE(info_is(j.get(vars[11]), 3, 11, true));
    // A disagreement in length keeps the entry and loses only the length: 20 against 99 gives
    // unknown.
    EXPECT_TRUE(info_is(j.get(vars[20]), 3, 0, false));
    EXPECT_TRUE(Tracked_map::join(j, j) == j);
    EXPECT_FALSE(j == a);
    // Statics are forgotten together; locals stay.
    auto* st = new Qk_static_var_symbol("s", -1);
    // The static raises the size to 41; forgetting must bring it back to exactly 40.
    j.set(st, Qk_array_info::single());
    j.forget_statics_and_members();
    EXPECT_FALSE(j.contains(st));
    EXPECT_EQ(j.size(), 40u);
}

// The persistent map against a plain ordered map, over random updates and joins.
TEST_F(Tracking_test, MapAgreesWithAPlainMap) {
    Qk_function* f = make_function("f", {});
    std::vector<Qk_var_symbol*> vars;
    for (int i = 0; i < 300; ++i) vars.push_back(var(f, "v" + std::to_string(i)));
    using Plain = std::map<Qk_var_symbol*, Qk_array_info>;
    // The model's join keeps a key only when both maps have it and combines the two infos with the
    // same join_array_info, so a difference points to the map structure and not to the info rules.
    auto plain_join = [](const Plain& a, const Plain& b) {
        Plain r;
        for (const auto& [k, v] : a)
            if (auto it = b.find(k); it != b.end()) r[k] = join_array_info(v, it->second);
        return r;
    };
    // The size is checked through the listed entries and through size(), which must agree. With
    // equal sizes, finding each key of the plain map is enough to show that the tracked map has no
    // extra ones.
    auto same = [](const Tracked_map& m, const Plain& p) {
        const auto e = m.entries();
        if (e.size() != p.size() || m.size() != p.size()) return false;
        for (const auto& [k, v] : p) {
            auto it = e.find(k);
            if (it == e.end() || !same_info(it->second, v)) return false;
        }
        return true;
    };
    // A fixed seed repeats the same sequence in each run, so a failing step number can be
    // reproduced.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        // The unsigned product may wrap, which is well defined. The shift drops the low bits,
        // which repeat with short periods in such a generator, before the remainder brings the
        // result into 0 to n - 1.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::vector<Tracked_map> maps(4);
    std::vector<Plain> plains(4);
    for (int step = 0; step < 4000; ++step) {
        const uint32_t which = next(4);
        Qk_var_symbol* v = vars[next(static_cast<uint32_t>(vars.size()))];
        // On average half the steps set, a quarter erase and a quarter join, so the maps fill up
        // between joins that shrink them.
        switch (next(4)) {
        case 0:
        case 1: {
            // The braces evaluate their items from left to right, so the order of the random draws
            // is fixed. The few kinds and lengths make equal and clashing infos both common.
            const Qk_array_info info{static_cast<int>(next(4)), static_cast<int32_t>(next(3)),
                                     next(2) == 1, next(2) == 1};
            maps[which].set(v, info);
            plains[which][v] = info;
            break;
        }
        case 2:
            // The variable is often absent; erasing it must then change nothing, as in the plain
            // map.
            maps[which].erase(v);
            plains[which].erase(v);
            break;
        default: {
            // The other map may be the same one, which also exercises the join of a map with
            // itself.
            const uint32_t other = next(4);
            maps[which] = Tracked_map::join(maps[which], maps[other]);
            plains[which] = plain_join(plains[which], plains[other]);
            // Copies share, so later updates of one leave the other alone.
            if (next(3) == 0) {
                maps[other] = maps[which];
                plains[other] = plains[which];
            }
        }
        }
        // Only the map just changed is compared. If an update leaked into a copy sharing its
        // structure, that would show when the copy is picked again.
        ASSERT_TRUE(same(maps[which], plains[which])) << "step " << step;
    }
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            // Equality must depend on contents and not on the history of updates. The pairs
            // include each map with itself; equal sizes plus each entry of one found in the other
            // make the plain maps equal.
            bool equal = plains[a].size() == plains[b].size();
            for (const auto& [k, v] : plains[a]) {
                auto it = plains[b].find(k);
                equal = equal && it != plains[b].end() && same_info(v, it->second);
            }
            EXPECT_EQ(maps[a] == maps[b], equal);
        }
}

// x = script {5 commands}; y = 2 * (*x): the offset is minus 5.
TEST_F(Tracking_test, RepeatOffsetIsMinusTheScriptLength) {
    Qk_function* f = make_function("f", {});
    Qk_var_symbol* x = var(f, "x");
    Qk_var_symbol* y = var(f, "y");
    body(f)->add(Assign(V(x), Script({1, 2, 3, 4, 5})));
    body(f)->add(Assign(V(y), Repeat(x, 2)));
    // FB FF is minus 5 as a 16-bit little-endian number. The script's commands are pushed last
    // first, and the same holds for the repeat command: count 2, offset, then 0B.
    EXPECT_EQ(code_of_record(record(f), 0, 0),
              "44 05 44 04 44 03 44 02 44 01 1E 05 00 12 00 00 "
              "21 00 00 1F 02 00 1F FB FF 44 0B 1E 03 00 4A 12 01 00 25");
    EXPECT_EQ(output(), "");
}

// The repeated value is not a script but its repeat command is: the
// concatenation warns before the dereference reports.
const char* const mismatch_then_deref =
    "t.qks:9:4: warning: concatenating a script with a value not tracked as a script "
    "[-Wscript-mismatch]\n"
    "t.qks:9:4: error: script dereference requires a value tracked as a script\n";

TEST_F(Tracking_test, BranchesMeet) {
    struct Case {
        // Plain function pointers, so that a case table can hold them; each call builds a new tree
        // for the function under test.
        Qk_expression* (*then_value)();
        Qk_expression* (*else_value)();
        const char* messages;
        const char* offset;   // the patched offset push
    } cases[] = {
        {[] { return (Qk_expression*)Script({1, 2, 3}); }, [] { return (Qk_expression*)Script({4, 5, 6}); },
         "", "1F FD FF"},
        {[] { return (Qk_expression*)Script({1, 2, 3}); },
         [] { return (Qk_expression*)Script({4, 5, 6, 7}); },
         "t.qks:9:4: error: cannot repeat script: array length is unknown\n", "1F 00 00"},
        {[] { return (Qk_expression*)Script({1, 2, 3}); },
         [] { return (Qk_expression*)new Qk_array_expression(I(1), I(2)); },
         mismatch_then_deref, "1F 00 00"},
        {[] { return (Qk_expression*)Script({1, 2, 3}); }, [] { return I(3); },
         mismatch_then_deref, "1F 00 00"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // The counter gives each case its own function name and number, since the functions of
        // earlier cases stay registered.
        Qk_function* f = make_function("f" + std::to_string(n), {"c"}, 0x900 + n);
        ++n;
        Qk_var_symbol* x = var(f, "x");
        Qk_var_symbol* y = var(f, "y");
        body(f)->add(new Qk_if_statement(V(var(f, "c")), Assign(V(x), c.then_value()),
                                         Assign(V(x), c.else_value())));
        // The position is set before the repeat is built, which is why the messages carry 9:4 and
        // not the place of the assignments.
        at(9, 4);
        body(f)->add(Assign(V(y), Repeat(x, 2)));
        const std::string code = record(f);
        // Only the repeat's code is searched for, so the jumps of the if need not be spelled out.
        // Equal branches of length 3 give FD FF, minus 3; in the other cases the offset stays 0.
        EXPECT_NE(code.find("21 01 00 1F 02 00 " + std::string(c.offset) + " 44 0B"), std::string::npos)
            << code;
        EXPECT_EQ(output(), c.messages);
    }
}

TEST_F(Tracking_test, AssumeScript) {
    struct Case {
        // Null leaves x without any assignment, so the assumption is the first thing known about
        // it.
        Qk_expression* (*before)();
        const char* messages;
    } cases[] = {
        {nullptr, ""},
        {[] { return (Qk_expression*)Script({1, 2, 3, 4}); },
         "t.qks:4:1: error: assume_script length 5 contradicts known length 4 of 'x'\n"},
        {[] { return I(3); }, "t.qks:4:1: error: assume_script contradicts known scalar value of 'x'\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        Qk_function* f = make_function("f" + std::to_string(n), {}, 0x900 + n);
        ++n;
        Qk_var_symbol* x = var(f, "x");
        if (c.before) body(f)->add(Assign(V(x), c.before()));
        at(4, 1);
        body(f)->add(new Qk_assume_script_statement(x, 5));
        body(f)->add(Assign(V(var(f, "y")), Repeat(x, 2)));
        const std::string code = record(f);
        // The same offset is expected in all three cases: after a contradiction is reported, the
        // assumed length 5 still replaces the earlier knowledge.
        EXPECT_NE(code.find("1F 02 00 1F FB FF 44 0B"), std::string::npos) << code;   // -5
        EXPECT_EQ(output(), c.messages);
    }
}

// The array starts with one element. Writing element 2 extends it to length 2, while a variable
// index could extend it to anything, so only the kind stays known.
TEST_F(Tracking_test, ElementAssignment) {
    struct Case {
        Qk_expression* (*index)(Qk_var_symbol*);
        bool present;
        int length;
        bool known;
    } cases[] = {
        {[](Qk_var_symbol*) { return I(2); }, true, 2, true},
        {[](Qk_var_symbol*) { return I(0); }, true, 1, true},    // x[0] changes nothing
        {[](Qk_var_symbol* i) { return V(i); }, true, 0, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        Qk_function* f = make_function("f" + std::to_string(n), {"i"}, 0x900 + n);
        ++n;
        Qk_var_symbol* x = var(f, "x");
        Tracked_map seen;
        body(f)->add(Assign(V(x), new Qk_array_expression(I(7))));
        body(f)->add(Assign(new Qk_arrayelem_expression(x, c.index(var(f, "i"))), I(9)));
        body(f)->add(new Probe(&seen));
        // Generating the record runs the pass, and with it the probe; before this call the map is
        // still empty.
        record(f);
        EXPECT_TRUE(info_is(seen.get(x), 2, c.length, c.known));
    }
    // An untracked array gets an entry of kind 2 with unknown length.
    Qk_function* g = make_function("g", {}, 0x950);
    Qk_var_symbol* a = var(g, "a");
    Tracked_map seen;
    body(g)->add(Assign(new Qk_arrayelem_expression(a, I(3)), I(1)));
    body(g)->add(new Probe(&seen));
    record(g);
    EXPECT_TRUE(info_is(seen.get(a), 2, 0, false));
    // Having an entry is checked apart from its info, since unknown length alone does not show
    // that anything was stored.
    EXPECT_TRUE(seen.contains(a));
}

// Deferred checks report once, in the order blocks were first reached:
// code after an if reports before code nested inside it.
TEST_F(Tracking_test, MessageOrderAndUnreachableCode) {
    Qk_function* f = make_function("f", {"c", "u"});
    Qk_var_symbol* c = var(f, "c");
    Qk_var_symbol* u = var(f, "u");
    Qk_var_symbol* y = var(f, "y");
    at(3, 9);
    // The inner assignment is built while the position is 3:9, although it joins the body only as
    // part of the nested ifs. The variable u is never assigned, so each dereference of it is
    // wrong.
    auto* inner = Assign(V(y), new Qk_script_expression(V(u), true));
    body(f)->add(new Qk_if_statement(V(c), new Qk_if_statement(V(c), inner, nullptr), nullptr));
    at(5, 5);
    body(f)->add(Assign(V(y), new Qk_script_expression(V(u), true)));
    body(f)->add(new Qk_return_statement());
    at(7, 5);
    // This statement follows the return and cannot be reached, so its dereference at 7:5 must give
    // no message.
    body(f)->add(Assign(V(y), new Qk_script_expression(V(u), true)));
    record(f);
    EXPECT_EQ(output(),
              "t.qks:5:5: error: script dereference requires a value tracked as a script\n"
              "t.qks:3:9: error: script dereference requires a value tracked as a script\n");
}

// The pass iterates around a loop, the warning still comes once.
TEST_F(Tracking_test, ConcatenationWarningOnceInALoop) {
    Qk_function* f = make_function("f", {"c", "z"});
    // No parser runs here, so the label is entered in the function's set by hand.
    f->labels.insert("top");
    Qk_var_symbol* x = var(f, "x");
    Qk_var_symbol* y = var(f, "y");
    body(f)->add(Assign(V(x), Script({1})));
    body(f)->add(new Qk_label_statement("top"));
    at(6, 3);
    body(f)->add(Assign(V(y), Bin(0x4A, V(x), V(var(f, "z")))));
    // This makes the loop matter: x enters with length 1 but comes back around with an unknown
    // length, because z is untracked. The label's block then has new input and must be visited
    // again.
    body(f)->add(Assign(V(x), V(y)));
    body(f)->add(new Qk_if_statement(V(var(f, "c")), new Qk_goto_statement("top"), nullptr));
    record(f);
    EXPECT_EQ(output(),
              "t.qks:6:3: warning: concatenating a script with a value not tracked as a script "
              "[-Wscript-mismatch]\n");
}

TEST_F(Tracking_test, AppendWarnsPerMismatchedElement) {
    Qk_function* f = make_function("f", {"v"});
    Qk_var_symbol* x = var(f, "x");
    body(f)->add(Assign(V(x), Script({1, 2})));
    at(3, 2);
    // One node serves both as the target of the assignment and as the value appended to.
    Qk_expression* target = V(x);
    // Two elements are appended, but the first is itself a script, so only v causes a warning.
    body(f)->add(Assign(target, new Qk_append_expression(
                                    target, new Qk_array_expression(Script({3}), V(var(f, "v"))))));
    Tracked_map seen;
    body(f)->add(new Probe(&seen));
    record(f);
    EXPECT_EQ(output(),
              "t.qks:3:2: warning: concatenating a script with a value not tracked as a script "
              "[-Wscript-mismatch]\n");
    EXPECT_TRUE(info_is(seen.get(x), 3, 0, false));   // v's length is unknown
}

TEST_F(Tracking_test, CatchForgetsEverything) {
    Qk_function* f = make_function("f", {});
    Qk_var_symbol* x = var(f, "x");
    Qk_var_symbol* e = var(f, "e");
    Tracked_map in_catch;
    // x is known with length 2 before the try begins, and even that must be gone in the catch
    // block.
    body(f)->add(Assign(V(x), Script({1, 2})));
    auto* t = new Qk_trycatch_statement(e);
    t->set_try(Block({}));
    t->set_catch(Block({new Probe(&in_catch)}));
    body(f)->add(t);
    record(f);
    EXPECT_EQ(in_catch.size(), 0u);
}

}  // namespace
