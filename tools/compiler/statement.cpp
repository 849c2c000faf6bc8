/*
 * Turns the statement tree of a function into a graph of basic blocks. Each gen appends code to
 * cur and leaves cur at the block where the next statement continues, adding new blocks to the
 * list in the order the code should lie. Statements that leave or jump close cur and open a fresh
 * block for whatever follows. Targets come from the label map and the loop stack, which must hold
 * their entries before gen looks them up. Assignments, script assumptions and catch blocks also
 * attach trackers, callbacks that later update what is known about variables.
 */
#include "statement.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "array_expression.h"
#include "expression.h"
#include "function.h"
#include "symbols.h"

namespace {
int tmperror_counter = 0;

// The constructor registers the reset hook during static initialisation, so no caller has to do
// it.
struct Register_counters {
    Register_counters() { register_reset_hook(&reset_statement_counters); }
} register_counters;

// A block whose last instruction is one of these already has its way out. Returns below emit 0x25,
// 0x2D or 0x32, and aborts 0x3F or 0xBF; the label statement asks this before adding a
// fall-through edge.
bool is_leaving_opcode(int op) {
    switch (op) {
    case 0x25: case 0x2C: case 0x2D: case 0x32: case 0x3F: case 0xBF:
        return true;
    default:
        return false;
    }
}
}  // namespace

void reset_statement_counters() { tmperror_counter = 0; }

void qk_internal_failure(const char* expression, const char* file, int line) {
    // Pending output is flushed by hand because abort need not flush open streams.
    std::fflush(stdout);
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

void Qk_loop_data_stack::pop() {
    if (entries_.empty()) throw std::runtime_error("Loop data stack underflow!");
    entries_.pop_back();
}

Qk_loop_data& Qk_loop_data_stack::top() {
    if (entries_.empty()) throw std::runtime_error("Loop data stack underflow!");
    return entries_.back();
}

// Searches from the innermost entry outwards, so an inner loop hides an outer one with the same
// label. The pointer refers into the stack and must not be used after its entry is popped.
Qk_loop_data* Qk_loop_data_stack::find(const std::string& label) {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->label == label) return &*it;
    return nullptr;
}

void end_with_jmp(Basic_block* block, Basic_block* target) { block->set_jump(OP_jmp, target, nullptr); }
// The opcode -1 records a successor without naming a jump instruction.
void fall_into(Basic_block* block, Basic_block* target) { block->set_jump(-1, target, nullptr); }

Basic_block* start_block(Qk_block_list& blocks, Basic_block*& cur) {
    cur = new Basic_block();
    blocks.push_back(cur);
    return cur;
}

void Qk_statement::gen(Qk_function*, Qk_block_list&, Basic_block*&, Basic_block*, Qk_label_map&,
                       Qk_loop_data_stack&) {
    throw std::runtime_error("statement without code generation");
}

// ---- block ----------------------------------------------------------------------

Qk_block_statement::~Qk_block_statement() {
    for (Qk_statement* s : statements) delete s;
}

void Qk_block_statement::gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur,
                             Basic_block* end, Qk_label_map& labels, Qk_loop_data_stack& loops) {
    for (Qk_statement* s : statements)
        if (s) s->gen(fun, blocks, cur, end, labels, loops);
}

// Only the last statement decides; an empty list or a null last entry gives false.
bool Qk_block_statement::falls_through() {
    return !statements.empty() && statements.back() && statements.back()->falls_through();
}

// The first statement that accepts the label keeps it, and later ones are not asked.
bool Qk_block_statement::set_label(const std::string& label) {
    bool taken = false;
    for (Qk_statement* s : statements) {
        taken = s && s->set_label(label);
        if (taken) break;
    }
    return taken;
}

// ---- assignments ----------------------------------------------------------------

Qk_assignment_statement::~Qk_assignment_statement() {
    delete value;   // an append expression leaves the shared target to us
    delete target;
}

