/*
 * Turns the named things of a source into stack instructions and expression nodes, and finds them
 * again by name. Scopes map names to symbols and search outwards through their parents; the symbol
 * found emits its own load or store into the block it is given, or creates the expression node
 * that stands for it. The base class answers false, null or -1, and subclasses override only what
 * they support. Construction links a symbol into one shared registry, which free_all_symbols uses
 * to delete whatever is still alive, while scopes hold bare pointers.
 */
#include "symbols.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "basic_block.h"
#include "expression.h"

namespace {

// Every symbol alive; see the ownership note in symbols.h. An intrusive
// list: a large source makes hundreds of thousands of symbols, and a hash
// set of them costs a cache miss per symbol made or deleted.
Qk_symbol* registry_head = nullptr;
// While this is set, destructors leave the links alone, since a neighbour in the list may already
// be deleted.
bool freeing_all = false;

// The opcode selects the storage: slot 3 under OP_push, OP_push_static and OP_push_clsvar names
// three different variables.
void emit_slot(Basic_block* block, int opcode, int slot) {
    block->emit(opcode).push_u16(static_cast<uint32_t>(slot));
}

}  // namespace

Qk_scope* global_scope = new Qk_scope(nullptr);

// Pointers are copied out first because deleting a symbol destroys the link to the next one. Scope
// maps are not touched here, so pointers still held by them must not be followed afterwards.
void free_all_symbols() {
    std::vector<Qk_symbol*> all;
    for (Qk_symbol* s = registry_head; s; s = s->registry_next) all.push_back(s);
    registry_head = nullptr;
    freeing_all = true;
    for (Qk_symbol* s : all) delete s;
    freeing_all = false;
}

// ---- Qk_symbol ---------------------------------------------------------------

Qk_symbol::Qk_symbol(const std::string& name) : name(name) {
    // Linking at the head takes constant time. The new symbol's registry_prev has to stay null, as
    // the destructor takes that to mean it is the head.
    registry_next = registry_head;
    if (registry_head) registry_head->registry_prev = this;
    registry_head = this;
}

// Unlinks in constant time, without a search; a symbol with no predecessor is the head, so the
// head moves on to its successor.
Qk_symbol::~Qk_symbol() {
    if (freeing_all) return;
    if (registry_prev)
        registry_prev->registry_next = registry_next;
    else
        registry_head = registry_next;
    if (registry_next) registry_next->registry_prev = registry_prev;
}

// False tells the caller that nothing was emitted, so a symbol kind without a value, a store or a
// call needs no override.
bool Qk_symbol::gen_value(Basic_block*) { return false; }
bool Qk_symbol::gen_assign(Basic_block*) { return false; }
bool Qk_symbol::gen_call(Basic_block*, Qk_function*, bool, Qk_expression*, Qk_expression*, bool,
                         Qk_class*) {
    return false;
}
// Offsets are plain integers, so "no string" is -1 and not 0.
int Qk_symbol::get_string_offset() { return -1; }
Qk_expression* Qk_symbol::create_expression() { return nullptr; }
Qk_class* Qk_symbol::get_cls() { return nullptr; }
Qk_struct_symbol* Qk_symbol::get_struct() { return nullptr; }
bool Qk_symbol::is_static() { return false; }
int Qk_symbol::get_sym_type() { return SYM_other; }
Qk_symbol* Qk_symbol::get_sym() { return this; }

// ---- variables ---------------------------------------------------------------

Qk_var_symbol::Qk_var_symbol(const std::string& name, int slot, int fun_id_kind)
    : Qk_symbol(name), slot(slot), fun_id_kind(fun_id_kind) {}

bool Qk_var_symbol::gen_value(Basic_block* block) {
    emit_slot(block, OP_push, slot);
    return true;
}

bool Qk_var_symbol::gen_assign(Basic_block* block) {
    emit_slot(block, OP_pop, slot);
    return true;
}

Qk_expression* Qk_var_symbol::create_expression() { return new Qk_var_expression(this); }
int Qk_var_symbol::get_sym_type() { return SYM_var; }

// Three kinds are reported as errors and a shape number only as a warning; other kinds stay
// silent. The kind is returned unchanged even after an error, so the caller still has to act on
// it.
int Qk_var_symbol::get_fun_id_kind(bool report) {
    if (report) {
        switch (fun_id_kind) {
        case FID_not_object_fun:
            error_here("variable '%s' holds a function not declared as 'shape#' or 'object#'",
                       name.c_str());
            break;
        case FID_negative:
            error_here("variable '%s' holds a negative function ID", name.c_str());
            break;
        case FID_intrinsic_result:
            error_here("intrinsic result is not a valid script function ID");
            break;
        case FID_shape_number:
            warning_here(W_shape_to_function,
                         "a shape number is a function ID only below 0x400; use "
                         "QI_get_quirkscript_fun instead");
            break;
        default:
            break;
        }
    }
    return fun_id_kind;
}

