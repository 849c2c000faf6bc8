// The template expander and the listing pieces that follow exact text rules:
// escapes, the variable and name rules, data-segment wrapping and the raw
// byte column.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tools/qkdump/src/qkdump.h"

using namespace qkdump;

namespace {

// expand() runs one template against record, funcmap, intrinsics and op, which are new for each
// test. The opcode table and flag_names are shared, so they are cleared before and after.
class Templates : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_opcode_tables();
        flag_names.clear();
        // An operand-like opcode whose script text is its first parameter.
        opcode_table[0x1F].number = 0x1F;
        opcode_table[0x1F].qks_nmo = "%d1";
        opcode_table[0x09].number = 0x09;
        opcode_table[0x09].qks_nmo = "%p2 + %p1";
        opcode_table[0x09].paren = true;
        record.number = 0x0901;
        record.argc = 2;
    }
    void TearDown() override
    {
        init_opcode_tables();
        flag_names.clear();
    }
    std::string expand(const std::string& text, std::vector<uint32_t> params, bool paren = false)
    {
        // Only the parameters are replaced here; operands and missing_operands stay in op from one
        // call to the next until the test changes them.
        op._params_parsed = std::move(params);
        return expand_template(record, funcmap, text, intrinsics, op, paren, nullptr);
    }
    FunctionRecord record;
    FuncMap funcmap;
    std::map<uint32_t, std::string> intrinsics;
    DecodedOp op;
};

TEST_F(Templates, NumberEscapes)
{
    EXPECT_EQ(expand("%1 %b1 %s1 %n1 %l1 %d1 %%", {0x2A}), "002A 2A 002A 0000002A 000000000000002A 42 %");
    // An unknown %x and the parameter number 0 yield nothing, while an unknown escape such as \q
    // keeps its backslash.
    EXPECT_EQ(expand("%x%0\\q\\n\\t\\\"\\'\\\\", {1}), "\\q\n\t\"'\\");
}

TEST_F(Templates, TextsIntrinsicsAndFlags)
{
    record.data[0] = "a\"b\\c\r\n\t";
    record.data[9] = "twenty characters!!!";
    EXPECT_EQ(expand("%t1", {0}), "a\\\"b\\\\c\\r\\n\\t");
    // The short form cuts this text of exactly 20 characters to its first 17 and adds three dots,
    // so the result is 20 long again.
    EXPECT_EQ(expand("%tc1", {9}), "twenty characters...");
    EXPECT_EQ(expand("[%t1]", {5}), "[]");
    intrinsics[0] = "QI_get_random";
    // Unnamed intrinsics get two hex digits up to 0xFF and four above, as 2A and 0123 show.
    EXPECT_EQ(expand("%i1 %i2 %i3", {0, 0x2A, 0x123}), "QI_get_random QI_UNKNOWN_2A QI_UNKNOWN_0123");
    EXPECT_EQ(expand("%g1", {5}), "0x0005");
    flag_names[5] = "door_open";
    EXPECT_EQ(expand("%g1", {5}), "door_open");
}

TEST_F(Templates, Variables)
{
    // Arguments are numbered in reverse: with argc 2, variable 0 becomes var0001 and variable 1
    // becomes var0000. Variable 2 is past the arguments and keeps its number.
    EXPECT_EQ(expand("%v1 %v2 %v3", {0, 1, 2}), "var0001 var0000 var0002");
    record.local_names[2] = "count";
    EXPECT_EQ(expand("%v1", {2}), "count");
    // A static number with the top bit set is taken as negative 16-bit: 0xFFFE is -2 and prints as
    // gsvar0002, while 4 prints as lsvar0004.
    EXPECT_EQ(expand("%vc1 %vs2 %vs3", {3, 0xFFFE, 4}), "cvar0003 gsvar0002 lsvar0004");
    Quirkscript_class_symbol cls("C", 0);
    // The record keeps only the address, so cls has to live until the last expand() call.
    record.class_symbol = &cls;
    record.argc = 1;
    EXPECT_EQ(expand("%v1", {0}), "this");
}

