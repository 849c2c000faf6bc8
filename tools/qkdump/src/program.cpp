// qkdump's program entry: options, engine configuration and data folder,
// runtime tables, output redirection, game set-up with the script-file
// search, and one report driver.
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>

#include "conf/Configuration.h"
#include "files/utils.h"
#include "tools/qkdump/src/game_setup.h"
#include "tools/qkdump/src/qkdump.h"

namespace qkdump {

// Turns the command line into a DumpState and carries it through two stages, each run under
// guarded, which converts the expected exceptions into an Outcome. The first stage in run parses
// the options, loads the configuration unless told not to, and sets up the runtime tables. Only if
// it succeeds does run_mode open the script through configure_game and start one report, either on
// standard output or through run_redirected into a file. Messages for standard error travel back
// in the Outcome and are printed at the end of run.
void parse_options(DumpState& state, int argc, char** argv)
{
    // Options are handled from left to right: a later game option replaces an earlier one, and -v
    // affects the messages only of the arguments that follow it.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-ca") state.game = 3;
        else if (arg == "-ev") state.game = 1;
        else if (arg == "-ar") state.game = 4;
        else if (arg == "-hov") state.game = 2;
        else if (arg == "-cab") state.game = 5;
        else if (arg == "-q8") state.game = 6;
        else if (arg == "-a") state.all_functions = true;
        else if (arg == "-nc") state.no_config = true;
        else if (arg == "-ro") state.raw_opcodes = true;
        else if (arg == "-ac") state.auto_comments = true;
        else if (arg == "-uc") state.useless_comments = true;
        else if (arg == "-v") state.verbose = true;
        else if (arg == "-vv") state.verbose = state.very_verbose = true;
        else if (arg == "-dbg") state.debug_names = true;
        else if (arg == "-ext32") state.ext32 = true;
        else if (arg == "-b") state.basic = true;
        else if (arg == "-fl") state.format_list = true;
        else if (arg == "-fa") state.format_asm = true;
        else if (arg == "-fz" || arg == "-fs") state.format_script = true;
        else if (arg == "-ff") state.flag_report = true;
        else if (arg == "-ftt") state.format_trans = true;
        else if (arg == "--extern-header") state.extern_header = true;
        else if (arg.size() >= 3 && arg.compare(0, 2, "-o") == 0) {
            // The name follows the option without a space. A bare -o is too short for this branch
            // and is reported as unsupported.
            state.output_name = arg.substr(2);
            if (state.verbose)
                std::cout << "Outputting to filename: " << state.output_name << std::endl;
        } else if (arg.size() >= 3 && arg.compare(0, 2, "-i") == 0) {
            state.input_name = arg.substr(2);
            if (state.verbose)
                std::cout << "Inputting from file: " << state.input_name << std::endl;
        } else if (arg.size() >= 3 && arg.compare(0, 2, "-g") == 0) {
            state.flag_names_name = arg.substr(2);
            if (state.verbose)
                std::cout << "Reading flag names from file: " << state.flag_names_name << std::endl;
        } else if (!arg.empty() && arg[0] == '-') {
            std::cout << "unsupported parameter " << arg << " detected. countinuing." << std::endl;
        } else {
            char* end = nullptr;
            // Base 16 applies with or without a 0x prefix, so 401 and 0x401 name the same
            // function.
            unsigned long long value = std::strtoull(argv[i], &end, 16);
            // Function numbers are 32-bit: a number that does not fit is the
            // largest one, as a 32-bit conversion gives it, and a negated one
            // wraps within 32 bits.
            const char* text = argv[i];
            // Steps over the white space that strtoull itself skips, so that a minus sign behind
            // it is seen. An argument that begins with the sign has already been taken as an
            // option.
            while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
                ++text;
            // 1FFFFFFFF is too large and becomes FFFFFFFF. For 5 negated behind a space, value is
            // the 64-bit wrap of 5 and -value is 5, which fits, so value stays and its low half,
            // FFFFFFFB, is used.
            if (*text == '-' ? -value > 0xFFFFFFFFull : value > 0xFFFFFFFFull)
                value = 0xFFFFFFFFull;
            // The whole argument has to be a number: 40G stops at the G and is passed over without
            // a message.
            if (end && *end == '\0') {
                state.numbers.push_back(static_cast<uint32_t>(value));
                state.have_numbers = true;
                if (state.verbose)
                    std::cout << "Disassembling Function: " << hex(static_cast<uint32_t>(value), 0) << std::endl;
            }
        }
    }
}

