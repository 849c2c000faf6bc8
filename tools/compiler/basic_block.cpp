#include "basic_block.h"

#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Fixed-size free lists for instructions and blocks. Code generation makes
// and drops them in large numbers; the pool keeps them packed together (the
// passes walk them in creation order) and recycles them without the general
// allocator's consolidation work. Memory stays with the pool until exit.
// Sanitizer builds use the plain allocator, so use after free is still found.
template <typename T>
class Object_pool {
public:
    static Object_pool& get() {
        static auto* pool = new Object_pool;   // never destroyed: blocks may die at exit
        return *pool;
    }
    void* take() {
        if (free_) {
            Free* f = free_;
            free_ = f->next;
            return f;
        }
        if (left_ == 0) {
            next_ = static_cast<unsigned char*>(::operator new(slot * per_chunk));
            left_ = per_chunk;
        }
        void* p = next_;
        next_ += slot;
        --left_;
        return p;
    }
    void give(void* p) {
        auto* f = static_cast<Free*>(p);
        f->next = free_;
        free_ = f;
    }

private:
    struct Free {
        Free* next;
    };
    static constexpr std::size_t align = alignof(T) > alignof(Free) ? alignof(T) : alignof(Free);
    static constexpr std::size_t slot = (sizeof(T) + align - 1) / align * align;
    static constexpr std::size_t per_chunk = 1024;
    Free* free_ = nullptr;
    unsigned char* next_ = nullptr;
    std::size_t left_ = 0;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool use_pools = false;
#else
constexpr bool use_pools = true;
#endif

template <typename T>
void* pooled_new(std::size_t size) {
    if (!use_pools || size != sizeof(T)) return ::operator new(size);
    return Object_pool<T>::get().take();
}

template <typename T>
void pooled_delete(void* p, std::size_t size) {
    if (!p) return;
    if (!use_pools || size != sizeof(T))
        ::operator delete(p);
    else
        Object_pool<T>::get().give(p);
}

}  // namespace

void* Instruction::operator new(std::size_t size) { return pooled_new<Instruction>(size); }
void Instruction::operator delete(void* p, std::size_t size) { pooled_delete<Instruction>(p, size); }
void* Basic_block::operator new(std::size_t size) { return pooled_new<Basic_block>(size); }
void Basic_block::operator delete(void* p, std::size_t size) { pooled_delete<Basic_block>(p, size); }

void append_u8(Byte_vector& bytes, uint32_t value) { bytes.push_back(value & 0xFF); }

void append_u16(Byte_vector& bytes, uint32_t value) {
    bytes.push_back(value & 0xFF);
    bytes.push_back((value >> 8) & 0xFF);
}

void append_u32(Byte_vector& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back((value >> (8 * i)) & 0xFF);
}

bool opcode_is_jump(int opcode) {
    switch (opcode) {
    case 0x02: case 0x5C: case 0x5F: case 0x82: case 0xDC: case 0xDF:
    case 0x07: case 0x31: case 0x87: case 0xB1:
    case 0x04: case 0x05: case 0x06: case 0x61:
    case 0x84: case 0x85: case 0x86: case 0xE1:
        return true;
    default:
        return false;
    }
}

int opcode_operand_bytes(int opcode) {
    switch (opcode) {
    case 0x02: case 0x5C: case 0x5F: case 0x82: case 0xDC: case 0xDF:
        return 8;
    case 0x07: case 0x31: case 0x87: case 0xB1:
    case 0x12: case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x21: case 0x24: case 0x26:
    case 0x2F: case 0x42: case 0x43: case 0x46: case 0x47: case 0x4C: case 0x50: case 0x51:
    case 0x52: case 0x54: case 0x55: case 0x56: case 0x58: case 0x5A: case 0x5B: case 0x5D:
    case 0x5E:
        return 2;
    case 0x38: case 0x39:
        return 3;
    case 0x44: case 0xD4:
        return 1;
    case 0x4D: case 0x57: case 0x9C: case 0x9D: case 0x9F: case 0xA4: case 0xC7:
        return 4;
    case 0xCD:
        return 6;
    default:
        return 0;
    }
}

