#include "optimise.h"

#include <iterator>
#include <map>
#include <stdexcept>

namespace {

bool is_boundary(const Basic_block* b) { return b && b->index == -1; }

bool ends_with_jmp(const Basic_block* b) { return b->jump && b->jump->opcode == OP_jmp; }

bool is_empty_jmp(const Basic_block* b) { return b->instructions.empty() && ends_with_jmp(b); }

int last_opcode(const Basic_block* b) {
    return b->instructions.empty() ? -1 : b->instructions.back()->opcode;
}

// Takes a block out of the graph: its links cleared, every link to it null.
void detach(Basic_block* b) {
    const std::vector<Basic_block*> parents(b->preds.begin(), b->preds.end());
    for (Basic_block* p : parents) {
        if (p->taken == b) {
            p->set_taken(nullptr);
            p->taken_index = -1;
        }
        if (p->ntaken == b) {
            p->set_ntaken(nullptr);
            p->ntaken_index = -1;
        }
    }
    b->preds.clear();
    b->clear_targets();
}

void discard(Basic_block* b, std::vector<Basic_block*>* graveyard) {
    if (graveyard)
        graveyard->push_back(b);
    else
        delete b;
}

// Follows a chain of empty blocks that only jump on, from `from`, to its
// end (or to `stop`). A chain that runs into a cycle of such blocks (labels
// jumping to each other) is left alone: threading it would never end.
Basic_block* walk_chain(Basic_block* from, const Basic_block* stop) {
    static unsigned long long walks = 0;
    const unsigned long long mark = ++walks;
    Basic_block* x = from;
    x->walk_mark = mark;
    while (x != stop && is_empty_jmp(x) && x->taken && x->taken != x) {
        Basic_block* next = x->taken;
        if (next->walk_mark == mark) return from;
        next->walk_mark = mark;
        x = next;
    }
    return x;
}

// Chain ends, remembered with path compression. Nested conditions leave
// chains as long as their depth that every level threads through; walking
// each of them again would cost depth squared. An entry holds while no
// block joins or leaves a chain; the peephole rules that could make one do
// so start a new generation.
class Chain_ends {
public:
    Chain_ends() : generation_(++generations) {}
    void invalidate() { generation_ = ++generations; }

    // The end of the chain from `from`; `from` itself when the chain runs
    // into a cycle.
    Basic_block* end_of(Basic_block* from) {
        path_.clear();
        Basic_block* x = from;
        Basic_block* end = nullptr;
        for (;;) {
            if (x->chain_generation == generation_) {
                if (x->chain_in_progress) {
                    end = nullptr;   // back on this walk's own path: a cycle
                    break;
                }
                end = x->chain_end;
                break;
            }
            if (!(is_empty_jmp(x) && x->taken && x->taken != x)) {
                end = x;
                break;
            }
            x->chain_generation = generation_;
            x->chain_in_progress = true;
            path_.push_back(x);
            x = x->taken;
        }
        for (Basic_block* p : path_) {
            p->chain_end = end;   // null: the chain runs into a cycle
            p->chain_in_progress = false;
        }
        return end ? end : from;
    }

private:
    // Entries live in the blocks (chain_end, chain_generation). Generations
    // count across all optimiser runs, so an entry left by an earlier run
    // over the same blocks is never taken for current; new blocks hold 0.
    static inline unsigned long long generations = 0;
    std::vector<Basic_block*> path_;
    unsigned long long generation_;
};

bool is_threaded_jump(int op) {
    switch (op) {
    case OP_loop: case OP_jne: case OP_cmps: case OP_conv_something:
    case OP_staticloop: case OP_clsvarloop:
        return true;
    default:
        return false;
    }
}

int opposite_comparison(int op) {
    switch (op) {
    case 0x16: return 0x19;
    case 0x19: return 0x16;
    case 0x17: return 0x18;
    case 0x18: return 0x17;
    case 0x1A: return 0x22;
    case 0x22: return 0x1A;
    default: return -1;
    }
}

class Peephole {
public:
    Peephole(Qk_block_chain& blocks, int own_return, std::vector<Basic_block*>& graveyard)
        : blocks_(blocks), own_return_(own_return), graveyard_(graveyard) {}

