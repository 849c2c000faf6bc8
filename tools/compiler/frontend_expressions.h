// Helpers of the expression rules of the grammar: name lookup, call
// resolution, element and member access, and the source spans of
// constructs.
//
// The rule actions push the location of their production's first token
// before calling these, so every node made and every message reported here
// points there unless a helper says otherwise. A helper that answers null
// has reported its error (or had nothing to report, as noted).
#pragma once

#include <string>

#include "diagnostics.h"
#include "parse_context.h"

class Qk_array_expression;
class Qk_call_expression;
class Qk_class;
class Qk_expression;
class Qk_intrinsic_symbol;
class Qk_struct_symbol;
class Qk_symbol;
class Qk_var_symbol;

// `object.member` / `object->member` before it is known whether a call or a
// struct member access follows. Consumed by the rule that uses it.
struct Qk_member_selector {
    Qk_expression* object;
    std::string name;
    Qk_location name_location;
};

// ---- Locations -----------------------------------------------------------------

// Stands for "to the end of the line" in a location length; the excerpt
// printer stops at the line's end.
constexpr int k_rest_of_line = 1 << 20;
// From the start of `from` to the end of `to` when `to` ends on the same line
// of the same file, else to the end of that line.
Qk_location span_location(const Qk_yyltype& from, const Qk_yyltype& to);

// ---- Names ---------------------------------------------------------------------

// The symbol a name denotes where the parser stands: the current function's
// scopes and the globals; in a class body without a function, the class's
// members and the globals.
Qk_symbol* search_name(const std::string& name);
// declared_sym: like search_name, but an unknown name is reported (with a
// did-you-mean candidate) and entered as a placeholder variable, so later
// uses of it are quiet. Null only outside any function.
Qk_symbol* lookup_declared_sym(const std::string& name);
// The undeclared-name error with its did-you-mean candidate and note.
void report_undeclared(const std::string& name);

// The intrinsic of that number in the selected game's table, or null.
Qk_intrinsic_symbol* intrinsic_by_number(int n);
// 1-based member index, or -1 when the struct has no such member.
int struct_member_index(Qk_struct_symbol* s, const std::string& name);

// ---- Expressions ---------------------------------------------------------------

// primary -> member_selector: element `index` of a struct variable. Deletes
// the record. Never null (errors give the constant 0).
Qk_expression* make_struct_member(Qk_member_selector* sel);
// primary -> declared_var '[' expression ']'.
Qk_expression* make_array_element(Qk_var_symbol* var, Qk_expression* index);
// A string literal of the current function.
Qk_expression* make_string_literal(const std::string& text);

// ---- Calls (null: error reported, the rule raises a syntax error) --------------

Qk_call_expression* make_function_call(Qk_expression* item, Qk_class* cls, const std::string& name,
                                       bool original, Qk_array_expression* args);
Qk_call_expression* make_method_call(Qk_expression* object, Qk_class* object_class,
                                     Qk_class* named_class, const std::string& name,
                                     Qk_array_expression* args);
// (@n)(args) and item->(@n)(args); number may be null after its own error.
Qk_call_expression* make_intrinsic_number_call(Qk_expression* item, Qk_expression* number,
                                               Qk_array_expression* args);
