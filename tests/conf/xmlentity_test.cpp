/*
 * Checks a configuration tree by parsing short markup texts, then comparing what the nodes hold or
 * what they write back. Most tests get their tree from a local helper that parses a string, while
 * the edit tests can also grow one from a bare root. Key paths separated by slashes then drive
 * lookup, assignment, removal and listing. Two output forms are compared as exact strings: the
 * saved text and the stream form, which differ in indentation and in the blanks around content.
 * Input that breaks the format must end in a config_format_exception.
 */
#include "conf/XMLEntity.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace {

// Parses text that starts with the root's '<'.
std::unique_ptr<ConfigNode> parse(const std::string& text, size_t* end = nullptr) {
    // The placeholder tag is overwritten, because parsing reads the root's own tag from the text.
    auto root = std::make_unique<ConfigNode>("unused");
    // The node's parser expects to start just after its '<', so index 0 is skipped here. It takes
    // the position by reference and leaves it where it stopped reading.
    size_t pos = 1;
    root->parse(text, pos);
    if (end) *end = pos;
    return root;
}

}  // namespace

TEST(ConfigNodeParse, NestedElementsAndKeyPaths) {
    size_t end = 0;
    auto root = parse("<config><disk><data_path>C:/x</data_path></disk></config> trailing", &end);
    // The opening tags take 8 + 6 + 11 = 25 characters, the content 4, and the closing tags 12 + 7
    // + 9 = 28, which makes 57. The trailing text is left unread.
    EXPECT_EQ(end, 57u);  // just after the root's closing tag
    EXPECT_EQ(root->get_tag(), "config");
    ASSERT_EQ(root->get_children().size(), 1u);
    const ConfigNode& disk = *root->get_children()[0];
    EXPECT_EQ(disk.get_tag(), "disk");
    ASSERT_EQ(disk.get_children().size(), 1u);
    EXPECT_EQ(disk.get_children()[0]->get_content(), "C:/x");

    // The first component is not compared when more follow.
    ASSERT_NE(root->find("x/disk/data_path"), nullptr);
    EXPECT_EQ(root->find("x/disk/data_path")->get_content(), "C:/x");
    EXPECT_EQ(root->find("config"), root.get());
    // A path of one component is compared with the root's tag, so a deeper element's name finds
    // nothing. In longer paths each further component must name a direct child of the node reached
    // so far; no level is skipped.
    EXPECT_EQ(root->find("data_path"), nullptr);
    EXPECT_EQ(root->find("config/data_path"), nullptr);
    EXPECT_EQ(root->find("config/disk/nothing"), nullptr);

    bool found = false;
    EXPECT_EQ(root->content_ref("config/disk/data_path", found), "C:/x");
    EXPECT_TRUE(found);
    // A missing key and an empty element both give an empty string, so callers need the flag to
    // tell them apart.
    EXPECT_EQ(root->content_ref("config/none", found), "");
    EXPECT_FALSE(found);
}

TEST(ConfigNodeParse, FirstChildOfATagWins) {
    auto root = parse("<c><a>1</a><a>2</a></c>");
    EXPECT_EQ(root->find("c/a")->get_content(), "1");
    // Assignment resolves the path as lookup does: it changes the first "a" and neither touches
    // the second nor adds a third.
    root->assign("c/a", "3");
    EXPECT_EQ(root->get_children()[0]->get_content(), "3");
    EXPECT_EQ(root->get_children()[1]->get_content(), "2");
}