void Qk_var_symbol::set_fun_id_kind(int kind) { fun_id_kind = kind; }

Qk_class_inst_symbol::Qk_class_inst_symbol(const std::string& name, Qk_class* cls, int slot)
    : Qk_var_symbol(name, slot, FID_unknown), cls(cls) {}
Qk_expression* Qk_class_inst_symbol::create_expression() { return new Qk_class_expression(this); }
Qk_class* Qk_class_inst_symbol::get_cls() { return cls; }
int Qk_class_inst_symbol::get_sym_type() { return SYM_class_inst; }

Qk_struct_var_symbol::Qk_struct_var_symbol(const std::string& name, Qk_struct_symbol* s, int slot)
    : Qk_var_symbol(name, slot, FID_unknown), struct_sym(s) {}
Qk_struct_symbol* Qk_struct_var_symbol::get_struct() { return struct_sym; }

// ---- aliases -----------------------------------------------------------------

Qk_alias_symbol::Qk_alias_symbol(const std::string& name, Qk_var_symbol* var)
    : Qk_var_symbol(name, var ? var->slot : -1, FID_unknown), var(var) {}
// Forwarding is a virtual call on the target, so an alias of a static variable emits the static
// opcodes and the slot copied at construction is not used. The constructor accepts a null target,
// but the forwarding methods need a real one.
bool Qk_alias_symbol::gen_value(Basic_block* block) { return var->gen_value(block); }
bool Qk_alias_symbol::gen_assign(Basic_block* block) { return var->gen_assign(block); }
Qk_expression* Qk_alias_symbol::create_expression() { return new Qk_var_expression(this); }
// The target's class and struct are not passed on: a plain alias of a class instance acts as an
// ordinary variable. The struct and class aliases below supply their own view instead.
Qk_class* Qk_alias_symbol::get_cls() { return nullptr; }
Qk_struct_symbol* Qk_alias_symbol::get_struct() { return nullptr; }
bool Qk_alias_symbol::is_static() { return var->is_static(); }
int Qk_alias_symbol::get_sym_type() { return SYM_var; }
// Removes one level only: for an alias of an alias this yields the inner alias.
Qk_symbol* Qk_alias_symbol::get_sym() { return var; }
int Qk_alias_symbol::get_fun_id_kind(bool report) { return var->get_fun_id_kind(report); }
// The kind lives in the target, so a change made through one name is seen through the others.
void Qk_alias_symbol::set_fun_id_kind(int kind) { var->set_fun_id_kind(kind); }

Qk_struct_alias_symbol::Qk_struct_alias_symbol(const std::string& name, Qk_var_symbol* var,
                                               Qk_struct_symbol* s)
    : Qk_alias_symbol(name, var), struct_sym(s) {}
Qk_struct_symbol* Qk_struct_alias_symbol::get_struct() { return struct_sym; }

Qk_class_alias_symbol::Qk_class_alias_symbol(const std::string& name, Qk_var_symbol* var,
                                             Qk_class* cls)
    : Qk_alias_symbol(name, var), cls(cls) {}
Qk_class* Qk_class_alias_symbol::get_cls() { return cls; }
int Qk_class_alias_symbol::get_sym_type() { return SYM_class_inst; }
// A class alias neither reads nor changes the kind recorded for its target, and never reports on
// it, even when asked to.
int Qk_class_alias_symbol::get_fun_id_kind(bool) { return 0; }
void Qk_class_alias_symbol::set_fun_id_kind(int) {}

// ---- statics and class members -----------------------------------------------

Qk_static_var_symbol::Qk_static_var_symbol(const std::string& name, int slot)
    : Qk_var_symbol(name, slot, FID_unknown) {}

// Struct and class statics inherit this pair, so they differ from plain statics in their type
// information and not in how they are loaded or stored.
bool Qk_static_var_symbol::gen_value(Basic_block* block) {
    emit_slot(block, OP_push_static, slot);
    return true;
}

bool Qk_static_var_symbol::gen_assign(Basic_block* block) {
    emit_slot(block, OP_pop_static, slot);
    return true;
}

bool Qk_static_var_symbol::is_static() { return true; }

Qk_static_struct_var_symbol::Qk_static_struct_var_symbol(const std::string& name, int slot,
                                                         Qk_struct_symbol* s)
    : Qk_static_var_symbol(name, slot), struct_sym(s) {}
Qk_struct_symbol* Qk_static_struct_var_symbol::get_struct() { return struct_sym; }

Qk_static_class_symbol::Qk_static_class_symbol(const std::string& name, int slot, Qk_class* cls)
    : Qk_static_var_symbol(name, slot), cls(cls) {}
