/*
 * Settles which function ID a declaration gets, checks it against earlier declarations of the same
 * name or ID, enters it into a scope and emits the calls to it. create() numbers a declaration and
 * returns a new or an existing symbol; the return type setters and Qk_scope::add_function_symbol()
 * then work on that symbol. FunctionIdMap and the autonumber state are process-wide, so the order
 * of declarations decides the numbers handed out. After most conflicts the work goes on once the
 * error is reported, so the caller still gets a symbol; valid and ret_type_ok carry part of the
 * outcome.
 */
#include "funsym.h"

#include <climits>
#include <cstdio>

#include "basic_block.h"
#include "class.h"
#include "expression.h"
#include "function.h"

std::map<int, Qk_function_symbol*> FunctionIdMap;
int autonumber_counter = -1;
bool autonumber_seen = false;

namespace {
int tmpretval_counter = 0;

// 65535 gives false and 65536 true. The constructor keeps the answer in id32, and gen_call()
// chooses between 16-bit and 32-bit call instructions by it.
bool id_needs_32_bits(int id) { return id < -65536 || id > 65535; }

const char* previous_decl = "previous declaration is here";
}  // namespace

// Stores one less than n because create() hands out the counter plus one: after
// set_autonumber(5000) the next automatic ID is 5000. Setting autonumber_seen also stops explicit
// IDs from moving the counter.
void set_autonumber(int n) {
    autonumber_counter = n - 1;
    autonumber_seen = true;
}

// Empties the map without deleting the symbols in it, so pointers held elsewhere are not
// invalidated.
void reset_function_symbols() {
    FunctionIdMap.clear();
    autonumber_counter = -1;
    autonumber_seen = false;
    tmpretval_counter = 0;
}

const char* function_kind_name(int kind) {
    switch (kind) {
    case FK_shape: return "shape#";
    case FK_object: return "object#";
    default: return "utility";
    }
}

std::string param_type_name(Qk_var_symbol* param) {
    if (param->get_sym_type() == SYM_class_inst) {
        Qk_class* cls = param->get_cls();
        return "class<" + (cls ? cls->name : std::string()) + ">";
    }
    if (Qk_struct_symbol* s = param->get_struct()) return "struct<" + s->name + ">";
    return "var";
}

Qk_function_symbol::Qk_function_symbol(const std::string& name, int id,
                                       const std::vector<Qk_var_symbol*>& params, int shape,
                                       int kind)
    : Qk_symbol(name), params(params), id(id), shape(shape), id32(id_needs_32_bits(id)),
      kind(kind) {}

