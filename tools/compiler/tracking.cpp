#include "tracking.h"

#include <deque>
#include <new>
#include <vector>

#include "basic_block.h"
#include "symbols.h"

bool same_info(const Qk_array_info& a, const Qk_array_info& b) {
    if (a.kind != b.kind || a.length_known != b.length_known ||
        a.contains_repeat != b.contains_repeat)
        return false;
    return !a.length_known || a.length == b.length;
}

Qk_array_info join_array_info(const Qk_array_info& a, const Qk_array_info& b) {
    Qk_array_info r;
    if (a.kind == b.kind)
        r.kind = a.kind;
    else if ((a.kind == 2 || a.kind == 3) && (b.kind == 2 || b.kind == 3))
        r.kind = 2;
    else
        r.kind = 0;
    if (a.length_known == b.length_known && (!a.length_known || a.length == b.length)) {
        r.length_known = a.length_known;
        r.length = a.length;
    }
    r.contains_repeat = a.contains_repeat || b.contains_repeat;
    return r;
}

Qk_array_info concat_array_info(const Qk_array_info& a, const Qk_array_info& b) {
    Qk_array_info r;
    r.kind = (a.kind == 3 || b.kind == 3) ? 3 : 2;
    if (a.length_known && b.length_known) {
        const int64_t sum = int64_t{a.length} + int64_t{b.length};
        if (sum <= 0x7FFFFFFF) {
            r.length = static_cast<int32_t>(sum);
            r.length_known = true;
        }
    }
    r.contains_repeat = a.contains_repeat || b.contains_repeat;
    return r;
}

Qk_var_symbol* tracked_key(Qk_var_symbol* var) {
    Qk_symbol* s = var;
    // Aliases are never circular, but a bound keeps a damaged chain finite.
    for (int guard = 0; s && guard < 1000; ++guard) {
        Qk_symbol* next = s->get_sym();
        if (next == s || !next) break;
        s = next;
    }
    auto* v = dynamic_cast<Qk_var_symbol*>(s);
    return v ? v : var;
}

// ---- persistent hash trie --------------------------------------------------------
//
// A hash array mapped trie: 32-way nodes indexed by 5-bit slices of a hash
// of the key. The hash is a bijection of the pointer, so two keys always
// part within 13 levels. The shape is canonical (a node below the root never
// holds a single leaf alone), so equal maps have equal shapes and maps
// derived from one another share every untouched node: a copy is free, an
// update copies a path of at most a few nodes, and a join or a comparison
// only descends where the two maps differ.

struct Tracked_entry {
    Qk_var_symbol* key = nullptr;   // a leaf when child is null
    Tracked_tree child;
    Qk_array_info info;
};

// A node and its entries (one per set bit, in bit order) in one piece of
// memory.
struct alignas(alignof(Tracked_entry)) Tracked_node : Tracked_node_base {
    uint32_t bitmap = 0;
    uint32_t count = 0;
    Tracked_entry* entries() { return reinterpret_cast<Tracked_entry*>(this + 1); }
    const Tracked_entry* entries() const { return reinterpret_cast<const Tracked_entry*>(this + 1); }
    const Tracked_entry& operator[](size_t i) const { return entries()[i]; }
};