Qk_expression* Qk_static_class_symbol::create_expression() { return new Qk_class_expression(this); }
Qk_class* Qk_static_class_symbol::get_cls() { return cls; }
// Same symbol type as a non-static instance; is_static() tells the two apart.
int Qk_static_class_symbol::get_sym_type() { return SYM_class_inst; }

Qk_class_var_symbol::Qk_class_var_symbol(const std::string& name, int slot, int fun_id_kind)
    : Qk_var_symbol(name, slot, fun_id_kind) {}

// The slot is the only operand, and no object is pushed here first.
bool Qk_class_var_symbol::gen_value(Basic_block* block) {
    emit_slot(block, OP_push_clsvar, slot);
    return true;
}

bool Qk_class_var_symbol::gen_assign(Basic_block* block) {
    emit_slot(block, OP_pop_clsvar, slot);
    return true;
}

int Qk_class_var_symbol::get_sym_type() { return SYM_class_var; }

Qk_class_struct_var_symbol::Qk_class_struct_var_symbol(const std::string& name, int slot,
                                                       Qk_struct_symbol* s)
    : Qk_class_var_symbol(name, slot), struct_sym(s) {}
Qk_struct_symbol* Qk_class_struct_var_symbol::get_struct() { return struct_sym; }

// ---- constants ---------------------------------------------------------------

Qk_const_int_symbol::Qk_const_int_symbol(const std::string& name, int value, int push_opcode)
    : Qk_symbol(name), value(narrow_to_push_opcode(value, push_opcode)), push_opcode(push_opcode) {}

// The operand width must match the opcode: 16 bits for OP_pushi, 8 for OP_pushb, 32 otherwise. The
// constructor has already narrowed the value for its opcode. With a 32-bit operand, -1 is passed
// on as 0xFFFFFFFF.
bool Qk_const_int_symbol::gen_value(Basic_block* block) {
    Instruction& instr = block->emit(push_opcode);
    const uint32_t v = static_cast<uint32_t>(value);
    if (push_opcode == OP_pushi)
        instr.push_u16(v);
    else if (push_opcode == OP_pushb)
        instr.push_u8(v);
    else
        instr.push_u32(v);
    return true;
}

// Passing the opcode along lets the expression keep the constant's operand width and not only its
// value.
Qk_expression* Qk_const_int_symbol::create_expression() {
    return new Qk_int_expression(value, push_opcode);
}
int Qk_const_int_symbol::get_sym_type() { return SYM_const_int; }

Qk_string_symbol::Qk_string_symbol(const std::string& name, int offset)
    : Qk_symbol(name), offset(offset) {}

bool Qk_string_symbol::gen_value(Basic_block* block) {
    emit_string_push(block, offset);
    return true;
}

int Qk_string_symbol::get_string_offset() { return offset; }
Qk_expression* Qk_string_symbol::create_expression() { return new Qk_string_expression(offset); }
int Qk_string_symbol::get_sym_type() { return SYM_string; }

Qk_intrinsic_symbol::Qk_intrinsic_symbol(const std::string& name, int number)
    : Qk_symbol(name), number(number) {}

// ---- classes and structs -----------------------------------------------------

Qk_class_symbol::Qk_class_symbol(const std::string& name, Qk_class* cls)
    : Qk_symbol(name), cls(cls) {}
Qk_class* Qk_class_symbol::get_cls() { return cls; }

// A clash is reported but does not stop the creation: the new symbol replaces the old one in the
// global scope, and the caller gets a usable pointer either way. The replaced symbol stays in the
// registry.
Qk_class_symbol* Qk_class_symbol::create(const std::string& name, Qk_class* cls) {
    if (Qk_symbol* prev = global_scope->find_here(name)) {
        error_here("redefinition of class '%s'", name.c_str());
        note_at(*prev, "previous declaration is here");
    }
    auto* sym = new Qk_class_symbol(name, cls);
    global_scope->add(sym);
    return sym;
}

Qk_struct_symbol::Qk_struct_symbol(const std::string& name) : Qk_symbol(name) {}

// A member whose index is negative does not count as declared, so its name can still be added. A
// true result means the error has already been reported.
bool Qk_struct_symbol::is_dup(const std::string& member) {
    auto it = member_index.find(member);
    if (it == member_index.end() || it->second < 0) return false;
    error_here("redefinition of '%s'", member.c_str());
    note_at(member_location[member], "previous declaration is here");
    return true;
}

// Numbers start at 1, which leaves 0 free to mean a duplicate. Adding a, b, a returns 1, 2, 0, and
// the count stays at 2.
int Qk_struct_symbol::add_member(const std::string& member) {
    if (is_dup(member)) return 0;
    member_index[member] = member_count + 1;
    member_location.insert_or_assign(member, Qk_location());
    return ++member_count;
}