void Qk_assignment_statement::gen(Qk_function*, Qk_block_list&, Basic_block*& cur, Basic_block*,
                                  Qk_label_map&, Qk_loop_data_stack&) {
    if (value) value->gen_value(cur);
    if (target) target->gen_assign(cur);
    Qk_var_symbol* var = target ? target->get_var() : nullptr;
    if (var && value) {
        Qk_var_symbol* key = tracked_key(var);
        Qk_expression* v = value;
        // The tracker runs after generation and holds bare pointers, so the expression must still
        // exist then. The value's information is worked out before the map is changed, so in x =
        // [x, 1] the inner x still means the old one.
        cur->attach_tracker([key, v](Tracked_map& map, bool) { map.set(key, v->get_array_info(map)); });
    }
}

void Qk_assume_script_statement::gen(Qk_function*, Qk_block_list&, Basic_block*& cur, Basic_block*,
                                     Qk_label_map&, Qk_loop_data_stack&) {
    if (!var) return;
    Qk_var_symbol* key = tracked_key(var);
    cur->attach_tracker([this, key](Tracked_map& map, bool report) {
        const Qk_array_info* old = map.find(key);
        // Contradictions are reported only when the caller asks for it; the map is updated either
        // way. With a known length of 3, an assumed length of 5 is an error, while an unknown
        // length accepts any assumption.
        if (report && old) {
            if (old->kind == 1)
                error_at(*this, "assume_script contradicts known scalar value of '%s'",
                         var->name.c_str());
            else if (old->length_known && old->length != length)
                error_at(*this, "assume_script length %d contradicts known length %d of '%s'",
                         length, old->length, var->name.c_str());
        }
        Qk_array_info info = Qk_array_info::script(length);
        // The assumption speaks only of the length, so what was known about repeats is carried
        // over.
        info.contains_repeat = old ? old->contains_repeat : false;
        map.set(key, info);
    });
}

// ---- if -------------------------------------------------------------------------

Qk_if_statement::~Qk_if_statement() {
    delete condition;
    delete then_part;
    delete else_part;
}

// The blocks are listed as then, else, after. A constant condition emits no test: if (0) jumps
// past the then block, and if (1) falls into it. The part not chosen is still generated, since a
// goto may lead to a label inside it.
void Qk_if_statement::gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur,
                          Basic_block* end, Qk_label_map& labels, Qk_loop_data_stack& loops) {
    if (!then_part && !else_part) return;
    Basic_block* t = new Basic_block();
    Basic_block* a = new Basic_block();
    blocks.push_back(t);
    enum { never, always, tested } how;
    int value = 0;
    const bool folds = condition && condition->eval_const(value);
    if (!condition || (folds && value == 0))
        how = never;
    else if (folds)
        how = always;
    else
        how = tested;
    Basic_block* test = cur;
    if (how == never)
        end_with_jmp(test, a);
    else if (how == always)
        fall_into(test, t);
    else {
        condition->gen_value(test);
        test->set_jump(OP_jne, t, a);
    }
    cur = t;
    if (then_part) then_part->gen(fun, blocks, cur, end, labels, loops);
    // The then part may have opened further blocks, so its end is cur and not necessarily t.
    Basic_block* then_end = cur;
    if (else_part) {
        Basic_block* l = new Basic_block();
        blocks.push_back(l);
        // The test was first aimed at the block after the statement, as the else block did not
        // exist yet; its false edge is now moved there. For a condition that is always true there
        // is no such edge to move.
        if (how == never)
            end_with_jmp(test, l);
        else if (how == tested)
            test->set_ntaken(l);
        // The else block lies between the end of the then part and a, so this edge needs a real
        // jump, unlike the fall-through used when there is no else.
        end_with_jmp(then_end, a);
        cur = l;
        else_part->gen(fun, blocks, cur, end, labels, loops);
        fall_into(cur, a);
    } else {
        fall_into(then_end, a);
    }
    blocks.push_back(a);
    cur = a;
}

// ---- try / catch ----------------------------------------------------------------

