// The tree a configuration file is read into, and its two text forms.
//
// Configuration files use an XML-like syntax of nested tags with text. A node
// keeps the whole text of its start tag (attributes, a self-closing '/', a
// comment's "!--" included), its character data with entities decoded and
// blanks trimmed, and its children in file order.
//
// Key paths are components separated by '/'. The first component stands for
// the node a lookup starts at and is not compared when more follow; each
// further component selects the first child with exactly that tag. A path of
// one component names the node itself when it equals its tag.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "files/exceptions.h"

// A configuration text that cannot be read: an entity without its ';', text
// that does not begin with an element, elements nested too deeply.
class config_format_exception : public vorel_exception {
public:
    explicit config_format_exception(const std::string& message, const char* source_file = nullptr, int line = 0)
        : vorel_exception(message, source_file, line) {}
};

// (key relative to the base node, content) for every node below a base.
using ConfigPairs = std::vector<std::pair<std::string, std::string>>;

class ConfigNode {
public:
    // Elements nested deeper than this make a text malformed.
    static constexpr int max_depth = 1000;

    explicit ConfigNode(std::string tag);
    ~ConfigNode();
    ConfigNode(const ConfigNode&) = delete;
    ConfigNode& operator=(const ConfigNode&) = delete;

    const std::string& get_tag() const { return tag; }
    const std::string& get_content() const { return content; }
    const std::vector<std::unique_ptr<ConfigNode>>& get_children() const { return children; }
    // Self-closing elements and comments are written without a closing tag.
    bool is_no_close() const { return no_close; }

    ConfigNode* find(const std::string& path);
    const ConfigNode* find(const std::string& path) const;
    // The content at the path; a shared empty text, with found cleared, when
    // there is no node there.
    const std::string& content_ref(const std::string& path, bool& found);
    // Sets the content at the path, creating the missing nodes at the end of
    // their parents' lists.
    void assign(const std::string& path, const std::string& value);
    // Clears the content at the path (and, unless keep_children, deletes the
    // children); nodes left empty and childless along the path are pruned.
    void remove(const std::string& path, bool keep_children);
    // Appends each child's tag, or with long_form key + "/" + tag.
    void list_children(const std::string& key, std::vector<std::string>& names, bool long_form) const;

    // Parses an element whose '<' lies just before pos into this node; pos
    // ends just after the element. Throws config_format_exception.
    void parse(const std::string& text, size_t& pos);

    // The saved form: the tree as a configuration file holds it.
    std::string to_text(int indent) const;
    // The stream form: leaves on one line with their text between blanks.
    void write_to(std::ostream& out, const std::string& unit, int depth) const;

    // Collects the pairs below the node whose full path, this node's tag
    // included, equals base. False when there is no such node.
    bool find_pairs(ConfigPairs& pairs, const std::string& base, const std::string& prefix) const;
    void gather_pairs(ConfigPairs& pairs, const std::string& prefix) const;

    // The tag up to its first blank: the element name without attributes.
    std::string closing_tag() const;

private:
    // A self-closing element that gets a child or text becomes an element
    // with a closing tag.
    void open_element();
    void parse_element(const std::string& text, size_t& pos, int depth);
    bool remove_below(const std::string& path, bool keep_children);
    ConfigNode* first_child(const std::string& tag) const;
    void append_text(std::string& out, int indent) const;

    std::string tag;
    std::string content;
    std::vector<std::unique_ptr<ConfigNode>> children;
    bool no_close = false;
};

std::string encode_entities(const std::string& text);
// Removes bytes 0x00..0x20 from both ends; other bytes (UTF-8 included) stay.
std::string trim_blanks(const std::string& text);
