// Value-tracking types shared by the basic blocks and the syntax tree.
// A tracker is attached to a block by the node that generated into it; the
// tracking pass runs the trackers of every reachable block over the map of
// what each variable is known to hold.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

class Qk_var_symbol;

struct Qk_array_info {
    int kind = 0;                 // 0 unknown, 1 single value, 2 array, 3 script
    int32_t length = 0;           // meaningful only when length_known
    bool length_known = false;
    bool contains_repeat = false;
};

// Keyed by the variable reached through get_sym, so an alias shares its entry.
using Tracked_map = std::map<Qk_var_symbol*, Qk_array_info>;
using Tracker = std::function<void(Tracked_map& map, bool report)>;
