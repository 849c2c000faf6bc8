// The configuration parser, edits on the tree it read, and the save and
// reload of the result.
//
// Input: a configuration text, optionally followed by a NUL byte and edit
// lines, each "key=value" (set) or "-key" (remove), applied when
// Configuration::check_key accepts the key. The saved form of every tree must
// read back, and when the text read was saved stably, every edited key must
// read back with the value it had before the save.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "conf/Configuration.h"
#include "conf/XMLEntity.h"
#include "fuzz/fuzz_util.h"

namespace {

struct Edit {
    bool remove = false;
    std::string key, value;
};

std::vector<Edit> edits_of(std::string_view text) {
    std::vector<Edit> edits;
    while (!text.empty() && edits.size() < 16) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        Edit edit;
        if (!line.empty() && line[0] == '-') {
            edit.remove = true;
            edit.key = line.substr(1);
        } else {
            const std::size_t eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            edit.key = line.substr(0, eq);
            edit.value = line.substr(eq + 1);
        }
        edits.push_back(edit);
    }
    return edits;
}

// The saved form of a tree must read back; true when it reads back into a
// tree of the same saved form. Damaged texts (a comment cut off by the end,
// a declaration inside an element) give trees that do not: their values are
// not compared.
bool saves_stably(const Configuration& conf) {
    const std::string saved = conf.to_text();
    Configuration again("", "config");
    try {
        again.load_text(saved);
    } catch (const config_format_exception&) {
        fuzz::fail("the saved form of a tree does not read back");
    }
    return again.to_text() == saved;
}

// Trees that only damaged texts give, whose saved form cannot keep what an
// edit adds: a declaration ("<?...>", no closing tag) inside an element takes
// what follows it as its children when read back; a comment cut off by the
// end of the text holds the rest as children; a tag ending in '/' that was
// no self-closing element holds children the saved form leaves out.
bool is_damaged(const ConfigNode& node, bool root) {
    const std::string& tag = node.get_tag();
    if (!root && tag.starts_with("?")) return true;
    if (tag.starts_with("!") && !node.is_no_close()) return true;
    if (tag.ends_with("/") && !node.get_children().empty()) return true;
    for (const auto& child : node.get_children())
        if (is_damaged(*child, false)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_library_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string text(input.substr(0, nul));
    const std::vector<Edit> edits =
        nul == std::string_view::npos ? std::vector<Edit>() : edits_of(input.substr(nul + 1));

    Configuration conf("", "config");
    try {
        conf.load_text(text);
    } catch (const config_format_exception&) {
        return 0;
    }
    std::ostringstream listing;
    conf.write_to(listing, "  ");
    ConfigPairs pairs;
    conf.collect_pairs(pairs, "config");

    const bool stable = saves_stably(conf) && !is_damaged(conf.get_root(), true);

    std::vector<std::string> edited;
    for (const Edit& edit : edits) {
        if (!Configuration::check_key(edit.key).empty()) continue;
        if (edit.remove)
            conf.remove(edit.key, false);
        else
            conf.set(edit.key, edit.value, false);
        edited.push_back(edit.key);
    }
    std::vector<std::string> before;
    for (const std::string& key : edited) {
        std::string value;
        conf.get_string(key, value, "");
        // The reader trims blanks around a text; an empty leaf is not kept.
        before.push_back(trim_blanks(value));
    }

    const std::string saved = conf.to_text();
    // A root that is a comment ends the text where the comment ends: the
    // tree is whatever the edits added to it, and no file holds that.
    if (conf.get_root().get_tag().starts_with("!")) return 0;
    try {
        conf.load_text(saved);
    } catch (const config_format_exception&) {
        fuzz::fail("the saved form of a tree does not read back");
    }
    if (!stable) return 0;
    for (std::size_t i = 0; i < edited.size(); ++i) {
        std::string value;
        conf.get_string(edited[i], value, "");
        if (value != before[i]) fuzz::fail("an edited key reads back with another value");
    }
    return 0;
}
