// Expression trees from stack effects, the block split at jump targets and
// the declaration text, on small hand-made opcode tables.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/harness/harness.h"
#include "tools/qkdump/src/qkdump.h"

using namespace qkdump;

namespace {

// Each test fills record through code() and compares the statements printed from it. Unlike
// record, funcmap and state, the opcode table is not a member, so it is reset on both sides of a
// test to keep the hand-made opcodes out of other tests.
class Decompiler : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_opcode_tables();
        define(0x1F, "%d1", 0, 1);          // push a number
        // %p1 is the operand pushed last, so the left-hand side of the sum has to be %p2.
        define(0x09, "%p2 + %p1", 2, 1);    // add
        opcode_table[0x09].paren = true;
        define(0x12, "x = %p1", 1, 0);      // pop into x
        define(0x39, "call(%p,)", 0xDF, 0); // 1 + parameter 1 operands
        define(0x24, "f()", 0, 0);
        opcode_table[0x24].call_effect = true;
        define(0x56, "m(%p,)", 0, 0);
        opcode_table[0x56].method_effect = true;
        define(0x06, "goto %s1", 0, 0);
        SizeTypeInfo rel{2, true};
        opcode_table[0x06].param_sizes = {rel};
        offset_params = {{0x06, 1}};
        record.number = 0x900;
    }
    void TearDown() override { init_opcode_tables(); }
    void define(int opcode, const char* qks, int pop, int push)
    {
        OpcodeInfo& info = opcode_table[static_cast<size_t>(opcode)];
        info.number = opcode;
        info.qks_nmo = qks;
        info.num_pop = pop;
        info.num_push = push;
    }
    // Offsets start at 0 again on each call, so a test makes one call only. An op counts as 3
    // bytes whatever its parameters: the second lies at offset 3, the third at 6, and jump
    // parameters must use these numbers.
    void code(std::vector<std::pair<int, std::vector<uint32_t>>> ops)
    {
        uint32_t offset = 0;
        for (auto& [opcode, params] : ops) {
            DecodedOp op;
            op.opcode = opcode;
            op.offset = offset;
            op._params_parsed = params;
            offset += 3;
            record.ops.push_back(op);
        }
    }
    // The statements left after tree building, and what it printed.
    std::string statements(std::string* messages = nullptr)
    {
        // The tree builder's messages come back in r.out. The script text is sent to cerr, and so
        // to r.err, to let a test check the two apart.
        const auto r = vtest::run_in_child([&] {
            build_trees(record, funcmap, intrinsic_names, state, nullptr);
            std::ostringstream out;
            print_script_body(record, out, funcmap, intrinsic_names, state, 1, nullptr);
            std::cerr << out.str();
        });
        if (messages)
            *messages = r.out;
        return r.err;
    }
    FunctionRecord record;
    FuncMap funcmap;
    DumpState state;
};

TEST_F(Decompiler, OperandsNearestFirst)
{
    code({{0x1F, {1}}, {0x1F, {2}}, {0x09, {}}, {0x12, {}}});
    EXPECT_EQ(statements(), "\tx = (1 + 2);\n");
}

TEST_F(Decompiler, MissingOperandAfterACallWithoutValue)
{
    funcmap[0x950] = FuncInfo{};
    // Parameter 0 of the call picks this first extern. Function 0x950 returns no value, so the
    // call pushes nothing, stands as its own statement and leaves the pop without an operand.
    record._externs = {0x950};
    code({{0x24, {0}}, {0x12, {}}});
    std::string messages;
    EXPECT_EQ(statements(&messages), "\tf();\n\tx = 0x0000/*stack underflow*/;\n");
    EXPECT_EQ(messages, "DID NOT FIND ALL OPCODE PARAMETERS.\n");
}

TEST_F(Decompiler, UnusedValueStaysAStatement)
{
    code({{0x1F, {7}}});
    EXPECT_EQ(statements(), "\t7;\n");
}

TEST_F(Decompiler, CountedPops)
{
    // Parameter 2 means 1 + 2 = 3 operands, which empties the stack exactly; hence no message.
    code({{0x1F, {1}}, {0x1F, {2}}, {0x1F, {3}}, {0x39, {2}}});
    std::string messages;
    EXPECT_EQ(statements(&messages), "\tcall(3, 2, 1);\n");
    EXPECT_EQ(messages, "");
}

TEST_F(Decompiler, SingleParameterMethodTakesEverything)
{
    // With parameter 0 the method still takes both values, and the message is printed although no
    // underflow text appears among the arguments.
    code({{0x1F, {1}}, {0x1F, {2}}, {0x56, {0}}});
    std::string messages;
    EXPECT_EQ(statements(&messages), "\tm(2, 1);\n");
    EXPECT_EQ(messages, "DID NOT FIND ALL OPCODE PARAMETERS.\n");
}

TEST_F(Decompiler, JumpToTheStartLeavesTheFirstBlockEmpty)
{
    // The goto at offset 3 targets offset 0, so a block begins before the first op and the label
    // is printed ahead of everything. The label carries the function number 0900, the goto only
    // the offset.
    code({{0x1F, {5}}, {0x06, {0}}});
    EXPECT_EQ(statements(), "labelFunc0900_0000:\n\t5;\n\tgoto 0000;\n");
}

TEST(Declarations, ParenthesesAlwaysBalance)
{
    FuncMap funcmap;
    auto declare = [&](uint32_t number, int32_t kind, bool value, int32_t argc) {
        FuncInfo& f = funcmap[number];
        f.number = number;
        f.kind = kind;
        f.return_var = value;
        std::ostringstream out;
        print_declaration(out, funcmap, number, argc);
        return out.str();
    };
    EXPECT_EQ(declare(0x500, 1, false, 0), "void Func0500 0x500 ()");
    EXPECT_EQ(declare(0x100, 1, true, 2), "var Func0100 0x100 (var var0000, var var0001)");
    EXPECT_EQ(declare(0x123, 6, false, 0), "void Func0123 shape#(0x123) ()");
    EXPECT_EQ(declare(0x1100, 6, false, 1), "void Func1100 shape#(0x1100) (var var0000)");
    EXPECT_EQ(declare(0x600, 7, false, 0), "void Func0600 object#(0x600) ()");
    // In a class function variable 0 is the object itself, so with argc 2 only var0001 is
    // declared.
    funcmap[0x1000].has_class = true;
    funcmap[0x1000].name = "bump";
    std::ostringstream out;
    print_declaration(out, funcmap, 0x1000, 2);
    EXPECT_EQ(out.str(), "void bump 0x1000 (var var0001)");
}

}  // namespace
