/*
 * Checks the binary symbol table of compiled scripts in both directions, and the lookups made on
 * it. Tables filled by hand are written and compared with literal bytes or with blocks from a
 * separate Python builder, and blocks from that builder are read back and examined. A block with a
 * header must go through has_symbol_table first, which leaves the stream just past the eight
 * header bytes where read_symbols starts; writing produces no header. Adding symbols and reading
 * them differ in effect: class lists and the shape map are filled by reading alone, and several
 * lookup tests depend on that.
 */
#include "quirkscript/qksymtbl.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "tests/harness/harness.h"

namespace {

// Bytes of a block built by the independent fixture builder.
std::string build(const std::string& description) {
    // The folder is deleted when the function returns, so the bytes have to be read into the
    // result before then.
    vtest::TempDir dir;
    const std::string out = dir / "block.bin";
    auto r = vtest::run_python("fixtures/symtab.py", {out, description});
    // A fatal assertion can't be used in a function that returns a value, so a failed build is
    // recorded here and the test carries on.
    EXPECT_EQ(r.status, 0) << r.err;
    return vtest::read_file(out);
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    // The unsigned type matters: as a signed char 0xFF would be -1, and the shift below would
    // index before the digits. As written, 0xC9 gives 12 and 9, so "C9".
    for (unsigned char c : bytes) {
        if (!s.empty()) s += ' ';
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Takes the common scope type, so a table or a single class can be passed. The result starts at
// the list head, and a refusal by write_symbols passes through to the caller as an exception.
std::string written(const Quirkscript_scope_symbol& scope) {
    std::ostringstream out;
    scope.write_symbols(out);
    return out.str();
}

// A table as qkc builds it.
std::unique_ptr<Quirkscript_symbol_table> sample_table() {
    // Symbols are created with new and handed over by pointer; no test deletes one afterwards. The
    // entries must stay in step with sample_description below, since the two are compared byte for
    // byte.
    auto t = std::make_unique<Quirkscript_symbol_table>();
    t->add_symbol(new Quirkscript_symbol("main", qk_sym_function, 0x400, 0));
    t->add_symbol(new Quirkscript_symbol("ext", qk_sym_extern_function, 0x401, 0));
    // The value is 0xC00 plus the shape number 0x96, the same number function_for_shape gives for
    // this shape when a table has no shape map.
    t->add_symbol(new Quirkscript_symbol("Box", qk_sym_shape_function, 0xC96, 0x96));
    t->add_symbol(new Quirkscript_symbol("egg", qk_sym_object_function, 0x123, 0));
    // The class number has to be 0 because this is the first class in its list; the reader rejects
    // any other number when the written table is read back.
    auto* c = new Quirkscript_class_symbol("Bag", 0);
    c->add_symbol(new Quirkscript_symbol("Bag::open", qk_sym_function, 0x500, 0));
    c->add_symbol(new Quirkscript_symbol("Bag::shut", qk_sym_function, 0x501, 0));
    // Method numbers are a list of their own, separate from the member symbols, and both are
    // written. Here they repeat the two member values in the same order.
    c->set_method_numbers({0x500, 0x501});
    c->set_variable_count(3);
    t->add_symbol(c);
    return t;
}

// The same table as a fixture description.
const char* sample_description =
    R"({"header": false, "symbols": [
        {"name": "main", "kind": 1, "value": 1024},
        {"name": "ext", "kind": 3, "value": 1025},
        {"name": "Box", "kind": 6, "value": 3222, "shape": 150},
        {"name": "egg", "kind": 7, "value": 291},
        {"name": "Bag", "kind": 4, "value": 0,
         "members": [{"name": "Bag::open", "kind": 1, "value": 1280},
                     {"name": "Bag::shut", "kind": 1, "value": 1281}],
         "methods": [1280, 1281], "vars": 3}]})";

}  // namespace

// --- Writing ----------------------------------------------------------------

