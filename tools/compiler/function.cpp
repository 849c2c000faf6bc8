/*
 * Numbers the variables, statics, strings and externs of each script function, and binds intrinsic
 * names in the global scope to the table of the selected game. Symbol creators first test the name
 * against the scope they add to and leave everything unchanged when it is refused. Lookups try the
 * function's own scopes, then the global scope, building the intrinsic table on the first name
 * that is not local. The unit list, the global scope, the table and the global counters are shared
 * by all functions, and reset_compiler_state clears them in an order that matters.
 */
#include "function.h"

#include <stdexcept>

#include "class.h"
#include "expression.h"
#include "intrinsics.h"
#include "quirkscript/qksymtbl.h"
#include "statement.h"

std::vector<std::unique_ptr<Qk_design_unit>> DesignUnitList;
int global_static_counter = 0;
int game_selector = 0;
std::vector<Qk_intrinsic_symbol*> IntrinsicTable;
Cached_intrinsics cached_intrinsics;

namespace {
// The list is constructed on first use, so a hook registered from another source file's static
// initialiser finds it ready whatever the initialisation order.
std::vector<void (*)()>& reset_hooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}

// A null expression and one without a variable are treated alike: both throw instead of producing
// a script diagnostic.
Qk_var_symbol* variable_of(Qk_expression* expr) {
    Qk_var_symbol* var = expr ? expr->get_var() : nullptr;
    if (!var) throw std::runtime_error("alias of an expression that is not a variable");
    return var;
}
}  // namespace

// ---- construction and lookups ------------------------------------------------

Qk_function::Qk_function(Qk_function_symbol* fun_sym, Qk_scope* enclosing)
    : top_scope(enclosing), fun_sym(fun_sym), cur_scope(&top_scope) {
    global_scope->add_function_symbol(fun_sym, enclosing);
    // The last parameter is nearest the top of the stack: it gets slot 0.
    for (auto it = fun_sym->params.rbegin(); it != fun_sym->params.rend(); ++it)
        add_parameter(*it);
    // While the loop ran, num_parms was 0 and add_parameter counted in num_locals; the count now
    // moves over. For parameters a, b, c the slots are c 0, b 1, a 2, then num_parms is 3 and the
    // first local gets slot 3. A refused duplicate takes no slot and is not counted.
    num_parms = num_locals;
    num_locals = 0;
}

// The body is the only raw pointer deleted here; fun_sym and the extern symbols are left alone.
Qk_function::~Qk_function() { delete body; }

Qk_var_symbol* Qk_function::add_parameter(Qk_var_symbol* param) {
    // Makes the parameter's own location the current one for the rest of the call.
    Node_location_guard here(*param);
    if (cur_scope->is_dup(param->name)) return nullptr;
    param->slot = num_parms + num_locals;
    ++num_locals;
    cur_scope->add(param);
    return param;
}

// Numbers only grow: closing a scope gives no slot back, so locals of sibling blocks do not share
// slots.
int Qk_function::take_local_slot() { return num_parms + num_locals++; }

// A `declare`d local takes its slot at its first use. Statics never take a
// local slot (global statics are numbered -1, -2, ...).
static void slot_on_first_use(Qk_function* fun, Qk_symbol* sym) {
    auto* var = dynamic_cast<Qk_var_symbol*>(sym);
    // Creators called with take_slot_now false leave the slot at -1. With 2 parameters and 1 local
    // already numbered, the first lookup assigns 2 + 1 = 3, and later lookups see a slot that is
    // not negative. The static test matters because a global static's negative number would
    // otherwise be overwritten.
    if (var && var->slot < 0 && !var->is_static()) var->slot = fun->take_local_slot();
}

// Local names win, so a variable may hide an intrinsic or a global. Since a miss can build the
// table, a mere lookup may raise the missing-game warning.
Qk_symbol* Qk_function::search(const std::string& name) {
    if (Qk_symbol* sym = cur_scope->search(name)) {
        slot_on_first_use(this, sym);
        return sym;
    }
    ensure_intrinsics();
    return global_scope->find_here(name);
}

// Asks the current scope alone, but still counts as a first use and may number the variable.
Qk_symbol* Qk_function::search_local(const std::string& name) {
    Qk_symbol* sym = cur_scope->find_here(name);
    if (sym) slot_on_first_use(this, sym);
    return sym;
}

