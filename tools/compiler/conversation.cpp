/*
 * Turns conversation statements into basic blocks joined by startconv, cmps and default tests.
 * Qk_converse_statement::gen lays out the loop head, the leading statements, the cases, the
 * nobreak part and the closing block in that order, passing cur along so that each piece continues
 * where the last one ended. A case supplies only its test and its answer removal; its base class
 * wires them to the body and to the next case. The attend forms share the same helpers but take
 * their failing target from the label map. conversation_depth tells a converse whether it has
 * outer answers to save.
 */
#include "conversation.h"

#include "array_expression.h"
#include "call.h"
#include "expression.h"
#include "function.h"
#include "parse_context.h"
#include "symbols.h"

// Zero outside a converse statement. The first one generated sees 0 and raises it to 1 for its
// contents, so a converse inside its body sees 1 and saves the outer answers.
int conversation_depth = 0;

namespace {

// The object exists only for its constructor, which registers the hook during static
// initialisation; the depth then goes back to 0 whenever the reset hooks run.
struct Register_counters {
    Register_counters() {
        register_reset_hook([] { conversation_depth = 0; });
    }
} register_counters;

// cmps: the strings pushed from the last to the first, then the count.
void gen_strings_test(const std::vector<int32_t>& offsets, Basic_block* block,
                      Basic_block* taken, Basic_block* ntaken) {
    // For offsets 10, 20 and 30 this pushes 30, 20, 10 and the jump gets operand 3, with the
    // string at 10 on top of the stack.
    for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) emit_string_push(block, *it);
    block->set_jump(OP_cmps, taken, ntaken);
    block->jump->push_u16(static_cast<uint32_t>(offsets.size()));
}

void gen_value_test(Qk_expression* value, Basic_block* block, Basic_block* taken,
                    Basic_block* ntaken) {
    if (!value) return;
    // The value has to be on the stack before the jump that ends the block. It counts as one
    // string, hence the operand 1.
    value->gen_value(block);
    block->set_jump(OP_cmps, taken, ntaken);
    block->jump->push_u16(1);
}

// Pushes nothing for the test, since n travels in the instruction. A converse default case passes
// 1, an attend form the n it was built with.
void gen_default_test(int n, Basic_block* block, Basic_block* taken, Basic_block* ntaken) {
    block->set_jump(OP_conv_something, taken, ntaken);
    block->jump->push_u16(static_cast<uint32_t>(n));
}

// Gives the removal call a single argument whatever the number of strings: one offset becomes a
// plain string, two or more become one array in list order, and none becomes the choice
// expression. The node is new each time, so it goes through call_owned.
void gen_strings_remove(Qk_answer_calls& calls, const std::vector<int32_t>& offsets,
                        Qk_function* fun, Basic_block* block) {
    Qk_expression* arg;
    if (offsets.size() == 1) {
        arg = new Qk_string_expression(offsets[0]);
    } else if (offsets.empty()) {
        arg = new Qk_choice_expression();
    } else {
        auto* list = new Qk_array_expression();
        for (int32_t o : offsets) list->add(new Qk_string_expression(o));
        arg = list;
    }
    calls.call_owned(&Cached_intrinsics::remove_answer, fun, block, arg);
}

// A given value belongs to the statement and is only lent. The choice expression that replaces a
// missing one is made here, so it must go through call_owned or nothing would delete it.
void gen_value_remove(Qk_answer_calls& calls, Qk_expression* value, Qk_function* fun,
                      Basic_block* block) {
    if (value)
        calls.call(&Cached_intrinsics::remove_answer, fun, block, value);
    else
        calls.call_owned(&Cached_intrinsics::remove_answer, fun, block, new Qk_choice_expression());
}

}  // namespace

// Looks through nested blocks of both kinds, so a block that holds only empty blocks is empty too.
// Any other statement counts as code, even if its gen would emit nothing.
bool is_empty_statement(Qk_statement* s) {
    if (!s) return true;
    if (auto* b = dynamic_cast<Qk_block_statement*>(s)) {
        for (Qk_statement* inner : b->statements)
            if (!is_empty_statement(inner)) return false;
        return true;
    }
    if (auto* p = dynamic_cast<Qk_parse_block*>(s)) {
        for (const auto& inner : p->statements)
            if (!is_empty_statement(inner.get())) return false;
        return true;
    }
    return false;
}

// ---- answer intrinsic calls --------------------------------------------------------