// Works in four steps: settle number and kind, merge with a function of the same name, draw an
// automatic ID if none is fixed, then register the ID or check against the symbol that already
// holds it. The scope is only searched here; add_function_symbol() makes the entry.
Qk_function_symbol* Qk_function_symbol::create(const std::string& name, int number,
                                               const std::vector<Qk_var_symbol*>& params,
                                               bool is_extern, Qk_scope* class_scope, int kind) {
    if (name.compare(0, 3, "QI_") == 0)
        error_here("function name '%s' is reserved for intrinsics (prefix 'QI_')", name.c_str());

    // Number and kind.
    int c = number;
    int k = kind;
    int shape = -1;
    // Any negative number is reduced to -1, the mark for automatic numbering. A plain function
    // with a written ID takes its kind from the range: 0x3FF becomes shape#, 0x400 becomes
    // object#, and 0x800 stays a utility.
    if (c < 0) {
        if (k == FK_shape) error_here("shape number cannot be negative");
        c = -1;
    } else if (k == FK_utility && c <= 0x3FF) {
        warning_here(W_implicit_function_kind,
                     "treating function '%s' as 'shape#' because its ID is below 0x400",
                     name.c_str());
        k = FK_shape;
    } else if (k == FK_utility && c <= 0x7FF) {
        warning_here(W_implicit_function_kind,
                     "treating function '%s' as 'object#' because its ID is between 0x400 and 0x7ff",
                     name.c_str());
        k = FK_object;
    }
    // For shape# the number is a shape number. Below 0x400 it serves as the ID itself; from there
    // on 0xC00 is added, so shape 0x400 gets ID 0x1000. After #autonumber such a shape is numbered
    // automatically instead, and only the shape field keeps the written number.
    if (k == FK_shape) {
        shape = c;
        if (shape >= 0x400) {
            if (autonumber_seen) {
                c = -1;
            } else if (shape > INT_MAX - 0xC00) {
                // The limit is tested by subtraction because shape + 0xC00 itself could overflow
                // an int.
                error_here("shape number %d is too large to map to a function ID", shape);
                c = -1;
            } else {
                c = shape + 0xC00;
            }
        }
    }

    // An earlier declaration of the same name.
    Qk_scope* lookup = class_scope ? class_scope : global_scope;
    // A symbol of another sort leaves e null and passes unreported here; add_function_symbol()
    // rejects it when it finds the name taken.
    auto* e = dynamic_cast<Qk_function_symbol*>(lookup->find_here(name));
    if (e) {
        if (e->kind != k) {
            error_here("conflicting kind for function '%s': declared as '%s', previously '%s'",
                       name.c_str(), function_kind_name(k), function_kind_name(e->kind));
            note_at(*e, "%s", previous_decl);
        } else if (!class_scope) {
            if (is_extern || e->is_extern) {
                if (params.size() == e->params.size()) {
                    if (!is_extern) e->is_extern = false;
                    // The earlier ID wins over a number written here, and as c is then no longer
                    // -1, no automatic number is drawn. An extern declaration and its later
                    // definition thus end up as one symbol under one ID.
                    c = e->id;
                } else {
                    error_here("conflicting declaration of function '%s': expected %zu parameters, "
                               "got %zu",
                               name.c_str(), e->params.size(), params.size());
                    note_at(*e, "%s", previous_decl);
                    c = -1;
                }
            } else {
                error_here("redefinition of function '%s'", name.c_str());
                note_at(*e, "%s", previous_decl);
            }
        } else if (!e->inherited) {
            // An inherited entry raises no error: a method may redeclare one from its base class,
            // while a second declaration within the same class may not.
            error_here("redefinition of function '%s'", name.c_str());
            note_at(*e, "%s", previous_decl);
        }
    }

    // Automatic numbering.
    const bool automatic = c == -1;
    if (automatic && !autonumber_seen)
        warning_here(W_autonumber,
                     "function '%s' is automatically numbered without a #autonumber directive",
                     name.c_str());
    int id = c;
    if (automatic) {
        // The counter plus one would overflow here, so the last ID is used again after the error.
        if (autonumber_counter == INT_MAX) {
            error_here("automatic function ID exceeds the supported range");
            id = INT_MAX;
        } else {
            id = autonumber_counter + 1;
        }
    }
    // Without the directive the counter follows explicit IDs too: after a function written with ID
    // 0x1000, the next unnumbered one gets 0x1001. With the directive, only automatic numbers move
    // it.
    if (automatic || !autonumber_seen) autonumber_counter = id;

    auto found = FunctionIdMap.find(id);
    if (found == FunctionIdMap.end()) {
        auto* sym = new Qk_function_symbol(name, id, params, shape, k);
        // The map keeps the first symbol of an ID. Later aliases are not entered, so definition
        // and def_location on this symbol stand for the whole group.
        FunctionIdMap[id] = sym;
        if (is_extern)
            sym->is_extern = true;
        else
            sym->definition = sym;
        return sym;
    }

    // The ID is taken: reuse the symbol of this name or alias the first one.
    Qk_function_symbol* s = found->second;
    // e is preferred when it has this ID because it may be an alias, which the map does not show.
    // If the chosen symbol has another name, a new alias is made whose same_id_prev points at the
    // registered symbol, not at another alias.
    Qk_function_symbol* r = (e && e->id == id) ? e : s;
    bool made_new = false;
    if (r->name != name) {
        r = new Qk_function_symbol(name, id, params, shape, k);
        r->same_id_prev = s;
        if (is_extern) r->is_extern = true;
        made_new = true;
    }
    // p is what the new declaration is compared with: the registered symbol for an alias,
    // otherwise r as it stood before. valid starts afresh, and the checks below clear it again
    // when they fail.
    Qk_function_symbol* p = r->same_id_prev ? r->same_id_prev : r;
    r->valid = true;

    // A shared ID is accepted only for a free function whose ID was not drawn automatically;
    // check_ret() can then warn about it.
    if (made_new && (class_scope || automatic)) {
        error_here("function '%s' conflicts with previously declared function '%s' at quirkscript "
                   "ID 0x%x",
                   name.c_str(), s->name.c_str(), static_cast<unsigned>(id));
        note_at(*s, "%s", previous_decl);
        r->valid = false;
    }

    std::string suffix;
    if (r->same_id_prev) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(id));
        suffix = std::string(" (quirkscript ID 0x") + hex + " previously declared as '" + p->name +
                 "')";
        if (p->kind != k) {
            error_here("conflicting kind for function '%s'%s: declared as '%s', previously '%s'",
                       name.c_str(), suffix.c_str(), function_kind_name(k),
                       function_kind_name(p->kind));
            note_at(*p, "%s", previous_decl);
            r->valid = false;
        }
    }

    if (!is_extern) {
        // The definer is recorded on the registered symbol, so an ID has one definition across its
        // aliases. If f is defined under ID 0x900 and its alias g is defined as well,
        // s->definition is f, r is g, and g is marked invalid.
        if (s->definition && s->definition != r) {
            error_here("redefinition of function '%s': quirkscript ID 0x%x is already defined as "
                       "'%s'",
                       name.c_str(), static_cast<unsigned>(id), s->definition->name.c_str());
            note_at(s->def_location, "previous definition is here");
            r->valid = false;
        } else {
            s->definition = r;
            s->def_location = Qk_location();
        }
    }

    if (p->params.size() != params.size()) {
        error_here("conflicting declaration of function '%s'%s: expected %zu parameters, got %zu",
                   name.c_str(), suffix.c_str(), p->params.size(), params.size());
        note_at(*p, "%s", previous_decl);
        r->valid = false;
    } else {
        for (size_t i = 0; i < params.size(); ++i) {
            Qk_var_symbol* old_param = p->params[i];
            Qk_var_symbol* new_param = params[i];
            const int old_type = old_param->get_sym_type();
            // Classes and structs are compared by pointer, so two distinct types of the same name
            // still differ.
            const bool differs =
                old_type != new_param->get_sym_type() ||
                (old_type == SYM_class_inst && old_param->get_cls() != new_param->get_cls()) ||
                old_param->get_struct() != new_param->get_struct();
            if (!differs) continue;
            error_here("conflicting type for parameter %zu of function '%s'%s: expected '%s', got "
                       "'%s'",
                       i + 1, name.c_str(), suffix.c_str(), param_type_name(old_param).c_str(),
                       param_type_name(new_param).c_str());
            note_at(*old_param, "previous parameter declaration is here");
            r->valid = false;
        }
        // A definition brings its own parameter symbols, which replace the earlier ones even if a
        // type mismatch was just reported. An extern declaration leaves the stored ones in place.
        if (!is_extern) r->params = params;
    }
    return r;
}

