/*
 * Builds the block graph for loops, breakable blocks and switch statements. A gen() receives the
 * block under construction in cur, links the blocks of its statement to it and normally leaves cur
 * on the block that follows the statement. The targets of 'break' and 'continue' reach nested
 * statements through the loops stack, whose pushes and pops must pair up. A loop's ordinary exit
 * leads through its nobreak part, while 'break' goes straight to the block behind it. Blocks are
 * appended in the order from which the layout chain is later built.
 */
#include "loops.h"

#include <cstdio>

#include "expression.h"
#include "function.h"
#include "symbols.h"

namespace {

// A body whose code never joins back would otherwise leave its last block
// without a successor, which the optimiser turns into a return from the
// function; every loop therefore links its body's end even for an empty
// body position (a lone ';').
void gen_body(Qk_statement* body, const Qk_loop_data& entry, Qk_function* fun,
              Qk_block_list& blocks, Basic_block*& cur, Basic_block* end, Qk_label_map& labels,
              Qk_loop_data_stack& loops) {
    // A missing body leaves cur where it is, so the caller can link it just like the end of a real
    // body. cur is a reference because a body may end in a different block from the one it began
    // in.
    if (!body) return;
    loops.push(entry);
    body->gen(fun, blocks, cur, end, labels, loops);
    loops.pop();
}

void gen_nobreak(Qk_statement* nobreak, Basic_block* start, Basic_block* after, Qk_function* fun,
                 Qk_block_list& blocks, Basic_block*& cur, Basic_block* end, Qk_label_map& labels,
                 Qk_loop_data_stack& loops) {
    // start is entered even without a nobreak statement, because the exit edge of the loop already
    // points to it; it then merely leads on to after.
    blocks.push_back(start);
    cur = start;
    if (nobreak) nobreak->gen(fun, blocks, cur, end, labels, loops);
    fall_into(cur, after);
}

void enter_after(Basic_block* after, Qk_block_list& blocks, Basic_block*& cur) {
    blocks.push_back(after);
    cur = after;
}

// The variable whose slot an instruction names: an alias names its target.
Qk_var_symbol* slot_owner(Qk_var_symbol* var) {
    if (!var) return nullptr;
    // The limit of 64 steps ends the walk should aliases form a ring; a variable that names itself
    // stops it at once.
    for (int i = 0; i < 64; ++i) {
        auto* next = dynamic_cast<Qk_var_symbol*>(var->get_sym());
        if (!next || next == var) break;
        var = next;
    }
    return var;
}

uint32_t slot_of(Qk_var_symbol* var) {
    // A missing variable yields slot 0, so an operand can be written in any case.
    Qk_var_symbol* v = slot_owner(var);
    return static_cast<uint32_t>(v ? v->slot : 0);
}

}  // namespace

// ---- breakable -------------------------------------------------------------------

Qk_breakable_statement::~Qk_breakable_statement() {
    delete body;
    delete nobreak;
}

void Qk_breakable_statement::gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur,
                                 Basic_block* end, Qk_label_map& labels,
                                 Qk_loop_data_stack& loops) {
    if (!body && !nobreak) return;
    auto* x = new Basic_block();
    auto* e = new Basic_block();
    // The first member is the 'continue' target, the second the 'break' target. Here 'continue'
    // leads to x, where the nobreak part starts, and 'break' skips that part by going to e. No
    // edge leads back, so the body runs once.
    gen_body(body, Qk_loop_data{x, e, label}, fun, blocks, cur, end, labels, loops);
    cur->set_taken(x);
    gen_nobreak(nobreak, x, e, fun, blocks, cur, end, labels, loops);
    enter_after(e, blocks, cur);
}

// ---- while -----------------------------------------------------------------------

Qk_while_statement::~Qk_while_statement() { delete condition; }