TEST(SymbolTableWrite, RootIsConstructedAsTheUnstoredTable) {
    // A list head is eight bytes: the entry count as four bytes, low byte first, then four bytes
    // that are zero. An empty table is therefore eight zero bytes.
    Quirkscript_symbol_table t;
    EXPECT_EQ(t.get_name(), "_quirkscript_");
    EXPECT_EQ(t.get_kind(), 5);
    EXPECT_EQ(t.get_val(), -1);
    EXPECT_EQ(t.get_extra(), -1);
    // Only the (empty) list is written, never the root entry.
    EXPECT_EQ(hex(written(t)), "00 00 00 00 00 00 00 00");
}

// An entry is the name with its closing zero, two bytes of kind and four of value, low byte first.
// For "abc" that is 4 + 2 + 4 = 10 bytes, and a shape number adds four more. The extra value 77 is
// there to show up in the output if another kind stored it.
TEST(SymbolTableWrite, EntryLayoutsByKind) {
    struct Case {
        const char* what;
        int kind;
        int value;
        int extra;
        const char* entry;  // bytes after the list head
    } cases[] = {
        // A shape function stores its shape number; 14 bytes in all.
        {"shape", 6, 0x0123, 0x0123, "61 62 63 00 06 00 23 01 00 00 23 01 00 00"},
        // The others store nothing after the value, whatever extra holds.
        {"utility", 1, 0x0400, 77, "61 62 63 00 01 00 00 04 00 00"},
        {"extern", 3, -2, 77, "61 62 63 00 03 00 FE FF FF FF"},
        {"object", 7, 0x12345, 77, "61 62 63 00 07 00 45 23 01 00"},
    };
    for (const auto& c : cases) {
        // A new table for each case keeps the count in the list head at 1, which the expected
        // prefix relies on.
        Quirkscript_symbol_table t;
        t.add_symbol(new Quirkscript_symbol("abc", c.kind, c.value, c.extra));
        EXPECT_EQ(hex(written(t)), std::string("01 00 00 00 00 00 00 00 ") + c.entry) << c.what;
    }
}

TEST(SymbolTableWrite, ClassBodyFollowsItsEntryHead) {
    Quirkscript_symbol_table t;
    // Method numbers take two bytes each while a member's value takes four, so 0x501 appears once
    // as 01 05 00 00 and once as 01 05. The body comes straight after the class entry, with no
    // length in front of it.
    auto* c = new Quirkscript_class_symbol("K", 0);
    c->add_symbol(new Quirkscript_symbol("a", 1, 0x501, 0));
    c->add_symbol(new Quirkscript_symbol("b", 1, 0x502, 0));
    c->set_method_numbers({0x501, 0x502});
    c->set_variable_count(3);
    t.add_symbol(c);
    EXPECT_EQ(hex(written(t)),
              "01 00 00 00 00 00 00 00 "  // root list head
              "4B 00 04 00 00 00 00 00 "  // "K", kind 4, class 0
              "02 00 00 00 00 00 00 00 "  // member list head
              "61 00 01 00 01 05 00 00 "  // a
              "62 00 01 00 02 05 00 00 "  // b
              "02 00 01 05 02 05 "        // two method numbers
              "03 00");                   // three class variables
}

TEST(SymbolTableWrite, MatchesTheIndependentLayout) {
    // A layout mistake made alike in the writer and the reader would survive a round trip, but not
    // a comparison with bytes from a separate builder.
    EXPECT_EQ(hex(written(*sample_table())), hex(build(sample_description)));
}

TEST(SymbolTableWrite, NameOf255BytesIsWritten) {
    Quirkscript_symbol_table t;
    t.add_symbol(new Quirkscript_symbol(std::string(255, 'n'), 1, 1, 0));
    // Eight bytes of list head, 255 characters with a closing zero, then two bytes of kind and
    // four of value make 270.
    EXPECT_EQ(written(t).size(), 8u + 256 + 6);
}

