// Loading of qkdump's data files into the opcode, size-type and intrinsic
// tables: the reading rules for numbers, keys, lists and quoted values.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/harness.h"
#include "tools/qkdump/src/qkdump.h"

using namespace qkdump;

namespace {

// Feeds small data files and texts to the table loaders inside the test process and checks the
// global tables they fill. Because those tables outlive a test, SetUp and TearDown both reset
// them, so a test starts from the initial state and leaves nothing to the next. Cases whose
// standard error matters run in a child process, where it can be captured. The last tests check
// plain text functions and need no fixture.
class RuntimeTables : public ::testing::Test {
protected:
    void SetUp() override { init_opcode_tables(); }
    void TearDown() override { init_opcode_tables(); }
    std::string file(const std::string& name, const std::string& text) { return dir.write(name, text); }
    vtest::TempDir dir;
};

// The prefix picks the base as in C: 0x21 is 2 * 16 + 1 = 33, and 021 is octal, 2 * 8 + 1 = 17.
// Reading stops at the first character that is no digit of that base, so 0F yields 0 and 12ab
// yields 12.
TEST_F(RuntimeTables, NumberTextsFollowTheirPrefix)
{
    EXPECT_EQ(number_text_value("0x21"), 33u);
    EXPECT_EQ(number_text_value("021"), 17u);
    EXPECT_EQ(number_text_value("0F"), 0u);
    EXPECT_EQ(number_text_value("12ab"), 12u);
    EXPECT_EQ(number_text_value("abc"), 0u);
}

// The misc file has to be loaded before the opcodes, because param_types are looked up among the
// size types.
TEST_F(RuntimeTables, OpcodeRecords)
{
    load_misc(file("misc.data", "<misc><size_type><u16>2</u16><u16>4</u16><rel16>2</rel16><u8>1</u8></size_type>"
                                "<offset_munge><rel16/></offset_munge></misc>"),
              "misc");
    // u16 is defined twice but counts once. The size is checked before the lookups below, since
    // operator[] on a map would add a missing name.
    ASSERT_EQ(type_size_map.size(), 3u);
    EXPECT_EQ(type_size_map["u16"].byte_size, 2u);  // the first definition wins
    // The offset_munge section marks rel16 as an offset; u8 is not listed there and keeps the
    // default.
    EXPECT_TRUE(type_size_map["rel16"].is_offset);
    EXPECT_FALSE(type_size_map["u8"].is_offset);

    load_opcodes(file("ops.data",
                      "<opcodes>\n"
                      "<!-- a comment is no record -->\n"
                      "<0x21><name>first</name><num_bytes>2</num_bytes></0x21>\n"
                      "<op0x21><name>push</name><asm_nmo>`  push`</asm_nmo><num_pop>0xFF</num_pop>"
                      "<param_types>{u16}</param_types><paren/><staticref>x</staticref></op0x21>\n"
                      "<021><name>octal</name><param_types>{u8,rel16}</param_types></021>\n"
                      "<op_0F><name>reads as zero</name><param_types>{}</param_types></op_0F>\n"
                      "</opcodes>"),
                 "opcodes");
    const OpcodeInfo& push = opcode_table[0x21];
    EXPECT_EQ(push.number, 0x21);
    EXPECT_EQ(push.name, "push");  // the later record replaces the earlier
    EXPECT_EQ(push.asm_nmo, "  push");
    EXPECT_EQ(push.num_pop, 255);
    // The replaced record had num_bytes 2. Finding 0 shows that the later record starts afresh and
    // does not inherit fields.
    EXPECT_EQ(push.num_bytes, 0);
    EXPECT_TRUE(push.paren);
    EXPECT_FALSE(push.staticref);  // a flag written with text has no effect
    ASSERT_EQ(push.param_sizes.size(), 1u);
    // The key 021 is octal, hence entry 17. An op or op_ in front of a key is skipped, so op_0F is
    // read as 0F and lands in entry 0.
    EXPECT_EQ(opcode_table[17].name, "octal");
    EXPECT_EQ(opcode_table[0].name, "reads as zero");
    EXPECT_EQ(opcode_table[0].number, 0);  // so opcode 0 still counts as undefined
    EXPECT_TRUE(opcode_table[0].param_sizes.empty());
    // Of the records, the octal one alone has a parameter of an offset type, so there is a single
    // entry and it begins with 17.
    ASSERT_EQ(offset_params.size(), 1u);
    EXPECT_EQ(offset_params[0], std::make_pair(17, 2));
}

// The keys 0x00 and 0 are the same number and the first name stays. This is the opposite of the
// opcode table, where the later record wins.
TEST_F(RuntimeTables, IntrinsicsFirstNumberWins)
{
    load_intrinsics(file("i.data", "<intrinsics><0x00>QI_a</0x00><0>QI_b</0><0x2A>QI_c</0x2A></intrinsics>"),
                    "intrinsics");
    ASSERT_EQ(intrinsic_names.size(), 2u);
    EXPECT_EQ(intrinsic_names[0], "QI_a");
    EXPECT_EQ(intrinsic_names[0x2A], "QI_c");
}

// The keys zeta and 9 are reported in the order given, while !note and misspelt pass without a
// message.
TEST_F(RuntimeTables, InvalidKeysAreReportedByTheirFirstLetter)
{
    const auto r = vtest::run_in_child([] {
        parse_opcode_record(1, {{"zeta", "v"}, {"!note", "x"}, {"misspelt", "y"}, {"9", "w"}});
    });
    EXPECT_EQ(r.err, "invalid key `zeta` value `v`\ninvalid key `9` value `w`\n");
}

TEST_F(RuntimeTables, MalformedListsStopTheRun)
{
    EXPECT_THROW(split_brace_list("u16,u8"), dump_error);
    // The message is printed before the exception is thrown. Exit status 3 is reached only through
    // the catch block, so it proves the type of the exception as well.
    const auto r = vtest::run_in_child([] {
        try {
            map_type_sizes({"nothing"});
        } catch (const dump_error&) {
            std::exit(3);
        }
    });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "error: No size type `nothing`\n");
}

// An empty item in the middle is kept, but a trailing comma adds none, and blanks stay part of the
// item. The suite has its own name because googletest does not allow TEST and TEST_F in one suite.
TEST(RuntimeTablesText, BraceListsKeepBlanksAndEmptyItems)
{
    EXPECT_EQ(split_brace_list("{}"), std::vector<std::string>{});
    EXPECT_EQ(split_brace_list("{a,,b}"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(split_brace_list("{w, b}"), (std::vector<std::string>{"w", " b"}));
    EXPECT_EQ(split_brace_list("{a,}"), (std::vector<std::string>{"a"}));
}

// Without a leading backquote the text is left alone, even if it ends in one. A lone backquote
// gives an empty text. Runs of blanks separate tokens, but quotes keep a blank inside one.
TEST(RuntimeTablesText, Backquotes)
{
    EXPECT_EQ(strip_backquotes("``"), "");
    EXPECT_EQ(strip_backquotes("`"), "");
    EXPECT_EQ(strip_backquotes("`  push`"), "  push");
    EXPECT_EQ(strip_backquotes("push`"), "push`");
    EXPECT_EQ(split_quoted_tokens("a \"b c\"  d"), (std::vector<std::string>{"a", "b c", "d"}));
}

}  // namespace