Qk_trycatch_statement::~Qk_trycatch_statement() {
    delete try_body;
    delete catch_body;
}

void Qk_trycatch_statement::gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur,
                                Basic_block* end, Qk_label_map& labels, Qk_loop_data_stack& loops) {
    if (!try_body) return;
    Basic_block* t = new Basic_block();
    Basic_block* k = new Basic_block();
    Basic_block* e = new Basic_block();
    cur->set_jump(OP_starttry, t, k);
    blocks.push_back(t);
    cur = t;
    try_body->gen(fun, blocks, cur, end, labels, loops);
    cur->emit(0x62);
    end_with_jmp(cur, e);
    if (!catch_var) {
        // Ten characters of prefix, at most eleven for an int and the terminator make 22 bytes,
        // well within 50. The number is taken after the try body is generated, so a nested try
        // there gets the lower one.
        char name[50];
        std::snprintf(name, sizeof name, "_tmperror_%d", tmperror_counter++);
        // A user variable of that name is reported as a redefinition at
        // this statement; the thrown value is then not stored.
        Node_location_guard here(*this);
        catch_var = fun->add_var_symbol(name, true);
    }
    blocks.push_back(k);
    // A throw can come from any point of the try body, so nothing known before it can be relied on
    // in the catch block.
    k->attach_tracker([](Tracked_map& map, bool) { map.clear(); });
    // The thrown value is stored before any catch code is generated into this block.
    if (catch_var) catch_var->gen_assign(k);
    cur = k;
    if (catch_body) {
        catch_body->gen(fun, blocks, cur, end, labels, loops);
        fall_into(cur, e);
    }
    blocks.push_back(e);
    cur = e;
}

// ---- leaving ----------------------------------------------------------------------

Qk_return_statement::~Qk_return_statement() { delete value; }

void Qk_return_statement::gen(Qk_function*, Qk_block_list& blocks, Basic_block*& cur,
                              Basic_block* end, Qk_label_map&, Qk_loop_data_stack&) {
    int v = 0;
    // A constant zero needs no value pushed: return 0 emits only 0x32, whereas return 5 generates
    // the 5 and then 0x2D.
    if (value && value->eval_const(v) && v == 0) {
        cur->emit(0x32);
    } else if (value) {
        value->gen_value(cur);
        cur->emit(0x2D);
    } else {
        cur->emit(0x25);
    }
    fall_into(cur, end);
    // Later statements need a block of their own; added to the closed one, they would follow the
    // return opcode and could replace its edge to end.
    start_block(blocks, cur);
}

Qk_abort_statement::~Qk_abort_statement() { delete value; }

void Qk_abort_statement::gen(Qk_function*, Qk_block_list& blocks, Basic_block*& cur,
                             Basic_block* end, Qk_label_map&, Qk_loop_data_stack&) {
    if (value) {
        value->gen_value(cur);
        cur->emit(0xBF);
    } else {
        cur->emit(0x3F);
    }
    fall_into(cur, end);
    start_block(blocks, cur);
}

namespace {
// An unknown label is reported and the innermost entry used instead, so generation can go on. If
// the stack is empty, top throws.
Qk_loop_data& loop_entry(const Qk_location& at, const std::string& label, Qk_loop_data_stack& loops) {
    if (!label.empty()) {
        if (Qk_loop_data* named = loops.find(label)) return *named;
        error_at(at, "no enclosing loop or breakable statement named '%s'", label.c_str());
    }
    return loops.top();
}
}  // namespace

void Qk_break_statement::gen(Qk_function*, Qk_block_list& blocks, Basic_block*& cur, Basic_block*,
                             Qk_label_map&, Qk_loop_data_stack& loops) {
    end_with_jmp(cur, loop_entry(*this, label, loops).break_block);
    // Without a new block, the next statement to set a jump would overwrite the target of this
    // break.
    start_block(blocks, cur);
}

void Qk_continue_statement::gen(Qk_function*, Qk_block_list& blocks, Basic_block*& cur,
                                Basic_block*, Qk_label_map&, Qk_loop_data_stack& loops) {
    end_with_jmp(cur, loop_entry(*this, label, loops).continue_block);
    start_block(blocks, cur);
}

