// Arrays, element access and scripts.
//
// A script is an array of command values the engine runs; a repeat command
// inside it jumps back over the commands it repeats, so its offset (the
// negated total length of the repeated scripts) is known only after value
// tracking has measured them. The offset expression pushes a placeholder
// and its tracker patches it on the final tracking run.
#pragma once

#include <memory>
#include <vector>

#include "expression.h"

// An array literal or an argument list. Elements are owned; a null element
// is skipped everywhere.
class Qk_array_expression : public Qk_expression {
public:
    std::vector<Qk_expression*> elements;
    bool contains_repeat = false;

    Qk_array_expression() = default;
    explicit Qk_array_expression(Qk_expression* e);
    Qk_array_expression(Qk_expression* e1, Qk_expression* e2);
    ~Qk_array_expression() override;

    void add(Qk_expression* e) { elements.push_back(e); }
    // Appends e through its append_to: an array's elements are spliced in
    // (and e is deleted), any other expression becomes one element.
    void concat(Qk_expression* e);

    void gen_value(Basic_block* block) override;
    int gen_values(Basic_block* block) override;   // last element first, no arrc
    void append_to(Qk_array_expression* array) override;
    Qk_array_info get_array_info(Tracked_map& map) override;
    std::pair<int32_t, bool> get_script_length(Tracked_map& map) override;
};

// target << e1 << e2 ...: the value of an assignment whose target is the
// same expression object. The assignment owns the target; this node owns
// only the appended array.
class Qk_append_expression : public Qk_array_expression {
public:
    Qk_append_expression(Qk_expression* target, Qk_array_expression* appended);
    ~Qk_append_expression() override;
    Qk_expression* target() const { return elements[0]; }
    Qk_array_expression* appended() const {
        return static_cast<Qk_array_expression*>(elements[1]);
    }
    void gen_value(Basic_block* block) override;
    Qk_array_info get_array_info(Tracked_map& map) override;
};

// a[i] for a local array; the variable is not owned, the index is.
class Qk_arrayelem_expression : public Qk_expression {
public:
    Qk_var_symbol* array;
    Qk_expression* index;

    Qk_arrayelem_expression(Qk_var_symbol* array, Qk_expression* index)
        : array(array), index(index) {}
    ~Qk_arrayelem_expression() override { delete index; }
    void gen_value(Basic_block* block) override;
    void gen_assign(Basic_block* block) override;
    // Tells value tracking that an element was stored.
    void track_assignment(Basic_block* block);

protected:
    virtual int load_opcode() const { return 0x26; }    // aidx
    virtual int store_opcode() const { return 0x46; }   // setarrayelem
};

class Qk_static_arrayelem_expression : public Qk_arrayelem_expression {
public:
    using Qk_arrayelem_expression::Qk_arrayelem_expression;

protected:
    int load_opcode() const override { return 0x5A; }   // aidxs
    int store_opcode() const override { return 0x5B; }  // setstaticarrayelem
};

class Qk_class_arrayelem_expression : public Qk_arrayelem_expression {
public:
    using Qk_arrayelem_expression::Qk_arrayelem_expression;

protected:
    int load_opcode() const override { return 0x5D; }   // aidxclsvar
    int store_opcode() const override { return 0x5E; }  // setclsvararrayelem
};

// A script value; with `dereference` (written *x) a script spliced in as it is.
class Qk_script_expression : public Qk_expression {
public:
    Qk_expression* inner;
    bool dereference;

    Qk_script_expression(Qk_expression* inner, bool dereference)
        : inner(inner), dereference(dereference) {}
    ~Qk_script_expression() override { delete inner; }
    void gen_value(Basic_block* block) override;
    Qk_array_info get_array_info(Tracked_map& map) override;
    std::pair<int32_t, bool> get_script_length(Tracked_map& map) override;
};

// The backward offset of a repeat command: minus the total script length of
// the expressions it spans (not owned).
class Qk_script_offset_expression : public Qk_expression {
public:
    std::vector<Qk_expression*> spans;
    // The tracked state where the repeated script starts, once captured;
    // shared with the trackers that fill and read it.
    std::shared_ptr<Tracked_map> snapshot;

    Qk_script_offset_expression() = default;
    explicit Qk_script_offset_expression(std::vector<Qk_expression*> spans)
        : spans(std::move(spans)) {}
    void add_span(Qk_expression* e) { spans.push_back(e); }
    // A fresh snapshot, filled by a tracker on `block` whenever it runs.
    void capture_state(Basic_block* block);
    void gen_value(Basic_block* block) override;
    Qk_array_info get_array_info(Tracked_map& map) override;
};

// count * (*script): the dereferenced script (left operand) followed by the
// repeat command (right operand: a script around the command array whose
// offset element is `offset`). command_length is 3, or 4 with the extra
// operand.
class Qk_repeated_script_expression : public Qk_binary_expression {
public:
    Qk_script_offset_expression* offset;   // inside the right operand
    int command_length;

    Qk_repeated_script_expression(Qk_script_expression* repeated, Qk_script_expression* command,
                                  Qk_script_offset_expression* offset, int command_length)
        : Qk_binary_expression(0x4A, repeated, command, OP_pushi), offset(offset),
          command_length(command_length) {}
    void gen_value(Basic_block* block) override;
    std::pair<int32_t, bool> get_script_length(Tracked_map& map) override;
};
