// Grammar helpers of script blocks.
//
// A script command is a byte (the command's opcode, pushed with pushb) or an
// array of the opcode byte and its operands; a command list is one flat
// array of all of them. A repeat command follows the repeated commands with
// the repeat byte, the offset back to their start and the count.
#pragma once

class Qk_array_expression;
class Qk_expression;

// The opcode as a one-byte push.
Qk_expression* script_byte(int opcode);
// An integer operand pushed by its value.
Qk_expression* script_int(int value);
Qk_array_expression* make_script_command(int opcode, Qk_expression* operand);
Qk_array_expression* make_script_command2(int opcode, Qk_expression* operand1,
                                          Qk_expression* operand2);
// The repeat command around `command`; extra null for the outermost repeat.
Qk_array_expression* make_repeat_command(Qk_expression* command, Qk_expression* count,
                                         Qk_expression* extra);
// A nested counted repeat repeats its count; the second operand reads the
// same count node.
Qk_array_expression* make_nested_repeat_command(Qk_expression* command, Qk_expression* count);
Qk_expression* make_repeated_script(Qk_expression* script, Qk_expression* first,
                                    Qk_expression* second);
Qk_expression* make_repeat_expression(Qk_expression* expression, Qk_expression* extra);

// A command list: a new array holding the command, or the list with the
// command appended (flattened).
Qk_array_expression* script_list_start(Qk_expression* command);
Qk_array_expression* script_list_append(Qk_array_expression* list, Qk_expression* command);

// The command values of the command table.
Qk_expression* script_step(Qk_expression* direction);
Qk_expression* script_step2(Qk_expression* direction, Qk_expression* distance);
Qk_expression* script_music(Qk_expression* track, Qk_expression* mode);
Qk_expression* script_actor_frame(Qk_expression* frame);
// call target [, e]: target checked as a script function ID.
Qk_expression* script_call_target(Qk_expression* target);
Qk_expression* script_call(Qk_expression* target);
Qk_expression* script_call_with(Qk_expression* target, Qk_expression* e);
// repeat forever: 255, with the error when nested in another repeat.
Qk_expression* repeat_forever_count();

// script item [after delay ticks] command: the call of script intrinsic 1 or 2.
Qk_expression* make_script_call(Qk_expression* item, Qk_expression* delay, Qk_expression* command);
// new script command / { commands } after <<.
Qk_expression* make_script_value(Qk_expression* command);
