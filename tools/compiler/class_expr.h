// Values that are class instances: creating one with `new` and destroying
// one with `delete`. (A class-typed variable is a Qk_class_expression,
// expression.h.) They answer the call checks and the parser's class
// conversions with the class of the value.
#pragma once

#include "expression.h"

class Qk_array_expression;
class Qk_class_inst_symbol;

// new C(args): the instance's members are initialised from the arguments,
// which are padded with zeros to the class's member count. The symbol is an
// unnamed instance symbol that only carries the class.
class Qk_new_expression : public Qk_class_expression {
public:
    Qk_array_expression* args;   // owned

    Qk_new_expression(Qk_var_symbol* sym, Qk_array_expression* args);
    ~Qk_new_expression() override;

    void gen_value(Basic_block* block) override;
    // A new instance is never copied into a temporary.
    Qk_var_symbol* need_var(Basic_block* block, Qk_function* fun) override;
};

// The value of a delete statement: destroys the instance its operand gives.
class Qk_del_expression : public Qk_expression {
public:
    Qk_expression* operand;

    // The operand stays with its owner.
    explicit Qk_del_expression(Qk_expression* operand);
    // Deleting a class-instance variable: the node makes (and owns) the
    // expression that reads it.
    explicit Qk_del_expression(Qk_var_symbol* instance);
    ~Qk_del_expression() override;

    void gen_value(Basic_block* block) override;

private:
    Qk_expression* owned_operand = nullptr;
};