Instruction::Instruction(int opcode) : opcode(opcode), is_jump(opcode_is_jump(opcode)) {
    operands.reserve(static_cast<size_t>(opcode_operand_bytes(opcode)));
}

int Instruction::size() const {
    int n = 1 + static_cast<int>(operands.size());
    if (is_jump) n += wide ? 4 : 2;
    return n;
}

void push_int_operand(Instruction& instr, int32_t value) {
    instr.operands.clear();
    if (value >= -32768 && value <= 32767) {
        instr.opcode = OP_pushi;
        append_u16(instr.operands, static_cast<uint32_t>(value));
    } else {
        instr.opcode = OP_pushi32;
        append_u32(instr.operands, static_cast<uint32_t>(value));
    }
    instr.is_jump = false;
}

// No reservation: most blocks hold a handful of instructions, and a large
// function's blocks must stay compact to be walked quickly by every pass.
Basic_block::Basic_block() = default;

Basic_block::Basic_block(int index, Basic_block* taken, Basic_block* ntaken, int jump_opcode)
    : index(index), taken(taken), ntaken(ntaken), jump(std::make_unique<Instruction>(jump_opcode)) {}

Basic_block::~Basic_block() = default;

Instruction& Basic_block::emit(int opcode) {
    instructions.push_back(std::make_unique<Instruction>(opcode));
    return *instructions.back();
}

void Basic_block::set_taken(Basic_block* block) {
    Basic_block* old = taken;
    taken = block;
    if (block) block->preds.insert(this);
    if (old && old != block && old != ntaken) old->preds.erase(this);
}

Basic_block* Basic_block::set_ntaken(Basic_block* block) {
    Basic_block* old = ntaken;
    ntaken = block;
    if (block) block->preds.insert(this);
    if (old && old != block && old != taken) old->preds.erase(this);
    return old;
}

void Basic_block::set_jump(int opcode, Basic_block* new_taken, Basic_block* new_ntaken) {
    jump.reset();
    if (opcode != -1) jump = std::make_unique<Instruction>(opcode);
    set_taken(new_taken);
    set_ntaken(new_ntaken);
}

void Basic_block::clear_targets() {
    set_taken(nullptr);
    set_ntaken(nullptr);
}

void Basic_block::unlink() {
    // Re-pointing a predecessor changes our own preds set: walk a copy.
    const std::vector<Basic_block*> parents(preds.begin(), preds.end());
    for (Basic_block* p : parents) {
        if (p->taken == this) p->set_taken(taken);
        if (p->ntaken == this) p->set_ntaken(ntaken ? ntaken : taken);
    }
    preds.clear();
    clear_targets();
}

void Basic_block::mark_reachable(Basic_block* block) {
    // Iterative walk: block graphs of long functions would nest deeply.
    std::vector<Basic_block*> work;
    if (block) work.push_back(block);
    while (!work.empty()) {
        Basic_block* b = work.back();
        work.pop_back();
        if (b->reachable) continue;
        b->reachable = true;
        if (b->ntaken && !b->ntaken->reachable) work.push_back(b->ntaken);
        if (b->taken && !b->taken->reachable) work.push_back(b->taken);
    }
}

void Basic_block::absorb_next() {
    Basic_block* next = taken;
    if (!next || next == this)
        throw std::runtime_error("absorb_next: block has no separate successor to merge");
    for (auto& instr : next->instructions) instructions.push_back(std::move(instr));
    next->instructions.clear();
    jump = std::move(next->jump);
    set_taken(next->taken);
    set_ntaken(next->ntaken);
}

void Basic_block::write_code(Byte_vector& out) const {
    auto write = [&out](const Instruction& instr) {
        int op = instr.opcode & 0xFF;
        if (instr.wide) op |= 0x80;
        out.push_back(static_cast<unsigned char>(op));
        out.insert(out.end(), instr.operands.begin(), instr.operands.end());
    };
    for (const auto& instr : instructions) write(*instr);
    // The boundary blocks' placeholder (-1) stands for no code.
    if (jump && jump->opcode != -1) write(*jump);
}