// ---- return types ------------------------------------------------------------

bool Qk_function_symbol::check_ret(int k, Qk_struct_symbol* s, Qk_class* c) {
    auto differs = [k, s, c](const Qk_function_symbol* f) {
        if (f->ret_kind != k) return true;
        if (k == RET_class) return f->ret_class != c;
        if (k == RET_struct) return f->ret_struct != s;
        return false;
    };
    // The registered symbol is compared without asking whether its return type was set, so an
    // unset one counts as RET_none. A conflict changes only ret_type_ok; the stored return type
    // stays as it was.
    if (same_id_prev && differs(same_id_prev)) {
        error_here("conflicting return type for function '%s': quirkscript ID 0x%x was previously "
                   "declared as '%s'",
                   name.c_str(), static_cast<unsigned>(id), same_id_prev->name.c_str());
        note_at(*same_id_prev, "%s", previous_decl);
        ret_type_ok = false;
        return false;
    }
    if (ret_type_set && differs(this)) {
        error_here("conflicting return type for function '%s'", name.c_str());
        note_at(*this, "%s", previous_decl);
        ret_type_ok = false;
        return false;
    }
    // From here on later setter calls must agree with the type that the calling setter is about to
    // store. The alias warning comes this late so that it is given only for a declaration that
    // passed the checks.
    ret_type_set = true;
    if (same_id_prev && valid && warning_enabled(W_function_id_alias)) {
        warning_here(W_function_id_alias,
                     "function '%s' shares quirkscript ID 0x%x with previously declared function '%s'",
                     name.c_str(), static_cast<unsigned>(id), same_id_prev->name.c_str());
        note_at(*same_id_prev, "%s", previous_decl);
    }
    return true;
}