Qk_symbol* Qk_function::find_similar_symbol(const std::string& name) {
    int a = 0, b = 0;
    Qk_symbol* local = cur_scope->find_similar(name, a);
    Qk_symbol* global = global_scope->find_similar(name, b);
    if (a < b) return local;
    if (b < a) return global;
    // The smaller score wins above. On a tie a symbol is returned only if both scopes offer the
    // same name; two different names, or none, give null.
    if (local && global && local->name == global->name) return local;
    return nullptr;
}

// Does not build the intrinsic table, so intrinsics are found here only after something else has
// built it.
Qk_symbol* Qk_function::search_globals(const std::string& name) {
    return global_scope->find_here(name);
}

void Qk_function::add_global_struct_symbol(Qk_struct_symbol* s) { global_scope->add(s); }

// ---- symbol creators ---------------------------------------------------------

Qk_var_symbol* Qk_function::add_var_symbol(const std::string& name, bool take_slot_now) {
    // Tested before a slot is taken, so a refused name leaves no gap in the numbering. The class
    // and struct creators follow the same order.
    if (cur_scope->is_dup(name)) return nullptr;
    auto* sym = new Qk_var_symbol(name, take_slot_now ? take_local_slot() : -1, FID_unknown);
    cur_scope->add(sym);
    return sym;
}

Qk_var_symbol* Qk_function::add_class_inst_symbol(const std::string& name, Qk_class* cls,
                                                  bool take_slot_now) {
    if (cur_scope->is_dup(name)) return nullptr;
    auto* sym = new Qk_class_inst_symbol(name, cls, take_slot_now ? take_local_slot() : -1);
    cur_scope->add(sym);
    return sym;
}

Qk_var_symbol* Qk_function::add_struct_var_symbol(const std::string& name, Qk_struct_symbol* s,
                                                  bool take_slot_now) {
    if (cur_scope->is_dup(name)) return nullptr;
    auto* sym = new Qk_struct_var_symbol(name, s, take_slot_now ? take_local_slot() : -1);
    cur_scope->add(sym);
    return sym;
}

// An alias is built around an existing variable and takes no local slot.
Qk_var_symbol* Qk_function::add_alias_symbol(const std::string& name, Qk_var_symbol* var) {
    if (!var) throw std::runtime_error("alias of no variable");
    if (cur_scope->is_dup(name)) return nullptr;
    auto* sym = new Qk_alias_symbol(name, var);
    cur_scope->add(sym);
    return sym;
}

Qk_var_symbol* Qk_function::add_struct_alias_symbol(const std::string& name,
                                                    Qk_expression* var_expr,
                                                    Qk_struct_symbol* s) {
    // Resolved before the duplicate test, so an expression without a variable throws even when the
    // name is refused too. The expression is only read and stays with the caller.
    Qk_var_symbol* var = variable_of(var_expr);
    if (cur_scope->is_dup(name)) return nullptr;
    auto* sym = new Qk_struct_alias_symbol(name, var, s);
    cur_scope->add(sym);
    return sym;
}

Qk_var_symbol* Qk_function::add_class_alias_symbol(const std::string& name,
                                                   Qk_expression* var_expr, Qk_class* cls) {
    Qk_var_symbol* var = variable_of(var_expr);
    if (cur_scope->is_dup(name)) return nullptr;
    auto* sym = new Qk_class_alias_symbol(name, var, cls);
    cur_scope->add(sym);
    return sym;
}

// Static numbers are written as 16 bits: one more would alias another static.
static void check_static_number(const std::string& name, int count_before, int limit) {
    // The error does not stop the caller, which still adds the symbol and counts it.
    if (count_before >= limit)
        error_here("too many static variables: '%s' does not fit in a 16-bit static number", name.c_str());
}

void Qk_function::add_static_var_symbol(const std::string& name) {
    if (cur_scope->is_dup(name)) return;
    // Function statics count up from 0, so 0x10000 of them fit: the last valid number is 65535.
    check_static_number(name, num_statics, 0x10000);
    cur_scope->add(new Qk_static_var_symbol(name, num_statics++));
}

void Qk_function::add_static_struct_var_symbol(const std::string& name, Qk_struct_symbol* s) {
    if (cur_scope->is_dup(name)) return;
    check_static_number(name, num_statics, 0x10000);
    cur_scope->add(new Qk_static_struct_var_symbol(name, num_statics++, s));
}

void Qk_function::add_static_class_symbol(const std::string& name, Qk_class* cls) {
    if (cur_scope->is_dup(name)) return;
    check_static_number(name, num_statics, 0x10000);
    cur_scope->add(new Qk_static_class_symbol(name, num_statics++, cls));
}

