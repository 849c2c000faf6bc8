// Design units and the script function unit.
//
// The parser appends every Qk_function (one function definition, free or
// method) and Qk_class to DesignUnitList in source order; the program entry
// asks every unit first for its symbol-table entry (create_sym), then for its
// code (gen_code). A Qk_function numbers its parameters, locals and statics,
// collects its string data and its externs (the functions it calls), and
// keeps its labels. This unit also owns the intrinsic table of the selected
// game and the numbers of the intrinsics the compiler uses itself.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "funsym.h"
#include "symbols.h"

class Quirkscript_symbol;
class Qk_statement;

class Qk_design_unit {
public:
    virtual ~Qk_design_unit() = default;
    virtual void gen_code(std::ostream& out) = 0;
    // A new symbol-table entry, owned by the caller.
    virtual Quirkscript_symbol* create_sym() = 0;
    virtual bool is_class() = 0;
};

// The units of the compilation in source order; owned here until exit.
extern std::vector<std::unique_ptr<Qk_design_unit>> DesignUnitList;

class Qk_function : public Qk_design_unit {
public:
    Qk_scope top_scope;
    Qk_function_symbol* fun_sym;
    Qk_scope* cur_scope;
    int num_parms = 0;
    int num_locals = 0;     // a local's slot is num_parms + its number
    int num_statics = 0;
    std::vector<Qk_function_symbol*> externs;   // in order of first call
    std::set<std::string> labels;
    std::map<std::string, Qk_location> label_locations;
    std::vector<unsigned char> data;             // NUL-terminated texts back to back
    int data_size = 0;
    std::map<std::string, int> string_offsets;
    std::map<std::string, Qk_location> string_locations;
    Qk_statement* body = nullptr;                // owned

    // enclosing: the class scope for a method, null for a free function.
    Qk_function(Qk_function_symbol* fun_sym, Qk_scope* enclosing);
    ~Qk_function() override;
    Qk_function(const Qk_function&) = delete;
    Qk_function& operator=(const Qk_function&) = delete;

    void gen_code(std::ostream& out) override;
    Quirkscript_symbol* create_sym() override;
    bool is_class() override { return false; }

    Qk_var_symbol* add_parameter(Qk_var_symbol* param);
    Qk_symbol* search(const std::string& name);
    Qk_symbol* search_local(const std::string& name);
    Qk_symbol* find_similar_symbol(const std::string& name);
    // The next local slot (num_parms + num_locals, then num_locals + 1).
    int take_local_slot();

    Qk_var_symbol* add_var_symbol(const std::string& name, bool take_slot_now);
    Qk_var_symbol* add_class_inst_symbol(const std::string& name, Qk_class* cls, bool take_slot_now);
    Qk_var_symbol* add_struct_var_symbol(const std::string& name, Qk_struct_symbol* s,
                                         bool take_slot_now);
    Qk_var_symbol* add_alias_symbol(const std::string& name, Qk_var_symbol* var);
    Qk_var_symbol* add_struct_alias_symbol(const std::string& name, Qk_expression* var_expr,
                                           Qk_struct_symbol* s);
    Qk_var_symbol* add_class_alias_symbol(const std::string& name, Qk_expression* var_expr,
                                          Qk_class* cls);
    void add_static_var_symbol(const std::string& name);
    void add_static_struct_var_symbol(const std::string& name, Qk_struct_symbol* s);
    void add_static_class_symbol(const std::string& name, Qk_class* cls);
    Qk_symbol* add_string_symbol(const std::string& name, const std::string& text);
    Qk_symbol* add_const_int_symbol(const std::string& name, int value, int push_opcode);
    static Qk_symbol* add_global_const_int_symbol(const std::string& name, int value,
                                                  int push_opcode);
    static void add_global_static_var_symbol(const std::string& name);
    static void add_global_static_struct_var_symbol(const std::string& name, Qk_struct_symbol* s);
    static void add_global_static_class_symbol(const std::string& name, Qk_class* cls);

    static Qk_symbol* search_globals(const std::string& name);
    static void add_global_struct_symbol(Qk_struct_symbol* s);

    int add_string(const std::string& text);
    int find_string_prefix(const Qk_location& loc, const std::string& prefix);
    int add_extern(Qk_function_symbol* sym);
};

// Process-wide state of the function units.
extern int global_static_counter;   // global statics are -1, -2, ...
extern int game_selector;           // 0 none yet, 1 first game, 2 second, other beta
extern std::vector<Qk_intrinsic_symbol*> IntrinsicTable;   // 256 once built

// Intrinsic numbers the compiler emits itself, -1 until a table is built.
struct Cached_intrinsics {
    int add_answer = -1;
    int remove_answer = -1;
    int push_answers = -1;
    int pop_answers = -1;
    int show_npc_face = -1;
    int show_npc_face0 = -1;
    int show_npc_face1 = -1;
    int remove_npc_face = -1;
    int remove_npc_face0 = -1;
    int remove_npc_face1 = -1;
    int get_item_shape = -1;
    int get_quirkscript_fun = -1;
};
extern Cached_intrinsics cached_intrinsics;

// Builds the intrinsic table for the game selector (warning and first game
// when none was selected). A rebuild re-binds the intrinsic names of the
// global scope to the new table; user globals keep their names.
void setup_intrinsics();
// Builds the table when it is still empty (every lazy user).
void ensure_intrinsics();
// #game and -s: selects the game and builds its table at once.
void select_game(int selector);

// Back to the state at program start for every part of the compiler core:
// diagnostics, symbols, function numbering, units, intrinsics, counters.
// One compilation per process; tests call this between cases.
void reset_compiler_state();

// Hooks for later stages to clear their own process-wide counters on reset.
void register_reset_hook(void (*hook)());
