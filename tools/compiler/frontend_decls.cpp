/*
 * Does the checking and symbol building behind declarations: it resolves class names, compares
 * classes along their base chains, picks the push width of integer literals and turns parsed
 * headers into function symbols. The parser collects a header's return type as flags in
 * parse_context; finish_function_header and apply_method_return_type move them into the symbol and
 * then clear them, so they must run before the next header sets its own flags.
 */
#include "frontend_decls.h"

#include <cstdint>

#include "class.h"
#include "frontend.h"
#include "function.h"
#include "funsym.h"
#include "parse_context.h"
#include "symbols.h"

Qk_class* find_class_type(const std::string& name, const Qk_location& loc)
{
    // A missing scope, an unknown name and a name of another kind all leave cls_sym null, because
    // dynamic_cast of null gives null, and so share one error.
    Qk_symbol* sym = global_scope ? global_scope->find_here(name) : nullptr;
    if (auto* cls_sym = dynamic_cast<Qk_class_symbol*>(sym))
        return cls_sym->cls;
    error_at(loc, "'%s' does not name a class type", name.c_str());
    return nullptr;
}

bool class_is_a(Qk_class* cls, const std::string& name)
{
    // A class cannot derive from itself, but a damaged chain must not hang us.
    for (int depth = 0; cls && depth < 100000; cls = cls->base, ++depth) {
        if (cls->name == name)
            return true;
    }
    return false;
}

bool check_class_conversion(Qk_class* from, Qk_class* to)
{
    if (!from || !to)
        return true;
    // The walk starts at from and follows its bases, so a derived class passes where its base is
    // wanted, while a base given for a derived class is an error. Classes match by name, not by
    // pointer.
    if (class_is_a(from, to->name))
        return false;
    error_here("cannot convert class '%s' to class '%s'", from->name.c_str(), to->name.c_str());
    return true;
}

int coerce_int_literal(int value, int type_opcode, const Qk_location& loc)
{
    if (type_opcode == 0x9F)
        return 0x9F;
    if (value >= -32768 && value <= 32767)
        return type_opcode;
    // An upper half of 0 or 0xFFFF keeps the requested width, and only the low 16 bits count:
    // 40000 (0x9C40) is read as -25536. For 70000 the upper half is 1 and the push becomes 0x9F
    // instead.
    uint32_t upper = static_cast<uint32_t>(value) >> 16;
    if (upper == 0 || upper == 0xFFFF) {
        warning_at(loc, W_integer_coercion,
                   "integer literal %d is interpreted as signed 16-bit value %d; use '(long)' to "
                   "preserve its value",
                   value, static_cast<int>(static_cast<int16_t>(value & 0xFFFF)));
        return type_opcode;
    }
    warning_at(loc, W_integer_coercion,
               "integer literal %d is outside the 16-bit range; treating it as '(long)'", value);
    return 0x9F;
}

Qk_function_symbol* finish_function_header(const std::string& name, Qk_funid* funid,
                                           std::vector<Qk_var_symbol*>* params)
{
    ParseContext& c = parse_context;
    leave_function_header_mode();
    int kind = funid ? funid->kind : 0;
    int number = funid ? funid->number : -1;
    // These errors do not stop the work: the symbol is still made with the parameters and return
    // type as written, so the caller has one to go on with.
    if (kind == 1 || kind == 2) {
        const char* word = kind == 1 ? "shape" : "object";
        if (c.var_return || c.declared_struct)
            error_here("functions declared with '%s#' cannot return a value", word);
        if (params && !params->empty())
            error_here("functions declared with '%s#' cannot have parameters", word);
    }
    std::vector<Qk_var_symbol*> none;
    Qk_function_symbol* sym = Qk_function_symbol::create(name, number, params ? *params : none,
                                                         c.is_extern, nullptr, kind);
    if (c.var_return)
        sym->set_ret_type(RET_value);
    else if (c.declared_struct)
        sym->set_ret_struct(c.declared_struct);
    else
        sym->set_ret_type(RET_none);
    // Frees the list only; the variable symbols it points to live on.
    delete params;
    delete funid;
    c.var_return = false;
    c.declared_struct = nullptr;
    return sym;
}

void apply_method_return_type(Qk_function_symbol* sym)
{
    ParseContext& c = parse_context;
    // The flags are tried in a fixed order, value before class before struct.
    if (c.var_return)
        sym->set_ret_type(RET_value);
    else if (c.declared_class)
        sym->set_ret_class(c.declared_class);
    else if (c.declared_struct)
        sym->set_ret_struct(c.declared_struct);
    else
        sym->set_ret_type(RET_none);
    c.var_return = false;
    c.declared_class = nullptr;
    c.declared_struct = nullptr;
}

// Builds a block only when needed. Of three initialisers the first comes back bare, the second is
// wrapped with it in a new block, and the third is added to that same block. A null item leaves
// the list as it was.
Qk_statement* append_declaration(Qk_statement* list, Qk_statement* item)
{
    if (!item)
        return list;
    if (!list)
        return item;
    // A declaration's own value is an assignment or the block of them that
    // this function made; a statement list's block is never one.
    if (auto* block = dynamic_cast<Qk_block_statement*>(list);
        block && !dynamic_cast<Qk_recovery_block*>(list)) {
        block->add(item);
        return block;
    }
    auto* block = new Qk_block_statement();
    block->add(list);
    block->add(item);
    return block;
}

// The class's own creators; these keep the grammar's null-class cases quiet.
Qk_var_symbol* class_add_var_symbol(Qk_class* cls, const std::string& name)
{
    return cls ? cls->add_var_symbol(name) : nullptr;
}

Qk_var_symbol* class_add_struct_var_symbol(Qk_class* cls, const std::string& name,
                                           Qk_struct_symbol* s)
{
    return cls ? cls->add_struct_var_symbol(name, s) : nullptr;
}

Qk_var_symbol* class_add_alias_symbol(Qk_class* cls, const std::string& name, Qk_var_symbol* var)
{
    return cls && var ? cls->add_alias_symbol(name, var) : nullptr;
}

Qk_var_symbol* class_add_struct_alias_symbol(Qk_class* cls, const std::string& name,
                                             Qk_var_symbol* var, Qk_struct_symbol* s)
{
    return cls && var ? cls->add_struct_alias_symbol(name, var, s) : nullptr;
}

// The class owns the method from here on, also when it refuses it (the
// parser goes on filling its body).
void class_add_method(Qk_class* cls, Qk_function* fun)
{
    if (cls && fun && fun->fun_sym)
        cls->add_method(fun);
}
