/*
 * Turns array, element and script expressions into instructions in a Basic_block and works out how
 * long arrays and scripts are. This happens in two stages: gen_value and gen_assign emit code and
 * attach trackers, and the trackers run later against a Tracked_map, giving their messages only
 * when report is set. Lengths travel as a number plus a known flag, and in a plain array one
 * unknown part makes the whole unknown. Several trackers hold a raw this or a raw instruction
 * pointer, so the expressions and the emitted instructions must outlive the last tracking run.
 */
#include "array_expression.h"

#include "symbols.h"

namespace {

// Sum of script lengths; unknown as soon as one part is, or past int32.
struct Length_sum {
    int64_t sum = 0;
    bool known = true;
    void add(std::pair<int32_t, bool> part) {
        if (!known) return;
        if (!part.second) {
            known = false;
            return;
        }
        sum += part.first;
        // The 64-bit sum cannot wrap, as it stops growing at the first step past the limit;
        // 0x7FFFFFFF + 1 becomes unknown, not negative.
        if (sum > 0x7FFFFFFF) known = false;
    }
    std::pair<int32_t, bool> result() const {
        return known ? std::make_pair(static_cast<int32_t>(sum), true) : std::make_pair(0, false);
    }
};

}  // namespace

// ---- arrays ---------------------------------------------------------------------

Qk_array_expression::Qk_array_expression(Qk_expression* e) { elements.push_back(e); }

Qk_array_expression::Qk_array_expression(Qk_expression* e1, Qk_expression* e2) {
    elements.push_back(e1);
    elements.push_back(e2);
}

Qk_array_expression::~Qk_array_expression() {
    for (Qk_expression* e : elements) delete e;
}

void Qk_array_expression::concat(Qk_expression* e) {
    if (e) e->append_to(this);
}

void Qk_array_expression::append_to(Qk_array_expression* array) {
    if (contains_repeat) array->contains_repeat = true;
    for (Qk_expression* e : elements) array->elements.push_back(e);
    // Without this, the destructor run by delete would free elements the other array now owns.
    elements.clear();
    delete this;
}

// Null elements are neither generated nor counted, so {a, null, b} generates b, then a, and
// returns 2.
int Qk_array_expression::gen_values(Basic_block* block) {
    int count = 0;
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        if (!*it) continue;
        (*it)->gen_value(block);
        ++count;
    }
    return count;
}

void Qk_array_expression::gen_value(Basic_block* block) {
    const int count = gen_values(block);
    // The count goes into a 16-bit operand. The elements' code is already in the block here; only
    // the closing instruction is left out.
    if (count > 0xFFFF) {
        error_at(*this, "array has %d elements; at most 65535 are supported", count);
        return;
    }
    block->emit(0x1E).push_u16(static_cast<uint32_t>(count));
}

Qk_array_info Qk_array_expression::get_array_info(Tracked_map& map) {
    Qk_array_info info;
    info.kind = 2;
    int64_t sum = 0;
    bool known = true;
    bool repeat = contains_repeat;
    for (Qk_expression* e : elements) {
        if (!e) continue;
        const Qk_array_info part = e->get_array_info(map);
        // Collected before the length test, so a repeat is still noticed after the first element
        // of unknown length.
        repeat = repeat || part.contains_repeat;
        if (!known) continue;
        if (!part.length_known) {
            known = false;
            continue;
        }
        sum += part.length;
        if (sum > 0x7FFFFFFF) known = false;
    }
    info.length_known = known;
    info.length = known ? static_cast<int32_t>(sum) : 0;
    info.contains_repeat = repeat;
    return info;
}

std::pair<int32_t, bool> Qk_array_expression::get_script_length(Tracked_map& map) {
    Length_sum total;
    for (Qk_expression* e : elements)
        if (e) total.add(e->get_script_length(map));
    return total.result();
}

// ---- appending ------------------------------------------------------------------

Qk_append_expression::Qk_append_expression(Qk_expression* target, Qk_array_expression* appended)
    : Qk_array_expression(target, appended) {}

// The base destructor runs next and deletes the appended array; deleting the nulled slot does
// nothing.
Qk_append_expression::~Qk_append_expression() {
    // The assignment statement deletes the shared target.
    elements[0] = nullptr;
}

void Qk_append_expression::gen_value(Basic_block* block) {
    block->attach_tracker([this](Tracked_map& map, bool report) {
        if (!report || !target()) return;
        Qk_array_info acc = target()->get_array_info(map);
        if (!appended()) return;
        for (Qk_expression* e : appended()->elements) {
            if (!e) continue;
            const Qk_array_info part = e->get_array_info(map);
            // Kind 3 is what Qk_script_expression gives a script. Each element is compared with
            // everything joined so far, not just with the target, and the warning comes when
            // exactly one side is a script.
            if ((acc.kind == 3) != (part.kind == 3))
                warning_at(*this, W_script_mismatch,
                           "concatenating a script with a value not tracked as a script");
            acc = concat_array_info(acc, part);
        }
    });
    Qk_array_expression::gen_value(block);
}

Qk_array_info Qk_append_expression::get_array_info(Tracked_map& map) {
    Qk_array_info info = target() ? target()->get_array_info(map) : Qk_array_info::unknown();
    if (appended())
        for (Qk_expression* e : appended()->elements)
            if (e) info = concat_array_info(info, e->get_array_info(map));
    return info;
}

// ---- element access -------------------------------------------------------------

