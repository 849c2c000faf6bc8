// Fuzz target: qkasm's tokenizer and two-pass assembler on arbitrary text.
// The first byte picks the intrinsic table; the rest is the assembler text.
// Links with tools/compiler/intrinsics.cpp (the shared name tables).
// fuzz-link: qkc_core
#include <cstddef>
#include <cstdint>
#include <string_view>

#define QKASM_NO_MAIN
#include "tools/qkasm.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const qkasm::Game game = data[0] % 3 == 0 ? qkasm::Game::first : data[0] % 3 == 1 ? qkasm::Game::second : qkasm::Game::beta;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    qkasm::Result result = qkasm::assemble(text, game);
    // A finished record always holds at least the header fields the end of
    // the pass writes.
    if (result.status == qkasm::Result::done && result.record.size() < 6) __builtin_trap();
    return 0;
}
