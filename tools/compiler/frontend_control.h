// Grammar helpers of the control statements (loops, jumps, conversations,
// faces, return and switch): what the rule actions of those statements
// build, so that the actions themselves stay one call each. Every helper
// reports at "the location here" (the parser pushes the production's first
// token).
#pragma once

#include <string>
#include <vector>

#include "diagnostics.h"

class Qk_array_expression;
class Qk_expression;
class Qk_function;
class Qk_intrinsic_symbol;
class Qk_statement;
class Qk_symbol;
class Qk_var_symbol;

// for (name in array ...: the value of start_array_loop.
struct Qk_array_loop_start {
    std::string name;
    Qk_var_symbol* array;
};

// The loop's four variables: the value of start_array_variables.
struct Qk_array_loop_vars {
    Qk_var_symbol* element;
    Qk_var_symbol* array;
    Qk_var_symbol* index;
    Qk_var_symbol* length;
};

// ---- scopes ------------------------------------------------------------------

// A nested scope of the current function (nothing outside a function).
void open_statement_scope();
void close_statement_scope();

// ---- loops and jumps ---------------------------------------------------------

// A variable of the current function by that name, else a new local.
Qk_var_symbol* find_or_add_loop_var(const std::string& name);
bool has_label(Qk_function* fun, const std::string& name);
Qk_location label_location(Qk_function* fun, const std::string& name);
void add_label(Qk_function* fun, const std::string& name);

// The loop nodes for the loop productions (constant conditions turned into
// the matching loop, with their warnings).
Qk_statement* make_while_loop(Qk_expression* condition, Qk_statement* body,
                              Qk_statement* nobreak);
Qk_statement* make_dowhile_loop(Qk_statement* body, Qk_expression* condition,
                                Qk_statement* nobreak);
Qk_statement* make_forever_loop(Qk_statement* body, Qk_statement* nobreak);
Qk_statement* make_breakable(Qk_statement* body, Qk_statement* nobreak);

Qk_array_loop_start* start_array_loop(char* name, Qk_var_symbol* array);
// with_name / to_name: null when not written. Frees the texts and the start.
Qk_array_loop_vars* start_array_variables(Qk_array_loop_start* start, char* with_name,
                                          char* to_name);
// Both close the loop's scope and free the record.
Qk_statement* make_array_loop(Qk_array_loop_vars* vars, Qk_statement* body,
                              Qk_statement* nobreak);
Qk_statement* make_array_loop_attend(Qk_array_loop_vars* vars, char* label);

// label: may be null (break; / continue;). Reports a misplaced statement.
Qk_statement* make_break(char* label);
Qk_statement* make_continue(char* label);
Qk_statement* make_label(char* name);
Qk_statement* make_goto(char* name);

// ---- conversations -----------------------------------------------------------

// slot -1: the plain form; 0 or 1: the slot's form.
Qk_intrinsic_symbol* show_face_intrinsic(int slot);
Qk_intrinsic_symbol* remove_face_intrinsic(int slot);
Qk_intrinsic_symbol* add_answer_intrinsic();
Qk_intrinsic_symbol* remove_answer_intrinsic();
// The intrinsic of that number in the selected game's table (built first).
Qk_intrinsic_symbol* intrinsic_of_number(int number);

// say / message / hide / endconv and the answer statements.
Qk_statement* make_say(Qk_array_expression* parts);
Qk_statement* make_message(Qk_array_expression* parts);
Qk_statement* make_hide(int slot);
Qk_statement* make_endconv();
Qk_statement* make_add_answers(Qk_array_expression* list);
Qk_statement* make_remove_answers(Qk_array_expression* list);
// obj->say [@slot] (...), obj->show [@slot] (frame), obj->hide ().
Qk_statement* make_object_say(Qk_expression* object, int slot, Qk_array_expression* parts);
Qk_statement* make_object_show(Qk_expression* object, int slot, Qk_expression* frame);
Qk_statement* make_object_hide(Qk_expression* object);
Qk_statement* make_call_statement(Qk_expression* call);
Qk_expression* default_face_frame();
// at: the location of the slot value.
int check_face_slot(int value, const Qk_location& at);
int face_slot_of_symbol(Qk_symbol* sym);
// [object->] run_script(script [, delay]); object null: the current item.
Qk_expression* make_run_script(Qk_expression* object, Qk_expression* script,
                               Qk_expression* delay);

Qk_statement* make_return(Qk_expression* value);

// converse (expression): null for a class value (reported) or a constant.
Qk_expression* check_conv_expression(Qk_expression* e);
// Scope and modes of a converse block.
void begin_converse_block();
void end_converse_block();
// A converse statement from its parts; cases: the list (deleted here).
Qk_statement* make_converse(Qk_expression* answers, Qk_statement* before,
                            std::vector<Qk_statement*>* cases, bool nested,
                            Qk_statement* nobreak);
Qk_statement* make_converse_attend(char* label);
std::vector<Qk_statement*>* case_list_append(std::vector<Qk_statement*>* list,
                                             Qk_statement* c);
std::vector<int>* string_list_append(std::vector<int>* list, char* text);
// Each takes the body, closes the case's scope.
Qk_statement* make_variable_case(Qk_expression* value, int remove, Qk_statement* body);
Qk_statement* make_strings_case(std::vector<int>* offsets, int remove, Qk_statement* body);
Qk_statement* make_always_case(Qk_statement* body);
Qk_statement* make_default_case(Qk_statement* body);
Qk_statement* make_variable_case_attend(Qk_expression* value, int remove, char* label);
Qk_statement* make_strings_case_attend(std::vector<int>* offsets, int remove, char* label);
Qk_statement* make_default_case_attend(int n, char* label);
// The value of default (n): the literal node is deleted.
int case_int_value(Qk_expression* literal);

// ---- switch -------------------------------------------------------------------

Qk_statement* make_switch(Qk_expression* e, std::vector<Qk_statement*>* cases);
Qk_statement* make_switch_case(Qk_expression* value, Qk_statement* body);
Qk_statement* make_switch_string_case(char* text, Qk_statement* body);
Qk_statement* make_switch_default(Qk_statement* body);
