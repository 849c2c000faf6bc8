// The parser's shared state: what the rule actions of every part of the
// grammar read and write while a program is parsed (current function, class
// and struct, the declaration being parsed, nesting depths and stacks), the
// parser's location type, and the recovery block that lets a syntax error
// inside a statement list put that state back as it was at the list's start.
#pragma once

#include <memory>
#include <vector>

#include "diagnostics.h"
#include "statement.h"

class Qk_class;
class Qk_function;
class Qk_scope;
class Qk_struct_symbol;

// Location of every parser stack entry; lines are 1-based here.
// Field order matters: the start location is the aggregate {1, 1, 1, 1}.
struct Qk_yyltype {
    int first_line;
    int first_column;
    int last_line;
    int last_column;
    const char* file;
    int length;
};

// The node location of a parser location: 0-based line, first column, length.
Qk_location node_location(const Qk_yyltype& loc);
// Pushes node_location(loc) on the node-location stack (pops are plain).
void push_node_location(const Qk_yyltype& loc);

struct ParseContext {
    Qk_function* cur_function = nullptr;
    Qk_class* cur_class = nullptr;
    Qk_struct_symbol* cur_struct = nullptr;
    Qk_class* declared_class = nullptr;        // class<...> of the declaration being parsed
    Qk_struct_symbol* declared_struct = nullptr;
    bool var_return = false;                   // the function header said 'var'
    bool is_extern = false;                    // inside an 'extern' declaration
    int enum_counter = -1;                     // value of the last enumerator
    int converse_depth = 0;
    int repeat_depth = 0;
    std::vector<int> repeat_depth_stack;       // saved by nested 'new script'
    std::vector<int> int_type_stack;           // push opcode of the enclosing const/enum
    std::vector<bool> strict_braces_stack;
};
extern ParseContext parse_context;

void reset_parse_context(Qk_class* cls, Qk_struct_symbol* str);

// Push opcode for literals read now: the enclosing const/enum type, else 16-bit.
int current_int_type();

// The old stand-in for the block statement, no longer made by the parser
// (statement lists are Qk_block_statement now); kept only until the code
// that still looks for it is updated.
class Qk_parse_block : public Qk_statement {
public:
    std::vector<std::unique_ptr<Qk_statement>> statements;
    void add(Qk_statement* statement) { statements.emplace_back(statement); }
};

// The block of one statement list, with a snapshot of the parse context taken
// where the list begins, so recovery after a syntax error inside the list
// can restore scopes, scanner modes, stacks and depths.
class Qk_recovery_block : public Qk_block_statement {
public:
    Qk_recovery_block();

    Qk_location snapshot_location;
    Qk_scope* saved_scope = nullptr;
    std::vector<int> saved_start_conditions;
    std::vector<int> saved_int_type_stack;
    std::vector<bool> saved_strict_braces_stack;
    std::vector<int> saved_repeat_depth_stack;
    Qk_class* saved_declared_class = nullptr;
    Qk_struct_symbol* saved_declared_struct = nullptr;
    bool saved_var_return = false;
    bool saved_is_extern = false;
    int saved_repeat_depth = 0;
    int saved_converse_depth = 0;
};

void restore_parse_context(Qk_recovery_block* block);

// yyerror: adjusts the parser's message with the lookahead's text and
// reports it as an error at the lookahead.
void report_parse_error(const char* message);