TEST(SymbolTableWrite, DataThatWouldBeLostIsRefusedWithNothingWritten) {
    struct Case {
        const char* what;
        void (*fill)(Quirkscript_symbol_table&);
    } cases[] = {
        {"name of 256 bytes",
         [](Quirkscript_symbol_table& t) { t.add_symbol(new Quirkscript_symbol(std::string(256, 'n'), 1, 1, 0)); }},
        {"method name of 256 bytes",
         [](Quirkscript_symbol_table& t) {
             // The long name sits one level down, so checking the root's own entries is not enough
             // to find it.
             auto* c = new Quirkscript_class_symbol("C", 0);
             c->add_symbol(new Quirkscript_symbol(std::string(300, 'm'), 1, 1, 0));
             t.add_symbol(c);
         }},
        {"method number 0x10000",
         [](Quirkscript_symbol_table& t) {
             // 0x10000 is one more than the two-byte field holds; its low two bytes alone would
             // read back as 0.
             auto* c = new Quirkscript_class_symbol("C", 0);
             c->set_method_numbers({0x400, 0x10000});
             t.add_symbol(c);
         }},
        {"negative method number",
         [](Quirkscript_symbol_table& t) {
             // Numbers are read back zero-extended, so -1 stored in two bytes would return as
             // 65535.
             auto* c = new Quirkscript_class_symbol("C", 0);
             c->set_method_numbers({-1});
             t.add_symbol(c);
         }},
        {"65536 methods",
         [](Quirkscript_symbol_table& t) {
             auto* c = new Quirkscript_class_symbol("C", 0);
             // Each number fits here, but the count does not: 65536 in two bytes would be 0, and a
             // reader would take the numbers that follow for something else.
             c->set_method_numbers(std::vector<int32_t>(65536, 1));
             t.add_symbol(c);
         }},
        {"65536 class variables",
         [](Quirkscript_symbol_table& t) {
             auto* c = new Quirkscript_class_symbol("C", 0);
             c->set_variable_count(0x10000);
             t.add_symbol(c);
         }},
        {"class in a class with a bad count",
         [](Quirkscript_symbol_table& t) {
             auto* outer = new Quirkscript_class_symbol("O", 0);
             auto* inner = new Quirkscript_class_symbol("I", 0);
             // The bad count belongs to the inner class, so the check must go down through nested
             // classes before the outer one is written.
             inner->set_variable_count(70000);
             outer->add_symbol(inner);
             t.add_symbol(outer);
         }},
        {"class kind without a class body",
         [](Quirkscript_symbol_table& t) { t.add_symbol(new Quirkscript_symbol("C", 4, 0, -1)); }},
    };
    for (const auto& c : cases) {
        Quirkscript_symbol_table t;
        // A valid entry comes first so that a writer which checked while writing would already
        // have put out bytes by the time it reached the bad one.
        t.add_symbol(new Quirkscript_symbol("first", 1, 0x400, 0));
        c.fill(t);
        // The check must fail by itself as well as inside write_symbols, and the stream must still
        // be empty after the refused write.
        EXPECT_THROW(t.check_symbols(), Quirkscript_symbol_error) << c.what;
        std::ostringstream out;
        EXPECT_THROW(t.write_symbols(out), Quirkscript_symbol_error) << c.what;
        EXPECT_EQ(out.str().size(), 0u) << c.what;
    }
}

TEST(SymbolTableWrite, ClassWritesItsOwnBody) {
    Quirkscript_class_symbol c("C", 0);
    // 0xFFFF is the largest value either two-byte field can hold. The class called directly writes
    // its body alone: an empty member list, one method number and the variable count, with no
    // name, kind or class number.
    c.set_method_numbers({0xFFFF});
    c.set_variable_count(0xFFFF);
    std::ostringstream out;
    c.write_symbols(out);
    EXPECT_EQ(hex(out.str()), "00 00 00 00 00 00 00 00 01 00 FF FF FF FF");
    c.set_variable_count(0x10000);
    std::ostringstream refused;
    EXPECT_THROW(c.write_symbols(refused), Quirkscript_symbol_error);
    EXPECT_TRUE(refused.str().empty());
}