// Sets state.script only when the stream is usable. A failure is no error here, since the caller
// goes on to its next candidate name.
void open_script_file(DumpState& state, const std::string& name)
{
    try {
        std::unique_ptr<std::istream> in = open_input_file(name);
        if (in && in->good())
            state.script = std::move(in);
    } catch (const vorel_exception&) {
    }
}

// Leaves an open stream in state.script or throws exit_request after printing why. Along the way
// state.game may change to the game that was really found.
void configure_game(DumpState& state, Configuration& cfg)
{
    std::unique_ptr<GameSetup> catalogue;
    std::string mireth;
    if (!state.no_config) {
        // Built even when an input file is named, because creation defines path tokens that such a
        // name may contain.
        catalogue = GameSetup::create();
        cfg.get_string("config/disk/game/mireth/path", mireth, "");
    }
    std::string S = "static", SU = "STATIC", F = "quirkscript", FU = "QUIRKSCRIPT";
    std::string R, G, GU, N;
    // A named input file makes the choice of game and folders unnecessary, so the general tokens
    // are then not bound either.
    if (state.input_name.empty()) {
        const int game = state.game;
        if (game == 6) {
            if (state.verbose)
                std::cout << "Configuring for q8." << std::endl;
            R = mireth;
            N = "quirkscript.q8";
            G = "mireth";
            GU = "MIRETH";
            // This game keeps its script under other folder and file names, so the first candidate
            // is its configured path followed by /quirkscript/equirkscript.flx.
            S = "quirkscript";
            SU = "QUIRKSCRIPT";
            F = "equirkscript.flx";
            FU = "EQUIRKSCRIPT.FLX";
        } else if (game >= 1 && game <= 5) {
            static const char* const labels[] = {"", "EV", "HOV", "CA", "AR", "CA Beta"};
            // The label starts as the requested game and is changed on a fallback, so the verbose
            // message names the game in use.
            std::string label = labels[game];
            if (catalogue) {
                const GameChoice choice = catalogue->choose(game);
                if (!choice.found) {
                    std::cout << "Failed to locate " << label << " quirkscript file. Exiting." << std::endl;
                    throw exit_request{1};
                }
                // The local game still holds the request, while state.game takes the expansion
                // that replaces it: 1 becomes 2 and 3 becomes 4.
                if (choice.fell_back && game == 1) {
                    std::cout << "Failed to locate EV quirkscript file but found HOV." << std::endl;
                    state.game = 2;
                    label = "HOV";
                } else if (choice.fell_back && game == 3) {
                    std::cout << "Failed to locate CA quirkscript file but found AR." << std::endl;
                    state.game = 4;
                    label = "AR";
                }
                // Has to come after choose, which selects the game to bind, and before the search,
                // which opens names that begin with <STATIC>.
                catalogue->bind_paths();
                R = "<STATIC>";
                // The token already stands for the static folder, so no folder name is added after
                // it.
                S.clear();
                SU.clear();
            } else if (game <= 2) {
                G = "verdan7";
                GU = "VERDAN7";
            } else {
                G = "coral";
                GU = "CORAL";
            }
            // Tests state.game and not the request. The result is the same after a fallback, since
            // 1 and 2 share one name and 3 to 5 the other.
            N = state.game <= 2 ? "quirkscript.ev" : "quirkscript.ca";
            if (state.verbose)
                std::cout << "Configuring for " << label << "." << std::endl;
        } else {
            std::cerr << "Error: qk.game() was not set to GAME_Q7 or GAME_CA or GAME_Q8 this can't happen"
                      << std::endl;
            throw exit_request{1};
        }
    }
    // Four spellings of one path with folder and file in lower or upper case, because file names
    // are case-sensitive on some systems.
    const std::string A1 = "/" + S + "/" + F, A2 = "/" + SU + "/" + F, A3 = "/" + S + "/" + FU,
                      A4 = "/" + SU + "/" + FU;
    // The order is the priority, as the first name that opens wins: the named file or the game's
    // own folder first, then the other spellings of the relative folders, and bare file names
    // last.
    std::vector<std::string> candidates;
    if (!state.input_name.empty())
        candidates = {state.input_name};
    else if (state.no_config)
        candidates = {G + A1};
    else
        candidates = {R + A1, R + A2, R + A3, R + A4, G + A1};
    for (const std::string& name : {G + A2, G + A3, G + A4, GU + A1, GU + A2, GU + A3, GU + A4, A1, A2, A3, A4, N,
                                    FU, F})
        candidates.push_back(name);
    for (const std::string& name : candidates) {
        open_script_file(state, name);
        if (state.script)
            break;
    }
    // The script stream is open or the search has failed, so the catalogue has no further use.
    catalogue.reset();
    if (!state.script) {
        std::cout << "Failed to locate quirkscript file. Exiting." << std::endl;
        throw exit_request{1};
    }
}