void Qk_answer_calls::call(int Cached_intrinsics::*which, Qk_function* fun, Basic_block* block,
                           Qk_expression* borrowed_arg) {
    ensure_intrinsics();
    const int number = cached_intrinsics.*which;
    // A number outside the table, a negative one included, gives a null symbol instead of an
    // out-of-range read.
    Qk_symbol* sym = number >= 0 && static_cast<size_t>(number) < IntrinsicTable.size()
                         ? IntrinsicTable[static_cast<size_t>(number)]
                         : nullptr;
    auto* args = new Qk_array_expression();
    if (borrowed_arg) args->add(borrowed_arg);
    auto* c = new Qk_call_expression(sym, args, fun, false);
    c->result_used = false;
    // The two vectors grow together, so borrowed_[i] describes calls_[i]. call_owned relies on the
    // new entry being the last one.
    calls_.push_back(c);
    borrowed_.push_back(borrowed_arg != nullptr);
    c->gen_value(block);
}

void Qk_answer_calls::call_owned(int Cached_intrinsics::*which, Qk_function* fun,
                                 Basic_block* block, Qk_expression* arg) {
    call(which, fun, block, arg);
    // call marked the argument as borrowed. Clearing the flag leaves the node in the call's
    // argument list when the destructor runs, so it goes with the call.
    borrowed_.back() = false;
}

// Detaches borrowed arguments before deleting the calls. Clearing the list does not touch the
// elements, so this works even after their owner has deleted them: the statements' destructor
// bodies free answers or value before the answer_calls_ member is destroyed.
Qk_answer_calls::~Qk_answer_calls() {
    for (size_t i = 0; i < calls_.size(); ++i) {
        if (borrowed_[i]) {
            // The argument stays with its owner.
            Qk_array_expression* args = calls_[i]->release_arguments();
            if (args) args->elements.clear();
            delete args;
        }
        delete calls_[i];
    }
}

// ---- converse ----------------------------------------------------------------------

Qk_converse_statement::Qk_converse_statement(Qk_expression* answers, Qk_statement* body,
                                             const std::vector<Qk_converse_case_statement*>& list,
                                             bool nested, Qk_statement* nobreak)
    : Qk_breakable_statement(body, nobreak), answers(answers), cases(list), nested(nested) {}

Qk_converse_statement::~Qk_converse_statement() {
    for (Qk_converse_case_statement* c : cases) delete c;
    delete answers;
}

void Qk_converse_statement::gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur,
                                Basic_block* end, Qk_label_map& labels,
                                Qk_loop_data_stack& loops) {
    bool any_case = false;
    // The list may hold null entries, so its size alone does not tell whether there is a case.
    for (Qk_converse_case_statement* c : cases) any_case = any_case || c;
    // With nothing to run, the whole conversation is left out, including the call that would offer
    // the answers.
    if (!any_case && !nobreak && is_empty_statement(body)) return;

    const int outer_depth = conversation_depth;
    // Back to the outer depth on every way out, a generation error included.
    struct Depth_guard {
        int saved;
        ~Depth_guard() { conversation_depth = saved; }
    } depth_guard{outer_depth};
    conversation_depth = outer_depth + 1;
    // The same flag governs the pop at the end, so each push has its pop.
    const bool saves_answers = outer_depth > 0 || nested;
    // The push comes before add_answer, so the outer answers are saved without the new ones. Both
    // calls sit ahead of the loop head and run once, not on each pass.
    if (saves_answers) answer_calls_.call(&Cached_intrinsics::push_answers, fun, cur, nullptr);
    if (answers) answer_calls_.call(&Cached_intrinsics::add_answer, fun, cur, answers);

    // l is the loop head, b the start of its contents, n the way on when startconv fails, and e
    // the common exit.
    auto* l = new Basic_block();
    auto* b = new Basic_block();
    auto* n = new Basic_block();
    auto* e = new Basic_block();
    cur->set_taken(l);
    blocks.push_back(l);
    blocks.push_back(b);
    // Emitted now so that it comes first in e, ahead of the pop_answers call added at the end.
    e->emit(0x40);   // endconv
    l->set_jump(OP_startconv, b, n);

    // A finished case goes back to l. A break goes to e, which skips n and with it the nobreak
    // statements.
    loops.push(Qk_loop_data{l, e, label});
    cur = b;
    if (body) body->gen(fun, blocks, cur, end, labels, loops);
    for (Qk_converse_case_statement* c : cases)
        if (c) c->gen(fun, blocks, cur, end, labels, loops);
    // Popped before nobreak is generated, so a break in there belongs to an enclosing loop.
    loops.pop();
    // Control arrives here when the last test fails as well, and returns to the head for another
    // choice.
    end_with_jmp(cur, l);

    blocks.push_back(n);
    cur = n;
    if (nobreak) nobreak->gen(fun, blocks, cur, end, labels, loops);
    fall_into(cur, e);

    blocks.push_back(e);
    cur = e;
    if (saves_answers) answer_calls_.call(&Cached_intrinsics::pop_answers, fun, e, nullptr);
}

// ---- cases -------------------------------------------------------------------------

Qk_converse_case_statement::~Qk_converse_case_statement() { delete body; }