// --- Reading ----------------------------------------------------------------

TEST(SymbolTableRead, ReadsEveryKindAndStopsAtTheRecords) {
    // The builder adds the header unless told otherwise, and "tail" puts four more bytes after the
    // last entry. Kind 65535 and method number 65535 have their top bit set, so they would come
    // back negative if sign-extended.
    std::istringstream in(build(R"({"symbols": [
        {"name": "main", "kind": 1, "value": 1024},
        {"name": "ext", "kind": 3, "value": -5},
        {"name": "Box", "kind": 6, "value": 3222, "shape": 150},
        {"name": "odd", "kind": 65535, "value": 9},
        {"name": "Bag", "kind": 4, "value": 0,
         "members": [{"name": "open", "kind": 7, "value": 1280},
                     {"name": "Inner", "kind": 4, "value": 0, "methods": [7], "vars": 1}],
         "methods": [1280, 65535], "vars": 65535},
        {"name": "Sack", "kind": 4, "value": 1}],
        "tail": "FEFF0102"})"));
    ASSERT_TRUE(has_symbol_table(in));
    EXPECT_EQ(in.tellg(), 8);
    Quirkscript_symbol_table t;
    t.read_symbols(in);
    // The function records begin right after the last entry.
    char rest[5] = {};
    // Asking for one byte more than the tail holds shows both that the reader consumed none of it
    // and that nothing else follows.
    in.read(rest, 5);
    EXPECT_EQ(in.gcount(), 4);
    EXPECT_EQ(hex(std::string(rest, 4)), "FE FF 01 02");

    const auto& s = t.get_symbols();
    ASSERT_EQ(s.size(), 6u);
    struct Expect {
        const char* name;
        int kind, value, extra;
    } expect[] = {{"main", 1, 1024, 0}, {"ext", 3, -5, 0},  {"Box", 6, 3222, 150},
                  {"odd", 65535, 9, 0}, {"Bag", 4, 0, -1}, {"Sack", 4, 1, -1}};
    // The expected extra is the shape number for kind 6, -1 for classes and 0 for the rest, since
    // an entry without a shape has no such field to read.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(s[i]->get_name(), expect[i].name);
        EXPECT_EQ(s[i]->get_kind(), expect[i].kind) << expect[i].name;
        EXPECT_EQ(s[i]->get_val(), expect[i].value) << expect[i].name;
        EXPECT_EQ(s[i]->get_extra(), expect[i].extra) << expect[i].name;
    }
    ASSERT_EQ(t.get_classes().size(), 2u);
    const Quirkscript_class_symbol* bag = t.get_classes()[0];
    // The class list points at the same objects as the symbol list, so a class can be reached
    // either way.
    EXPECT_EQ(bag, s[4]);
    EXPECT_EQ(t.get_classes()[1], s[5]);
    EXPECT_EQ(bag->get_method_numbers(), (std::vector<int32_t>{1280, 65535}));  // zero-extended
    EXPECT_EQ(bag->get_variable_count(), 65535);
    ASSERT_EQ(bag->get_symbols().size(), 2u);
    // Class numbers count per list: the inner class is its list's class 0.
    ASSERT_EQ(bag->get_classes().size(), 1u);
    EXPECT_EQ(bag->get_classes()[0]->get_name(), "Inner");
    EXPECT_EQ(bag->get_classes()[0]->get_method_numbers(), (std::vector<int32_t>{7}));
    EXPECT_EQ(t.get_classes()[1]->get_symbols().size(), 0u);
}