// The symbol holds the text's offset in the function's data. Two names for equal texts therefore
// share one offset, and a refused name adds no text.
Qk_symbol* Qk_function::add_string_symbol(const std::string& name, const std::string& text) {
    if (cur_scope->is_dup(name)) return nullptr;
    auto* sym = new Qk_string_symbol(name, add_string(text));
    cur_scope->add(sym);
    return sym;
}

Qk_symbol* Qk_function::add_const_int_symbol(const std::string& name, int value, int push_opcode) {
    if (cur_scope->is_dup(name)) return nullptr;
    auto* sym = new Qk_const_int_symbol(name, value, push_opcode);
    cur_scope->add(sym);
    return sym;
}

Qk_symbol* Qk_function::add_global_const_int_symbol(const std::string& name, int value,
                                                    int push_opcode) {
    if (global_scope->is_dup(name)) return nullptr;
    auto* sym = new Qk_const_int_symbol(name, value, push_opcode);
    global_scope->add(sym);
    return sym;
}

void Qk_function::add_global_static_var_symbol(const std::string& name) {
    if (global_scope->is_dup(name)) return;
    // The limit is one lower than for function statics because numbering starts at -1: the 65535th
    // gets -65535, and the next would be -65536, whose low 16 bits are 0.
    check_static_number(name, global_static_counter, 0xFFFF);
    ++global_static_counter;
    // The counter is raised before use, so 0 is never a global static; the sign alone tells global
    // from function statics.
    global_scope->add(new Qk_static_var_symbol(name, -global_static_counter));
}

void Qk_function::add_global_static_struct_var_symbol(const std::string& name,
                                                      Qk_struct_symbol* s) {
    if (global_scope->is_dup(name)) return;
    check_static_number(name, global_static_counter, 0xFFFF);
    ++global_static_counter;
    global_scope->add(new Qk_static_struct_var_symbol(name, -global_static_counter, s));
}

void Qk_function::add_global_static_class_symbol(const std::string& name, Qk_class* cls) {
    if (global_scope->is_dup(name)) return;
    check_static_number(name, global_static_counter, 0xFFFF);
    ++global_static_counter;
    global_scope->add(new Qk_static_class_symbol(name, -global_static_counter, cls));
}

// ---- data, externs, symbol-table entry ---------------------------------------

int Qk_function::add_string(const std::string& text) {
    auto it = string_offsets.find(text);
    if (it != string_offsets.end()) return it->second;
    // Taken before the text is appended. Starting empty, "Hi" gets offset 0 and data_size becomes
    // 3 with its NUL; "Bye" then gets 3 and data_size becomes 7. A second "Hi" returns 0 above and
    // adds nothing.
    const int offset = data_size;
    data.insert(data.end(), text.begin(), text.end());
    data.push_back(0);
    data_size += static_cast<int>(text.size()) + 1;
    string_offsets.emplace(text, offset);
    string_locations.emplace(text, Qk_location());
    return offset;
}

int Qk_function::find_string_prefix(const Qk_location& loc, const std::string& prefix) {
    auto starts = [&prefix](const std::string& s) { return s.compare(0, prefix.size(), prefix) == 0; };
    // The map is sorted, so strings sharing a prefix are neighbours and lower_bound lands on the
    // first of them; looking at one more entry is enough to detect ambiguity. With "Hello", "Help"
    // and "Yes", the prefix "He" finds "Hello" and then "Help", while "Y" matches only "Yes".
    auto it = string_offsets.lower_bound(prefix);
    if (it != string_offsets.end() && starts(it->first)) {
        auto next = std::next(it);
        if (next != string_offsets.end() && starts(next->first)) {
            error_at(loc, "string prefix '%s' is ambiguous in this function", prefix.c_str());
            note_at(string_locations[it->first], "candidate string starts here");
            note_at(string_locations[next->first], "candidate string starts here");
        }
        // An ambiguous prefix still yields the first match after its error.
        return it->second;
    }
    error_at(loc, "string prefix '%s' matches no string in this function", prefix.c_str());
    // Also the offset of the first string, so the reported error is the only sign of failure.
    return 0;
}

int Qk_function::add_extern(Qk_function_symbol* sym) {
    // Compares symbols by address. Entries are only ever appended here, so an index handed out
    // earlier stays valid.
    for (size_t i = 0; i < externs.size(); ++i)
        if (externs[i] == sym) return static_cast<int>(i);
    externs.push_back(sym);
    return static_cast<int>(externs.size() - 1);
}