void Qk_while_statement::gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur,
                             Basic_block* end, Qk_label_map& labels, Qk_loop_data_stack& loops) {
    if (!body && !nobreak) return;
    auto* w = new Basic_block();
    auto* b = new Basic_block();
    auto* n = new Basic_block();
    auto* e = new Basic_block();
    // The test gets its own block w, apart from the code before the loop, because both 'continue'
    // and the end of the body return to it.
    cur->set_taken(w);
    blocks.push_back(w);
    blocks.push_back(b);
    if (condition) {
        condition->gen_value(w);
        // A true condition enters the body b, a false one the nobreak part n. Without a condition
        // the test block goes straight to n.
        w->set_jump(OP_jne, b, n);
    } else {
        end_with_jmp(w, n);
    }
    cur = b;
    gen_body(body, Qk_loop_data{w, e, label}, fun, blocks, cur, end, labels, loops);
    end_with_jmp(cur, w);
    gen_nobreak(nobreak, n, e, fun, blocks, cur, end, labels, loops);
    enter_after(e, blocks, cur);
}

// ---- do ... while ------------------------------------------------------------------

Qk_dowhile_statement::~Qk_dowhile_statement() { delete condition; }

void Qk_dowhile_statement::gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur,
                               Basic_block* end, Qk_label_map& labels,
                               Qk_loop_data_stack& loops) {
    if (!body && !nobreak) return;
    auto* b = new Basic_block();
    cur->set_taken(b);
    blocks.push_back(b);
    auto* q = new Basic_block();
    auto* n = new Basic_block();
    auto* e = new Basic_block();
    auto* j = new Basic_block();
    // j holds nothing but the jump back to the body. The condition's true edge goes through it,
    // while the false edge goes to n.
    end_with_jmp(j, b);
    if (condition) {
        condition->gen_value(q);
        q->set_jump(OP_jne, j, n);
    } else {
        end_with_jmp(q, n);
    }
    cur = b;
    // 'continue' leads to q and not to b, so the condition is still tested before the next round.
    gen_body(body, Qk_loop_data{q, e, label}, fun, blocks, cur, end, labels, loops);
    fall_into(cur, q);
    // q was filled before the body was generated, but it is appended only now so that it stands
    // behind the body's blocks.
    blocks.push_back(q);
    blocks.push_back(j);
    gen_nobreak(nobreak, n, e, fun, blocks, cur, end, labels, loops);
    enter_after(e, blocks, cur);
}

// ---- forever -----------------------------------------------------------------------

void Qk_infinite_loop_statement::gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur,
                                     Basic_block* end, Qk_label_map& labels,
                                     Qk_loop_data_stack& loops) {
    if (!body && !nobreak) return;
    // Taken before the body is generated, so that a grown count afterwards shows that the body
    // added an exit to the end of the function.
    const size_t exits_before = end->preds.size();
    auto* l = new Basic_block();
    cur->set_taken(l);
    blocks.push_back(l);
    auto* e = new Basic_block();
    cur = l;
    gen_body(body, Qk_loop_data{l, e, label}, fun, blocks, cur, end, labels, loops);
    end_with_jmp(cur, l);
    // This test has to come before the nobreak part, whose link to e would give e a parent and
    // pass for a 'break'.
    if (e->no_parents() && end->preds.size() == exits_before)
        error_at(*this, "infinite loop has no reachable 'abort', 'break', or 'return' statement");
    if (nobreak) {
        auto* n = new Basic_block();
        blocks.push_back(n);
        cur = n;
        nobreak->gen(fun, blocks, cur, end, labels, loops);
        // If generation still stands in n, the whole nobreak part lies in a block that nothing
        // enters. If it has moved on, only the code left in n is certainly unreachable, hence the
        // milder second message. Both values are read before fall_into() links the current block
        // to e.
        const bool left_current = cur == n;
        const bool has_code = n->is_jump_block() || !n->instructions.empty();
        fall_into(cur, e);
        if (n->no_parents()) {
            if (left_current)
                warning_at(*nobreak, W_unreachable_code,
                           "statements in 'nobreak' block are unreachable");
            else if (has_code)
                warning_at(*nobreak, W_unreachable_code,
                           "some statements in 'nobreak' block are unreachable");
        }
    }
    enter_after(e, blocks, cur);
}

