// The opcode, size-type and intrinsic tables, filled once from qkdump's data
// files (configuration syntax) before anything is read or printed.
#include <cstdlib>
#include <iostream>

#include "conf/Configuration.h"
#include "files/utils.h"
#include "tools/qkdump/src/qkdump.h"

namespace qkdump {

// Turns the data files into four shared tables: opcode records indexed by number, offset
// parameters, intrinsic names and size types. The tables are filled with blanks during static
// initialisation; init_runtime_tables then settles the folder, checks that the needed files exist
// and runs the loaders. Size types must be loaded before opcodes, because each opcode record
// resolves its parameter types through them while it is parsed. Missing files and malformed
// parameter types end the load with an exception, while bad opcode numbers only cost a warning.
std::vector<OpcodeInfo> opcode_table;
// Pairs of opcode number and one-based parameter position, one for each parameter whose size type
// is an offset.
std::vector<std::pair<int32_t, int32_t>> offset_params;
std::map<uint32_t, std::string> intrinsic_names;
std::map<std::string, SizeTypeInfo> type_size_map;

// Runs from the initialiser of tables_ready. Objects in one source file are constructed in the
// order they are defined, so the four tables must stay above that constant. The loaders do not
// call this, so a second load without it adds to the maps instead of starting afresh.
void init_opcode_tables()
{
    opcode_table.assign(opcode_slots, OpcodeInfo());
    offset_params.clear();
    intrinsic_names.clear();
    type_size_map.clear();
}

namespace {
// The tables exist before main runs, as the printers index them blindly.
const bool tables_ready = (init_opcode_tables(), true);
}  // namespace

// Base 0 lets the prefix choose the radix: "0x1F" gives 31, "010" gives 8 and "12" gives 12.
// Reading stops at the first character that does not fit, and text without a number gives 0. "-1"
// wraps to 0xFFFFFFFF, which becomes -1 again where the caller casts to int32_t.
uint32_t number_text_value(const std::string& text)
{
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

std::string data_dir(const DumpState& state, const Configuration& cfg)
{
    std::string folder;
    if (state.no_config)
        folder = "./";
    else
        cfg.get_string("config/qkdump/root", folder, "data/");
    // File names are appended directly, so the folder needs a separator at its end. An empty
    // folder stays empty, since adding a slash would turn it into the root directory.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    return folder;
}

// Returns quietly when the file exists; otherwise it explains the likely cause for the chosen mode
// and leaves by exception, so no loader runs.
void check_data_file(const RuntimeTables& tables, const std::string& file_name, const DumpState& state)
{
    const std::string path = tables.data_folder + file_name;
    if (file_exists(path))
        return;
    std::cerr << "Error: cannot open qkdump data file '" << expand_path(path) << "'." << std::endl;
    if (state.no_config)
        std::cerr << "With -nc, qkdump data files must be in the current directory. Run qkdump from the "
                     "directory containing these files, or omit -nc and set config/qkdump/root in vorel.cfg."
                  << std::endl;
    else
        std::cerr << "Check config/qkdump/root in vorel.cfg and ensure the qkdump data files are installed there."
                  << std::endl;
    throw exit_request{1};
}

void init_runtime_tables(RuntimeTables& tables, const Configuration& cfg, const DumpState& state)
{
    tables.data_folder = data_dir(state, cfg);
    if (state.verbose)
        std::cout << "datadir: " << tables.data_folder << std::endl;
    tables.misc_file = "q7misc.data";
    tables.misc_root = "misc";
    tables.opcodes_file = "q7opcodes.data";
    tables.opcodes_root = "opcodes";
    tables.ev_intrinsics_file = "q7evintrinsics.data";
    tables.ca_intrinsics_file = "q7caintrinsics.data";
    tables.cabeta_intrinsics_file = "q7cabetaintrinsics.data";
    tables.intrinsics_root = "intrinsics";

    // Stays empty for a game number outside 1 to 5; the intrinsics file is then neither checked
    // nor loaded.
    std::string intrinsics;
    if (state.game == 1 || state.game == 2)
        intrinsics = tables.ev_intrinsics_file;
    else if (state.game == 3 || state.game == 4)
        intrinsics = tables.ca_intrinsics_file;
    else if (state.game == 5)
        intrinsics = tables.cabeta_intrinsics_file;

    // All checks come before the first load, so a missing file is reported while the tables are
    // still untouched.
    check_data_file(tables, tables.misc_file, state);
    check_data_file(tables, tables.opcodes_file, state);
    if (!intrinsics.empty())
        check_data_file(tables, intrinsics, state);

    if (state.verbose)
        std::cout << "Initing misc..." << std::endl;
    load_misc(tables.data_folder + tables.misc_file, tables.misc_root);
    if (state.verbose)
        std::cout << "Initing opcodes..." << std::endl;
    load_opcodes(tables.data_folder + tables.opcodes_file, tables.opcodes_root);
    if (state.verbose)
        std::cout << "Initing intrinsics..." << std::endl;
    if (!intrinsics.empty())
        load_intrinsics(tables.data_folder + intrinsics, tables.intrinsics_root);
}

void load_misc(const std::string& file_name, const std::string& root)
{
    Configuration file(file_name, root);
    ConfigPairs munge;
    ConfigPairs sizes;
    file.collect_pairs(munge, root + "/offset_munge");
    file.collect_pairs(sizes, root + "/size_type");
    for (const auto& [name, text] : sizes) {
        SizeTypeInfo info;
        info.byte_size = number_text_value(text);
        // A size type is an offset when the munge section has its name with a slash appended: type
        // "x" needs the key "x/". The text of that entry is not used.
        for (const auto& entry : munge)
            if (entry.first == name + "/")
                info.is_offset = true;
        // emplace keeps the first entry, so a repeated name does not change a size already stored.
        type_size_map.emplace(name, info);
    }
}

void load_opcodes(const std::string& file_name, const std::string& root)
{
    Configuration file(file_name, root);
    for (const std::string& key : file.list_keys(root, true)) {
        ConfigPairs pairs;
        file.collect_pairs(pairs, key);
        if (pairs.empty())
            continue;
        // The number starts at the first '0' anywhere in the key, so "opcodes/0x1F" yields "0x1F"
        // and slot 31. A zero earlier in the path would be taken instead. A key without any zero
        // gets opcode_slots, which the range check below rejects.
        const size_t zero = key.find('0');
        const uint32_t number = zero == std::string::npos ? opcode_slots : number_text_value(key.substr(zero));
        if (number >= static_cast<uint32_t>(opcode_slots)) {
            // The table has 512 slots; such a record cannot describe a byte.
            std::cerr << "warning: opcode record `" << key << "' has no number from 0 to 511, ignored"
                      << std::endl;
            continue;
        }
        // Assignment replaces the whole slot, so the last of several records with the same number
        // wins.
        opcode_table[number] = parse_opcode_record(static_cast<int32_t>(number), pairs);
    }
    // Rebuilt from the finished table rather than during parsing, so replaced records leave no
    // stale pairs. If opcode 33 has an offset as its second parameter, the pair is (33, 2).
    offset_params.clear();
    for (const OpcodeInfo& info : opcode_table)
        for (size_t i = 0; i < info.param_sizes.size(); ++i)
            if (info.param_sizes[i].is_offset)
                offset_params.emplace_back(info.number, static_cast<int32_t>(i + 1));
}

void load_intrinsics(const std::string& file_name, const std::string& root)
{
    Configuration file(file_name, root);
    ConfigPairs pairs;
    file.collect_pairs(pairs, root);
    // The first name for a number is kept, and tags that do not start with a number all share
    // entry 0.
    for (const auto& [tag, text] : pairs)
        intrinsic_names.emplace(number_text_value(tag), text);
}

// Flags are keys ending in a slash, and their presence alone sets them. An unknown key never stops
// parsing; it is reported only if its first letter is outside the list in the last branch, so
// "num_args" passes silently while "extra" is reported.
OpcodeInfo parse_opcode_record(int32_t number, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    OpcodeInfo info;
    info.number = number;
    for (const auto& [key, text] : pairs) {
        if (key.empty() || key[0] == '!')
            continue;
        if (key == "name") info.name = strip_backquotes(text);
        else if (key == "asm_nmo") info.asm_nmo = strip_backquotes(text);
        else if (key == "asm_comment") info.asm_comment = strip_backquotes(text);
        else if (key == "qks_nmo") info.qks_nmo = strip_backquotes(text);
        else if (key == "num_bytes") info.num_bytes = static_cast<int32_t>(number_text_value(text));
        else if (key == "num_pop") info.num_pop = static_cast<int32_t>(number_text_value(text));
        else if (key == "num_push") info.num_push = static_cast<int32_t>(number_text_value(text));
        else if (key == "param_types") info.param_types = split_brace_list(text);
        else if (key == "call_effect/") info.call_effect = true;
        else if (key == "return/") info.return_ = true;
        else if (key == "paren/") info.paren = true;
        else if (key == "indent_inc/") info.indent_inc = true;
        else if (key == "indent_dec/") info.indent_dec = true;
        else if (key == "indent_tmpinc/") info.indent_tmpinc = true;
        else if (key == "indent_tmpdec/") info.indent_tmpdec = true;
        else if (key == "debug/") info.debug = true;
        else if (key == "nosemicolon/") info.nosemicolon = true;
        else if (key == "abort/") info.abort = true;
        else if (key == "staticref/") info.staticref = true;
        else if (key == "loop/") info.loop = true;
        else if (key == "new_effect/") info.new_effect = true;
        else if (key == "method_effect/") info.method_effect = true;
        else if (key == "function_effect/") info.function_effect = true;
        else if (key == "not_param/") info.not_param = true;
        else if (std::string("acdfilmnprsu").find(key[0]) == std::string::npos)
            std::cerr << "invalid key `" << key << "` value `" << text << "`" << std::endl;
    }
    // Done after the loop so that the position of param_types among the pairs does not matter. The
    // sizes match the types one for one, because an unknown type throws.
    info.param_sizes = map_type_sizes(info.param_types);
    return info;
}

// "{A,B}" gives A and B. Spaces are kept as part of an item, so "{A, B}" yields " B", which is a
// different name when sizes are looked up.
std::vector<std::string> split_brace_list(const std::string& text)
{
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        throw dump_error("error: param_types `" + text + "` is not a braced list");
    std::vector<std::string> items;
    std::string item;
    for (char c : text) {
        if (c == ',') {
            items.push_back(item);
            item.clear();
        } else if (c != '{' && c != '}') {
            item += c;
        }
    }
    // An empty last item is dropped, which makes "{}" an empty list and "{A,}" just A. Empty items
    // before a comma are kept.
    if (!item.empty())
        items.push_back(item);
    return items;
}

std::vector<SizeTypeInfo> map_type_sizes(const std::vector<std::string>& names)
{
    std::vector<SizeTypeInfo> sizes;
    bool missing = false;
    for (const std::string& name : names) {
        auto it = type_size_map.find(name);
        if (it == type_size_map.end()) {
            std::cerr << "error: No size type `" << name << "`" << std::endl;
            missing = true;
            // Carries on so that every unknown name is printed before the exception is thrown.
            continue;
        }
        sizes.push_back(it->second);
    }
    // Parameters of unknown size would misplace every later byte of the code.
    if (missing)
        throw dump_error("error: the qkdump data files are malformed");
    return sizes;
}

std::string strip_backquotes(const std::string& text)
{
    if (text == "``")
        return std::string();
    // Removes one enclosing pair only; a backquote at just one end stays. A lone backquote is both
    // front and back, hence the separate size check.
    if (!text.empty() && text.front() == '`' && text.back() == '`')
        return text.size() == 1 ? std::string() : text.substr(1, text.size() - 2);
    return text;
}

std::vector<std::string> split_quoted_tokens(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    // Tells an empty quoted token from no token at all: without it, "" would be lost and runs of
    // blanks would need their own test.
    bool have = false;
    for (char c : text) {
        // Quotes toggle the state without ending the word, so a"b c"d is the single token ab cd.
        if (c == '"') {
            quoted = !quoted;
            have = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (have)
                words.push_back(word);
            word.clear();
            have = false;
        } else {
            word += c;
            have = true;
        }
    }
    // The last word has no blank after it; an unclosed quote also ends here, with everything after
    // it in one token.
    if (have)
        words.push_back(word);
    return words;
}

}  // namespace qkdump
