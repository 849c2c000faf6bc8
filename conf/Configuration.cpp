/*
 * Gives a ConfigNode tree typed access by key path and ties it to one file name. Both load routes
 * replace the tree first and then pass their text to parse_root, which sets leading comments aside
 * and lets the root node parse the rest. The flag bound links loading to saving: a malformed text
 * clears it, and save then returns true without touching a file. Reads take the default when the
 * tree has no node for the key. Writes change the tree at once and reach the file when a save is
 * asked for.
 */
#include "conf/Configuration.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <new>

#include "files/utils.h"

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Names that say where they are (absolute, "./", "../", "C:\") are used as
// they stand; all others belong in the per-user configuration folder.
bool is_explicit_name(const std::string& s) {
    if (!s.empty() && is_separator(s[0]))
        return true;
    if (s.size() >= 2 && s[0] == '.' && is_separator(s[1]))
        return true;
    if (s.size() >= 3 && s[0] == '.' && s[1] == '.' && is_separator(s[2]))
        return true;
    // A drive letter needs a separator after its colon, so "C:x" is not explicit. The cast keeps
    // bytes above 127 from reaching isalpha as negative values, which is undefined.
    return s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' && is_separator(s[2]);
}

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// atoi's reading of a number, without its undefined result on overflow: the
// value saturates at the ends of the int range.
int leading_int(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && is_space(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    long long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
        // Clamping after each digit keeps the next multiplication by ten well inside long long.
        // The limit is one above INT_MAX so that "-2147483648" still comes out as INT_MIN after
        // the negation.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    // "3000000000" was held at 2147483648 and becomes INT_MAX here. The negative side needs no
    // such step, as it cannot go below INT_MIN.
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

}  // namespace

// The result of load_file is dropped, so is_bound does not tell whether anything was read. An
// exception from a malformed file leaves the constructor, and no object comes into being.
Configuration::Configuration(const std::string& file, const std::string& root_name_)
    : root(std::make_unique<ConfigNode>(root_name_)), root_name(root_name_) {
    if (!file.empty())
        load_file(file, std::string());
}

Configuration::~Configuration() = default;

// Destroys the old tree, so references from get_root and node pointers end here. Neither file_name
// nor bound is touched; callers set them. Parsing overwrites the root node's tag but not
// root_name, so a later reset goes back to the kept name.
void Configuration::reset_root(const std::string& new_root_name) {
    root.reset();
    leading_comments.clear();
    if (!new_root_name.empty())
        root_name = new_root_name;
    root = std::make_unique<ConfigNode>(root_name);
}

// Expansion serves the test alone: a name that becomes absolute when expanded counts as explicit,
// yet it is passed on and remembered in its unexpanded form.
bool Configuration::load_file(const std::string& name, const std::string& new_root_name) {
    if (is_explicit_name(expand_path(name)))
        return load_absolute_file(name, new_root_name);

    const std::string target = "<CONFIG>/" + name;
    if (file_exists(name) && expand_path("<HOME>") != ".") {
        if (file_exists(target)) {
            std::cerr << "Warning: configuration file '" << name << "' is being ignored in favor of file '" << target
                      << "'.\n";
        } else {
            std::cerr << "Warning: configuration file '" << name << "' is being copied to file '" << target
                      << "' and will no longer be used.\n";
            // The name may bring folders of its own: "app/disk.cfg" needs "<CONFIG>/app". The
            // search cannot fail, because target holds at least the slash after "<CONFIG>".
            make_directory(target.substr(0, target.find_last_of("\\/")), 0755, false);
            try {
                copy_file(name, target);
            } catch (const vorel_exception&) {
                std::cerr << "File copy FAILED. Old settings will be lost\n";
            }
        }
    }
    return load_absolute_file(target, new_root_name);
}

bool Configuration::load_absolute_file(const std::string& name, const std::string& new_root_name) {
    file_name = name;
    reset_root(new_root_name);
    // Bound before reading: a file that does not exist yet is created by the
    // first save.
    bound = true;

    std::unique_ptr<std::istream> in;
    // Two outcomes are kept apart: a read error unbinds the object and goes on to the caller,
    // while another vorel_exception just gives false and leaves an empty root bound to the name.
    try {
        in = open_input_file(name, true);
    } catch (const file_read_exception&) {
        // A pipe or device that could not be read to its end.
        reset_root();
        bound = false;
        throw;
    } catch (const vorel_exception&) {
        return false;
    }
    if (!in || !in->good())
        return false;
    std::string text;
    try {
        std::string line;
        while (read_text_line(*in, line, expand_path(name))) {
            // Each line gets a '\n' back, the last one too, so the parser sees one kind of line
            // end.
            text += line;
            text += '\n';
        }
    } catch (const std::bad_alloc&) {
        // Part of a file is no configuration: a save would replace the
        // whole file with that part.
        reset_root();
        bound = false;
        errno = ENOMEM;
        throw file_read_exception(expand_path(name) + ": " + std::strerror(ENOMEM), "conf/Configuration");
    } catch (...) {
        reset_root();
        bound = false;
        throw;
    }
    // Without any text the object stays bound with an empty root, and a later save fills the file.
    // A text of nothing but line ends is not empty here and is refused by parse_root.
    if (text.empty())
        return false;
    parse_root(text, "configuration file " + name);
    bound = true;
    return true;
}

bool Configuration::load_text(const std::string& text) {
    reset_root();
    // Unbinding keeps a tree built from memory from being saved over a file loaded earlier.
    // file_name keeps its old value, so read it together with is_bound.
    bound = false;
    parse_root(text, "configuration text");
    return true;
}

// Expects a freshly reset root: parsing clears the node's tag but appends to its content and
// children, so an old tree would be mixed with the new one.
void Configuration::parse_root(const std::string& text, const std::string& source) {
    try {
        size_t pos = 0;
        while (pos < text.size() && is_space(text[pos]))
            ++pos;
        if (pos >= text.size() || text[pos] != '<')
            throw config_format_exception(
                "it does not begin with an element (failed condition s[nn] == '<' in conf/Configuration)",
                "conf/Configuration");
        // A comment before the root would be taken for the root, and
        // everything after it ignored: a save would then replace the
        // user's settings with the comment. It is kept aside and written
        // back before the root. A text that is nothing but comments keeps
        // its first as the root.
        std::string comments;
        // For "<!--a-->", a line end and "<config>", end is 5 and next moves from 8 to 9, where
        // the '<' stands; the eight comment bytes are kept and pos becomes 9. An unended comment
        // stops the loop.
        while (text.compare(pos, 4, "<!--") == 0) {
            const size_t end = text.find("-->", pos + 4);
            if (end == std::string::npos)
                break;
            size_t next = end + 3;
            while (next < text.size() && is_space(text[next]))
                ++next;
            // A comment is moved aside when another '<' follows it. One followed by plain text or
            // nothing stays at pos and is parsed as the root.
            if (next >= text.size() || text[next] != '<')
                break;
            comments += text.substr(pos, end + 3 - pos) + "\n";
            pos = next;
        }
        ++pos;
        root->parse(text, pos);  // what follows the root element is ignored
        leading_comments = comments;
    } catch (const config_format_exception& e) {
        // Never leave a half-read tree that a later save would write over
        // the file.
        reset_root();
        bound = false;
        // The new message names the source of the text, while the source file and line stay those
        // of the original throw.
        throw config_format_exception("Malformed " + source + ": " + e.what(), e.source_file(), e.line());
    }
}

bool Configuration::save() {
    if (!bound)
        return true;
    // The text is complete before the write begins, so nothing that goes wrong while walking the
    // tree can happen halfway through the file. Each leading comment carries its own line end; the
    // root does not, hence the one added.
    const std::string text = leading_comments + root->to_text(0) + "\n";
    try {
        write_file_safely(
            file_name,
            [&](std::ostream& out) {
                out << text;
                return true;
            },
            true);
    } catch (const vorel_exception& e) {
        const int code = e.get_errno();
        std::cerr << "Failed to write configuration file: " << (code != 0 ? std::strerror(code) : e.what()) << '\n';
        return false;
    }
    return true;
}

// --- Reads ------------------------------------------------------------------

void Configuration::get_string(const std::string& key, std::string& out, const std::string& default_value) const {
    // The default stands in for an absent key only: a node with empty text gives an empty string.
    const ConfigNode* node = root->find(key);
    out = node ? node->get_content() : default_value;
}

void Configuration::get_string(const std::string& key, std::string& out, const char* default_value) const {
    get_string(key, out, std::string(default_value));
}

void Configuration::get_string(const char* key, std::string& out, const std::string& default_value) const {
    get_string(std::string(key), out, default_value);
}

void Configuration::get_string(const char* key, std::string& out, const char* default_value) const {
    get_string(std::string(key), out, std::string(default_value));
}

void Configuration::get_flag(const std::string& key, bool& out, bool default_value) const {
    const ConfigNode* node = root->find(key);
    if (!node) {
        out = default_value;
        return;
    }
    // Anything but "yes" is false, also "1", "true" or an empty text, even when default_value is
    // true.
    out = to_upper_copy(node->get_content()) == "YES";
}

void Configuration::get_int(const std::string& key, int& out, int default_value) const {
    const ConfigNode* node = root->find(key);
    // Text that is no number does not bring the default back: "abc" gives 0 and "12 MB" gives 12.
    out = node ? leading_int(node->get_content()) : default_value;
}

// Inner nodes count too: after "config/a/b" is set, "config/a" is present although it has no text.
bool Configuration::has_key(const std::string& key) const {
    return root->find(key) != nullptr;
}

// --- Writes -----------------------------------------------------------------

std::string Configuration::check_key(const std::string& key) {
    // The first component is counted but not examined, since it stands for the root and makes no
    // new tag.
    size_t components = 1;
    size_t start = key.find('/');
    if (start == std::string::npos)
        return std::string();
    while (start != std::string::npos) {
        ++start;
        const size_t end = key.find('/', start);
        // A trailing slash shows up here as an empty component: in "config/a/" the second round
        // starts at 9, the length of the key, and substr gives an empty text.
        const std::string component = key.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The root is level 1 in parse_element as well, so a key of exactly max_depth components
        // still loads.
        if (++components > static_cast<size_t>(ConfigNode::max_depth))
            return "it is nested more than " + std::to_string(ConfigNode::max_depth) + " deep";
        if (component.empty())
            return "it has an empty component";
        if (component.find_first_of("<>&") != std::string::npos)
            return "its component '" + component + "' holds '<', '>' or '&'";
        if (component[0] == '!' || component[0] == '?')
            return "its component '" + component + "' begins with '" + component[0] + "'";
        start = end;
    }
    return std::string();
}

// The tree is not rolled back when the save fails: false means that the value is in memory but not
// in the file. Several changes can share one write by passing save_now with the last.
bool Configuration::set(const std::string& key, const std::string& value, bool save_now) {
    root->assign(key, value);
    return save_now ? save() : true;
}

bool Configuration::set(const std::string& key, const char* value, bool save_now) {
    return set(key, std::string(value), save_now);
}

bool Configuration::set(const std::string& key, int32_t value, bool save_now) {
    return set(key, std::to_string(value), save_now);
}

bool Configuration::set(const char* key, const std::string& value, bool save_now) {
    return set(std::string(key), value, save_now);
}

bool Configuration::set(const char* key, const char* value, bool save_now) {
    return set(std::string(key), std::string(value), save_now);
}

bool Configuration::set(const char* key, int32_t value, bool save_now) {
    return set(std::string(key), std::to_string(value), save_now);
}

// An absent key is no error, and with save_now the file is written all the same.
bool Configuration::remove(const std::string& key, bool save_now) {
    root->remove(key, true);
    return save_now ? save() : true;
}

// --- Listings and text forms ------------------------------------------------

std::vector<std::string> Configuration::list_keys(const std::string& key, bool long_form) const {
    std::vector<std::string> names;
    // Long names begin with the key as the caller spelled it, so they can be used for further
    // reads. Children sharing a tag are each listed, though a read reaches just the first.
    if (const ConfigNode* node = root->find(key))
        node->list_children(key, names, long_form);
    return names;
}

std::vector<std::string> Configuration::list_keys(const char* key, bool long_form) const {
    return list_keys(std::string(key), long_form);
}

// Here the root's tag does count, unlike in the other reads: with a root tagged "settings", the
// base "config/x" collects nothing.
void Configuration::collect_pairs(ConfigPairs& pairs, const std::string& base) const {
    root->find_pairs(pairs, base, std::string());
}

std::string Configuration::to_text() const {
    return leading_comments + root->to_text(0);
}

// leading_comments are not part of this form; it starts at the root.
void Configuration::write_to(std::ostream& out, const std::string& unit) const {
    root->write_to(out, unit, 0);
}
