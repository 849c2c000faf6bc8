// Instructions and basic blocks.
//
// Code generation never writes bytes directly: every node appends Instruction
// objects to the current Basic_block; a block ends with at most one jump and
// links to a fall-through (or jmp) successor `taken` and a jump target
// `ntaken`. The optimiser lays the blocks out and writes them.
//
// Encoding of one instruction: the opcode byte (bit 7 set for a widened
// jump), its operand bytes as emitted (little-endian), then for a jump the
// signed displacement, 16-bit or (wide) 32-bit, counted from the end of the
// jump instruction to the start of its target; the displacement is appended
// by the record writer, not by write_code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "tracking.h"

using Byte_vector = std::vector<unsigned char>;

// Opcodes the core names itself (mnemonics of the assembler's table).
enum Qk_opcode : int {
    OP_loop = 0x02,
    OP_startconv = 0x04,
    OP_jne = 0x05,
    OP_jmp = 0x06,
    OP_cmps = 0x07,
    OP_pop = 0x12,
    OP_pushs = 0x1D,
    OP_pushi = 0x1F,
    OP_push = 0x21,
    OP_call = 0x24,
    OP_conv_something = 0x31,
    OP_callis = 0x38,
    OP_calli = 0x39,
    OP_push_itemref = 0x3E,
    OP_pushb = 0x44,
    OP_calle = 0x47,
    OP_push_static = 0x50,
    OP_pop_static = 0x51,
    OP_callo = 0x52,
    OP_push_clsvar = 0x54,
    OP_pop_clsvar = 0x55,
    OP_callm = 0x56,
    OP_callms = 0x57,
    OP_staticloop = 0x5C,
    OP_clsvarloop = 0x5F,
    OP_starttry = 0x61,
    OP_pushs32 = 0x9D,
    OP_pushi32 = 0x9F,
    OP_call32 = 0xA4,
    OP_calle32 = 0xC7,
};

void append_u8(Byte_vector& bytes, uint32_t value);
void append_u16(Byte_vector& bytes, uint32_t value);
void append_u32(Byte_vector& bytes, uint32_t value);

// True for the nine jump opcodes (and their 0x80 forms).
bool opcode_is_jump(int opcode);
// Operand bytes an opcode carries (without a jump's displacement).
int opcode_operand_bytes(int opcode);

struct Instruction {
    int opcode;              // low 8 bits are written; -1 only in a boundary placeholder
    Byte_vector operands;
    bool is_jump;
    bool wide = false;       // set by the jump-widening loop only

    explicit Instruction(int opcode);
    // From a pool: a function makes them by the hundred thousand.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size);

    void push_u8(uint32_t v) { append_u8(operands, v); }
    void push_u16(uint32_t v) { append_u16(operands, v); }
    void push_u32(uint32_t v) { append_u32(operands, v); }
    // Encoded size: opcode, operands, displacement (2, or 4 when wide).
    int size() const;
};

// Turns the instruction into pushi (value fits signed 16 bits) or pushi32,
// discarding earlier operands: for values known only late.
void push_int_operand(Instruction& instr, int32_t value);

class Basic_block {
public:
    std::set<Basic_block*> preds;   // blocks linking here by taken or ntaken
    int index = 0;                  // -1 for the two boundary blocks
    Basic_block* taken = nullptr;   // fall-through or jmp target
    int taken_index = -1;
    Basic_block* ntaken = nullptr;  // target of every other jump
    int ntaken_index = -1;
    std::unique_ptr<Instruction> jump;
    std::vector<std::unique_ptr<Instruction>> instructions;
    bool reachable = false;
    int track_state = -1;           // the value-tracking pass's index for this block
    std::vector<Tracker> trackers;

    Basic_block();
    // Boundary blocks: links stored without touching predecessor sets; the
    // jump is always made (the -1 placeholder is never written).
    Basic_block(int index, Basic_block* taken, Basic_block* ntaken, int jump_opcode);
    ~Basic_block();
    static void* operator new(std::size_t size);              // pooled, as Instruction
    static void operator delete(void* p, std::size_t size);
    Basic_block(const Basic_block&) = delete;
    Basic_block& operator=(const Basic_block&) = delete;

    // Appends a new instruction and returns it for its operands.
    Instruction& emit(int opcode);
    void attach_tracker(Tracker t) { trackers.push_back(std::move(t)); }

    void set_taken(Basic_block* block);
    Basic_block* set_ntaken(Basic_block* block);     // returns the old ntaken
    void set_jump(int opcode, Basic_block* taken, Basic_block* ntaken);
    void clear_targets();
    void unlink();                                   // pass control through an empty block
    static void mark_reachable(Basic_block* block);
    void absorb_next();                              // merge the taken successor in
    void write_code(Byte_vector& out) const;
    bool no_parents() const { return preds.empty(); }
    bool is_childless() const { return taken == nullptr && ntaken == nullptr; }
    bool is_jump_block() const { return jump != nullptr; }
};
