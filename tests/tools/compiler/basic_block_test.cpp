// Instructions and basic blocks: operand table, encoding in both widths, and
// the predecessor bookkeeping of the link operations.
#include <memory>
#include <set>
#include <vector>
#include <stdexcept>

#include "compiler_fixture.h"

namespace {

std::set<Basic_block*> pred_set(const Basic_block& b) { return {b.preds.begin(), b.preds.end()}; }

TEST(Instructions, OperandTableAndJumps) {
    struct Row {
        int opcode;
        int operand_bytes;
        bool jump;
    };
    const Row rows[] = {
        {0x02, 8, true},  {0x5C, 8, true},  {0x5F, 8, true},  {0x82, 8, true},
        {0xDC, 8, true},  {0xDF, 8, true},  {0x07, 2, true},  {0x31, 2, true},
        {0x87, 2, true},  {0xB1, 2, true},  {0x04, 0, true},  {0x05, 0, true},
        {0x06, 0, true},  {0x61, 0, true},  {0x84, 0, true},  {0x85, 0, true},
        {0x86, 0, true},  {0xE1, 0, true},  {0x12, 2, false}, {0x1C, 2, false},
        {0x1D, 2, false}, {0x1E, 2, false}, {0x1F, 2, false}, {0x21, 2, false},
        {0x24, 2, false}, {0x26, 2, false}, {0x2F, 2, false}, {0x42, 2, false},
        {0x43, 2, false}, {0x46, 2, false}, {0x47, 2, false}, {0x4C, 2, false},
        {0x50, 2, false}, {0x51, 2, false}, {0x52, 2, false}, {0x54, 2, false},
        {0x55, 2, false}, {0x56, 2, false}, {0x58, 2, false}, {0x5A, 2, false},
        {0x5B, 2, false}, {0x5D, 2, false}, {0x5E, 2, false}, {0x38, 3, false},
        {0x39, 3, false}, {0x44, 1, false}, {0xD4, 1, false}, {0x4D, 4, false},
        {0x57, 4, false}, {0x9C, 4, false}, {0x9D, 4, false}, {0x9F, 4, false},
        {0xA4, 4, false}, {0xC7, 4, false}, {0xCD, 6, false}, {0x25, 0, false},
        {0x3F, 0, false}, {0xBF, 0, false}, {0xC2, 0, false}, {0x4A, 0, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(opcode_operand_bytes(r.opcode), r.operand_bytes) << std::hex << r.opcode;
        Instruction instr(r.opcode);
        EXPECT_EQ(instr.is_jump, r.jump) << std::hex << r.opcode;
        EXPECT_FALSE(instr.wide);
        EXPECT_TRUE(instr.operands.empty());
    }
}

TEST(Instructions, EncodedSizeFollowsAppendedBytes) {
    Instruction loop(OP_loop);
    for (int i = 0; i < 8; ++i) loop.push_u8(i);
    EXPECT_EQ(loop.size(), 1 + 8 + 2);
    loop.wide = true;
    EXPECT_EQ(loop.size(), 1 + 8 + 4);
    // No opcode carries more than eight operand bytes: a ninth is an
    // internal error, never a silent overflow.
    EXPECT_THROW(loop.push_u8(9), std::runtime_error);
    EXPECT_EQ(loop.size(), 1 + 8 + 4);
    Instruction pushi(OP_pushi);   // capacity hint only: nothing appended yet
    EXPECT_EQ(pushi.size(), 1);
    pushi.push_u32(5);
    EXPECT_EQ(pushi.size(), 5);
}

TEST(Instructions, PushIntOperandWidths) {
    struct Row {
        int32_t value;
        const char* bytes;
    };
    const Row rows[] = {
        {0, "1F 00 00"},
        {32767, "1F FF 7F"},
        {-32768, "1F 00 80"},
        {32768, "9F 00 80 00 00"},
        {-32769, "9F FF 7F FF FF"},
        {40000, "9F 40 9C 00 00"},
        {INT32_MIN, "9F 00 00 00 80"},
    };
    for (const Row& r : rows) {
        Basic_block b;
        Instruction& instr = b.emit(OP_pushi);
        instr.push_u16(0x1234);   // the placeholder's operands are replaced
        push_int_operand(instr, r.value);
        EXPECT_EQ(code_of(b), r.bytes) << r.value;
    }
}

TEST(Instructions, AppendLittleEndian) {
    Byte_vector v;
    append_u32(v, 0x12345678u);
    append_u16(v, 0xBEEF);
    append_u8(v, 0x1FF);
    EXPECT_EQ(hex_bytes(v), "78 56 34 12 EF BE FF");
}

TEST(Blocks, WriteCodeNarrowAndWideJumps) {
    Basic_block target;
    Basic_block b;
    b.emit(OP_push).push_u16(3);
    b.set_jump(OP_jne, &target, &target);
    EXPECT_EQ(code_of(b), "21 03 00 05");   // displacement is the record writer's
    b.jump->wide = true;
    EXPECT_EQ(code_of(b), "21 03 00 85");
    EXPECT_EQ(b.jump->size(), 5);

    Basic_block l;
    l.set_jump(OP_loop, &target, &target);
    for (int i = 1; i <= 8; ++i) l.jump->push_u8(i);
    l.jump->wide = true;
    EXPECT_EQ(code_of(l), "82 01 02 03 04 05 06 07 08");
    EXPECT_EQ(l.jump->size(), 13);

    const int narrow_to_wide[][2] = {{0x02, 0x82}, {0x5C, 0xDC}, {0x5F, 0xDF}, {0x07, 0x87},
                                     {0x31, 0xB1}, {0x04, 0x84}, {0x05, 0x85}, {0x06, 0x86},
                                     {0x61, 0xE1}};
    for (const auto& p : narrow_to_wide) {
        Basic_block j;
        j.set_jump(p[0], nullptr, nullptr);
        j.jump->wide = true;
        Byte_vector out;
        j.write_code(out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], p[1]);
    }
}

TEST(Blocks, BoundaryBlocksKeepPredsAndWriteNothing) {
    Basic_block end(-1, nullptr, nullptr, -1);
    Basic_block start(-1, &end, nullptr, -1);
    EXPECT_EQ(start.index, -1);
    ASSERT_NE(start.jump, nullptr);
    EXPECT_EQ(start.jump->opcode, -1);
    EXPECT_TRUE(end.preds.empty());
    EXPECT_TRUE(start.instructions.empty());
    EXPECT_EQ(code_of(start), "");
    Basic_block ordinary;
    EXPECT_EQ(ordinary.index, 0);
    EXPECT_EQ(ordinary.taken_index, -1);
    EXPECT_EQ(ordinary.ntaken_index, -1);
    EXPECT_TRUE(ordinary.instructions.empty());
    EXPECT_TRUE(ordinary.no_parents());
    EXPECT_TRUE(ordinary.is_childless());
}

TEST(Blocks, SameTargetTwiceIsOnePredecessor) {
    Basic_block a, t, u;
    a.set_taken(&t);
    a.set_ntaken(&t);
    EXPECT_EQ(pred_set(t), std::set<Basic_block*>{&a});
    a.set_ntaken(&u);   // taken still reaches t
    EXPECT_EQ(pred_set(t), std::set<Basic_block*>{&a});
    EXPECT_EQ(pred_set(u), std::set<Basic_block*>{&a});
    a.set_taken(&t);    // set again to the same block
    EXPECT_EQ(pred_set(t), std::set<Basic_block*>{&a});
    EXPECT_EQ(a.set_ntaken(&t), &u);
    EXPECT_TRUE(u.preds.empty());
    a.set_taken(&u);    // ntaken still reaches t
    EXPECT_EQ(pred_set(t), std::set<Basic_block*>{&a});
    a.clear_targets();
    EXPECT_TRUE(t.preds.empty());
    EXPECT_TRUE(u.preds.empty());
    EXPECT_TRUE(a.is_childless());
}

TEST(Blocks, SetJumpReplacesJumpAndLinks) {
    Basic_block a, t, u;
    a.set_jump(OP_jne, &t, &u);
    ASSERT_NE(a.jump, nullptr);
    EXPECT_EQ(a.jump->opcode, OP_jne);
    a.set_jump(-1, &u, nullptr);
    EXPECT_EQ(a.jump, nullptr);
    EXPECT_EQ(a.taken, &u);
    EXPECT_EQ(a.ntaken, nullptr);
    EXPECT_TRUE(t.preds.empty());
    EXPECT_EQ(pred_set(u), std::set<Basic_block*>{&a});
}

TEST(Blocks, UnlinkPassesBothLinksOn) {
    Basic_block a, e, t;
    a.set_jump(OP_jne, &e, &e);
    e.set_taken(&t);
    e.unlink();
    EXPECT_EQ(a.taken, &t);
    EXPECT_EQ(a.ntaken, &t);
    EXPECT_EQ(pred_set(t), std::set<Basic_block*>{&a});
    EXPECT_TRUE(e.preds.empty());
    EXPECT_TRUE(e.is_childless());

    // Several predecessors, and an ntaken link kept by the passed block.
    Basic_block p1, p2, m, x, y;
    p1.set_taken(&m);
    p2.set_jump(OP_jne, &x, &m);
    m.set_jump(OP_jne, &x, &y);
    m.jump.reset();   // m passes control on without code of its own
    m.unlink();
    EXPECT_EQ(p1.taken, &x);
    EXPECT_EQ(p2.ntaken, &y);
    EXPECT_EQ(pred_set(x), (std::set<Basic_block*>{&p1, &p2}));
    EXPECT_EQ(pred_set(y), std::set<Basic_block*>{&p2});
    EXPECT_TRUE(m.no_parents());
}

TEST(Blocks, AbsorbNextTakesCodeJumpAndLinks) {
    Basic_block a, s, x, y;
    a.emit(OP_push).push_u16(1);
    a.set_taken(&s);
    s.emit(OP_push).push_u16(2);
    s.set_jump(OP_jne, &x, &y);
    a.absorb_next();
    EXPECT_EQ(code_of(a), "21 01 00 21 02 00 05");
    ASSERT_NE(a.jump, nullptr);
    EXPECT_EQ(a.jump->opcode, OP_jne);
    EXPECT_EQ(a.taken, &x);
    EXPECT_EQ(a.ntaken, &y);
    EXPECT_TRUE(s.preds.empty());
    EXPECT_TRUE(s.instructions.empty());
    EXPECT_EQ(s.jump, nullptr);
    // s still links on until the caller detaches it.
    EXPECT_EQ(pred_set(x), (std::set<Basic_block*>{&a, &s}));
    s.clear_targets();
    EXPECT_EQ(pred_set(x), std::set<Basic_block*>{&a});
    EXPECT_EQ(pred_set(y), std::set<Basic_block*>{&a});
}

TEST(Blocks, InconsistentMergeIsAnInternalError) {
    Basic_block a;
    EXPECT_THROW(a.absorb_next(), std::runtime_error);
    a.set_taken(&a);
    EXPECT_THROW(a.absorb_next(), std::runtime_error);
    a.clear_targets();
}

TEST(Blocks, MarkReachableStopsAtMarkedBlocks) {
    Basic_block a, b, c, d, lone;
    a.set_taken(&b);
    b.set_jump(OP_jne, &c, &a);   // a loop back
    c.set_ntaken(&d);
    Basic_block::mark_reachable(&a);
    EXPECT_TRUE(a.reachable && b.reachable && c.reachable && d.reachable);
    EXPECT_FALSE(lone.reachable);
}

// Predecessor sets change representation past a few entries; every step of
// a long random run of links and unlinks must agree with a plain set.
TEST(Blocks, ManyPredecessorsAgreeWithAPlainSet) {
    std::vector<std::unique_ptr<Basic_block>> from;
    for (int i = 0; i < 40; ++i) from.push_back(std::make_unique<Basic_block>());
    Basic_block t, u;
    std::set<Basic_block*> model;
    unsigned seed = 12345;
    for (int step = 0; step < 4000; ++step) {
        seed = seed * 1103515245u + 12345u;
        Basic_block* p = from[(seed >> 8) % from.size()].get();
        switch ((seed >> 20) % 3) {
        case 0:
            p->set_taken(&t);
            model.insert(p);
            break;
        case 1:
            p->set_ntaken(&t);
            model.insert(p);
            break;
        default:
            p->clear_targets();
            model.erase(p);
            break;
        }
        ASSERT_EQ(pred_set(t), model) << "step " << step;
        ASSERT_EQ(t.preds.size(), model.size());
        for (auto& b : from) ASSERT_EQ(t.preds.count(b.get()), model.count(b.get()));
    }
    // Unlinking a block with many predecessors passes every one of them on.
    t.set_taken(&u);
    t.unlink();
    EXPECT_EQ(pred_set(u), model);
    for (auto& b : from) b->clear_targets();
    EXPECT_TRUE(u.preds.empty());
}

// Blocks and instructions made while an arena is current are released with
// it; blocks that acquired memory of their own are destroyed properly.
TEST(Blocks, ArenaReleasesBlocksAndWhatTheyOwn) {
    auto held = std::make_shared<int>(7);
    {
        Codegen_arena arena;
        Codegen_arena::Scope scope(arena);
        auto* a = new Basic_block();
        auto* many = new Basic_block();
        a->emit(OP_push).push_u16(1);
        a->emit(OP_push).push_u16(2);
        a->instructions.pop_back();   // an instruction dropped early
        a->attach_tracker([held](Tracked_map&, bool) {});
        a->set_jump(OP_jne, many, many);
        // Eleven predecessors: more than a block keeps without memory of its
        // own, which the arena must then release too (the sanitizer build
        // reports it otherwise).
        for (int i = 0; i < 10; ++i) (new Basic_block())->set_taken(many);
        EXPECT_EQ(many->preds.size(), 11u);
        EXPECT_EQ(held.use_count(), 2);
        EXPECT_EQ(code_of(*a), "21 01 00 05");
    }
    EXPECT_EQ(held.use_count(), 1);   // the tracker's capture was destroyed
    // Outside an arena blocks are ordinary objects again: made with new and
    // released with delete (the sanitizer build sees a mismatched release).
    auto* b = new Basic_block();
    b->emit(OP_push).push_u16(3);
    EXPECT_EQ(code_of(*b), "21 03 00");
    delete b;
}

}  // namespace