// Each text is parsed and written back in the saved form.
TEST(ConfigNodeParse, RoundTripsThroughTheSavedForm) {
    // The saved form puts children on their own lines, two blanks deeper per level, and a leaf
    // with text on one line. Text and saved differ wherever parsing normalizes something, so these
    // strings pin both directions at once.
    struct Case {
        const char* what;
        std::string text;
        std::string saved;
    } cases[] = {
        {"entities decoded, trimmed, encoded again", "<c>  a &amp; b &lt;c&gt; &quot;q&quot; &apos; </c>",
         "<c>a &amp; b &lt;c&gt; &quot;q&quot; &apos;</c>"},
        {"other entity names stay as written", "<c>&copy;</c>", "<c>&amp;copy;</c>"},
        {"self-closing element", "<c><flag/></c>", "<c>\n  <flag/>\n</c>"},
        {"comment in place, followed by its indent", "<c><!-- note --><a>1</a></c>",
         "<c>\n  <!-- note -->\n  \n  <a>1</a>\n</c>"},
        {"empty leaf takes two lines", "<c><e></e></c>", "<c>\n  <e>\n  </e>\n</c>"},
        {"literal '>' dropped, a blank after it kept", "<c>p > q</c>", "<c>p  q</c>"},
        {"literal '>' dropped with one control character", "<c>p>\n\nq</c>", "<c>p\nq</c>"},
        {"text between children joins the parent's", "<c>a<x>1</x> b </c>", "<c>\n  <x>1</x>a b</c>"},
        {"attributes kept, closing tag without them", "<a href=\"x\" n=1>t</a>", "<a href=\"x\" n=1>t</a>"},
        {"closing tag name not checked", "<a>1</b><c>2</c>", "<a>1</a>"},
        {"elements open at the end end there", "<c><a>1", "<c>\n  <a>1</a>\n</c>"},
        {"'?' tag has no closing", "<?xml v?><c><a>1</a></c>", "<?xml v?>\n  <c>\n    <a>1</a>\n  </c>"},
        {"UTF-8 bytes at both ends survive", "<t>\xC3\x89t\xC3\xA9</t>", "<t>\xC3\x89t\xC3\xA9</t>"},
        {"CRLF line ends", "<c>\r\n<a>1</a>\r\n</c>\r\n", "<c>\n  <a>1</a>\n</c>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text)->to_text(0), c.saved) << c.what;
}

TEST(ConfigNodeParse, SpecialElements) {
    // The tag of an element without a closing part keeps everything between the angle brackets,
    // including the slash or the comment's dashes. Code that compares tags has to expect "flag/",
    // not "flag".
    auto root = parse("<c><flag/><!-- note --><e>&amp;</e></c>");
    ASSERT_EQ(root->get_children().size(), 3u);
    const ConfigNode& flag = *root->get_children()[0];
    EXPECT_EQ(flag.get_tag(), "flag/");
    EXPECT_TRUE(flag.is_no_close());
    const ConfigNode& comment = *root->get_children()[1];
    EXPECT_EQ(comment.get_tag(), "!-- note --");
    EXPECT_TRUE(comment.is_no_close());
    EXPECT_EQ(root->get_children()[2]->get_content(), "&");
    EXPECT_FALSE(root->get_children()[2]->is_no_close());
    // An entity inside a start tag goes to the content.
    EXPECT_EQ(parse("<a&lt;b>x</a>")->get_content(), "<x");
}

TEST(ConfigNodeParse, FormatErrors) {
    // A thousand open tags without closings are valid, since elements still open at the end of the
    // text end there. One more tag therefore fails for its depth alone, not for the missing
    // closings.
    const std::string deep_ok = [] {
        std::string s;
        for (int i = 0; i < 1000; ++i) s += "<a>";
        return s;
    }();
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"bare ampersand", "<c>Tom & Jerry</c>"},
        {"entity ended by a line end", "<c>&amp\n</c>"},
        {"entity at the end of the text", "<c>&amp"},
        {"elements nested 1001 deep", deep_ok + "<a>"},
    };
    for (const auto& c : cases)
        EXPECT_THROW(parse(c.text), config_format_exception) << c.what;

    auto deep = parse(deep_ok);
    const ConfigNode* n = deep.get();
    // The root counts as level 1, so 999 steps down through first children give 1000.
    int depth = 1;
    while (!n->get_children().empty()) {
        n = n->get_children()[0].get();
        ++depth;
    }
    EXPECT_EQ(depth, 1000);
}

TEST(ConfigNodeEdit, AssignThenRemovePrunesEmptiedNodes) {
    ConfigNode root("config");
    root.assign("config/game/title", "T");
    EXPECT_EQ(root.to_text(0), "<config>\n  <game>\n    <title>T</title>\n  </game>\n</config>");
    // With true, a node loses its text but stays if it has children. The title has none and goes;
    // that empties game, which goes too, while the root stays.
    root.remove("config/game/title", true);
    EXPECT_TRUE(root.get_children().empty());
    EXPECT_EQ(root.to_text(0), "<config>\n</config>");

    // A one-component path names the node itself, or nothing.
    root.assign("other", "x");
    // The root's tag is "config", so the one-component path "other" matches nothing and the
    // assignment changes nothing.
    EXPECT_EQ(root.get_content(), "");
    root.assign("config", "x");
    EXPECT_EQ(root.get_content(), "x");
}