// Merged members are numbered afresh after the existing ones, in the order the walk meets them, so
// indices from the other struct do not carry over. If this struct has two members, the first new
// one becomes 3. Duplicates are reported and skipped.
void Qk_struct_symbol::merge_members(Qk_struct_symbol* other) {
    if (!other) return;
    // Merging a struct into itself only reports redefinitions, so the map
    // being walked never changes under the walk.
    for (const auto& entry : other->member_index) {
        const std::string& member = entry.first;
        if (add_member(member) == 0) continue;
        // Replaces the location add_member just stored, so a later redefinition note points to the
        // member's declaration in the other struct.
        auto loc = other->member_location.find(member);
        if (loc != other->member_location.end())
            member_location.insert_or_assign(member, loc->second);
    }
}

// ---- scopes ------------------------------------------------------------------

Qk_symbol* Qk_scope::find_here(const std::string& name) const {
    auto it = symbols.find(name);
    return it == symbols.end() ? nullptr : it->second;
}

// The innermost declaration wins, so an inner name hides an outer one; the walk ends at the scope
// with no parent.
Qk_symbol* Qk_scope::search(const std::string& name) {
    for (Qk_scope* s = this; s; s = s->parent) {
        if (Qk_symbol* sym = s->find_here(name)) return sym;
    }
    return nullptr;
}

// Looks at this scope alone, so hiding an outer name is no error. It only reports; whether to add
// the symbol anyway is up to the caller.
bool Qk_scope::is_dup(const std::string& name) {
    Qk_symbol* prev = find_here(name);
    if (!prev) return false;
    error_here("redefinition of '%s'", name.c_str());
    note_at(*prev, "previous declaration is here");
    return true;
}

// An existing entry of the same name is replaced silently, so a caller that wants a report checks
// is_dup first. The scope does not take ownership of the symbol.
void Qk_scope::add(Qk_symbol* sym) { symbols.insert_or_assign(sym->name, sym); }

// The parent owns the child. The returned pointer stays valid as more children are added, because
// growing the vector moves the unique_ptrs and not the scopes.
Qk_scope* Qk_scope::add_child() {
    children.push_back(std::make_unique<Qk_scope>(this));
    return children.back().get();
}

// Counts insertions, deletions, substitutions and swaps of adjacent characters, each costing 1.
// d[i][j] is the distance between the first i characters of a and the first j of b. A swapped pair
// cannot be edited again, so "ca" to "abc" costs 3.
int restricted_edit_distance(const std::string& a, const std::string& b) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    // Against an empty prefix, the distance is the length of the other one.
    for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            int v = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap steps back two characters in both strings, hence the bounds test. "form"
            // against "from" costs 1 this way, where two substitutions would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                v = std::min(v, d[i - 2][j - 2] + 1);
            d[i][j] = v;
        }
    }
    return d[n][m];
}

// Returns the single closest name visible from this scope, or null. After a search, best holds the
// smallest distance found, even when a tie makes the result null; with no match it keeps its
// starting limit.
Qk_symbol* Qk_scope::find_similar(const std::string& name, int& best) {
    const size_t n = name.size();
    if (n <= 2) {
        best = 1;
        return nullptr;
    }
    // An exclusive limit: names of 3 to 5 characters allow one edit, longer ones two.
    best = n < 6 ? 2 : 3;
    // The distance table grows with the product of both lengths, so very long names are not
    // searched.
    if (n > 64) return nullptr;
    // One below the starting limit. The distance is never less than the difference in length, so
    // the length test drops no possible match: for a 5-character name only keys of 4 to 6 get a
    // table.
    const size_t tolerance = n < 6 ? 1 : 2;
    Qk_symbol* candidate = nullptr;
    bool tie = false;
    for (Qk_scope* s = this; s; s = s->parent) {
        for (const auto& [key, sym] : s->symbols) {
            if (!sym || sym->placeholder) continue;
            const size_t len = key.size();
            // Subtracts the smaller from the larger because the sizes are unsigned and would wrap.
            if ((len > n ? len - n : n - len) > tolerance) continue;
            const int dist = restricted_edit_distance(name, key);
            // A closer name also cancels a tie found at a greater distance, so the outcome does
            // not depend on the order within a scope.
            if (dist < best) {
                best = dist;
                candidate = sym;
                tie = false;
            } else if (dist == best && candidate && candidate->name != sym->name) {
                // Names are compared, not pointers: the same name in an outer scope is no rival,
                // and the inner symbol, met first, stays the candidate.
                tie = true;
            }
        }
    }
    // With "cons" and "count" both one edit from "cont", neither is a better guess, so none is
    // offered.
    return tie ? nullptr : candidate;
}
