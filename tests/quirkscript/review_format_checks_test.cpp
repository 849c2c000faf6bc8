// The class-number check of the symbol-table reader is reported with its
// condition and unit, as every failed format check of the library is.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "quirkscript/qksymtbl.h"
#include "tests/harness/harness.h"

namespace {

std::string block(const std::string& description) {
    // The folder goes away on return, so the block is handed back as bytes and not as a path.
    vtest::TempDir dir;
    const std::string out = dir / "block.bin";
    auto r = vtest::run_python("fixtures/symtab.py", {out, description});
    EXPECT_EQ(r.status, 0) << r.err;
    return vtest::read_file(out);
}

}  // namespace

// Both blocks are well formed apart from the class number, so no other check can be the one that
// fails: 1 is given with no class held, then 0 with one held.
TEST(SymbolTableFormatChecks, ClassOutOfOrderNamesTheFailedCondition) {
    const char* descriptions[] = {
        R"({"symbols": [{"name": "C", "kind": 4, "value": 1}]})",
        R"({"symbols": [{"name": "C", "kind": 4, "value": 0},
                        {"name": "D", "kind": 4, "value": 0}]})",
    };
    for (const char* d : descriptions) {
        std::istringstream in(block(d));
        // This also moves the stream past the header, where read_symbols has to begin.
        ASSERT_TRUE(has_symbol_table(in)) << d;
        Quirkscript_symbol_table t;
        try {
            t.read_symbols(in);
            ADD_FAILURE() << d << ": no error";
        } catch (const Quirkscript_symbol_error& e) {
            const std::string message = e.what();
            // The quoted condition follows the reader's source text exactly, so the two must
            // change together.
            EXPECT_NE(message.find("static_cast<unsigned>(s->get_val()) == classes.size()"), std::string::npos)
                << message;
            EXPECT_NE(message.find("quirkscript/qksymtbl"), std::string::npos) << message;
        }
    }
}
