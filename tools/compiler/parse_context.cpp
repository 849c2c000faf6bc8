/*
 * Holds the one global parse context and moves it between three states: fresh at a reset, copied
 * into a recovery block where a statement list begins, and copied back after a syntax error.
 * Scanner start conditions travel with it, so scanner and parser return to the same point. Parser
 * messages are completed here with the lookahead's text before they are reported.
 */
#include "parse_context.h"

#include <string>

#include "frontend.h"
#include "function.h"
#include "parser.tab.h"

ParseContext parse_context;

Qk_location node_location(const Qk_yyltype& loc)
{
    return Qk_location(loc.file, loc.first_line - 1, loc.first_column, loc.length);
}

void push_node_location(const Qk_yyltype& loc)
{
    push_node_location(node_location(loc));
}

void reset_parse_context(Qk_class* cls, Qk_struct_symbol* str)
{
    // Assigning a new object returns every field to its default, such as enum_counter to -1 and
    // the stacks to empty. The class and struct must be set afterwards or they would be wiped.
    parse_context = ParseContext();
    parse_context.cur_class = cls;
    parse_context.cur_struct = str;
    reset_start_conditions();
}

int current_int_type()
{
    return parse_context.int_type_stack.empty() ? 0x1F : parse_context.int_type_stack.back();
}

Qk_recovery_block::Qk_recovery_block()
{
    const ParseContext& c = parse_context;
    snapshot_location = Qk_location();
    // Null when no function is current; the restore then leaves the scope alone.
    saved_scope = c.cur_function ? c.cur_function->cur_scope : nullptr;
    saved_start_conditions = save_start_conditions();
    saved_int_type_stack = c.int_type_stack;
    saved_strict_braces_stack = c.strict_braces_stack;
    saved_repeat_depth_stack = c.repeat_depth_stack;
    saved_declared_class = c.declared_class;
    saved_declared_struct = c.declared_struct;
    saved_var_return = c.var_return;
    saved_is_extern = c.is_extern;
    saved_repeat_depth = c.repeat_depth;
    saved_converse_depth = c.converse_depth;
}

// The stacks are copied, not moved, so the block keeps its snapshot. cur_function, cur_class,
// cur_struct and enum_counter are not in it and keep their present values.
void restore_parse_context(Qk_recovery_block* block)
{
    if (!block)
        return;
    ParseContext& c = parse_context;
    if (c.cur_function && block->saved_scope)
        c.cur_function->cur_scope = block->saved_scope;
    restore_start_conditions(block->saved_start_conditions);
    c.int_type_stack = block->saved_int_type_stack;
    c.strict_braces_stack = block->saved_strict_braces_stack;
    c.repeat_depth_stack = block->saved_repeat_depth_stack;
    c.declared_class = block->saved_declared_class;
    c.declared_struct = block->saved_declared_struct;
    c.var_return = block->saved_var_return;
    c.is_extern = block->saved_is_extern;
    c.repeat_depth = block->saved_repeat_depth;
    c.converse_depth = block->saved_converse_depth;
}

void report_parse_error(const char* message)
{
    std::string text = message;
    const std::string& token = last_token_text();
    static const std::string unexpected_identifier = "unexpected identifier";
    static const std::string unexpected_integer = "unexpected integer";
    static const std::string unexpected_invalid = "unexpected invalid token";
    size_t at = text.find(unexpected_identifier);
    if (at != std::string::npos && !token.empty()) {
        // The token goes right after the phrase, so the rest of the message survives: "unexpected
        // identifier, expecting X" becomes "unexpected identifier 'foo', expecting X".
        text.insert(at + unexpected_identifier.size(), " '" + token + "'");
    } else {
        at = text.find(unexpected_integer);
        if (at != std::string::npos && !token.empty())
            text.insert(at + unexpected_integer.size(), " '" + token + "'");
    }
    at = text.find(unexpected_invalid);
    if (at != std::string::npos && token.size() == 1)
        text.replace(at, unexpected_invalid.size(), "unexpected character '" + token + "'");
    // The text goes through "%s" because a token may itself contain a percent sign.
    error_at(node_location(yylloc), "%s", text.c_str());
}