bool Qk_function_symbol::set_ret_type(int k) {
    if (!check_ret(k, nullptr, nullptr)) return false;
    ret_kind = k;
    ret_struct = nullptr;
    ret_class = nullptr;
    return true;
}

// A null class or a conflict leaves the return type untouched, and the caller gets no result to
// test; a conflict shows in ret_type_ok.
void Qk_function_symbol::set_ret_class(Qk_class* c) {
    if (!c || !check_ret(RET_class, nullptr, c)) return;
    ret_kind = RET_class;
    ret_class = c;
    ret_struct = nullptr;
}

void Qk_function_symbol::set_ret_struct(Qk_struct_symbol* s) {
    if (!s || !check_ret(RET_struct, s, nullptr)) return;
    ret_kind = RET_struct;
    ret_struct = s;
    ret_class = nullptr;
}

Qk_expression* Qk_function_symbol::create_expression() { return new Qk_fun_name_expression(this); }
Qk_class* Qk_function_symbol::get_cls() { return ret_kind == RET_class ? ret_class : nullptr; }
Qk_struct_symbol* Qk_function_symbol::get_struct() {
    return ret_kind == RET_struct ? ret_struct : nullptr;
}
int Qk_function_symbol::get_sym_type() { return SYM_other; }

// ---- entering a scope --------------------------------------------------------

bool Qk_scope::add_function_symbol(Qk_function_symbol* sym, Qk_scope* target) {
    // True means that the scope holds sym on return. Otherwise the earlier symbol keeps its place
    // and a note points to it.
    Node_location_guard here(*sym);
    Qk_scope* scope = target ? target : this;
    // One walk of the scope's map for the look-up and the entry (the global
    // scope holds every function); an entry holding null counts as absent.
    auto [entry, added] = scope->symbols.try_emplace(sym->name, sym);
    Qk_symbol* found = added ? nullptr : entry->second;
    if (!found) {
        entry->second = sym;
        return true;
    }
    // Happens when create() returned the symbol of an earlier declaration, as for an extern
    // followed by its definition.
    if (found == sym) return true;
    auto* f = dynamic_cast<Qk_function_symbol*>(found);
    if (!f) {
        error_here("redefinition of '%s'", sym->name.c_str());
        note_at(*found, "%s", previous_decl);
        return false;
    }
    if (f->params.size() != sym->params.size()) {
        if (f->inherited)
            error_here("declaration of member function '%s' conflicts with its base-class "
                       "declaration",
                       sym->name.c_str());
        else
            error_here("conflicting declaration of '%s'", sym->name.c_str());
        note_at(*f, "%s", previous_decl);
        return false;
    }
    if (f->id == sym->id) {
        note_at(*f, "%s", previous_decl);
        return false;
    }
    // Two definitions of one name may not have different IDs. No error is raised if either side is
    // extern or the held symbol is inherited.
    if (!sym->is_extern && !f->is_extern && !f->inherited) {
        error_here("declaration of '%s' has a different quirkscript ID", sym->name.c_str());
    } else if (!autonumber_seen && autonumber_counter == sym->id) {
        --autonumber_counter;
    }
    note_at(*f, "%s", previous_decl);
    return false;
}

// ---- calls -------------------------------------------------------------------