namespace {

constexpr int max_level = 12;   // 13 slices of 5 bits cover the 64-bit hash

// Nodes by entry count (1 to 32) from free lists: a large function makes
// and drops them by the hundred thousand. Sanitizer builds use the plain
// allocator.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool pooled_nodes = false;
#else
constexpr bool pooled_nodes = true;
#endif

struct Node_free {
    Node_free* next;
};

Node_free*& node_free_list(uint32_t count) {
    static Node_free* lists[33] = {};
    return lists[count];
}

size_t node_bytes(uint32_t count) { return sizeof(Tracked_node) + count * sizeof(Tracked_entry); }

// A node with room for `count` entries; the caller constructs the entries.
Tracked_node* new_node(uint32_t bitmap, uint32_t count) {
    void* mem;
    Node_free*& list = node_free_list(count);
    if (pooled_nodes && list) {
        mem = list;
        list = list->next;
    } else {
        mem = ::operator new(node_bytes(count));
    }
    auto* n = new (mem) Tracked_node;
    n->bitmap = bitmap;
    n->count = count;
    return n;
}

const Tracked_node* node(const Tracked_tree& t) { return static_cast<const Tracked_node*>(t.get()); }

uint64_t key_hash(const Qk_var_symbol* key) {
    uint64_t x = reinterpret_cast<uintptr_t>(key);   // every step is invertible
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint32_t slice_bit(uint64_t hash, int level) {
    return 1u << static_cast<unsigned>((hash >> (5 * level)) & 31);
}

size_t position(uint32_t bitmap, uint32_t bit) {
    return static_cast<size_t>(__builtin_popcount(bitmap & (bit - 1)));
}

bool same_entry_info(const Qk_array_info& a, const Qk_array_info& b) {
    return same_info(a, b) && a.length == b.length;
}

Tracked_tree make_node(uint32_t bitmap, const Tracked_entry* entries, size_t count) {
    Tracked_node* n = new_node(bitmap, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) new (n->entries() + i) Tracked_entry(entries[i]);
    return Tracked_tree(n);
}

Tracked_tree make_node(uint32_t bitmap, const std::vector<Tracked_entry>& entries) {
    return make_node(bitmap, entries.data(), entries.size());
}

// A copy of n with entry `at` replaced by e.
Tracked_tree replace_entry(const Tracked_node* n, size_t at, Tracked_entry e) {
    Tracked_node* r = new_node(n->bitmap, n->count);
    for (size_t i = 0; i < n->count; ++i)
        if (i == at)
            new (r->entries() + i) Tracked_entry(std::move(e));
        else
            new (r->entries() + i) Tracked_entry((*n)[i]);
    return Tracked_tree(r);
}

// A copy of n with e inserted as entry `at` under the new bit.
Tracked_tree insert_entry(const Tracked_node* n, uint32_t bit, size_t at, const Tracked_entry& e) {
    Tracked_node* r = new_node(n->bitmap | bit, n->count + 1);
    for (size_t i = 0, j = 0; i <= n->count; ++i)
        new (r->entries() + i) Tracked_entry(i == at ? e : (*n)[j++]);
    return Tracked_tree(r);
}

// A copy of n without entry `at` (and its bit); null when nothing is left.
Tracked_tree remove_entry(const Tracked_node* n, uint32_t bit, size_t at) {
    if (n->count == 1) return Tracked_tree();
    Tracked_node* r = new_node(n->bitmap & ~bit, n->count - 1);
    for (size_t i = 0, j = 0; i < n->count; ++i)
        if (i != at) new (r->entries() + j++) Tracked_entry((*n)[i]);
    return Tracked_tree(r);
}

const Qk_array_info* trie_find(const Tracked_node* n, const Qk_var_symbol* key) {
    const uint64_t h = key_hash(key);
    for (int level = 0; n && level <= max_level; ++level) {
        const uint32_t bit = slice_bit(h, level);
        if (!(n->bitmap & bit)) return nullptr;
        const Tracked_entry& e = (*n)[position(n->bitmap, bit)];
        if (!e.child) return e.key == key ? &e.info : nullptr;
        n = node(e.child);
    }
    return nullptr;
}

// A node holding the two leaves, which differ in their hashes from `level` on.
Tracked_tree pair_node(const Tracked_entry& a, uint64_t ha, const Tracked_entry& b, uint64_t hb,
                       int level) {
    const uint32_t ba = slice_bit(ha, level), bb = slice_bit(hb, level);
    if (ba == bb) {
        Tracked_entry sub;
        sub.child = pair_node(a, ha, b, hb, level + 1);
        return make_node(ba, &sub, 1);
    }
    const Tracked_entry two[2] = {ba < bb ? a : b, ba < bb ? b : a};
    return make_node(ba | bb, two, 2);
}

Tracked_tree trie_insert(const Tracked_tree& t, Qk_var_symbol* key, uint64_t h,
                         const Qk_array_info& info, int level) {
    const uint32_t bit = slice_bit(h, level);
    Tracked_entry leaf;
    leaf.key = key;
    leaf.info = info;
    if (!t) return make_node(bit, &leaf, 1);
    const Tracked_node* n = node(t);
    const size_t at = position(n->bitmap, bit);
    if (!(n->bitmap & bit)) return insert_entry(n, bit, at, leaf);
    const Tracked_entry& old = (*n)[at];
    Tracked_entry changed;
    if (old.child) {
        Tracked_tree sub = trie_insert(old.child, key, h, info, level + 1);
        if (sub == old.child) return t;
        changed.child = std::move(sub);
    } else if (old.key == key) {
        if (same_entry_info(old.info, info)) return t;
        changed = old;
        changed.info = info;
    } else {
        changed.child = pair_node(old, key_hash(old.key), leaf, h, level + 1);
    }
    return replace_entry(n, at, std::move(changed));
}

// A node below the root that is left with one leaf becomes that leaf.
bool single_leaf(const Tracked_tree& t) {
    const Tracked_node* n = node(t);
    return n && n->count == 1 && !(*n)[0].child;
}

Tracked_tree trie_erase(const Tracked_tree& t, const Qk_var_symbol* key, uint64_t h, int level) {
    if (!t) return t;
    const Tracked_node* n = node(t);
    const uint32_t bit = slice_bit(h, level);
    if (!(n->bitmap & bit)) return t;
    const size_t at = position(n->bitmap, bit);
    const Tracked_entry& e = (*n)[at];
    if (e.child) {
        Tracked_tree sub = trie_erase(e.child, key, h, level + 1);
        if (sub == e.child) return t;
        if (single_leaf(sub)) return replace_entry(n, at, (*node(sub))[0]);
        Tracked_entry changed;
        changed.child = std::move(sub);
        return replace_entry(n, at, std::move(changed));
    }
    if (e.key != key) return t;
    return remove_entry(n, bit, at);
}

// Entries of both, joined. `level` is the level of a and b.
Tracked_tree trie_join(const Tracked_tree& a, const Tracked_tree& b, int level);

// One slot present in both nodes; false when nothing of it survives.
bool join_entry(const Tracked_entry& ea, const Tracked_entry& eb, int level, Tracked_entry& out) {
    if (!ea.child && !eb.child) {
        if (ea.key != eb.key) return false;
        out = ea;
        out.info = join_array_info(ea.info, eb.info);
        return true;
    }
    if (!ea.child || !eb.child) {
        const Tracked_entry& leaf = ea.child ? eb : ea;
        const Tracked_entry& inner = ea.child ? ea : eb;
        const Qk_array_info* other = nullptr;
        // Look the leaf's key up below this level.
        const uint64_t h = key_hash(leaf.key);
        const Tracked_node* n = node(inner.child);
        for (int l = level + 1; n && l <= max_level; ++l) {
            const uint32_t bit = slice_bit(h, l);
            if (!(n->bitmap & bit)) break;
            const Tracked_entry& e = (*n)[position(n->bitmap, bit)];
            if (!e.child) {
                if (e.key == leaf.key) other = &e.info;
                break;
            }
            n = node(e.child);
        }
        if (!other) return false;
        out = leaf;
        out.info = join_array_info(leaf.info, *other);
        if (!ea.child && same_entry_info(out.info, ea.info)) out = ea;
        return true;
    }
    Tracked_tree sub = trie_join(ea.child, eb.child, level + 1);
    if (!sub) return false;
    if (single_leaf(sub)) {
        out = (*node(sub))[0];
    } else {
        out = Tracked_entry();
        out.child = std::move(sub);
    }
    return true;
}

Tracked_tree trie_join(const Tracked_tree& ta, const Tracked_tree& tb, int level) {
    if (ta == tb) return ta;   // the join is idempotent
    if (!ta || !tb) return Tracked_tree();
    const Tracked_node* a = node(ta);
    const Tracked_node* b = node(tb);
    const uint32_t common = a->bitmap & b->bitmap;
    // Usually the result is `a` itself (b only adds to it or repeats it):
    // nothing is copied until an entry turns out different.
    std::vector<Tracked_entry> entries;
    bool copying = common != a->bitmap;
    uint32_t bitmap = 0;
    for (uint32_t rest = common; rest; rest &= rest - 1) {
        const uint32_t bit = rest & (~rest + 1);
        const Tracked_entry& ea = (*a)[position(a->bitmap, bit)];
        const Tracked_entry& eb = (*b)[position(b->bitmap, bit)];
        if (ea.child && ea.child == eb.child) {
            if (copying) entries.push_back(ea);
            bitmap |= bit;
            continue;
        }
        Tracked_entry out;
        const bool survives = join_entry(ea, eb, level, out);
        const bool unchanged = survives && out.key == ea.key && out.child == ea.child &&
                               same_entry_info(out.info, ea.info);
        if (!copying && !unchanged) {
            copying = true;
            // Take over the entries of a before this one, all unchanged.
            entries.reserve(a->count);
            for (uint32_t done = common & (bit - 1); done; done &= done - 1) {
                const uint32_t d = done & (~done + 1);
                entries.push_back((*a)[position(a->bitmap, d)]);
            }
        }
        if (!survives) continue;
        bitmap |= bit;
        if (copying) entries.push_back(std::move(out));
    }
    if (!copying) return ta;
    if (entries.empty()) return Tracked_tree();
    return make_node(bitmap, entries);
}

bool trie_equal(const Tracked_node* a, const Tracked_node* b) {
    if (a == b) return true;
    if (!a || !b || a->bitmap != b->bitmap) return false;
    for (size_t i = 0; i < a->count; ++i) {
        const Tracked_entry& ea = (*a)[i];
        const Tracked_entry& eb = (*b)[i];
        if (!ea.child != !eb.child) return false;
        if (ea.child) {
            if (!trie_equal(node(ea.child), node(eb.child))) return false;
        } else if (ea.key != eb.key || !same_info(ea.info, eb.info)) {
            return false;
        }
    }
    return true;
}

size_t trie_size(const Tracked_node* n) {
    size_t count = 0;
    if (n)
        for (size_t i = 0; i < n->count; ++i) {
            const Tracked_entry& e = (*n)[i];
            count += e.child ? trie_size(node(e.child)) : 1;
        }
    return count;
}

void trie_collect(const Tracked_node* n, std::map<Qk_var_symbol*, Qk_array_info>& out) {
    if (!n) return;
    for (size_t i = 0; i < n->count; ++i) {
        const Tracked_entry& e = (*n)[i];
        if (e.child)
            trie_collect(node(e.child), out);
        else
            out[e.key] = e.info;
    }
}

bool is_member_key(Qk_var_symbol* key) {
    return key->is_static() || key->get_sym_type() == SYM_class_var;
}

}  // namespace

void Tracked_tree::destroy(const Tracked_node_base* base) {
    auto* n = const_cast<Tracked_node*>(static_cast<const Tracked_node*>(base));
    const uint32_t count = n->count;
    for (uint32_t i = 0; i < count; ++i) n->entries()[i].~Tracked_entry();   // may free children
    n->~Tracked_node();
    if (pooled_nodes) {
        auto* f = reinterpret_cast<Node_free*>(n);
        Node_free*& list = node_free_list(count);
        f->next = list;
        list = f;
    } else {
        ::operator delete(n);
    }
}

const Qk_array_info* Tracked_map::find(Qk_var_symbol* var) const {
    Qk_var_symbol* key = tracked_key(var);
    return trie_find(node(is_member_key(key) ? members_ : locals_), key);
}

Qk_array_info Tracked_map::get(Qk_var_symbol* var) const {
    const Qk_array_info* info = find(var);
    return info ? *info : Qk_array_info::unknown();
}

void Tracked_map::set(Qk_var_symbol* var, const Qk_array_info& info) {
    Qk_var_symbol* key = tracked_key(var);
    Tracked_tree& t = is_member_key(key) ? members_ : locals_;
    t = trie_insert(t, key, key_hash(key), info, 0);
}

void Tracked_map::erase(Qk_var_symbol* var) {
    Qk_var_symbol* key = tracked_key(var);
    Tracked_tree& t = is_member_key(key) ? members_ : locals_;
    t = trie_erase(t, key, key_hash(key), 0);
}

void Tracked_map::clear() {
    locals_.reset();
    members_.reset();
}

void Tracked_map::forget_statics_and_members() { members_.reset(); }

size_t Tracked_map::size() const { return trie_size(node(locals_)) + trie_size(node(members_)); }

std::map<Qk_var_symbol*, Qk_array_info> Tracked_map::entries() const {
    std::map<Qk_var_symbol*, Qk_array_info> out;
    trie_collect(node(locals_), out);
    trie_collect(node(members_), out);
    return out;
}

Tracked_map Tracked_map::join(const Tracked_map& a, const Tracked_map& b) {
    Tracked_map r;
    r.locals_ = trie_join(a.locals_, b.locals_, 0);
    r.members_ = trie_join(a.members_, b.members_, 0);
    return r;
}

bool Tracked_map::operator==(const Tracked_map& other) const {
    return trie_equal(node(locals_), node(other.locals_)) &&
           trie_equal(node(members_), node(other.members_));
}

// ---- the pass ------------------------------------------------------------------

void track_array_info(Basic_block* start, std::size_t blocks_hint) {
    if (!start) return;
    struct State {
        Basic_block* block;
        Tracked_map in;
        Tracked_map last_run;   // the in-state the block was last processed with
        bool processed = false;
    };
    // Per-block states live in one vector, found through the block's index
    // field; the field is cleared again when the pass ends.
    std::vector<State> states;
    states.reserve(blocks_hint);
    auto state_of = [&states](Basic_block* b) -> State* {
        const int i = b->track_state;
        if (i >= 0 && static_cast<size_t>(i) < states.size() && states[static_cast<size_t>(i)].block == b)
            return &states[static_cast<size_t>(i)];
        return nullptr;
    };
    auto add_state = [&states](Basic_block* b, const Tracked_map& in) {
        b->track_state = static_cast<int>(states.size());
        states.push_back(State{b, in, Tracked_map(), false});
    };
    std::deque<Basic_block*> work{start};
    add_state(start, Tracked_map());

    while (!work.empty()) {
        Basic_block* b = work.front();
        work.pop_front();
        State* st = state_of(b);
        // Processing a block again with the same in-state cannot change any
        // successor (the join is idempotent), so such entries are skipped.
        if (st->processed && st->last_run.identical(st->in)) continue;
        st->processed = true;
        st->last_run = st->in;
        Tracked_map working = st->in;
        for (auto& tracker : b->trackers) tracker(working, false);
        for (Basic_block* succ : {b->taken, b->ntaken}) {
            if (!succ) continue;
            State* s = state_of(succ);
            if (!s) {
                add_state(succ, working);   // may move the states: st is not used below
                work.push_back(succ);
                continue;
            }
            Tracked_map joined = Tracked_map::join(s->in, working);
            if (!(joined == s->in)) {
                s->in = std::move(joined);
                work.push_back(succ);
            }
        }
    }
    // The final run, in first-visit order (the order the states were made).
    for (size_t i = 0; i < states.size(); ++i) {
        Tracked_map working = states[i].in;
        for (auto& tracker : states[i].block->trackers) tracker(working, true);
    }
    for (State& s : states) s.block->track_state = -1;
}