TEST(ConfigNodeEdit, RemoveKeepsOrDropsChildren) {
    auto root = parse("<c><g>t<a>1</a></g><h>2</h></c>");
    // Node g still has the child a, so only its text "t" disappears. The call with false below
    // drops the same node with everything under it.
    root->remove("c/g", true);
    EXPECT_EQ(root->to_text(0), "<c>\n  <g>\n    <a>1</a>\n  </g>\n  <h>2</h>\n</c>");
    root->remove("c/g", false);
    EXPECT_EQ(root->to_text(0), "<c>\n  <h>2</h>\n</c>");
    root->remove("c/none/deeper", false);
    EXPECT_EQ(root->to_text(0), "<c>\n  <h>2</h>\n</c>");
    // Only the nodes along the path are pruned; the empty leaf e stays.
    auto other = parse("<c><e></e><g><t>1</t></g></c>");
    other->remove("c/g/t", true);
    EXPECT_EQ(other->to_text(0), "<c>\n  <e>\n  </e>\n</c>");
}

TEST(ConfigNodeEdit, ListChildren) {
    auto root = parse("<c><a>1</a><b/><!-- x --></c>");
    // The entry already present shows that names are appended, so a caller reusing a vector must
    // clear it first.
    std::vector<std::string> names{"kept"};
    root->list_children("c", names, false);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "a", "b/", "!-- x --"}));
    names.clear();
    // The prefix is the path as the caller wrote it: the root's tag is "c", yet the results start
    // with "config/".
    root->list_children("config", names, true);
    EXPECT_EQ(names, (std::vector<std::string>{"config/a", "config/b/", "config/!-- x --"}));
}

TEST(ConfigNodePairs, RelativeToTheBaseWithTheRootTagCompared) {
    auto root = parse("<config><game><title>T</title><!-- c --><a>x<b>v</b><!-- d --></a></game></config>");
    ConfigPairs pairs;
    EXPECT_TRUE(root->find_pairs(pairs, "config/game", ""));
    // Names are relative to the base, and a parent comes before its children. The comment directly
    // under the base is left out, while the one inside a is listed with an empty value.
    EXPECT_EQ(pairs, (ConfigPairs{{"title", "T"}, {"a", "x"}, {"a/b", "v"}, {"a/!-- d --", ""}}));

    // Unlike key lookups, the root's tag takes part.
    ConfigPairs none;
    EXPECT_FALSE(root->find_pairs(none, "settings/game", ""));
    EXPECT_FALSE(root->find_pairs(none, "config/nothing", ""));
    EXPECT_TRUE(none.empty());

    ConfigPairs whole;
    EXPECT_TRUE(root->find_pairs(whole, "config", ""));
    EXPECT_EQ(whole.front(), (std::pair<std::string, std::string>{"game", ""}));
    // The six are game, game/title, game/!-- c --, game/a, game/a/b and game/a/!-- d --. With the
    // base one level higher, the comment c is no longer directly under it and so is counted.
    EXPECT_EQ(whole.size(), 6u);  // comments below the base are gathered
}

TEST(ConfigNodeText, StreamForm) {
    auto root = parse("<c><a>x &amp; y</a><e></e><f/><!-- n --><g><h>1</h></g></c>");
    std::ostringstream out;
    // The second argument is the indent for one level, repeated by depth. Unlike the saved form,
    // this one pads leaf text with a blank on both sides, keeps an empty leaf on one line and ends
    // with a line end.
    root->write_to(out, "\t", 0);
    EXPECT_EQ(out.str(),
              "<c>\n"
              "\t<a> x &amp; y </a>\n"
              "\t<e></e>\n"
              "\t<f/>\n"
              "\t<!-- n -->\n"
              "\t<g>\n"
              "\t\t<h> 1 </h>\n"
              "\t</g>\n"
              "</c>\n");
    std::ostringstream q;
    parse("<?x?><a>1</a>")->write_to(q, " ", 0);
    EXPECT_EQ(q.str(), "<?x?>\n <a> 1 </a>\n");
}

TEST(ConfigNodeText, Helpers) {
    EXPECT_EQ(encode_entities("\"&'<>x"), "&quot;&amp;&apos;&lt;&gt;x");
    // The explicit length 12 keeps the final NUL in the input. Bytes up to the blank are trimmed
    // at both ends, but 0x7F and 0x80 stay, so bytes must be compared as unsigned: 0x80 as a
    // signed char would be negative and count as a blank.
    EXPECT_EQ(trim_blanks(std::string("\t\r\n \x01" "a b\x7F\x80 \0", 12)), "a b\x7F\x80");
    EXPECT_EQ(trim_blanks("   "), "");
    // A closing tag takes the name up to the first blank, which is how attributes are left out of
    // it.
    EXPECT_EQ(ConfigNode("a b c").closing_tag(), "a");
    EXPECT_EQ(ConfigNode("abc").closing_tag(), "abc");
}