bool Qk_function_symbol::gen_call(Basic_block* block, Qk_function* caller, bool original,
                                  Qk_expression* item, Qk_expression* args, bool result_used,
                                  Qk_class* cls) {
    // Arguments are pushed first, then the item or instance, and the call instruction comes last;
    // the call forms below all keep this order.
    const int pushed = args ? args->gen_values(block) : 0;
    size_t got = static_cast<size_t>(pushed < 0 ? 0 : pushed);
    // params includes the instance for a method, so a method called with two arguments needs three
    // entries there.
    if (is_method()) ++got;   // the instance
    if (got != params.size()) {
        error_here("argument count mismatch for '%s': got %zu, expected %zu", name.c_str(), got,
                   params.size());
        note_at(*this, "function declared here");
    }
    if (result_used && !has_ret()) {
        error_here("void function '%s' does not return a value", name.c_str());
        note_at(*this, "function declared here");
    }

    if (original) {
        if (id32) {
            // callo has a 16-bit operand only: never call a different function.
            error_here("original call of function '%s' needs a 32-bit function ID, which 'callo' "
                       "cannot encode",
                       name.c_str());
            return true;
        }
        if (item)
            item->gen_value(block);
        else
            block->emit(OP_push_itemref);
        block->emit(OP_callo).push_u16(static_cast<uint32_t>(id));
    } else if (!is_method()) {
        // A 32-bit ID is written straight into the instruction and stays out of the extern table,
        // whose entries in the function record are 16 bits wide.
        if (id32) {
            if (item) {
                item->gen_value(block);
                block->emit(OP_calle32).push_u32(static_cast<uint32_t>(id));
            } else {
                block->emit(OP_call32).push_u32(static_cast<uint32_t>(id));
            }
        } else {
            // The callee enters the caller's extern table even when calle is emitted. Only call
            // takes the table index as its operand; calle carries the ID itself.
            const int index = caller ? caller->add_extern(this) : 0;
            if (item) {
                item->gen_value(block);
                block->emit(OP_calle).push_u16(static_cast<uint32_t>(id));
            } else {
                block->emit(OP_call).push_u16(static_cast<uint32_t>(index));
            }
        }
    } else {
        if (item) {
            item->gen_value(block);
        } else {
            // Without an explicit item the instance can only be the caller's own 'this', which
            // exists only if the caller is a method.
            Qk_var_symbol* self = nullptr;
            if (caller && caller->fun_sym && caller->fun_sym->is_method())
                self = dynamic_cast<Qk_var_symbol*>(caller->search_local("this"));
            if (self)
                self->gen_value(block);
            else
                error_here("member function '%s' requires a class instance", name.c_str());
        }
        // With cls the instruction names the class by number beside the method index; without it
        // the index stands alone.
        if (cls) {
            Instruction& instr = block->emit(OP_callms);
            instr.push_u16(static_cast<uint32_t>(method_index));
            instr.push_u16(static_cast<uint32_t>(cls->number));
        } else {
            block->emit(OP_callm).push_u16(static_cast<uint32_t>(method_index));
        }
    }

    // An unused result is assigned to a fresh hidden variable. The counter runs across functions,
    // giving _tmpretval_0, _tmpretval_1 and so on, so the names do not repeat within a
    // compilation.
    if (!result_used && has_ret()) {
        if (!caller) return false;
        const std::string tmp = "_tmpretval_" + std::to_string(tmpretval_counter++);
        Qk_var_symbol* var = caller->add_var_symbol(tmp, true);
        if (!var) return false;
        var->gen_assign(block);
    }
    return true;
}

bool Qk_intrinsic_symbol::gen_call(Basic_block* block, Qk_function*, bool, Qk_expression* item,
                                   Qk_expression* args, bool result_used, Qk_class*) {
    // The item is pushed after the arguments and counted with them: two arguments and an item give
    // a count of 3, stored in a single byte.
    int count = args ? args->gen_values(block) : 0;
    if (item) {
        item->gen_value(block);
        ++count;
    }
    Instruction& instr = block->emit(result_used ? OP_callis : OP_calli);
    instr.push_u16(static_cast<uint32_t>(number));
    instr.push_u8(static_cast<uint32_t>(count));
    return true;
}