// Does not return: it ends by throwing exit_request with status 1, which guarded turns into the
// exit status.
void usage()
{
    std::ostream& o = std::cout;
    o << "Verdan VII/VIII quirkscript disassembler v0.6.3" << std::endl
      << std::endl
      << "Usage:" << std::endl
      << "\tqkdump [options] -a" << std::endl
      << "\t\t- prints all of the functions" << std::endl
      << "\tqkdump [options] <hex function number>" << std::endl
      << "\t\t- disassembles single function to stdout" << std::endl
      << std::endl
      << "\tMisc Flags (any/all of these):" << std::endl
      << "\t\t-nc\t- don't look for vorel's .xml config file" << std::endl
      << "\t\t-v \t- turns on verbose output mode" << std::endl
      << "\t\t-ofile\t- output to the specified file" << std::endl
      << "\t\t-ifile\t- load the quirkscript file specified by the filename" << std::endl
      << "\t\t-gfile\t- load global flag names from specified file" << std::endl
      << "\t\t-ro\t- output the raw opcodes in addition to the -f format" << std::endl
      << "\t\t-ac\t- output automatically generated comments" << std::endl
      << "\t\t-uc\t- output automatically generated 'useless' comments" << std::endl
      << "\t\t-b\t- only do 'basic' optimisations" << std::endl
      << "\t\t-dbg\t- output debugging information if present in QUIRKSCRIPT." << std::endl
      << "\t\t-ext32\t- 'convert' function to ext32 format if not already." << std::endl
      << "\tGame Specifier Flags (only one of these):" << std::endl
      << "\t\t-ev\t- select the ember vault quirkscript file" << std::endl
      << "\t\t-hov\t- select the hearth of valor quirkscript file" << std::endl
      << "\t\t-ca\t- select the coral atoll quirkscript file" << std::endl
      << "\t\t-ar\t- select the amber root quirkscript file" << std::endl
      << "\t\t-cab\t- select the coral atoll beta quirkscript file" << std::endl
      << "\t\t-q8\t- select the verdan 8/mireth quirkscript file (experimental)" << std::endl
      << "\tOutput Format Flags (only one of these):" << std::endl
      << "\t\t-fl\t- output using brief \"list\" format" << std::endl
      << "\t\t-fa\t- output using \"assembler\" format (default)" << std::endl
      << "\t\t-fs\t- output using \"vorel script\" format" << std::endl
      << "\t\t-fz\t- output using \"vorel script\" format" << std::endl
      << "\t\t-ftt\t- output using the translation table xml format" << std::endl
      << "\t\t-ff\t- outputs all flags referenced in the quirkscript file" << std::endl
      << "\t\t\t  sorted both by \"flags within a function\" and" << std::endl
      << "\t\t\t  \"functions using flag\"" << std::endl;
    throw exit_request{1};
}

