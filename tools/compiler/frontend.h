// The front end of qkc: source text -> tokens -> parser actions.
//
//   parse_source_file / parse_source_text   open the main source and run the parse
//   scan_token (scanner.l)                   bytes -> tokens, with locations; hands
//                                            '#' lines to handle_directive
//   handle_directive (directives.cpp)        #include, #game, #autonumber,
//                                            #strictbraces, #line
//   parse_source (parser.y)                  LALR parse; rule actions build the
//                                            units, symbols and syntax tree
//
// All of it is process-wide state for one compilation per process.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// ---- Scanner (scanner.l) ----------------------------------------------------

// Start conditions, in the numbering the save/restore lists use.
enum Scanner_condition : int {
    SC_INITIAL = 0,
    SC_COMMENT = 1,
    SC_FUNCTION_HEADER = 2,
    SC_SCRIPT = 3,
    SC_LOOP = 4,
    SC_CONVERSE = 5,
    SC_SWITCH = 6,
};

// Next token kind (0 at the end of all input); value in yylval, location in yylloc.
int scan_token();

void enter_function_header_mode();
void leave_function_header_mode();
void enter_script_mode();
void leave_script_mode();
void enter_loop_mode();
void leave_loop_mode();
void enter_converse_mode();
void leave_converse_mode();
void enter_switch_mode();
void leave_switch_mode();

// The condition stack from bottom to top, then the current condition.
std::vector<int> save_start_conditions();
void restore_start_conditions(const std::vector<int>& saved);
// Empty stack, condition 0.
void reset_start_conditions();
int current_start_condition();

bool break_allowed();
bool continue_allowed();

// Literal routines. text is what follows the opening quote.
char* unescape_string(const char* text, size_t size);
void check_string_nul(const char* text, size_t token_length);
int convert_int_literal(const char* text, int base);

// Ends the process with status 2 after printing the message.
[[noreturn]] void scanner_fatal(const char* message);

// The main source stream; the scanner reads it from the first scan_token.
void scanner_set_main_input(FILE* stream);
// Include files: the scanner keeps the including file's buffer and reads the
// new stream until its end; scanner_end_include closes that stream.
void scanner_begin_include(FILE* stream);
void scanner_end_include();

// Text of the last token handed to the parser (for syntax-error messages).
const std::string& last_token_text();

// Opens a source or include file for reading. A folder does not open: null
// with errno EISDIR. Otherwise null with errno from the open. A pipe or
// device is read to its end at once (null with ENOMEM when memory runs out)
// and its bytes kept for source_copy.
FILE* open_source_stream(const std::string& path);
// The bytes read from a source that is no regular file, by the path
// open_source_stream was given; null for every other path.
const std::string* source_copy(const std::string& path);

// ---- Directives and include files (directives.cpp) ---------------------------

extern std::vector<std::string> include_folders;  // -I folders, then QKC_INCLUDE
extern bool strict_braces;                        // #strictbraces

void handle_directive(const char* text, size_t length);
void handle_line_directive(const char* text);
void handle_strictbraces_directive(const char* text);
bool end_include_file();
void finish_input();
// Open include files (nesting depth).
int include_depth();
// Appends QKC_INCLUDE (when set, even empty) to include_folders.
void add_environment_include_folder();

// ---- Parser (parser.y) -------------------------------------------------------

// 0 accepted (errors may still have been counted), 1 recovery gave up,
// 2 parse stacks exhausted.
int parse_source();

// ---- Driver (frontend.cpp) ---------------------------------------------------

// Opens the named source (or standard input for "-" / empty as "<stdin>"),
// loads its lines for the excerpts and parses it. Returns the parse result,
// or -1 when the file does not open (the error is then reported as
// "error: cannot open input file 'F': MSG" on standard error, not counted).
int parse_source_file(const std::string& name);
// Parses source text held in memory as if it were the file `name`.
int parse_source_text(const std::string& name, const std::string& text);
