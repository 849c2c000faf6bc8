// cfgtool: edits a configuration file in the engine's syntax from the
// command line. Operations (add, rem, get) run in the order given on the
// process-wide `config`, and the tree is written back to the file it was
// loaded from, through a temporary file, so a failed save leaves the old
// file as it was.
#include <cctype>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "conf/Configuration.h"
#include "files/utils.h"

namespace {

enum CfgOperation { add = 0, rem = 1, get = 2 };

const char* operation_name(int operation) {
    switch (operation) {
    case add: return "add";
    case rem: return "rem";
    case get: return "get";
    default: return "unknown";
    }
}

bool is_one_of(const std::string& word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (word == w) return true;
    return false;
}

bool is_add_word(const std::string& w) { return is_one_of(w, {"-a", "add", "create", "mk", "new", "modify"}); }
bool is_rem_word(const std::string& w) { return is_one_of(w, {"-r", "rem", "remove", "rm", "del"}); }
bool is_get_word(const std::string& w) { return is_one_of(w, {"-x", "get", "extract", "rd", "see", "read"}); }
bool is_verbose_word(const std::string& w) { return w == "-v" || w == "verbose"; }

std::vector<std::pair<CfgOperation, std::vector<std::string>>> operations;
bool verbose = false;

[[noreturn]] void usage(int status) {
    std::cout << "cfgtool - simple commandline, conf/ file manipulator\n"
                 "\n"
                 "usage:\n"
                 "\tcfgtool <conffile> [option [parameters]] ...\n"
                 "\n"
                 "options:\n"
                 "\t[-a | add | create | mk | new | modify] <key> <value>\n"
                 "\t\t\t- adds the <value> to the <key> in the <conffile>\n"
                 "\t[-r | rem | remove | rm | del] <key>\n"
                 "\t\t\t- removes the <key> from the <conffile>\n"
                 "\t[-x | get | extract | rd | see | read] <key>\n"
                 "\t\t\t- extracts the value set for <key> from the <conffile> or \"unknown\"\n"
                 "\t[-v | verbose]\t- print verbose output to stderr\n"
                 "\n"
                 "examples:\n"
                 "\tcfgtool vorel.cfg add config/foo stuff rem config/bar\n"
                 "\tcfgtool vorel.cfg new config/foo \"more stuff\" add config/bar useless\n"
                 "\tcfgtool vorel.cfg -v -r config/foo del config/bar\n";
    std::exit(finish_standard_output(status));
}

[[noreturn]] void insufficient_parameters(const std::string& word) {
    std::cout << "error: insufficient parameters supplied for '" << word << "'\n";
    usage(1);
}

// add and rem store the key's path in the file (rem empties it): a key the
// file cannot hold as it stands would save a file that reads back as
// another tree, or one that no later run can read at all.
void check_stored_key(const std::string& key) {
    const std::string reason = Configuration::check_key(key);
    if (reason.empty()) return;
    std::cout.flush();
    std::cerr << "error: key \"" << key << "\" cannot be stored: " << reason << '\n';
    std::exit(finish_standard_output(1));
}

// The whole command line is read before the file is touched, so that a
// mistake in it leaves the file alone.
void parse_arguments(int argc, char** argv) {
    for (int i = 2; i < argc;) {
        const std::string word = argv[i];
        if (is_add_word(word)) {
            if (argc - i - 1 < 2) insufficient_parameters(word);
            check_stored_key(argv[i + 1]);
            operations.push_back({add, {argv[i + 1], argv[i + 2]}});
            i += 3;
        } else if (is_rem_word(word) || is_get_word(word)) {
            if (argc - i - 1 < 1) insufficient_parameters(word);
            if (is_rem_word(word)) check_stored_key(argv[i + 1]);
            operations.push_back({is_rem_word(word) ? rem : get, {argv[i + 1]}});
            i += 2;
        } else if (is_verbose_word(word)) {
            verbose = true;
            ++i;
        } else {
            std::cout << "error: unknown parameter \"" << word << "\"\n";
            ++i;
        }
    }
}

std::string value_of(const std::string& key, const char* default_value) {
    std::string value;
    config.get_string(key, value, default_value);
    return value;
}

void apply_operations() {
    for (const auto& [operation, parameters] : operations) {
        const std::string& key = parameters[0];
        switch (operation) {
        case add:
            if (verbose) std::cerr << "Original value of " << key << " was " << value_of(key, "---nil---") << '\n';
            config.set(key, parameters[1], false);
            if (verbose) std::cerr << "Added " << parameters[1] << " to " << key << '\n';
            break;
        case rem:
            if (verbose) std::cerr << "Original value of " << key << " was " << value_of(key, "---nil---") << '\n';
            config.set(key, "", false);
            if (verbose) std::cerr << "Removed " << key << '\n';
            break;
        case get:
            if (verbose) std::cerr << "Return value for " << key << " is " << value_of(key, "unknown") << '\n';
            std::cout << value_of(key, "unknown") << '\n';
            break;
        }
    }
}

// Names such as "vorel.cfg" would otherwise be taken to the per-user
// configuration folder; the user named this file, so it is edited where it
// is.
std::string in_place_name(const std::string& name) {
    const std::string expanded = expand_path(name);
    auto sep = [&](std::size_t i) { return i < expanded.size() && (expanded[i] == '/' || expanded[i] == '\\'); };
    const bool is_explicit = sep(0) || (expanded.size() > 1 && expanded[0] == '.' && sep(1)) ||
                             (expanded.size() > 2 && expanded[0] == '.' && expanded[1] == '.' && sep(2)) ||
                             (expanded.size() > 2 && std::isalpha(static_cast<unsigned char>(expanded[0])) &&
                              expanded[1] == ':' && sep(2));
    return is_explicit ? name : "./" + name;
}

}  // namespace

int main(int argc, char** argv) {
    platform::ignore_file_size_signal();
    watch_standard_output();
    if (argc < 3) usage(0);
    const std::string file_name = argv[1];
    parse_arguments(argc, argv);

    if (verbose) {
        std::cerr << "Operations:\n";
        for (const auto& [operation, parameters] : operations) {
            std::cerr << '\t' << operation_name(operation) << '\t';
            for (const std::string& p : parameters) std::cerr << p << '\t';
            std::cerr << '\n';
        }
    }

    try {
        config.load_file(in_place_name(file_name), "");
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << '\n';
        return finish_standard_output(1);
    }
    apply_operations();
    const bool saved = config.save();
    return finish_standard_output(saved ? 0 : 1);
}
