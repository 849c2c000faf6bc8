// Helpers of the statement rules of the grammar: assignments, `if` with
// constant conditions, block scopes and the strict-braces rule.
//
// The rule actions push the location of their production's first token
// before calling these, so every node made and every message reported here
// points there unless a helper says otherwise. A helper that answers null
// has reported its error (or had nothing to report, as noted).
#pragma once

#include "diagnostics.h"

class Qk_array_expression;
class Qk_expression;
class Qk_function;
class Qk_statement;
class Qk_var_symbol;

// ---- Scopes --------------------------------------------------------------------

// A nested scope of the function's current scope becomes current.
void open_block_scope(Qk_function* fun);
// The current scope's parent becomes current again (the scope stays owned).
void close_block_scope(Qk_function* fun);

// ---- Statements (null: no statement) -----------------------------------------

Qk_statement* make_assignment(Qk_expression* target, Qk_expression* source);
Qk_statement* make_script_assignment(Qk_expression* target, Qk_expression* script);
Qk_statement* make_compound_assignment(int opcode, Qk_expression* target, Qk_expression* source,
                                       const Qk_location& span);
Qk_statement* make_append(Qk_expression* target, Qk_array_expression* appended,
                          const Qk_location& span);
Qk_statement* make_if(Qk_expression* condition, Qk_statement* body);
Qk_statement* make_if_else(Qk_expression* condition, Qk_statement* then_part,
                           Qk_statement* else_part);
Qk_statement* make_assume_script(Qk_var_symbol* var, Qk_expression* length);
Qk_statement* make_delete(Qk_var_symbol* var);
Qk_statement* make_labelled(Qk_statement* label, Qk_statement* statement);
// An initialising assignment `var x = e` (or `struct<S> x = e`) of a new local.
Qk_statement* make_initialisation(Qk_var_symbol* sym, Qk_expression* value);

// ---- Strict braces ---------------------------------------------------------------

// Start of an unbraced statement position: scope and strict-braces entry.
void begin_unbraced_position();
// End of one: reports the missing brace where strict-braces mode demands
// one, then drops the entry and closes the scope.
void end_unbraced_simple();
void end_unbraced_if();
