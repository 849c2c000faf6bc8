// A configuration text that cannot be read is reported with the check that
// failed and the unit that made it, so that a bug report names the rule.
#include <gtest/gtest.h>

#include <string>

#include "conf/Configuration.h"
#include "tests/harness/harness.h"

using vtest::TempDir;

TEST(ConfigFormatChecks, ReportsNameTheFailedConditionAndItsUnit) {
    struct Case {
        const char* what;
        const char* text;
        const char* condition;
        const char* unit;
    } cases[] = {
        {"blank lines only", "\n  \n", "s[nn] == '<'", "conf/Configuration"},
        {"text before the root", "x<config></config>", "s[nn] == '<'", "conf/Configuration"},
        {"bare ampersand", "<config><t>Tom & Jerry</t></config>", "s[pos + entity_name_len + 1] == ';'",
         "conf/XMLEntity"},
        {"entity at the end", "<config>&amp", "s[pos + entity_name_len + 1] == ';'", "conf/XMLEntity"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string name = dir.write("bad.cfg", c.text);
        Configuration cfg;
        try {
            cfg.load_file(name);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const config_format_exception& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.condition), std::string::npos) << c.what << ": " << message;
            EXPECT_NE(message.find(c.unit), std::string::npos) << c.what << ": " << message;
            ASSERT_NE(e.source_file(), nullptr) << c.what;
            EXPECT_STREQ(e.source_file(), c.unit) << c.what;
        }
    }
    // The same checks guard texts that do not come from a file.
    Configuration cfg;
    try {
        cfg.load_text("title");
        ADD_FAILURE() << "no error";
    } catch (const config_format_exception& e) {
        EXPECT_NE(std::string(e.what()).find("s[nn] == '<'"), std::string::npos) << e.what();
    }
}
