// Symbols and scopes.
//
// Names resolve to symbols: variables (local, static, class member), aliases,
// integer and string constants, intrinsics, functions, classes and structs.
// Scopes nest (block in function, function in class or in the global scope).
// A symbol knows the code that reads or writes it (gen_value / gen_assign).
//
// Ownership: every symbol is kept alive by the process-wide symbol registry
// from its construction until reset_compiler_state (or the end of the run).
// Scopes, function symbols and syntax trees only refer to symbols; nobody
// deletes a symbol. This keeps replaced map entries, refused declarations and
// function symbols still named by the function-number map valid.
// Symbols must be created with new.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "node_pool.h"

class Basic_block;
class Qk_expression;
class Qk_function;
class Qk_class;
class Qk_struct_symbol;
class Qk_function_symbol;

// What a variable is known to hold when it is used as a script function ID.
enum FunIdKind : int {
    FID_shape_number = -2,     // result of the intrinsic giving an item's shape
    FID_unknown = -1,
    FID_valid = 0,
    FID_not_object_fun = 1,    // a function not declared shape# or object#
    FID_negative = 2,
    FID_intrinsic_result = 3,  // the result of another intrinsic
};

// Symbol types answered by get_sym_type (shared with expressions).
enum Qk_sym_type : int {
    SYM_other = 0,
    SYM_const_int = 1,
    SYM_string = 2,
    SYM_var = 3,
    SYM_class_inst = 4,
    SYM_class_var = 5,
};

class Qk_symbol : public Qk_location {
public:
    QK_POOLED_NODE
    std::string name;
    bool placeholder = false;  // made for an undeclared name; never suggested
    // Links of the list of every symbol alive (kept by the constructor and
    // destructor, walked by free_all_symbols).
    Qk_symbol* registry_prev = nullptr;
    Qk_symbol* registry_next = nullptr;

    explicit Qk_symbol(const std::string& name);
    virtual ~Qk_symbol();
    Qk_symbol(const Qk_symbol&) = delete;
    Qk_symbol& operator=(const Qk_symbol&) = delete;

    virtual bool gen_value(Basic_block* block);
    virtual bool gen_assign(Basic_block* block);
    // args: the argument array (its gen_values pushes the last one first), or null.
    virtual bool gen_call(Basic_block* block, Qk_function* caller, bool original,
                          Qk_expression* item, Qk_expression* args, bool result_used,
                          Qk_class* cls);
    virtual int get_string_offset();
    virtual Qk_expression* create_expression();
    virtual Qk_class* get_cls();
    virtual Qk_struct_symbol* get_struct();
    virtual bool is_static();
    virtual int get_sym_type();
    virtual Qk_symbol* get_sym();
};

class Qk_var_symbol : public Qk_symbol {
public:
    int slot;          // local slot, static number or member number; -1 until taken
    int fun_id_kind;   // a FunIdKind

    Qk_var_symbol(const std::string& name, int slot = -1, int fun_id_kind = FID_unknown);
    bool gen_value(Basic_block* block) override;   // push slot
    bool gen_assign(Basic_block* block) override;  // pop slot
    Qk_expression* create_expression() override;
    int get_sym_type() override;
    virtual int get_fun_id_kind(bool report);
    virtual void set_fun_id_kind(int kind);
};

class Qk_class_inst_symbol : public Qk_var_symbol {
public:
    Qk_class* cls;
    Qk_class_inst_symbol(const std::string& name, Qk_class* cls, int slot = -1);
    Qk_expression* create_expression() override;
    Qk_class* get_cls() override;
    int get_sym_type() override;
};

class Qk_struct_var_symbol : public Qk_var_symbol {
public:
    Qk_struct_symbol* struct_sym;
    Qk_struct_var_symbol(const std::string& name, Qk_struct_symbol* struct_sym, int slot = -1);
    Qk_struct_symbol* get_struct() override;
};

class Qk_alias_symbol : public Qk_var_symbol {
public:
    Qk_var_symbol* var;
    Qk_alias_symbol(const std::string& name, Qk_var_symbol* var);
    bool gen_value(Basic_block* block) override;
    bool gen_assign(Basic_block* block) override;
    Qk_expression* create_expression() override;
    Qk_class* get_cls() override;
    Qk_struct_symbol* get_struct() override;
    bool is_static() override;
    int get_sym_type() override;
    Qk_symbol* get_sym() override;
    int get_fun_id_kind(bool report) override;
    void set_fun_id_kind(int kind) override;
};

class Qk_struct_alias_symbol : public Qk_alias_symbol {
public:
    Qk_struct_symbol* struct_sym;
    Qk_struct_alias_symbol(const std::string& name, Qk_var_symbol* var, Qk_struct_symbol* s);
    Qk_struct_symbol* get_struct() override;
};

class Qk_class_alias_symbol : public Qk_alias_symbol {
public:
    Qk_class* cls;
    Qk_class_alias_symbol(const std::string& name, Qk_var_symbol* var, Qk_class* cls);
    Qk_class* get_cls() override;
    int get_sym_type() override;
    int get_fun_id_kind(bool report) override;  // always 0
    void set_fun_id_kind(int kind) override;    // ignored
};