TEST(SymbolTableRead, EmptyTableAndRoundTrip) {
    std::istringstream empty(build(R"({"symbols": []})"));
    // The header is four 0xFF bytes and then the letters YSKQ; the remaining eight zero bytes are
    // the empty list head.
    EXPECT_EQ(hex(empty.str()), "FF FF FF FF 59 53 4B 51 00 00 00 00 00 00 00 00");
    ASSERT_TRUE(has_symbol_table(empty));
    Quirkscript_symbol_table none;
    none.read_symbols(empty);
    EXPECT_TRUE(none.get_symbols().empty());

    const std::string bytes = written(*sample_table());
    std::istringstream in(bytes);
    Quirkscript_symbol_table t;
    t.read_symbols(in);
    EXPECT_EQ(written(t), bytes);
    // tellg gives -1 once a read has failed, so this also shows that the reader stops at the last
    // byte without trying to read past it.
    EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(bytes.size()));
}

TEST(SymbolTableRead, NamesUpTo255BytesRead) {
    const std::string name(255, 'x');
    std::istringstream in(build(R"({"header": false, "symbols": [{"name": ")" + name +
                                R"(", "kind": 1, "value": 1}]})"));
    Quirkscript_symbol_table t;
    t.read_symbols(in);
    ASSERT_EQ(t.get_symbols().size(), 1u);
    EXPECT_EQ(t.get_symbols()[0]->get_name(), name);
}

TEST(SymbolTableRead, MalformedBlocksAreReported) {
    // One character over the limit that NamesUpTo255BytesRead accepts. In the cases below, "count"
    // replaces the true entry count and "cut" drops that many bytes from the end: "abcdef" has 7
    // name bytes and 6 more, so a cut of 9 leaves "abcd" with no closing zero.
    const std::string long_name(256, 'x');
    struct Case {
        const char* what;
        std::string description;
    } cases[] = {
        {"negative count", R"({"count": -1, "symbols": []})"},
        {"count of 0x7FFFFFFF over one entry",
         R"({"count": 2147483647, "symbols": [{"name": "a", "kind": 1, "value": 1}]})"},
        {"count larger than the entries", R"({"count": 3, "symbols": [{"name": "a", "kind": 1, "value": 1}]})"},
        {"cut in the list head", R"({"symbols": [], "cut": 3})"},
        {"cut in a name", R"({"symbols": [{"name": "abcdef", "kind": 1, "value": 1}], "cut": 9})"},
        {"cut in a value", R"({"symbols": [{"name": "a", "kind": 1, "value": 1}], "cut": 1})"},
        {"cut in a shape number", R"({"symbols": [{"name": "a", "kind": 6, "value": 1, "shape": 2}], "cut": 2})"},
        {"cut in a class body",
         R"({"symbols": [{"name": "C", "kind": 4, "value": 0, "methods": [1, 2], "vars": 0}], "cut": 3})"},
        {"negative member count",
         R"({"symbols": [{"name": "C", "kind": 4, "value": 0, "count": -2}]})"},
        {"name of 256 bytes", R"({"symbols": [{"name": ")" + long_name + R"(", "kind": 1, "value": 1}]})"},
        {"first class numbered 1", R"({"symbols": [{"name": "C", "kind": 4, "value": 1}]})"},
        {"second class numbered 0",
         R"({"symbols": [{"name": "C", "kind": 4, "value": 0}, {"name": "D", "kind": 4, "value": 0}]})"},
        {"class number -1", R"({"symbols": [{"name": "C", "kind": 4, "value": -1}]})"},
        {"inner class numbered 1",
         R"({"symbols": [{"name": "C", "kind": 4, "value": 0,
                          "members": [{"name": "I", "kind": 4, "value": 1}]}]})"},
        {"classes nested 1001 deep", R"({"deep": 1001})"},
    };
    for (const auto& c : cases) {
        std::istringstream in(build(c.description));
        // The damage lies after the header in each case, so the header must still be recognised
        // and the error must come from read_symbols.
        ASSERT_TRUE(has_symbol_table(in)) << c.what;
        Quirkscript_symbol_table t;
        EXPECT_THROW(t.read_symbols(in), Quirkscript_symbol_error) << c.what;
    }
}