Quirkscript_symbol* Qk_function::create_sym() {
    // Shape and object kinds take precedence over is_extern: an extern shape function is still
    // entered as a shape function.
    int kind;
    if (fun_sym->kind == FK_shape)
        kind = qk_sym_shape_function;
    else if (fun_sym->kind == FK_object)
        kind = qk_sym_object_function;
    else
        kind = fun_sym->is_extern ? qk_sym_extern_function : qk_sym_function;
    return new Quirkscript_symbol(fun_sym->name, kind, fun_sym->id, fun_sym->shape);
}

// ---- intrinsics --------------------------------------------------------------

void setup_intrinsics() {
    if (game_selector == 0) {
        warning_here(W_missing_game, "no #game directive specified; assuming 'embervault'");
        // Recording the default keeps the warning from repeating on later builds, until a reset
        // sets the selector back to 0.
        game_selector = 1;
    }
    const Intrinsic_name* table = intrinsic_table_for(game_selector);

    // A rebuild follows a change of game: names bound to the previous table
    // must call the new game's numbers, so unbind them all first. Names the
    // user declared keep their symbols. The old intrinsic symbols stay alive
    // for the nodes that already refer to them.
    if (!IntrinsicTable.empty()) {
        // The header has no increment because erase returns the next iterator; stepping from an
        // erased one would be invalid.
        for (auto it = global_scope->symbols.begin(); it != global_scope->symbols.end();) {
            if (dynamic_cast<Qk_intrinsic_symbol*>(it->second))
                it = global_scope->symbols.erase(it);
            else
                ++it;
        }
    }

    struct Cached { const char* name; int Cached_intrinsics::*field; };
    // Links the table names the compiler needs itself to the member that receives their index. A
    // new cached intrinsic needs a row here as well as its member.
    static const Cached cached[] = {
        {"QI_add_answer", &Cached_intrinsics::add_answer},
        {"QI_remove_answer", &Cached_intrinsics::remove_answer},
        {"QI_push_answers", &Cached_intrinsics::push_answers},
        {"QI_pop_answers", &Cached_intrinsics::pop_answers},
        {"QI_show_npc_face", &Cached_intrinsics::show_npc_face},
        {"QI_show_npc_face0", &Cached_intrinsics::show_npc_face0},
        {"QI_show_npc_face1", &Cached_intrinsics::show_npc_face1},
        {"QI_remove_npc_face", &Cached_intrinsics::remove_npc_face},
        {"QI_remove_npc_face0", &Cached_intrinsics::remove_npc_face0},
        {"QI_remove_npc_face1", &Cached_intrinsics::remove_npc_face1},
        {"QI_get_item_shape", &Cached_intrinsics::get_item_shape},
        {"QI_get_quirkscript_fun", &Cached_intrinsics::get_quirkscript_fun},
    };

    IntrinsicTable.assign(256, nullptr);
    for (int i = 0; i < 256; ++i) {
        // Built from pointer and length, so the table's text does not have to end in a NUL.
        const std::string name(table[i].name, table[i].length);
        for (const Cached& c : cached)
            if (name == c.name) cached_intrinsics.*(c.field) = i;
        auto* sym = new Qk_intrinsic_symbol(name, i);
        IntrinsicTable[static_cast<size_t>(i)] = sym;
        // A name already taken, by a user's symbol or by an earlier entry of the same table, keeps
        // its binding. The new symbol is still reachable by number through IntrinsicTable.
        if (!global_scope->find_here(name)) global_scope->add(sym);
    }
}

void ensure_intrinsics() {
    // An empty table is the sign that none has been built yet.
    if (IntrinsicTable.empty()) setup_intrinsics();
}

void select_game(int selector) {
    // Set before the build, so a nonzero selector avoids the missing-game default.
    game_selector = selector;
    setup_intrinsics();
}

// ---- process-wide state ------------------------------------------------------

void register_reset_hook(void (*hook)()) { reset_hooks().push_back(hook); }

void reset_compiler_state() {
    // Units go first because their nodes and scopes point at symbols. The symbols are freed only
    // after the units, the global scope, the table and the hooks are done with them.
    DesignUnitList.clear();
    delete global_scope;
    // Replaced at once and not left null, since lookups and creators use global_scope without
    // testing it.
    global_scope = new Qk_scope(nullptr);
    // Being empty again, the table is rebuilt by the next ensure_intrinsics call.
    IntrinsicTable.clear();
    cached_intrinsics = Cached_intrinsics();
    game_selector = 0;
    global_static_counter = 0;
    reset_function_symbols();
    reset_class_counter();
    reset_expression_counters();
    // The hooks stay registered, so each later reset runs them again.
    for (auto hook : reset_hooks()) hook();
    free_all_symbols();
    reset_diagnostics();
}
