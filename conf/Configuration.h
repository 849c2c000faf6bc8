// A configuration file held in memory as a ConfigNode tree, with typed reads
// and writes by key path ("config/disk/data_path") and saving back to the
// file it was loaded from.
//
// Flow: load_file decides where the file lives (a relative name is moved to
// the per-user "<CONFIG>" folder), load_absolute_file reads and parses it and
// binds the object to that name; get_* and set/remove work on the tree; save
// writes the tree back to the bound name through a temporary file, so a
// failed save never loses the old file.
//
// The first component of a key stands for the root and is not compared when
// more components follow, so "config/x" reaches the child x of a root tagged
// "settings" as well.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "conf/XMLEntity.h"

class Configuration {
public:
    // A fresh root tagged root_name; a non-empty file name is loaded at once
    // with load_file.
    explicit Configuration(const std::string& file_name = std::string(), const std::string& root_name = "config");
    ~Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // Loads a file by name; a name that is not explicit ("/x", "./x", "../x",
    // "C:/x") is looked for under "<CONFIG>", copied there from the working
    // folder first when only the working folder has it. True when a
    // non-empty file was read. Throws config_format_exception for a file
    // that is not a configuration text (the object is then left empty and
    // unbound, so that nothing can be saved over the file).
    bool load_file(const std::string& name, const std::string& root_name = std::string());
    // Loads the file of exactly this name and binds the object to it, also
    // when it cannot be read. True when a non-empty file was read.
    bool load_absolute_file(const std::string& name, const std::string& root_name = std::string());
    // Replaces the tree by the one parsed from text; unbinds the object.
    // Throws config_format_exception.
    bool load_text(const std::string& text);
    // A new empty root; a non-empty root_name replaces the kept one.
    void reset_root(const std::string& root_name = std::string());

    // Writes the tree to the bound file. Nothing happens when the object is
    // not bound. False, after "Failed to write configuration file" on
    // standard error, when the file could not be written; the old file then
    // stays as it was.
    bool save();

    void get_string(const std::string& key, std::string& out, const std::string& default_value) const;
    void get_string(const std::string& key, std::string& out, const char* default_value) const;
    void get_string(const char* key, std::string& out, const std::string& default_value) const;
    void get_string(const char* key, std::string& out, const char* default_value) const;
    // True when the text is "yes" in any letter case.
    void get_flag(const std::string& key, bool& out, bool default_value) const;
    // The leading decimal number of the text, 0 when there is none.
    void get_int(const std::string& key, int& out, int default_value) const;
    bool has_key(const std::string& key) const;

    // Why a key cannot be stored so that a later load finds the same value,
    // or an empty text when it can. Each component after the first becomes
    // an element's tag: it must not be empty, hold '<', '>' or '&' (the
    // reader takes those for markup), or begin with '!' or '?' (comments and
    // declarations keep no children). A key of more components than the
    // reader accepts nesting levels would make the whole file unreadable.
    // set does not check: callers that take keys from users do.
    static std::string check_key(const std::string& key);

    // set and remove return false only when a requested save failed.
    bool set(const std::string& key, const std::string& value, bool save_now);
    bool set(const std::string& key, const char* value, bool save_now);
    bool set(const std::string& key, int32_t value, bool save_now);
    bool set(const char* key, const std::string& value, bool save_now);
    bool set(const char* key, const char* value, bool save_now);
    bool set(const char* key, int32_t value, bool save_now);
    // Empties the key's text; its children stay, emptied nodes on the path
    // are pruned.
    bool remove(const std::string& key, bool save_now);

    // The tags of the children of the node at key (long_form: key + "/" +
    // tag); empty when the key is absent.
    std::vector<std::string> list_keys(const std::string& key, bool long_form) const;
    std::vector<std::string> list_keys(const char* key, bool long_form) const;
    // (path relative to the base node, content) for every node below base.
    void collect_pairs(ConfigPairs& pairs, const std::string& base) const;

    std::string to_text() const;
    void write_to(std::ostream& out, const std::string& unit) const;

    const std::string& get_file_name() const { return file_name; }
    bool is_bound() const { return bound; }
    ConfigNode& get_root() const { return *root; }

private:
    void parse_root(const std::string& text, const std::string& source);

    std::unique_ptr<ConfigNode> root;
    // Comments before the root element, as the text held them, each with
    // its line end: written back before the root.
    std::string leading_comments;
    std::string root_name;
    std::string file_name;
    bool bound = false;
};

// The process-wide configuration of the programs that have one (qkdump,
// cfgtool): root name "config", bound to no file until loaded.
extern Configuration config;
