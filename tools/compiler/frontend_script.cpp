/*
 * Builds script commands as arrays of opcode bytes and operands, which can be joined into lists,
 * repeated, wrapped as a value or handed to an intrinsic call. Repeats need the most care: the
 * repeat opcode follows the repeated commands and carries an offset node made from them, so
 * make_repeat_command must create that node before it adds anything else to the array.
 */
#include "frontend_script.h"

#include "array_expression.h"
#include "call.h"
#include "expression.h"
#include "frontend_control.h"
#include "function.h"
#include "parse_context.h"

namespace {

// A second use of an expression owned elsewhere in the same command array
// (the count of a nested repeat, written twice). Never deletes its target.
class Qk_shared_operand_expression : public Qk_expression {
public:
    explicit Qk_shared_operand_expression(Qk_expression* target) : target_(target) {}
    // Generates the target's code anew, so a count used twice is also evaluated twice at run time.
    void gen_value(Basic_block* block) override { target_->gen_value(block); }
    bool eval_const(int& value) override { return target_->eval_const(value); }
    Qk_array_info get_array_info(Tracked_map& map) override {
        return target_->get_array_info(map);
    }
    std::pair<int32_t, bool> get_script_length(Tracked_map& map) override {
        return target_->get_script_length(map);
    }

private:
    Qk_expression* target_;
};

constexpr int OP_add = 0x09;
constexpr int OP_mod = 0x0D;

}  // namespace

Qk_expression* script_byte(int opcode) { return new Qk_int_expression(opcode, OP_pushb); }
Qk_expression* script_int(int value) { return new Qk_int_expression(value, OP_pushi); }

Qk_array_expression* make_script_command(int opcode, Qk_expression* operand) {
    return new Qk_array_expression(script_byte(opcode), operand);
}

Qk_array_expression* make_script_command2(int opcode, Qk_expression* operand1,
                                          Qk_expression* operand2) {
    auto* a = new Qk_array_expression(script_byte(opcode), operand1);
    a->add(operand2);
    return a;
}

Qk_array_expression* make_repeat_command(Qk_expression* command, Qk_expression* count,
                                         Qk_expression* extra) {
    auto* a = new Qk_array_expression();
    a->contains_repeat = true;
    if (command) a->concat(command);
    // Made from the elements present so far, which are the repeated commands alone. After it,
    // opcode 0x0C goes with two operands behind the offset, 0x0B with one.
    auto* offset = new Qk_script_offset_expression(a->elements);
    a->add(script_byte(extra ? 0x0C : 0x0B));
    a->add(offset);
    a->add(count);
    if (extra) a->add(extra);
    return a;
}

Qk_array_expression* make_nested_repeat_command(Qk_expression* command, Qk_expression* count) {
    // The first use stays the owner of count and the second only borrows it, so count is not
    // deleted twice. A null count gives no second operand and hence opcode 0x0B.
    Qk_expression* again = count ? new Qk_shared_operand_expression(count) : nullptr;
    return make_repeat_command(command, count, again);
}

Qk_expression* make_repeated_script(Qk_expression* script, Qk_expression* first,
                                    Qk_expression* second) {
    auto* repeated = new Qk_script_expression(script, true);
    auto* offset = new Qk_script_offset_expression();
    // The same offset node goes into the command and to the final expression. The closing 4 or 3
    // there equals the number of elements added to command.
    offset->add_span(repeated);
    auto* command = new Qk_array_expression();
    command->contains_repeat = true;
    command->add(script_byte(second ? 0x0C : 0x0B));
    command->add(offset);
    command->add(first);
    if (second) command->add(second);
    return new Qk_repeated_script_expression(repeated, new Qk_script_expression(command, false),
                                             offset, second ? 4 : 3);
}