// ---- array loops -------------------------------------------------------------------

void Qk_arrayloop_statement_base::finish(Qk_function* fun) {
    // Supplies hidden variables where the script named none: an array called 'list' gets
    // _list_index and _list_size. This has to happen before gen_check(), which would otherwise
    // write slot 0 for them. The name is cut to 99 characters, so the result fits the buffer.
    if (!fun || !array) return;
    char name[128];
    const std::string& a = array->name;
    if (!index) {
        std::snprintf(name, sizeof name, "_%.99s_index", a.c_str());
        index = fun->add_var_symbol(name, true);
    }
    if (!size) {
        std::snprintf(name, sizeof name, "_%.99s_size", a.c_str());
        size = fun->add_var_symbol(name, true);
    }
}

void Qk_arrayloop_statement_base::gen_check(Basic_block* step, Basic_block* taken,
                                            Basic_block* ntaken) {
    // Facts tracked about these variables must not survive the loop step, so its tracker erases
    // them. The tracker runs later, in track_array_info(), which is why the keys are worked out
    // now and captured by value.
    Qk_var_symbol* dropped[] = {element, index, size};
    std::vector<Qk_var_symbol*> keys;
    for (Qk_var_symbol* v : dropped)
        if (v) keys.push_back(tracked_key(v));
    step->attach_tracker([keys](Tracked_map& map, bool) {
        for (Qk_var_symbol* k : keys) map.erase(k);
    });
    int opcode = OP_loop;
    // A static array is recognised first; of the others, a class variable has its own opcode and
    // the rest use OP_loop.
    if (array && array->is_static())
        opcode = OP_staticloop;
    else if (array && array->get_sym_type() == SYM_class_var)
        opcode = OP_clsvarloop;
    step->set_jump(opcode, taken, ntaken);
    // The operands are slot numbers in the fixed order index, size, element, array.
    step->jump->push_u16(slot_of(index));
    step->jump->push_u16(slot_of(size));
    step->jump->push_u16(slot_of(element));
    step->jump->push_u16(slot_of(array));
}

Qk_arrayloop_statement::~Qk_arrayloop_statement() {
    delete body;
    delete nobreak;
}

void Qk_arrayloop_statement::gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur,
                                 Basic_block* end, Qk_label_map& labels,
                                 Qk_loop_data_stack& loops) {
    if (!body && !nobreak) return;
    // Only after an error already reported (an undeclared array).
    if (!array || !element) return;
    // Emitted in the block before s, so the back edge and 'continue', which both go to s, do not
    // run it again.
    cur->emit(0x2E);   // initloop
    auto* s = new Basic_block();
    cur->set_taken(s);
    blocks.push_back(s);
    auto* b = new Basic_block();
    blocks.push_back(b);
    auto* n = new Basic_block();
    auto* e = new Basic_block();
    gen_check(s, b, n);
    cur = b;
    gen_body(body, Qk_loop_data{s, e, label}, fun, blocks, cur, end, labels, loops);
    end_with_jmp(cur, s);
    gen_nobreak(nobreak, n, e, fun, blocks, cur, end, labels, loops);
    enter_after(e, blocks, cur);
}

void Qk_arrayloop_attend_statement::gen(Qk_function*, Qk_block_list& blocks, Basic_block*& cur,
                                        Basic_block*, Qk_label_map& labels, Qk_loop_data_stack&) {
    // gen_code() creates the blocks for the function's labels before it generates the body, so a
    // label that stands further down is found as well.
    auto it = labels.find(target);
    if (it == labels.end()) {
        error_at(*this, "use of undeclared label '%s'", target.c_str());
        return;
    }
    if (!array || !element) return;
    auto* s = new Basic_block();
    cur->set_taken(s);
    blocks.push_back(s);
    auto* x = new Basic_block();
    // Another element continues in x, with the code after this statement; the end of the array
    // leads to the label. No initloop is emitted here, so index and size must already be set.
    gen_check(s, x, it->second);
    enter_after(x, blocks, cur);
}