    // One look at M = *it; true when something changed.
    bool look(Qk_block_chain::iterator it) {
        Basic_block* m = *it;
        auto next = std::next(it);
        Basic_block* n = *next;
        if (m->jump) {
            const int j = m->jump->opcode;
            if (is_threaded_jump(j) && m->ntaken) {
                Basic_block* t = m->ntaken;
                if (is_empty_jmp(t) && t->taken != t) {
                    Basic_block* target = chains_.end_of(t);
                    if (target != t) {
                        m->set_ntaken(target);
                        return true;
                    }
                }
            }
            if (j == OP_jmp) {
                Basic_block* t = m->taken;
                if (t == n) {
                    if (m->instructions.empty()) chains_.invalidate();   // leaves its chain
                    m->jump.reset();
                    return true;
                }
                if (t && !t->jump && is_boundary(t->taken)) {
                    int op = -1;
                    if (t->instructions.empty())
                        op = own_return_;
                    else if (t->instructions.size() == 1) {
                        const int k = t->instructions.front()->opcode;
                        if (is_return_opcode(k) || k == 0x3F || k == 0xBF) op = k;
                    }
                    if (op < 0) return false;
                    if (m->instructions.empty()) chains_.invalidate();
                    m->emit(op);
                    m->jump.reset();
                    m->set_taken(t->taken);
                    m->set_ntaken(nullptr);
                    return true;
                }
                if (t && is_empty_jmp(t) && t->taken != t) {
                    // The walk stops at the next block; only an empty jump
                    // there can lie inside the chain.
                    Basic_block* target = is_empty_jmp(n) ? walk_chain(t, n) : chains_.end_of(t);
                    if (target != t) {
                        m->set_taken(target);
                        return true;
                    }
                }
                return false;
            }
            if (j == OP_jne && m->taken == n) {
                auto after = std::next(next);
                if (after == blocks_.end()) return false;
                Basic_block* p = *after;
                if (!is_empty_jmp(n) || n->preds.size() != 1 || !n->preds.count(m)) return false;
                if (m->ntaken != p || n->taken == m->ntaken) return false;
                const int last = last_opcode(m);
                if (last == 0x10)
                    m->instructions.pop_back();
                else if (opposite_comparison(last) >= 0)
                    m->instructions.back()->opcode = opposite_comparison(last);
                else
                    m->emit(0x10);
                m->set_ntaken(n->taken);
                m->set_taken(p);
                detach(n);
                blocks_.erase(next);
                graveyard_.push_back(n);
                return true;
            }
            return false;
        }
        if (m->taken == n && n->preds.size() == 1) {
            if (m->instructions.empty() && is_empty_jmp(n)) chains_.invalidate();   // m joins a chain
            m->absorb_next();
            detach(n);
            blocks_.erase(next);
            graveyard_.push_back(n);
            return true;
        }
        if (is_boundary(m->taken) && !n->jump && is_boundary(n->taken) &&
            is_return_opcode(last_opcode(m)) && n->instructions.size() == 1 &&
            last_opcode(n) == last_opcode(m)) {
            m->set_taken(n);
            m->instructions.pop_back();
            return true;
        }
        return false;
    }

    // Links were changed outside the rules (dead blocks removed).
    void links_changed() { chains_.invalidate(); }

private:
    Chain_ends chains_;
    Qk_block_chain& blocks_;
    int own_return_;
    std::vector<Basic_block*>& graveyard_;
};

// Uses the target indices the layout stored in the block, so the target
// block itself is not read again.
int jump_displacement(const Basic_block* b, const std::vector<int>& offsets, int own_offset,
                      int own_size) {
    const int target = b->jump->opcode == OP_jmp ? b->taken_index : b->ntaken_index;
    if (target < 0 || target >= static_cast<int>(offsets.size()))
        throw std::runtime_error("jump without a target in the layout");
    return offsets[static_cast<size_t>(target)] - (own_offset + own_size);
}

bool fits16(int v) { return v >= -32768 && v <= 32767; }

int block_size(const Basic_block* b) {
    int n = 0;
    for (const auto& instr : b->instructions) n += instr->size();
    if (b->jump && b->jump->opcode != -1) n += b->jump->size();
    return n;
}

}  // namespace

