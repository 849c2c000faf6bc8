/*
 * Turns XML-like text into nested ConfigNode objects, edits them by key path and writes them out
 * again. parse_element is one recursive scan whose position is shared by parent and child, so each
 * call stops where its parent goes on. A '/' at the end of a tag and the flag no_close decide
 * whether a closing tag is written, so the parser, open_element and both writers must agree on
 * them. Content is held decoded and encoded on output, while tags are kept and written raw. Path
 * components are compared with the whole tag, attributes included.
 */
#include "conf/XMLEntity.h"

namespace {

bool is_blank(char c) {
    // Without the cast, bytes above 127 would be negative where char is signed and would count as
    // blanks, which would damage UTF-8 text.
    return static_cast<unsigned char>(c) <= 32;
}

bool begins_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

}  // namespace

std::string encode_entities(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the original characters, so the '&' that starts a replacement is not itself
    // encoded again.
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string trim_blanks(const std::string& text) {
    size_t first = 0;
    while (first < text.size() && is_blank(text[first]))
        ++first;
    size_t last = text.size();
    // The bound by first matters for a text of blanks alone: both ends meet and the result is
    // empty.
    while (last > first && is_blank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

ConfigNode::ConfigNode(std::string tag_) : tag(std::move(tag_)) {}

ConfigNode::~ConfigNode() = default;

std::string ConfigNode::closing_tag() const {
    return tag.substr(0, tag.find(' '));
}

// Searches in file order, so of several children with the same tag a path reaches the first. The
// child list keeps ownership; the pointer ends when that child is erased.
ConfigNode* ConfigNode::first_child(const std::string& wanted) const {
    for (const auto& child : children)
        if (child->tag == wanted)
            return child.get();
    return nullptr;
}

// --- Key paths --------------------------------------------------------------

ConfigNode* ConfigNode::find(const std::string& path) {
    // The const overload does the work. Casting its result back is allowed because the search
    // started from a non-const node.
    return const_cast<ConfigNode*>(static_cast<const ConfigNode*>(this)->find(path));
}

const ConfigNode* ConfigNode::find(const std::string& path) const {
    size_t slash = path.find('/');
    if (slash == std::string::npos)
        return path == tag ? this : nullptr;
    const ConfigNode* node = this;
    size_t start = slash + 1;
    for (;;) {
        size_t end = path.find('/', start);
        // For "config/disk/path" the rounds take "disk" (7 to 11) and then "path" from 12. In the
        // last round end is npos, and the huge count makes substr take the rest.
        node = node->first_child(path.substr(start, end - start));
        if (!node || end == std::string::npos)
            return node;
        start = end + 1;
    }
}

// The static empty text lets a miss return a reference too. A reference to real content shows
// later changes and ends with its node.
const std::string& ConfigNode::content_ref(const std::string& path, bool& found) {
    static const std::string empty;
    ConfigNode* node = find(path);
    found = node != nullptr;
    return node ? node->content : empty;
}

void ConfigNode::assign(const std::string& path, const std::string& value) {
    size_t slash = path.find('/');
    // A single component can only name this node; with any other name nothing is stored.
    if (slash == std::string::npos) {
        if (path == tag)
            content = value;
        return;
    }
    ConfigNode* node = this;
    size_t start = slash + 1;
    for (;;) {
        size_t end = path.find('/', start);
        std::string component = path.substr(start, end - start);
        ConfigNode* next = node->first_child(component);
        if (!next) {
            node->open_element();
            // Growing the list may move the owning pointers but not the nodes, so node and next
            // stay valid.
            node->children.push_back(std::make_unique<ConfigNode>(component));
            next = node->children.back().get();
        }
        node = next;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // An empty value leaves a self-closing element as it is. The value is stored untrimmed, but
    // blanks at its ends are lost at the next load, because parsing trims content.
    if (!value.empty())
        node->open_element();
    node->content = value;
}

void ConfigNode::open_element() {
    // "<a/>" keeps its '/' in the tag, and the saved form of such a tag
    // stops there: what the element is given must not vanish at the save.
    if (begins_with(tag, "!"))
        return;
    bool closed = false;
    // Blanks go only after a slash has gone: 'disk type="x" /' becomes 'disk type="x"', while a
    // tag that ends in a blank without a slash is left alone.
    while (!tag.empty() && (tag.back() == '/' || (closed && is_blank(tag.back())))) {
        closed = closed || tag.back() == '/';
        tag.pop_back();
    }
    if (closed)
        no_close = false;
}

void ConfigNode::remove(const std::string& path, bool keep_children) {
    remove_below(path, keep_children);
}

// Returns whether this node is now empty and childless, so that the parent
// can drop it on the way back.
bool ConfigNode::remove_below(const std::string& path, bool keep_children) {
    size_t slash = path.find('/');
    if (slash == std::string::npos) {
        if (path == tag) {
            content.clear();
            if (!keep_children)
                children.clear();
        }
    } else {
        // The rest begins with the child's own tag: "config/a/b" is passed to a as "a/b" and to b
        // as "b", which then equals its tag and ends the descent.
        std::string rest = path.substr(slash + 1);
        std::string component = rest.substr(0, rest.find('/'));
        for (auto it = children.begin(); it != children.end(); ++it) {
            if ((*it)->tag != component)
                continue;
            // Erasing invalidates the iterator, so the loop has to end here. Stopping at the first
            // match also agrees with find.
            if ((*it)->remove_below(rest, keep_children))
                children.erase(it);
            break;
        }
    }
    // The answer does not depend on whether the key was found, so an already empty, childless node
    // on the path is dropped too. The node where the removal began stays, as nobody acts on its
    // result.
    return content.empty() && children.empty();
}

void ConfigNode::list_children(const std::string& key, std::vector<std::string>& names, bool long_form) const {
    for (const auto& child : children)
        names.push_back(long_form ? key + "/" + child->tag : child->tag);
}

// --- Parsing ----------------------------------------------------------------

void ConfigNode::parse(const std::string& text, size_t& pos) {
    parse_element(text, pos, 1);
}

void ConfigNode::parse_element(const std::string& s, size_t& pos, int depth) {
    tag.clear();
    bool in_tag = true;
    auto add = [&](char c) { (in_tag ? tag : content) += c; };

    while (pos < s.size()) {
        const char c = s[pos];
        if (c == '&') {
            // The name has to reach its ';' before a blank or line end, so a bare '&' as in "a &
            // b" makes the text malformed, inside comments as well. An unknown name is kept
            // literally with its '&' and ';'.
            size_t end = s.find_first_of("\t\n\r ;", pos + 1);
            if (end == std::string::npos || s[end] != ';')
                throw config_format_exception("the entity at offset " + std::to_string(pos) +
                                                  " is not ended by ';' (failed condition "
                                                  "s[pos + entity_name_len + 1] == ';' in conf/XMLEntity)",
                                              "conf/XMLEntity");
            const std::string name = s.substr(pos + 1, end - pos - 1);
            // Entities always belong to the content, also inside a start tag.
            if (name == "lt") content += '<';
            else if (name == "gt") content += '>';
            else if (name == "apos") content += '\'';
            else if (name == "quot") content += '"';
            else if (name == "amp") content += '&';
            else content += s.substr(pos, end - pos + 1);
            pos = end + 1;
        } else if (c == '>') {
            if (pos > 0 && s[pos - 1] == '/') {
                ++pos;
                // After the step, pos - 3 is the character before the slash. In "<a/>" that is 'a'
                // and no_close is set; an element consisting of the slash alone does not set it.
                // The slash itself is already in the tag, where the writers look for it.
                if (!(pos >= 3 && s[pos - 3] == '<'))
                    no_close = true;
                break;
            }
            // A comment has no closing tag to wait for: its text, dashes included, is already in
            // the tag.
            if (begins_with(tag, "!--")) {
                ++pos;
                no_close = true;
                break;
            }
            // End of the start tag; a '>' in the content is dropped the same
            // way, with one control character after it.
            ++pos;
            if (pos < s.size() && static_cast<unsigned char>(s[pos]) < 32)
                ++pos;
            in_tag = false;
        } else if (c == '<' && pos + 1 < s.size() && s[pos + 1] == '/') {
            // The closing tag's name is not checked.
            size_t end = s.find('>', pos + 2);
            // A missing '>' moves pos to the end of the text, which also ends the loops of all
            // enclosing elements. Elements still open at the end of the text are accepted.
            pos = end == std::string::npos ? s.size() : end + 1;
            break;
        } else if (c == '<') {
            // Tested before the child is made, which bounds the recursion here and in later walks
            // over the parsed tree.
            if (depth >= max_depth)
                throw config_format_exception("elements are nested more than " + std::to_string(max_depth) +
                                                  " deep",
                                              "conf/XMLEntity");
            children.push_back(std::make_unique<ConfigNode>(std::string()));
            ++pos;
            // The child leaves pos just behind itself, so this loop goes on with what follows.
            // Text before and after a child runs together in content; its place among the children
            // is not kept.
            children.back()->parse_element(s, pos, depth + 1);
        } else {
            add(c);
            ++pos;
        }
    }
    // Trimming waits for the end because content is gathered in pieces around the children. Blanks
    // between the pieces stay.
    content = trim_blanks(content);
}

// --- Text forms -------------------------------------------------------------

std::string ConfigNode::to_text(int indent) const {
    std::string out;
    append_text(out, indent);
    return out;
}

void ConfigNode::append_text(std::string& out, int indent) const {
    // indent must not be negative, as the cast would turn it into a huge count. The line break
    // before a child comes from its parent.
    out.append(static_cast<size_t>(indent), ' ');
    out += '<';
    out += tag;
    out += '>';
    if (!tag.empty() && tag.back() == '/')
        return;
    for (const auto& child : children) {
        out += '\n';
        child->append_text(out, indent + 2);
    }
    if (!content.empty())
        out += encode_entities(content);
    // Nothing ends a top-level declaration in the parser, so the elements after it become its
    // children. Leaving out the closing tag here gives the same nesting at the next load.
    if (begins_with(tag, "?"))
        return;
    // Without text the closing tag goes on a line of its own. The added line break and blanks are
    // trimmed away when the file is read again.
    if (content.empty()) {
        out += '\n';
        out.append(static_cast<size_t>(indent), ' ');
    }
    if (!no_close)
        out += "</" + closing_tag() + ">";
}

void ConfigNode::write_to(std::ostream& out, const std::string& unit, int depth) const {
    for (int i = 0; i < depth; ++i)
        out << unit;
    out << '<' << tag << '>';
    if (tag.empty() || tag.back() != '/') {
        // A node with children shows those and not its own text, so this form can hold less than
        // to_text does.
        if (children.empty()) {
            if (!content.empty())
                out << ' ' << encode_entities(content) << ' ';
        } else {
            out << '\n';
            for (const auto& child : children)
                child->write_to(out, unit, depth + 1);
        }
        if (begins_with(tag, "?"))
            return;
        if (!no_close) {
            if (!children.empty())
                for (int i = 0; i < depth; ++i)
                    out << unit;
            out << "</" << closing_tag() << '>';
        }
    }
    out << '\n';
}

// --- Pairs ------------------------------------------------------------------

bool ConfigNode::find_pairs(ConfigPairs& pairs, const std::string& base, const std::string& prefix) const {
    // prefix is the path of the parents with its final slash. A base shorter than that cannot lie
    // in this branch: "config/a" is not looked for below "config/disk/".
    if (base.size() < prefix.size() || begins_with(tag, "!"))
        return false;
    const std::string path = prefix + tag;
    if (path == base) {
        // The prefix starts empty again, which makes the keys relative: for base "config", a child
        // disk holding path gives "disk" and "disk/path". The base node itself gives no pair.
        for (const auto& child : children)
            if (!begins_with(child->tag, "!"))
                child->gather_pairs(pairs, std::string());
        return true;
    }
    // Goes on to the next child after a miss, so with two branches of the same tag the second is
    // tried as well, unlike in find.
    for (const auto& child : children)
        if (child->find_pairs(pairs, base, path + "/"))
            return true;
    return false;
}

void ConfigNode::gather_pairs(ConfigPairs& pairs, const std::string& prefix) const {
    // A node comes before those below it and is listed even when its content is empty.
    pairs.emplace_back(prefix + tag, content);
    for (const auto& child : children)
        child->gather_pairs(pairs, prefix + tag + "/");
}
