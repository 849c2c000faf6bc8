// Code generation of a function unit: block graph, tracking, optimiser,
// layout and the function record.
//
// Record (little-endian): ID (u16; or 0xFFFF then u16 ID, or 0xFFFE then
// u32 ID), size of the rest (u16 8+D+2E+B; u32 10+D+2E+B in the 32-bit
// forms), data size D (u16 or u32), the data, u16 argument count, u16 local
// count, u16 extern count E, E u16 callee IDs, then the B code bytes.
#include <memory>
#include <ostream>
#include <vector>

#include "function.h"
#include "optimise.h"
#include "statement.h"

namespace {

void put_u16(std::ostream& out, uint32_t v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    out.write(b, 2);
}

void put_u32(std::ostream& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((v >> (8 * i)) & 0xFF);
        out.write(&c, 1);
    }
}

}  // namespace

void Qk_function::gen_code(std::ostream& out) {
    // Every block made for the function is released with the arena, also
    // when generation fails half-way.
    Codegen_arena arena;
    Codegen_arena::Scope in_arena(arena);
    Qk_label_map label_blocks;
    std::vector<Basic_block*> label_list;
    for (const std::string& name : labels) {
        auto* b = new Basic_block();
        label_blocks[name] = b;
        label_list.push_back(b);
    }
    auto* initial = new Basic_block(-1, nullptr, nullptr, -1);
    auto* endblock = new Basic_block(-1, nullptr, nullptr, -1);

    Qk_block_list gen_blocks;
    gen_blocks.reserve(300);
    Basic_block* cur = new Basic_block();
    initial->set_taken(cur);
    gen_blocks.push_back(cur);

    const int own_return = fun_sym->has_ret() ? 0x32 : 0x25;
    if (body) {
        Qk_loop_data_stack loops;
        loops.push(Qk_loop_data{});
        body->gen(this, gen_blocks, cur, endblock, label_blocks, loops);
    }
    cur->emit(own_return);
    cur->set_jump(-1, endblock, nullptr);

    // Tracking runs the blocks' trackers and nothing else: without any it
    // could change nothing.
    if (arena.has_trackers())
        track_array_info(initial, gen_blocks.size() + label_list.size() + 2);
    QK_CHECK(initial->no_parents() && endblock->is_childless(), "tools/compiler/qkfun", 761);

    // Fields of the record that cannot hold what the function needs.
    const long slots = static_cast<long>(num_parms) + num_locals;
    bool fits = true;
    if (slots > 0x10000) {
        error_at(*fun_sym, "function '%s' needs %ld variable slots; at most 65536 are supported",
                 fun_sym->name.c_str(), slots);
        fits = false;
    }
    if (externs.size() > 0xFFFF) {
        error_at(*fun_sym, "function '%s' calls %zu functions; at most 65535 are supported",
                 fun_sym->name.c_str(), externs.size());
        fits = false;
    }

    Qk_block_chain chain(gen_blocks.begin(), gen_blocks.end(), &arena);
    std::vector<Basic_block*> graveyard;
    Byte_vector code = optimise_and_layout(chain, initial, endblock, label_list, own_return, graveyard);
    if (!fits) return;

    const uint32_t d = static_cast<uint32_t>(data.size());
    const uint32_t e = static_cast<uint32_t>(externs.size());
    const uint32_t b = static_cast<uint32_t>(code.size());
    const uint64_t size16 = 8ull + d + 2ull * e + b;
    const uint32_t id = static_cast<uint32_t>(fun_sym->id);
    const bool wide = size16 >= 0x10000 || fun_sym->id32 || id == 0xFFFE || id == 0xFFFF;
    if (!wide) {
        put_u16(out, id);
        put_u16(out, static_cast<uint32_t>(size16));
        put_u16(out, d);
    } else {
        if (fun_sym->id32) {
            put_u16(out, 0xFFFE);
            put_u32(out, id);
        } else {
            put_u16(out, 0xFFFF);
            put_u16(out, id);
        }
        put_u32(out, static_cast<uint32_t>(size16 + 2));
        put_u32(out, d);
    }
    if (d) out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(d));
    const int kind = fun_sym->get_function_type();
    put_u16(out, static_cast<uint32_t>(num_parms + ((kind == FK_shape || kind == FK_object) ? 1 : 0)));
    put_u16(out, static_cast<uint32_t>(num_locals));
    put_u16(out, e);
    for (Qk_function_symbol* callee : externs) put_u16(out, static_cast<uint32_t>(callee->id));
    if (b) out.write(reinterpret_cast<const char*>(code.data()), static_cast<std::streamsize>(b));
    out.flush();
}
