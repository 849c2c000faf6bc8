// Value tracking: what each variable is known to hold (a single value, an
// array, or an array tracked as a script), its length when known, and
// whether it contains a repeat command.
//
// Expressions and statements attach trackers to the blocks they generate
// into. After a function's block graph is complete, track_array_info runs the
// trackers forward over the graph until the state per block is stable, then
// runs every reachable block's trackers once more with reporting on, so each
// deferred check reports exactly once, on stable data, and repeat offsets are
// filled in.
//
// The tracked map is persistent (a hash trie with shared nodes): copying it
// is free and a merge costs in proportion to where the two maps differ, so a
// function with many blocks and many variables does not pay blocks x
// variables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class Basic_block;
class Qk_var_symbol;

struct Qk_array_info {
    int kind = 0;                 // 0 unknown, 1 single value, 2 array, 3 script
    int32_t length = 0;           // meaningful only when length_known
    bool length_known = false;
    bool contains_repeat = false;

    static Qk_array_info unknown() { return {}; }
    static Qk_array_info single() { return {1, 1, true, false}; }
    static Qk_array_info script(int32_t length) { return {3, length, true, false}; }
};

// Same kind, same known flag, same length while known, same repeat flag.
bool same_info(const Qk_array_info& a, const Qk_array_info& b);
// Where two control paths meet.
Qk_array_info join_array_info(const Qk_array_info& a, const Qk_array_info& b);
// a & b, and appending b to a.
Qk_array_info concat_array_info(const Qk_array_info& a, const Qk_array_info& b);

// The entry a variable is tracked under: aliases lead to their variable.
Qk_var_symbol* tracked_key(Qk_var_symbol* var);

// A shared, immutable node of the persistent map. Its count of references
// is a plain integer: code generation runs on one thread.
struct Tracked_node_base {
    mutable std::uint32_t refs = 1;
};

class Tracked_tree {
public:
    Tracked_tree() = default;
    explicit Tracked_tree(const Tracked_node_base* adopt) : n_(adopt) {}   // takes over its reference
    Tracked_tree(const Tracked_tree& o) : n_(o.n_) {
        if (n_) ++n_->refs;
    }
    Tracked_tree(Tracked_tree&& o) noexcept : n_(o.n_) { o.n_ = nullptr; }
    Tracked_tree& operator=(const Tracked_tree& o) {
        if (n_ != o.n_) {
            if (o.n_) ++o.n_->refs;
            release(n_);
            n_ = o.n_;
        }
        return *this;
    }
    Tracked_tree& operator=(Tracked_tree&& o) noexcept {
        if (this != &o) {
            release(n_);
            n_ = o.n_;
            o.n_ = nullptr;
        }
        return *this;
    }
    ~Tracked_tree() { release(n_); }

    const Tracked_node_base* get() const { return n_; }
    explicit operator bool() const { return n_ != nullptr; }
    bool operator==(const Tracked_tree& o) const { return n_ == o.n_; }
    void reset() {
        release(n_);
        n_ = nullptr;
    }

private:
    static void release(const Tracked_node_base* n) {
        if (n && --n->refs == 0) destroy(n);
    }
    static void destroy(const Tracked_node_base* n);
    const Tracked_node_base* n_ = nullptr;
};

// Variable -> info. Absent means unknown. Statics and class members are kept
// apart from locals because every call forgets all of them at once.
class Tracked_map {
public:
    // Looks the variable up under its tracked key; null when absent.
    const Qk_array_info* find(Qk_var_symbol* var) const;
    Qk_array_info get(Qk_var_symbol* var) const;   // unknown when absent
    bool contains(Qk_var_symbol* var) const { return find(var) != nullptr; }
    void set(Qk_var_symbol* var, const Qk_array_info& info);
    void erase(Qk_var_symbol* var);
    void clear();
    void forget_statics_and_members();
    size_t size() const;
    // Ordered copy, for tests and debugging.
    std::map<Qk_var_symbol*, Qk_array_info> entries() const;

    // Only variables present in both, each with the join of the two infos.
    static Tracked_map join(const Tracked_map& a, const Tracked_map& b);
    bool operator==(const Tracked_map& other) const;
    bool identical(const Tracked_map& other) const {
        return locals_ == other.locals_ && members_ == other.members_;
    }

private:
    Tracked_tree locals_;
    Tracked_tree members_;
};

using Tracker = std::function<void(Tracked_map& map, bool report)>;

// The pass over one function's graph, from its start block. blocks_hint:
// about how many blocks the graph has (room is made for their states).
void track_array_info(Basic_block* start, std::size_t blocks_hint = 0);
