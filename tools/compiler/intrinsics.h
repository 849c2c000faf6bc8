// The intrinsic name tables: the engine's built-in functions by number, one
// table of 256 names per game. "QI_UNKNOWN" marks a number without a name in
// that game. The assembler uses the same names without the "QI_" prefix.
#pragma once

#include <cstddef>

struct Intrinsic_name {
    const char* name;
    size_t length;
};

// The first game's, the second game's and the second game's beta table.
extern const Intrinsic_name embervault_intrinsics[256];
extern const Intrinsic_name coralatoll_intrinsics[256];
extern const Intrinsic_name coralatoll_beta_intrinsics[256];

// The table of a game selector: 1 the first game, 2 the second, any other
// value the beta (0 too; callers settle 0 first).
const Intrinsic_name* intrinsic_table_for(int selector);