// The class-number check of the symbol-table reader is reported with its
// condition and unit, as every failed format check of the library is.
TEST(SymbolTableRead, ClassOutOfOrderNamesTheFailedCondition) {
    // A class number must equal the number of classes already held in the list. The first block
    // has 1 where 0 are held, the second has 0 where 1 is held.
    const char* descriptions[] = {
        R"({"symbols": [{"name": "C", "kind": 4, "value": 1}]})",
        R"({"symbols": [{"name": "C", "kind": 4, "value": 0},
                        {"name": "D", "kind": 4, "value": 0}]})",
    };
    for (const char* d : descriptions) {
        std::istringstream in(build(d));
        ASSERT_TRUE(has_symbol_table(in)) << d;
        Quirkscript_symbol_table t;
        // The text of the exception is needed, so it is caught by hand; the failure line after the
        // read is reached when nothing was thrown.
        try {
            t.read_symbols(in);
            ADD_FAILURE() << d << ": no error";
        } catch (const Quirkscript_symbol_error& e) {
            const std::string message = e.what();
            // The message quotes the condition as it is spelled in the reader, so renaming a
            // variable there means changing this string too.
            EXPECT_NE(message.find("static_cast<unsigned>(s->get_val()) == classes.size()"), std::string::npos)
                << message;
            EXPECT_NE(message.find("quirkscript/qksymtbl"), std::string::npos) << message;
        }
    }
}

TEST(SymbolTableRead, NestingUpToTheLimitReads) {
    std::istringstream in(build(R"({"deep": 1000})"));
    ASSERT_TRUE(has_symbol_table(in));
    Quirkscript_symbol_table t;
    t.read_symbols(in);
    // The walk starts at the root and steps into the first class of each level. The root itself is
    // not counted, so 1000 is the number of nested classes, one fewer than the depth that
    // MalformedBlocksAreReported expects to fail.
    const Quirkscript_scope_symbol* s = &t;
    int depth = 0;
    while (!s->get_classes().empty()) {
        s = s->get_classes()[0];
        ++depth;
    }
    EXPECT_EQ(depth, 1000);
}

TEST(SymbolTableRead, ClassReadsItsOwnBody) {
    // Member list, method count, method numbers, variable count.
    std::istringstream in(std::string("\x01\0\0\0\0\0\0\0m\0\x01\0\x05\x04\0\0\x01\0\x05\x04\x02\0", 22));
    Quirkscript_class_symbol c("C", 0);
    // The 22 bytes are 8 of list head, 8 for the entry "m" with value 0x405, 4 for one method
    // number and 2 for the variable count. These three old numbers would still be there if reading
    // appended to the list.
    c.set_method_numbers({9, 9, 9});
    c.read_symbols(in);
    ASSERT_EQ(c.get_symbols().size(), 1u);
    EXPECT_EQ(c.get_symbols()[0]->get_val(), 0x405);
    EXPECT_EQ(c.get_method_numbers(), (std::vector<int32_t>{0x405}));  // replaced
    EXPECT_EQ(c.get_variable_count(), 2);
}

// The byte strings carry explicit lengths because they contain zero bytes, where a plain literal
// would end early.
TEST(SymbolTableHeader, RecognisedOnlyWithBothWords) {
    struct Case {
        const char* what;
        std::string bytes;
        std::streamoff start;
        bool found;
    } cases[] = {
        {"block", std::string("\xFF\xFF\xFF\xFFYSKQ\0\0\0\0\0\0\0\0", 16), 0, true},
        {"records only", std::string("\x10\0\x20\0\x30\0\x40\0\x50\0", 10), 0, false},
        {"marker, other magic", std::string("\xFF\xFF\xFF\xFFQKSY\0\0\0\0", 12), 0, false},
        {"magic byte-swapped", std::string("\xFF\xFF\xFF\xFF\x51\x4B\x53\x59", 8), 0, false},
        {"cut after the marker", std::string("\xFF\xFF\xFF\xFFYS", 6), 0, false},
        {"empty", std::string(), 0, false},
        // The stream goes back to the file's start, not to where it stood.
        {"started inside", std::string("abcd\xFF\xFF\xFF\xFFYSKQ", 12), 4, true},
        {"started inside, no block", std::string("abcdefghijkl", 12), 4, false},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.bytes);
        in.seekg(c.start);
        EXPECT_EQ(has_symbol_table(in), c.found) << c.what;
        // A short input such as the six-byte one runs into the end of the stream, so the error
        // state must be cleared before going back; otherwise the next reader would fail at once.
        EXPECT_TRUE(in.good()) << c.what;
        // Found means eight bytes past the starting point, so 4 becomes 12. Not found means 0,
        // even when the search began at 4.
        EXPECT_EQ(in.tellg(), c.found ? c.start + 8 : 0) << c.what;
    }
}