bool is_return_opcode(int op) { return op == 0x25 || op == 0x2C || op == 0x2D || op == 0x32; }

int remove_dead_blocks(Qk_block_chain& blocks, Basic_block* end,
                       std::vector<Basic_block*>* graveyard) {
    int total = 0;
    for (;;) {
        int removed = 0;
        for (auto it = blocks.begin(); it != blocks.end();) {
            Basic_block* b = *it;
            if (!b->taken) {
                b->jump.reset();
                b->set_taken(end);
                b->set_ntaken(nullptr);
            }
            if (b->reachable && !b->preds.empty()) {
                bool bypass = !b->jump && b->instructions.empty() && !is_boundary(b->taken);
                if (bypass)
                    for (Basic_block* p : b->preds)
                        if (!((!p->jump && p->taken) || ends_with_jmp(p))) {
                            bypass = false;
                            break;
                        }
                if (!bypass) {
                    ++it;
                    continue;
                }
                b->unlink();
            } else {
                detach(b);
            }
            it = blocks.erase(it);
            discard(b, graveyard);
            ++removed;
        }
        total += removed;
        if (removed == 0) return total;
    }
}

int compute_offsets(const std::vector<Basic_block*>& blocks, std::vector<int>& offsets) {
    offsets.assign(blocks.size(), 0);
    int at = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        offsets[i] = at;
        at += block_size(blocks[i]);
    }
    return at;
}

namespace {

// Clean step: every empty block without a jump is passed over. Bypassing
// is order-independent (each link ends at the first block of its chain
// that is not bypassed), so it runs from the back, where every link is
// re-pointed once instead of once per block of a long chain. Empty blocks
// that fall into each other in a cycle are left for the dead-block pass.
void bypass_empty_blocks(Qk_block_chain& blocks, std::vector<Basic_block*>& graveyard) {
    // Marks in the blocks' scratch field, all cleared again below.
    enum : int { candidate = 1, on_walk = 2, walked = 4 };
    for (Basic_block* b : blocks)
        if (!b->jump && b->instructions.empty() && b->taken) b->scratch = candidate;
    // Drop candidates on cycles of candidates.
    std::vector<Basic_block*> cyclic;
    std::vector<Basic_block*> path;
    for (Basic_block* start : blocks) {
        if (start->scratch != candidate) continue;
        path.clear();
        Basic_block* x = start;
        while (x && x->scratch == candidate) {
            x->scratch |= on_walk;
            path.push_back(x);
            x = x->taken;
        }
        if (x && x->scratch == (candidate | on_walk)) {
            for (auto it = path.rbegin(); it != path.rend(); ++it) {
                cyclic.push_back(*it);
                if (*it == x) break;
            }
        }
        for (Basic_block* p : path) p->scratch = candidate | walked;
    }
    for (Basic_block* c : cyclic) c->scratch = walked;
    for (auto it = blocks.end(); it != blocks.begin();) {
        --it;
        Basic_block* b = *it;
        const bool bypass = (b->scratch & candidate) != 0;
        b->scratch = 0;
        if (!bypass) continue;
        b->unlink();
        graveyard.push_back(b);
        it = blocks.erase(it);
    }
}

void share_returns(Qk_block_chain& blocks, Basic_block* end, std::vector<Basic_block*>& graveyard) {
    std::map<int, Basic_block*> shared;
    std::vector<Basic_block*> order(blocks.rbegin(), blocks.rend());
    for (Basic_block* p : order) {
        if (p->jump || p->taken != end || !is_return_opcode(last_opcode(p))) continue;
        const int op = last_opcode(p);
        auto found = shared.find(op);
        if (found == shared.end()) {
            shared[op] = p;
            continue;
        }
        if (p->instructions.size() != 1) continue;
        Basic_block* r = found->second;
        if (r->instructions.size() != 1) {
            auto* s = new Basic_block();
            graveyard.push_back(s);
            s->emit(op);
            s->set_taken(end);
            s->reachable = true;
            blocks.push_back(s);
            r->instructions.pop_back();
            r->set_jump(OP_jmp, s, nullptr);
            found->second = s;
            r = s;
        }
        p->instructions.pop_back();
        p->set_jump(OP_jmp, r, nullptr);
    }
}

}  // namespace