// ---- switch ------------------------------------------------------------------------

Qk_switch_case_statement::~Qk_switch_case_statement() { delete body; }

void Qk_switch_case_statement::gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur,
                                   Basic_block* end, Qk_label_map& labels,
                                   Qk_loop_data_stack& loops) {
    if (body) body->gen(fun, blocks, cur, end, labels, loops);
}

Qk_switch_expression_case_statement::~Qk_switch_expression_case_statement() { delete value; }

void Qk_switch_expression_case_statement::gen_test(Basic_block* block) {
    // Expects the switch value to be pushed already. The comparison is for inequality, so a match
    // gives false and gen() routes that outcome to the case body.
    if (value) value->gen_value(block);
    block->emit(0x1A);   // cmpne
}

Qk_switch_statement::Qk_switch_statement(Qk_expression* expr,
                                         const std::vector<Qk_switch_case_statement*>& list)
    : expr(expr), cases(list) {
    Qk_switch_case_statement* first_default = nullptr;
    for (Qk_switch_case_statement* c : cases) {
        if (!c || !c->is_default()) continue;
        if (first_default) {
            error_at(*c, "multiple default labels in one switch statement");
            note_at(*first_default, "previous default label is here");
        } else {
            first_default = c;
        }
    }
}

Qk_switch_statement::~Qk_switch_statement() {
    delete expr;
    for (Qk_switch_case_statement* c : cases) delete c;
    delete tested_;
}

void Qk_switch_statement::gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur,
                              Basic_block* end, Qk_label_map& labels,
                              Qk_loop_data_stack& loops) {
    // The value is held in a variable because it is pushed again for every case test.
    Qk_var_symbol* v = expr ? expr->need_var(cur, fun) : nullptr;
    if (!v) {
        error_at(expr ? static_cast<const Qk_location&>(*expr) : *this,
                 "switch value cannot be held in a variable for its case tests");
        return;
    }
    delete tested_;
    {
        Node_location_guard here(*this);
        tested_ = new Qk_var_expression(v);
    }
    std::vector<Basic_block*> bodies;
    Basic_block* default_block = nullptr;
    for (Qk_switch_case_statement* c : cases) {
        if (!c) {
            // The null entry keeps bodies in step with cases, as the second pass uses one index
            // for both.
            bodies.push_back(nullptr);
            continue;
        }
        auto* body_block = new Basic_block();
        bodies.push_back(body_block);
        if (c->is_default()) {
            // A default gets no test, only a remembered block, so its position does not matter for
            // matching. With cases 1, default, 2, the value 2 still reaches the last body, while 7
            // fails both tests, enters the default and falls on into case 2.
            default_block = body_block;
            continue;
        }
        tested_->gen_value(cur);
        c->gen_test(cur);
        auto* y = new Basic_block();
        cur->set_jump(OP_jne, y, body_block);
        blocks.push_back(y);
        cur = y;
    }
    auto* e = new Basic_block();
    end_with_jmp(cur, default_block ? default_block : e);
    bool first = true;
    for (size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i]) continue;
        // Links the previous body to this one for fall-through. The first body has no predecessor
        // of that kind, since cur is still the last test block and already has its jump.
        if (!first) fall_into(cur, bodies[i]);
        first = false;
        blocks.push_back(bodies[i]);
        cur = bodies[i];
        // 'break' leaves the switch, but 'continue' keeps the target of the enclosing loop. top()
        // has an entry even outside a loop, because gen_code() pushes an empty one first.
        loops.push(Qk_loop_data{loops.top().continue_block, e, std::string()});
        cases[i]->gen(fun, blocks, cur, end, labels, loops);
        loops.pop();
    }
    fall_into(cur, e);
    enter_after(e, blocks, cur);
}