// --- Lookups ----------------------------------------------------------------

TEST(SymbolTableLookup, ByNameAndValueLaterDuplicatesWin) {
    auto t = sample_table();
    // Names and values are looked up separately, so a symbol can replace another in one map and
    // not in the other: "dup" takes over value 0x400 while the first "main" keeps its name until
    // the next line.
    t->add_symbol(new Quirkscript_symbol("dup", 1, 0x400, 0));  // value of main
    t->add_symbol(new Quirkscript_symbol("main", 1, 0x600, 0));  // name of main
    EXPECT_EQ(t->find_symbol(0x400)->get_name(), "dup");
    EXPECT_EQ(t->find_symbol("main")->get_val(), 0x600);
    EXPECT_EQ(t->find_symbol("Box")->get_extra(), 0x96);
    EXPECT_EQ(t->find_symbol("nothing"), nullptr);
    EXPECT_EQ(t->find_symbol(0x999), nullptr);

    // Built maps follow later additions.
    t->add_symbol(new Quirkscript_symbol("late", 7, 0x700, 0));
    // The lookups above have already built the maps, so these additions must be entered in them as
    // well as in the list.
    t->add_symbol(new Quirkscript_symbol("dup2", 1, 0x600, 0));
    EXPECT_EQ(t->find_symbol("late")->get_val(), 0x700);
    EXPECT_EQ(t->find_symbol(0x600)->get_name(), "dup2");
    EXPECT_EQ(t->find_symbol(0x700)->get_name(), "late");

    // Members are found in their class, not in the root.
    EXPECT_EQ(t->find_symbol("Bag::open"), nullptr);
    // find_symbol returns the general symbol type, and the cast gives null if the entry is not a
    // class. The member lookup then runs on the class's own maps.
    auto* bag = dynamic_cast<Quirkscript_class_symbol*>(t->find_symbol("Bag"));
    ASSERT_NE(bag, nullptr);
    EXPECT_EQ(bag->find_symbol(0x501)->get_name(), "Bag::shut");
}

TEST(SymbolTableLookup, ClassesAreKnownOnlyFromReading) {
    auto built = sample_table();
    EXPECT_TRUE(built->get_classes().empty());
    // add_symbol put Bag in the symbol list but not in the class list, so find_class misses it
    // here although find_symbol would find it. Writing the table and reading it back makes it
    // known as a class.
    EXPECT_EQ(built->find_class("Bag"), nullptr);

    std::istringstream in(written(*built));
    Quirkscript_symbol_table t;
    t.read_symbols(in);
    ASSERT_NE(t.find_class("Bag"), nullptr);
    EXPECT_EQ(t.find_class("Bag")->get_variable_count(), 3);
    EXPECT_EQ(t.find_class("main"), nullptr);
}

