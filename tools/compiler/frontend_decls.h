// Helpers of the declaration rules: type names, class conversions, function
// headers, literal push widths and the class-member creators the parser uses.
#pragma once

#include <string>
#include <vector>

#include "diagnostics.h"

class Qk_class;
class Qk_function;
class Qk_function_symbol;
class Qk_statement;
class Qk_struct_symbol;
class Qk_var_symbol;

// Number written in a function header: kind 0 plain, 1 shape#, 2 object#;
// number -1 when none was written.
struct Qk_funid {
    int kind;
    int number;
};

// The class a name denotes in the global scope, else an error at loc.
Qk_class* find_class_type(const std::string& name, const Qk_location& loc);
// True (after an error) when a value of class `from` cannot be used as `to`;
// false when either is unknown or from is to or derives from it.
bool check_class_conversion(Qk_class* from, Qk_class* to);
// True when cls or one of its bases has exactly this name.
bool class_is_a(Qk_class* cls, const std::string& name);

// Push opcode of an integer literal of the given type (0x1F, 0x44, 0x9F),
// warning when a 16-bit push would change its value.
int coerce_int_literal(int value, int type_opcode, const Qk_location& loc);

// End of a free function's header: mode, number checks, symbol, return type.
// Takes ownership of funid and params.
Qk_function_symbol* finish_function_header(const std::string& name, Qk_funid* funid,
                                           std::vector<Qk_var_symbol*>* params);
// Return type of a method from the flags of its header; clears them.
void apply_method_return_type(Qk_function_symbol* sym);

// Joins the statements of one declaration (initialising assignments).
Qk_statement* append_declaration(Qk_statement* list, Qk_statement* item);

// Class members, entered into the class scope; null after a redefinition.
Qk_var_symbol* class_add_var_symbol(Qk_class* cls, const std::string& name);
Qk_var_symbol* class_add_struct_var_symbol(Qk_class* cls, const std::string& name,
                                           Qk_struct_symbol* s);
Qk_var_symbol* class_add_alias_symbol(Qk_class* cls, const std::string& name, Qk_var_symbol* var);
Qk_var_symbol* class_add_struct_alias_symbol(Qk_class* cls, const std::string& name,
                                             Qk_var_symbol* var, Qk_struct_symbol* s);
// Enters a method into the class's method table (override, definition of a
// declared method, or append).
void class_add_method(Qk_class* cls, Qk_function* fun);