// slot: function statics 0, 1, ...; global statics -1, -2, ...
class Qk_static_var_symbol : public Qk_var_symbol {
public:
    Qk_static_var_symbol(const std::string& name, int slot);
    bool gen_value(Basic_block* block) override;
    bool gen_assign(Basic_block* block) override;
    bool is_static() override;
};

class Qk_static_struct_var_symbol : public Qk_static_var_symbol {
public:
    Qk_struct_symbol* struct_sym;
    Qk_static_struct_var_symbol(const std::string& name, int slot, Qk_struct_symbol* s);
    Qk_struct_symbol* get_struct() override;
};

class Qk_static_class_symbol : public Qk_static_var_symbol {
public:
    Qk_class* cls;
    Qk_static_class_symbol(const std::string& name, int slot, Qk_class* cls);
    Qk_expression* create_expression() override;
    Qk_class* get_cls() override;
    int get_sym_type() override;
};

// slot: the member number within the class.
class Qk_class_var_symbol : public Qk_var_symbol {
public:
    Qk_class_var_symbol(const std::string& name, int slot, int fun_id_kind = FID_unknown);
    bool gen_value(Basic_block* block) override;
    bool gen_assign(Basic_block* block) override;
    int get_sym_type() override;
};

class Qk_class_struct_var_symbol : public Qk_class_var_symbol {
public:
    Qk_struct_symbol* struct_sym;
    Qk_class_struct_var_symbol(const std::string& name, int slot, Qk_struct_symbol* s);
    Qk_struct_symbol* get_struct() override;
};

// push_opcode: 0x1F 16-bit, 0x44 8-bit, otherwise (0x9F) 32-bit; the value
// is narrowed to that width at construction, like an integer literal.
class Qk_const_int_symbol : public Qk_symbol {
public:
    int value;
    int push_opcode;
    Qk_const_int_symbol(const std::string& name, int value, int push_opcode);
    bool gen_value(Basic_block* block) override;
    Qk_expression* create_expression() override;
    int get_sym_type() override;
};

class Qk_string_symbol : public Qk_symbol {
public:
    int offset;   // in the function's data
    Qk_string_symbol(const std::string& name, int offset);
    bool gen_value(Basic_block* block) override;
    int get_string_offset() override;
    Qk_expression* create_expression() override;
    int get_sym_type() override;
};

class Qk_intrinsic_symbol : public Qk_symbol {
public:
    int number;   // 0-255
    Qk_intrinsic_symbol(const std::string& name, int number);
    bool gen_call(Basic_block* block, Qk_function* caller, bool original,
                  Qk_expression* item, Qk_expression* args, bool result_used,
                  Qk_class* cls) override;
};

class Qk_class_symbol : public Qk_symbol {
public:
    Qk_class* cls;
    Qk_class_symbol(const std::string& name, Qk_class* cls);
    Qk_class* get_cls() override;
    // Enters a class name into the global scope (replacing, after a
    // redefinition message, whatever held the name).
    static Qk_class_symbol* create(const std::string& name, Qk_class* cls);
};

class Qk_struct_symbol : public Qk_symbol {
public:
    std::map<std::string, int> member_index;            // 1-based
    std::map<std::string, Qk_location> member_location;
    int member_count = 0;

    explicit Qk_struct_symbol(const std::string& name);
    int add_member(const std::string& name);   // the new count, or 0 for a duplicate
    bool is_dup(const std::string& name);
    void merge_members(Qk_struct_symbol* other);
};

class Qk_scope {
public:
    QK_POOLED_NODE   // no subclasses: deleted with its own size
    Qk_scope* parent;
    // Ordered by the bytes of the names; an entry may hold null (absent).
    std::map<std::string, Qk_symbol*> symbols;
    std::vector<std::unique_ptr<Qk_scope>> children;

    explicit Qk_scope(Qk_scope* parent = nullptr) : parent(parent) {}
    Qk_scope(const Qk_scope&) = delete;
    Qk_scope& operator=(const Qk_scope&) = delete;

    Qk_symbol* search(const std::string& name);
    // This scope alone: reports the redefinition when the name is taken.
    bool is_dup(const std::string& name);
    void add(Qk_symbol* sym);
    // Enters a function symbol (called on the global scope; target null means here).
    bool add_function_symbol(Qk_function_symbol* sym, Qk_scope* target);
    // "Did you mean": best carries the best distance over several calls.
    Qk_symbol* find_similar(const std::string& name, int& best);
    // Creates a nested scope owned by this one.
    Qk_scope* add_child();
    // Own map only; null when absent or null.
    Qk_symbol* find_here(const std::string& name) const;
};

// The scope of free functions, classes, structs, global constants and
// statics, and intrinsics.
extern Qk_scope* global_scope;

// Restricted edit distance (adjacent exchange costs 1), bytes compared exactly.
int restricted_edit_distance(const std::string& a, const std::string& b);

// Frees every symbol still alive. Only for reset_compiler_state.
void free_all_symbols();