Qk_expression* make_repeat_expression(Qk_expression* expression, Qk_expression* extra) {
    Qk_expression* count = nullptr;
    Qk_expression* script = nullptr;
    Qk_location where;
    auto* product = dynamic_cast<Qk_binary_expression*>(expression);
    // The repeat arrives parsed as a product, count * script, and is split again here. After a
    // successful split both operands live on outside the product, which is then deleted by itself.
    if (!product || !product->split_multiplication(count, script, where)) {
        error_here("expected '*script' after repeat count");
        delete expression;
        delete extra;
        return script_int(0);
    }
    delete product;
    // The repeated script's messages point at the script, not at the count.
    Node_location_guard here(where);
    // An extra value comes first in the command, and the count split from the product second.
    if (extra) return make_repeated_script(script, extra, count);
    return make_repeated_script(script, count, nullptr);
}

Qk_array_expression* script_list_start(Qk_expression* command) {
    auto* list = new Qk_array_expression();
    // Uses concat rather than add, so a command joins the list as its elements; a null command
    // leaves the list empty.
    if (command) list->concat(command);
    return list;
}

Qk_array_expression* script_list_append(Qk_array_expression* list, Qk_expression* command) {
    if (!list) return script_list_start(command);
    if (command) list->concat(command);
    return list;
}

Qk_expression* script_step(Qk_expression* direction) {
    auto* byte = new Qk_binary_expression(OP_add, direction, script_int(0x30), OP_pushb);
    return make_script_command2(0x53, byte, script_int(0));
}

Qk_expression* script_step2(Qk_expression* direction, Qk_expression* distance) {
    // Remainders bring both operands into range: direction 10 and distance 20 give the byte 0x32
    // (2 + 0x30) and the distance 4.
    auto* dir = new Qk_binary_expression(OP_mod, direction, script_int(8), OP_pushi);
    auto* byte = new Qk_binary_expression(OP_add, dir, script_int(0x30), OP_pushb);
    auto* dist = new Qk_binary_expression(OP_mod, distance, script_int(16), OP_pushi);
    return make_script_command2(0x53, byte, dist);
}

Qk_expression* script_music(Qk_expression* track, Qk_expression* mode) {
    int value = 0;
    // A constant mode is reduced to 0 or 1, so 5 becomes 1; one known only at run time is passed
    // on as it is.
    if (mode && mode->eval_const(value)) {
        delete mode;
        mode = script_int(value != 0 ? 1 : 0);
    }
    return make_script_command2(0x54, track, mode);
}

Qk_expression* script_actor_frame(Qk_expression* frame) {
    // Frame 18 gives 0x61 + 2 = 0x63, as frames wrap at 16.
    auto* low = new Qk_binary_expression(OP_mod, frame, script_int(16), OP_pushi);
    return new Qk_binary_expression(OP_add, script_int(0x61), low, OP_pushb);
}

Qk_expression* script_call_target(Qk_expression* target) {
    if (!target) return script_int(0);
    // A target that cannot be verified only draws a warning and is still used.
    if (warning_enabled(W_shape_to_function) && target->check_fun_id(true) == FID_unknown)
        warning_here(W_shape_to_function,
                     "script call target cannot be verified as a 'shape#' or 'object#' function");
    return target;
}

Qk_expression* script_call(Qk_expression* target) {
    if (!target) target = script_int(0);
    int value = 0;
    // A constant target below 256 gets a trailing 0 operand; any other stands alone after the
    // opcode.
    if (target->eval_const(value) && value < 256)
        return make_script_command2(0x55, target, script_int(0));
    return make_script_command(0x55, target);
}

Qk_expression* script_call_with(Qk_expression* target, Qk_expression* e) {
    if (!target) target = script_int(0);
    return make_script_command2(0x80, target, e);
}

Qk_expression* repeat_forever_count() {
    if (parse_context.repeat_depth > 0)
        error_here("'repeat forever' cannot be nested inside another 'repeat' command");
    return script_int(255);
}

Qk_expression* make_script_call(Qk_expression* item, Qk_expression* delay, Qk_expression* command) {
    auto* args = new Qk_array_expression(item, command);
    if (delay) args->add(delay);
    // The delay picks the intrinsic: number 2 takes item, command and delay, number 1 only the
    // first two.
    return new Qk_call_expression(intrinsic_of_number(delay ? 2 : 1), args,
                                  parse_context.cur_function);
}

Qk_expression* make_script_value(Qk_expression* command) {
    return new Qk_script_expression(command, false);
}