// Cases form a chain: cur ends with the test, k holds the code for a match, and next becomes cur
// so that the following case puts its own test there.
void Qk_converse_case_statement::gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur,
                                     Basic_block* end, Qk_label_map& labels,
                                     Qk_loop_data_stack& loops) {
    // Not even a test is emitted, so an answer meant for this case just runs on to the later
    // tests.
    if (!remove && !body) return;
    auto* k = new Basic_block();
    blocks.push_back(k);
    auto* next = new Basic_block();
    gen_test(cur, k, next);
    // Placed ahead of the body, so the answers are removed whichever way the body leaves, a break
    // included.
    if (remove) gen_remove(fun, k);
    cur = k;
    if (body) body->gen(fun, blocks, cur, end, labels, loops);
    // Falling through reaches the next test, not the next body: that body still runs only if its
    // own test matches. Otherwise the innermost loop entry is this converse, and the jump goes to
    // its head.
    if (falls_through())
        cur->set_taken(next);
    else
        end_with_jmp(cur, loops.top().continue_block);
    blocks.push_back(next);
    cur = next;
}

void Qk_converse_strings_case_statement::gen_test(Basic_block* block, Basic_block* taken,
                                                  Basic_block* ntaken) {
    gen_strings_test(offsets, block, taken, ntaken);
}

void Qk_converse_strings_case_statement::gen_remove(Qk_function* fun, Basic_block* block) {
    gen_strings_remove(answer_calls_, offsets, fun, block);
}

Qk_converse_variable_case_statement::~Qk_converse_variable_case_statement() { delete value; }

void Qk_converse_variable_case_statement::gen_test(Basic_block* block, Basic_block* taken,
                                                   Basic_block* ntaken) {
    gen_value_test(value, block, taken, ntaken);
}

void Qk_converse_variable_case_statement::gen_remove(Qk_function* fun, Basic_block* block) {
    gen_value_remove(answer_calls_, value, fun, block);
}

void Qk_converse_default_case_statement::gen_test(Basic_block* block, Basic_block* taken,
                                                  Basic_block* ntaken) {
    gen_default_test(1, block, taken, ntaken);
}

void Qk_converse_always_case_statement::gen_test(Basic_block* block, Basic_block* taken,
                                                 Basic_block*) {
    // Nothing is compared and the failing target is ignored. As falls_through is true for this
    // case, control runs through the body into the block after it.
    block->set_taken(taken);
}

// ---- attend forms ------------------------------------------------------------------

void Qk_converse_case_attend_statement::gen(Qk_function* fun, Qk_block_list& blocks,
                                            Basic_block*& cur, Basic_block*, Qk_label_map& labels,
                                            Qk_loop_data_stack&) {
    auto it = labels.find(target);
    // The label must already be in the map. On an error cur stays as it was and no block is added,
    // so generation can go on.
    if (it == labels.end()) {
        error_at(*this, "use of undeclared label '%s'", target.c_str());
        return;
    }
    auto* x = new Basic_block();
    // A failing test jumps to the label's block, while a match goes on in x, which becomes cur for
    // the statements that follow. No jump back to a loop head is made here.
    gen_test(cur, x, it->second);
    if (remove) gen_remove(fun, x);
    blocks.push_back(x);
    cur = x;
}

void Qk_converse_strings_case_attend_statement::gen_test(Basic_block* block, Basic_block* taken,
                                                         Basic_block* ntaken) {
    gen_strings_test(offsets, block, taken, ntaken);
}

void Qk_converse_strings_case_attend_statement::gen_remove(Qk_function* fun, Basic_block* block) {
    gen_strings_remove(answer_calls_, offsets, fun, block);
}

Qk_converse_variable_case_attend_statement::~Qk_converse_variable_case_attend_statement() {
    delete value;
}

void Qk_converse_variable_case_attend_statement::gen_test(Basic_block* block, Basic_block* taken,
                                                          Basic_block* ntaken) {
    gen_value_test(value, block, taken, ntaken);
}

void Qk_converse_variable_case_attend_statement::gen_remove(Qk_function* fun,
                                                            Basic_block* block) {
    gen_value_remove(answer_calls_, value, fun, block);
}

void Qk_converse_default_case_attend_statement::gen_test(Basic_block* block, Basic_block* taken,
                                                         Basic_block* ntaken) {
    gen_default_test(n, block, taken, ntaken);
}

void Qk_converse_attend_statement::gen(Qk_function*, Qk_block_list& blocks, Basic_block*& cur,
                                       Basic_block*, Qk_label_map& labels, Qk_loop_data_stack&) {
    auto it = labels.find(target);
    if (it == labels.end()) {
        error_at(*this, "use of undeclared label '%s'", target.c_str());
        return;
    }
    auto* x = new Basic_block();
    // Only the head is generated: no loop entry is pushed and no endconv is emitted, unlike in the
    // converse statement.
    cur->set_jump(OP_startconv, x, it->second);
    blocks.push_back(x);
    cur = x;
}