TEST_F(Templates, FunctionNames)
{
    record._externs = {0x950};
    funcmap[0x950].name = "&helper";
    funcmap[0x951].name = "";
    // %f1 is an index into _externs, whereas %f# takes the function number itself. The leading &
    // is dropped, and an empty name is treated like a function that funcmap does not hold.
    EXPECT_EQ(expand("%f1 %f#2 %f#3 %f#4", {0, 0x950, 0x951, 0x952}), "helper helper Func0951 Func0952");
    EXPECT_EQ(expand("%f*", {}), "Func0901");
    record.name = "mine";
    EXPECT_EQ(expand("%f*", {}), "mine");
    EXPECT_EQ(expand("%f1", {3}), "/*unknown extern*/");
    EXPECT_EQ(expand("%c1", {0}), "/*unknown class*/");
    EXPECT_EQ(expand("%s3", {1}), "/*missing parameter*/");
}

TEST_F(Templates, OperandsAndUnderflow)
{
    DecodedOp one, two, sum;
    one.opcode = two.opcode = 0x1F;
    one._params_parsed = {1};
    two._params_parsed = {2};
    sum.opcode = 0x09;
    // Operands are stored nearest first: two is %p1 and one is %p2, which gives 1 + 2.
    sum.operands = {&two, &one};
    op.opcode = 0x12;
    op.operands = {&sum};
    // One operand is present and one is missing, so the list form adds a single placeholder after
    // the sum, and %p2 gives the same placeholder.
    op.missing_operands = 1;
    EXPECT_EQ(expand("x = %p1", {}, true), "x = (1 + 2)");
    EXPECT_EQ(expand("f(%p,)", {}, true), "f((1 + 2), 0x0000/*stack underflow*/)");
    EXPECT_EQ(expand("%p2", {}, true), "0x0000/*stack underflow*/");
    EXPECT_EQ(expand("%p1", {}, false), "1 + 2");
    op.missing_operands = 0;
    op.operands = {&one, &two};
    // The number after the plus is the first operand to list: from 2 on only the second is left,
    // from 3 on none.
    EXPECT_EQ(expand("g(%p+2)", {}), "g(2)");
    EXPECT_EQ(expand("g(%p+3)", {}), "g()");
}

TEST(Listings, DataSegmentWrapsAtSixtyColumns)
{
    FunctionRecord record;
    record.data[0] = std::string(61, 'a');
    // The first text takes 61 bytes and its end byte, so this one starts at 62, or 003E. The tab
    // is printed as two columns and, after 58 columns, moves to a line of its own.
    record.data[62] = std::string(58, 'b') + "\t";
    // The offset is 62 + 59 + 1 = 122. An empty text prints only its end byte, without a label.
    record.data[122] = "";
    std::ostringstream out;
    print_data_segment(record, out);
    EXPECT_EQ(out.str(), "L0000:\tdb\t'" + std::string(60, 'a') + "'\n\tdb\t'a'\n\tdb\t00\n" + "L003E:\tdb\t'" +
                             std::string(58, 'b') + "'\n\tdb\t'\\t'\n\tdb\t00\n" + "\tdb\t00\n");
}

TEST(Listings, RawColumnFillers)
{
    struct Case {
        size_t bytes;
        std::string expected;
    };
    // The filler depends on the byte count: two tabs, one tab, just an extra space, or a new line
    // with three tabs once the bytes overrun the column.
    for (const Case& c : {Case{0, " 25\t\t"}, Case{2, " 1F 01 01 \t\t"}, Case{3, " 1F 01 01 01 \t"},
                          Case{6, " 1F 01 01 01 01 01 01  "},
                          Case{7, " 1F 01 01 01 01 01 01 01 \n\t\t\t"}}) {
        DecodedOp op;
        op.opcode = c.bytes ? 0x1F : 0x25;
        op._params.assign(c.bytes, 1);
        std::ostringstream out;
        print_raw_bytes(out, op);
        EXPECT_EQ(out.str(), c.expected) << c.bytes;
    }
}

}  // namespace