void Qk_label_statement::gen(Qk_function*, Qk_block_list& blocks, Basic_block*& cur, Basic_block*,
                             Qk_label_map& labels, Qk_loop_data_stack&) {
    auto it = labels.find(label);
    // The label's block was made before generation reached this point, which is what lets an
    // earlier goto aim at it. A missing entry is therefore an internal failure, not a user error.
    QK_CHECK(it != labels.end(), "tools/compiler/qkstmt", __LINE__);
    Basic_block* b = it->second;
    const bool jumps = cur->jump && cur->jump->opcode == OP_jmp;
    const bool leaves = !cur->instructions.empty() && is_leaving_opcode(cur->instructions.back()->opcode);
    // Setting an edge replaces the previous one, so a block that already jumps or leaves must keep
    // its own.
    if (!jumps && !leaves) fall_into(cur, b);
    // The block joins the list only here, which places its code where the label stands in the
    // source.
    blocks.push_back(b);
    cur = b;
}

void Qk_goto_statement::gen(Qk_function*, Qk_block_list& blocks, Basic_block*& cur, Basic_block*,
                            Qk_label_map& labels, Qk_loop_data_stack&) {
    auto it = labels.find(label);
    if (it == labels.end()) {
        error_at(*this, "use of undeclared label '%s'", label.c_str());
        // No edge is set after the error, so the following statements simply continue in cur.
        return;
    }
    end_with_jmp(cur, it->second);
    start_block(blocks, cur);
}

// ---- messages and the rest ------------------------------------------------------

Qk_message_statement::~Qk_message_statement() { delete parts; }

void Qk_message_statement::gen(Qk_function* fun, Qk_block_list&, Basic_block*& cur, Basic_block*,
                               Qk_label_map&, Qk_loop_data_stack&) {
    if (!parts) return;
    for (Qk_expression* part : parts->elements) {
        if (!part) continue;
        const int offset = part->get_string_offset();
        // A non-negative offset marks a string constant, and its size picks the operand width:
        // 65535 still fits the 16-bit form, 65536 takes the 32-bit one. Other parts are printed
        // from the slot of a variable that need_var supplies.
        if (offset >= 0) {
            if (offset > 0xFFFF)
                cur->emit(0x9C).push_u32(static_cast<uint32_t>(offset));
            else
                cur->emit(0x1C).push_u16(static_cast<uint32_t>(offset));
            continue;
        }
        Qk_var_symbol* var = part->need_var(cur, fun);
        if (!var) continue;
        cur->emit(0x2F).push_u16(static_cast<uint32_t>(var->slot));
    }
}

void Qk_say_statement::gen(Qk_function* fun, Qk_block_list& blocks, Basic_block*& cur,
                           Basic_block* end, Qk_label_map& labels, Qk_loop_data_stack& loops) {
    Qk_message_statement::gen(fun, blocks, cur, end, labels, loops);
    // Emitted after all the parts, and also when there are none.
    cur->emit(0x33);
}

Qk_delete_statement::~Qk_delete_statement() { delete expr; }

void Qk_delete_statement::gen(Qk_function*, Qk_block_list&, Basic_block*& cur, Basic_block*,
                              Qk_label_map&, Qk_loop_data_stack&) {
    // The statement adds no opcode of its own; what the expression generates is all of its code.
    if (expr) expr->gen_value(cur);
}

void Qk_endconv_statement::gen(Qk_function*, Qk_block_list&, Basic_block*& cur, Basic_block*,
                               Qk_label_map&, Qk_loop_data_stack&) {
    cur->emit(0x40);
}

void array_enum_statement::gen(Qk_function*, Qk_block_list&, Basic_block*& cur, Basic_block*,
                               Qk_label_map&, Qk_loop_data_stack&) {
    // The block is not closed here, so the next statement goes on in the same one.
    cur->emit(0x2E);
}
