// Function symbols: the name, function ID (the number the engine calls a
// script function by), kind, parameters and return type of every script
// function, free or method. create() merges a declaration with earlier ones
// and reports every conflict; the function-number map and the automatic
// numbering state are process-wide.
//
// Function symbols are never deleted during a run (see symbols.h): the
// function-number map may refer to one that a scope refused.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "symbols.h"

enum FunctionKind : int {
    FK_utility = 0,
    FK_shape = 1,    // shape#
    FK_object = 2,   // object#
};
const char* function_kind_name(int kind);   // "utility", "shape#", "object#"

// Return kinds.
enum Qk_ret_kind : int { RET_none = 0, RET_value = 1, RET_struct = 2, RET_class = 3 };

class Qk_function_symbol : public Qk_symbol {
public:
    Qk_function_symbol* same_id_prev = nullptr;  // first symbol registered under this ID
    Qk_function_symbol* definition = nullptr;    // on the registered symbol: the definer
    Qk_location def_location;                    // on the registered symbol
    bool valid = true;
    std::vector<Qk_var_symbol*> params;
    int id;
    int method_index = -1;
    int shape;
    bool is_extern = false;
    bool inherited = false;
    int ret_kind = RET_none;
    // The return target: the struct for RET_struct, the class for RET_class.
    Qk_struct_symbol* ret_struct = nullptr;
    Qk_class* ret_class = nullptr;
    bool ret_type_set = false;
    bool ret_type_ok = true;
    bool id32;
    int kind;

    Qk_function_symbol(const std::string& name, int id, const std::vector<Qk_var_symbol*>& params,
                       int shape, int kind);

    // number: -1 when none was written; kind: FK_utility when neither shape#
    // nor object# was written; class_scope: for methods.
    static Qk_function_symbol* create(const std::string& name, int number,
                                      const std::vector<Qk_var_symbol*>& params, bool is_extern,
                                      Qk_scope* class_scope, int kind);

    bool gen_call(Basic_block* block, Qk_function* caller, bool original, Qk_expression* item,
                  Qk_expression* args, bool result_used, Qk_class* cls) override;
    Qk_expression* create_expression() override;
    Qk_class* get_cls() override;
    Qk_struct_symbol* get_struct() override;
    int get_sym_type() override;

    virtual bool has_ret() { return ret_kind != RET_none; }
    virtual int get_ret_type() { return ret_kind; }
    virtual bool set_ret_type(int kind);          // RET_none or RET_value
    virtual void set_ret_class(Qk_class* cls);
    virtual void set_ret_struct(Qk_struct_symbol* s);
    virtual int get_function_type() { return kind; }
    bool is_method() const { return method_index >= 0; }

private:
    bool check_ret(int kind, Qk_struct_symbol* s, Qk_class* c);
};

// Type name of a parameter in messages: "class<C>", "struct<S>" or "var".
std::string param_type_name(Qk_var_symbol* param);

// Function ID -> the symbol first registered under it.
extern std::map<int, Qk_function_symbol*> FunctionIdMap;
extern int autonumber_counter;   // -1 at start
extern bool autonumber_seen;
// #autonumber n
void set_autonumber(int n);

// Back to the start of a compilation (map emptied, numbering restarted, the
// hidden-result counter back at 0). For tests.
void reset_function_symbols();