void Qk_arrayelem_expression::gen_value(Basic_block* block) {
    if (!index || !array) return;
    index->gen_value(block);
    block->emit(load_opcode()).push_u16(static_cast<uint32_t>(array->slot));
}

// Only the index and the store are emitted; the value to be stored is not generated here.
void Qk_arrayelem_expression::gen_assign(Basic_block* block) {
    if (!index || !array) return;
    index->gen_value(block);
    block->emit(store_opcode()).push_u16(static_cast<uint32_t>(array->slot));
    track_assignment(block);
}

void Qk_arrayelem_expression::track_assignment(Basic_block* block) {
    if (!array) return;
    // The index does not depend on the tracked state: fold it once here
    // rather than on every tracking run.
    int i = 0;
    // A constant outside the signed 16-bit range is treated like a variable index, which makes the
    // tracked length unknown.
    const bool constant = index && index->eval_const(i) && i >= -32768 && i <= 32767;
    // Copied so that the tracker does not depend on this node staying alive.
    Qk_var_symbol* var = array;
    block->attach_tracker([var, constant, i](Tracked_map& map, bool) {
        if (constant && i < 1) return;
        Qk_array_info info = map.get(var);
        if (constant) {
            // Indexes count from 1: with a tracked length of 3, storing to a[5] makes it 5 and
            // storing to a[2] leaves it at 3. An unknown length stays unknown.
            if (info.length_known && i > info.length) info.length = i;
        } else {
            info.length_known = false;
            info.length = 0;
        }
        if (info.kind != 3) info.kind = 2;
        map.set(var, info);
    });
}

// ---- scripts --------------------------------------------------------------------

void Qk_script_expression::gen_value(Basic_block* block) {
    // Whether a value is a script depends on the tracked state, so both checks wait for the
    // reporting run. The same code is emitted whatever they find.
    if (dereference) {
        block->attach_tracker([this](Tracked_map& map, bool report) {
            if (!report || !inner) return;
            const Qk_array_info info = inner->get_array_info(map);
            if (info.kind != 3)
                error_at(*this, "script dereference requires a value tracked as a script");
            else if (info.contains_repeat)
                error_at(*this,
                         "cannot dereference a script containing a repeat inside another repeat");
        });
    }
    if (inner) inner->gen_value(block);
}

Qk_array_info Qk_script_expression::get_array_info(Tracked_map& map) {
    Qk_array_info info = inner ? inner->get_array_info(map) : Qk_array_info::unknown();
    if (!dereference) info.kind = 3;
    return info;
}

std::pair<int32_t, bool> Qk_script_expression::get_script_length(Tracked_map& map) {
    if (dereference) {
        const Qk_array_info info = inner ? inner->get_array_info(map) : Qk_array_info::unknown();
        if (info.kind == 3) return {info.length_known ? info.length : 0, info.length_known};
        // The tracker from gen_value reports this case; a known length of 0 keeps the repeat
        // offset from adding an unknown-length error.
        return {0, true};
    }
    return inner ? inner->get_script_length(map) : std::make_pair(1, true);
}

void Qk_script_offset_expression::capture_state(Basic_block* block) {
    // A new map on each call, so trackers attached earlier keep their own state.
    snapshot = std::make_shared<Tracked_map>();
    std::shared_ptr<Tracked_map> into = snapshot;
    block->attach_tracker([into](Tracked_map& map, bool) { *into = map; });
}

void Qk_script_offset_expression::gen_value(Basic_block* block) {
    // The pointer stays valid while more code is emitted, because Instruction_list links its nodes
    // and does not move them.
    Instruction* placeholder = &block->emit(OP_pushi);
    placeholder->push_u16(0);
    std::shared_ptr<Tracked_map> snap = snapshot;
    block->attach_tracker([this, placeholder, snap](Tracked_map& map, bool report) {
        if (!report) return;
        Tracked_map& where = snap ? *snap : map;
        int64_t sum = 0;
        for (Qk_expression* e : spans) {
            if (!e) continue;
            const auto len = e->get_script_length(where);
            if (!len.second) {
                error_at(*e, "cannot repeat script: array length is unknown");
                return;
            }
            sum += len.first;
            if (sum > 0x7FFFFFFF) {
                error_at(*e, "script array length exceeds the supported range");
                return;
            }
        }
        // Spans of 5 and 3 give -8. A total of 40000 does not fit 16 bits when negated, so the
        // placeholder becomes the 32-bit form.
        push_int_operand(*placeholder, static_cast<int32_t>(-sum));
    });
}

Qk_array_info Qk_script_offset_expression::get_array_info(Tracked_map&) {
    return Qk_array_info::single();
}

void Qk_repeated_script_expression::gen_value(Basic_block* block) {
    // Must precede the operands: the offset's gen_value, reached through the right operand, copies
    // the snapshot pointer when it attaches its tracker.
    if (offset) offset->capture_state(block);
    Qk_binary_expression::gen_value(block);
}

std::pair<int32_t, bool> Qk_repeated_script_expression::get_script_length(Tracked_map& map) {
    if (!left) return {0, false};
    const auto len = left->get_script_length(map);
    if (!len.second) return {0, false};
    // The repeat count plays no part, as the script jumps back instead of being copied: 5
    // commands' length plus a command_length of 3 is 8.
    const int64_t sum = int64_t{len.first} + command_length;
    if (sum > 0x7FFFFFFF) return {0, false};
    return {static_cast<int32_t>(sum), true};
}