TEST(SymbolTableLookup, SecondReadExtendsBuiltMaps) {
    Quirkscript_symbol_table t;
    std::istringstream first(build(R"({"header": false, "symbols": [
        {"name": "a", "kind": 1, "value": 1}, {"name": "A", "kind": 4, "value": 0}]})"));
    t.read_symbols(first);
    // These three lookups are there to build the name, value and class maps before the second
    // read; without them the test would not cover extending maps that exist.
    ASSERT_NE(t.find_symbol("a"), nullptr);
    ASSERT_NE(t.find_symbol(1), nullptr);
    ASSERT_NE(t.find_class("A"), nullptr);
    // Classes are numbered on from those already held.
    std::istringstream second(build(R"({"header": false, "symbols": [
        {"name": "b", "kind": 1, "value": 2}, {"name": "B", "kind": 4, "value": 1}]})"));
    // B carries number 1 because A already holds 0. Class numbers share the value map with
    // function numbers, so B also takes the place of function "a", whose value is 1.
    t.read_symbols(second);
    EXPECT_EQ(t.get_symbols().size(), 4u);
    EXPECT_EQ(t.find_symbol("b")->get_val(), 2);
    EXPECT_EQ(t.find_symbol(2)->get_name(), "b");
    EXPECT_EQ(t.find_symbol(1)->get_name(), "B");  // replaces "a"
    ASSERT_NE(t.find_class("B"), nullptr);
    EXPECT_EQ(t.find_class("B")->get_val(), 1);
}

TEST(SymbolTableLookup, FunctionForShape) {
    Quirkscript_symbol_table without;
    std::istringstream plain(build(R"({"header": false, "symbols": [{"name": "f", "kind": 7, "value": 5}]})"));
    without.read_symbols(plain);
    // With no shape symbols read, the function number is worked out from the shape: 0xC00 + 0x96 =
    // 0xC96.
    EXPECT_EQ(without.function_for_shape(0x96), 0xC96);

    // qkc's own shape symbols do not fill the shape map.
    EXPECT_EQ(sample_table()->function_for_shape(0x96), 0xC96);

    Quirkscript_symbol_table with;
    std::istringstream shapes(build(R"({"header": false, "symbols": [
        {"name": "s", "kind": 6, "value": 1100, "shape": 12},
        {"name": "t", "kind": 6, "value": 1200, "shape": 12},
        {"name": "u", "kind": 6, "value": 1300, "shape": 13}]})"));
    with.read_symbols(shapes);
    // Two symbols name shape 12, and the later one wins.
    EXPECT_EQ(with.function_for_shape(12), 1200);
    EXPECT_EQ(with.function_for_shape(13), 1300);
    // Once a table has read shape symbols, an unlisted shape gives -1 and the computed number is
    // no longer used.
    EXPECT_EQ(with.function_for_shape(0x96), -1);
}

TEST(SymbolTableLookup, IsObjectFunction) {
    Quirkscript_symbol_table empty;
    // A number with no symbol is judged by its size: below 0x800 counts as an object function,
    // 0x800 and above does not.
    EXPECT_TRUE(empty.is_object_function(0x7FF));
    EXPECT_FALSE(empty.is_object_function(0x800));

    Quirkscript_symbol_table t;
    // A known symbol is judged by its kind instead. 0x7FF and 0x10 are refused as kinds 1 and 3
    // despite being low, and 0x900 and 0xA00 are accepted as kinds 6 and 7 despite being high.
    // 0x7FE and 0x801 have no symbol, so size still decides for them.
    t.add_symbol(new Quirkscript_symbol("low", 1, 0x7FF, 0));
    t.add_symbol(new Quirkscript_symbol("shape", 6, 0x900, 3));
    t.add_symbol(new Quirkscript_symbol("obj", 7, 0xA00, 0));
    t.add_symbol(new Quirkscript_symbol("ext", 3, 0x10, 0));
    EXPECT_FALSE(t.is_object_function(0x7FF));
    EXPECT_FALSE(t.is_object_function(0x10));
    EXPECT_TRUE(t.is_object_function(0x900));
    EXPECT_TRUE(t.is_object_function(0xA00));
    EXPECT_TRUE(t.is_object_function(0x7FE));
    EXPECT_FALSE(t.is_object_function(0x801));
}