namespace {

// How a part of the run ended: its status and, for an error, the message
// for standard error.
struct Outcome {
    int status = 0;
    // Empty together with a nonzero status means that the reason has already been printed or that
    // none is needed.
    std::string error;
};

// Runs the body and turns the listed exceptions into an Outcome. Other types pass through, so a
// new kind of expected error needs its own handler here.
template <class Body>
Outcome guarded(Body&& body)
{
    Outcome outcome;
    try {
        body();
    } catch (const exit_request& request) {
        // Only the status is kept, because the code that throws this prints its own text first.
        outcome.status = request.status;
    } catch (const dump_error& e) {
        outcome = {1, e.what()};
    } catch (const Quirkscript_symbol_error& e) {
        outcome = {1, std::string("Error: the symbol table of the script file is malformed: ") + e.what()};
    } catch (const vorel_exception& e) {
        outcome = {1, e.what()};
    }
    return outcome;
}

// Opens the script before looking at the mode, so even the usage text comes after a successful
// search. The first match wins: the extern header, then functions, then the flag report.
void run_mode(DumpState& state)
{
    configure_game(state, config);
    if (state.extern_header)
        print_extern_header(state, std::cout);
    else if (state.have_numbers || state.all_functions)
        dump_functions(state, std::cout);
    else if (state.flag_report)
        report_flags(state, std::cout);
    else
        usage();
}

// Everything from the game set-up on, with standard output going into the
// "-o" file. The file is written beside its target and renamed over it at
// the end, so that the script file (which may be the same file) is read
// whole first, and a run that fails on a damaged script keeps what the
// target held.
Outcome run_redirected(DumpState& state)
{
    Outcome outcome;
    // Set once the writer hands over its stream, which tells a target that could not be opened
    // from a failure during or after the listing.
    bool started = false;
    try {
        write_file_safely(state.output_name, [&](std::ostream& file) {
            started = true;
            // Only the buffer is exchanged, so the hex formatting set in run also holds for the
            // file, and reports writing to std::cout need not know about it.
            std::streambuf* saved = std::cout.rdbuf(file.rdbuf());
            outcome = guarded([&] { run_mode(state); });
            std::cout.flush();
            // Must be read after the flush, which brings out late write errors, and before the old
            // buffer returns, because setting a buffer clears the stream's error state.
            const bool ok = std::cout.good();
            std::cout.rdbuf(saved);
            if (!ok)
                outcome = {1, "Error writing to file " + state.output_name};
            // Rests on the error text alone, not on the status.
            return outcome.error.empty();
        });
    } catch (const vorel_exception& e) {
        // Before the listing starts the target was refused (a folder, a file
        // the user may not write) or no temporary could be made beside it.
        if (!started) {
            std::cout << "error. failed to open " << state.output_name << " for writing. exiting." << std::endl;
            // The message has just gone to the real standard output, so the error stays empty and
            // run adds nothing to it.
            return Outcome{1, std::string()};
        }
        outcome = {1, e.what()};
    }
    return outcome;
}

}  // namespace

int run(int argc, char** argv)
{
    // These settings stay on the stream for the whole run, so an integer inserted directly comes
    // out in hex; a decimal one has to be formatted separately.
    std::cout << std::hex << std::uppercase << std::setfill('0');
    DumpState state;
    Outcome outcome = guarded([&] {
        parse_options(state, argc, argv);
        if (state.verbose)
            std::cout << "Parameters parsed..." << std::endl;
        if (!state.no_config) {
            if (state.verbose)
                std::cout << "Loading vorel configuration file..." << std::endl;
            // Comes before the load so that the user folders are set up when the configuration
            // file is looked for.
            setup_user_directories();
            if (!config.load_file("vorel.cfg", "")) {
                std::cout << "Failed to locate vorel.cfg. Run vorel before running qkdump or use the -nc "
                             "switch. Exiting."
                          << std::endl;
                throw exit_request{1};
            }
            std::string data_path;
            config.get_string("config/disk/data_path", data_path, "data");
            // The program name may be absent when argc is 0, and an empty string is passed
            // instead.
            setup_data_directory(data_path, argc > 0 ? argv[0] : "");
        }
        if (state.verbose)
            std::cout << "Initing runtime tables..." << std::endl;
        // Lives only until the end of this lambda. The report stage receives nothing but state, so
        // what it needs has to be kept outside this object.
        RuntimeTables tables;
        init_runtime_tables(tables, config, state);
    });
    // Failures of the first stage appear on the real standard output even with -o, since
    // redirection begins only here.
    if (outcome.status == 0 && outcome.error.empty())
        outcome = state.output_name.empty() ? guarded([&] { run_mode(state); }) : run_redirected(state);
    // Flushing first puts the listing ahead of the error text and lets the check below see writes
    // that failed late.
    std::cout.flush();
    if (!outcome.error.empty())
        std::cerr << outcome.error << std::endl;
    if (!std::cout.good()) {
        std::cerr << "Error writing to standard output" << std::endl;
        // A listing that could not be written fully counts as failed, whatever status the report
        // itself ended with.
        return 1;
    }
    return outcome.status;
}

}  // namespace qkdump