Byte_vector optimise_and_layout(Qk_block_chain& blocks, Basic_block* initial, Basic_block* end,
                                const std::vector<Basic_block*>& label_blocks, int own_return,
                                std::vector<Basic_block*>& graveyard, Qk_optimiser_stats* stats) {
    // Clean. Trailing blocks nothing reaches go first; their links are
    // cleared so no later decision counts them as predecessors.
    while (!blocks.empty() && blocks.back()->preds.empty()) {
        Basic_block* b = blocks.back();
        blocks.pop_back();
        detach(b);
        graveyard.push_back(b);
    }
    bypass_empty_blocks(blocks, graveyard);
    Basic_block::mark_reachable(initial);
    for (Basic_block* l : label_blocks)
        if (!l->reachable) detach(l);
    remove_dead_blocks(blocks, end, &graveyard);

    share_returns(blocks, end, graveyard);

    Peephole peephole(blocks, own_return, graveyard);
    for (;;) {
        bool changed = false;
        while (blocks.size() >= 2) {
            bool pass_changed = false;
            if (stats) ++stats->passes;
            for (auto it = blocks.begin(); it != blocks.end() && std::next(it) != blocks.end();) {
                if (peephole.look(it))
                    pass_changed = true;   // look at the same block again
                else
                    ++it;
            }
            if (!pass_changed) break;
            changed = true;
        }
        if (stats) ++stats->sweeps;
        const int removed = remove_dead_blocks(blocks, end, &graveyard);
        if (removed) peephole.links_changed();
        if (!changed && removed == 0) break;
    }

    // Layout. Each block's size is measured once and kept up to date as its
    // jump widens.
    std::vector<Basic_block*> order;
    order.reserve(blocks.size());
    for (Basic_block* b : blocks) {
        b->index = static_cast<int>(order.size());
        order.push_back(b);
    }
    std::vector<int> sizes(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        Basic_block* b = order[i];
        b->taken_index = b->taken ? b->taken->index : -1;
        b->ntaken_index = b->ntaken ? b->ntaken->index : -1;
        sizes[i] = block_size(b);
    }
    std::vector<int> offsets(order.size());
    for (;;) {
        if (stats) ++stats->widening_iterations;
        int at = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            offsets[i] = at;
            at += sizes[i];
        }
        bool widened = false;
        for (size_t i = 0; i < order.size(); ++i) {
            Basic_block* b = order[i];
            if (!b->jump || b->jump->opcode == -1 || b->jump->wide) continue;
            if (!fits16(jump_displacement(b, offsets, offsets[i], sizes[i]))) {
                b->jump->wide = true;
                sizes[i] += 2;
                widened = true;
            }
        }
        if (!widened) break;
    }

    Byte_vector code;
    compute_offsets(order, offsets);
    code.reserve(order.empty() ? 1 : static_cast<size_t>(offsets.back() + sizes.back()) + 1);
    for (size_t i = 0; i < order.size(); ++i) {
        Basic_block* b = order[i];
        b->write_code(code);
        if (b->jump && b->jump->opcode != -1) {
            const int disp = jump_displacement(b, offsets, offsets[i], sizes[i]);
            if (b->jump->wide)
                append_u32(code, static_cast<uint32_t>(disp));
            else
                append_u16(code, static_cast<uint32_t>(disp));
        }
    }
    if (order.empty() || !is_return_opcode(last_opcode(order.back()))) code.push_back(static_cast<unsigned char>(own_return));
    return code;
}
