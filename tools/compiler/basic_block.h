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
#include <memory_resource>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tracking.h"

using Byte_vector = std::vector<unsigned char>;

class Basic_block;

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

// Operand bytes, held in the instruction itself: no opcode carries more than
// eight, and a function holds instructions by the hundred thousand.
class Operand_bytes {
public:
    static constexpr std::size_t capacity = 8;
    void push_back(unsigned char b);   // internal error beyond the capacity
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    void clear() { n_ = 0; }
    const unsigned char* begin() const { return bytes_; }
    const unsigned char* end() const { return bytes_ + n_; }
    unsigned char operator[](std::size_t i) const { return bytes_[i]; }

private:
    unsigned char bytes_[capacity];
    unsigned char n_ = 0;
};

struct Instruction {
    int opcode;              // low 8 bits are written; -1 only in a boundary placeholder
    bool is_jump;
    bool wide = false;       // set by the jump-widening loop only
    Operand_bytes operands;
    Instruction* prev = nullptr;   // neighbours in the owning block's list
    Instruction* next = nullptr;

    explicit Instruction(int opcode);
    Instruction(const Instruction&) = delete;
    Instruction& operator=(const Instruction&) = delete;
    // From a pool: a function makes them by the hundred thousand.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size);

    void push_u8(uint32_t v) { operands.push_back(static_cast<unsigned char>(v & 0xFF)); }
    void push_u16(uint32_t v) {
        push_u8(v);
        push_u8(v >> 8);
    }
    void push_u32(uint32_t v) {
        push_u16(v);
        push_u16(v >> 16);
    }
    // Encoded size: opcode, operands, displacement (2, or 4 when wide).
    int size() const;
};

// A block's instructions in order, linked through the instructions
// themselves; the list owns them. Moving a whole list onto another's end
// costs O(1).
class Instruction_list {
public:
    class iterator {
    public:
        using value_type = Instruction*;
        using difference_type = std::ptrdiff_t;
        explicit iterator(Instruction* at = nullptr) : at_(at) {}
        Instruction* operator*() const { return at_; }
        iterator& operator++() {
            at_ = at_->next;
            return *this;
        }
        bool operator==(const iterator& o) const { return at_ == o.at_; }

    private:
        Instruction* at_;
    };

    Instruction_list() = default;
    ~Instruction_list() { clear(); }
    Instruction_list(const Instruction_list&) = delete;
    Instruction_list& operator=(const Instruction_list&) = delete;

    bool empty() const { return head_ == nullptr; }
    std::size_t size() const { return size_; }
    Instruction* front() const { return head_; }
    Instruction* back() const { return tail_; }
    iterator begin() const { return iterator(head_); }
    iterator end() const { return iterator(); }

    void push_back(std::unique_ptr<Instruction> instr);
    void pop_back();                       // deletes the last instruction
    void clear();                          // deletes them all
    void splice_back(Instruction_list& other);   // other is left empty

private:
    Instruction* head_ = nullptr;
    Instruction* tail_ = nullptr;
    std::size_t size_ = 0;
};

// The blocks linking to a block. Most blocks have one or two, held inline;
// a block many jumps lead to (a loop's exit, the end of a function of many
// returns) switches to a vector with a hash index, so adding and removing
// stay O(1). Iteration order is not meaningful.
class Pred_set {
public:
    Pred_set() = default;
    Pred_set(const Pred_set&) = delete;
    Pred_set& operator=(const Pred_set&) = delete;

    bool insert(Basic_block* b);           // false when already present
    std::size_t erase(Basic_block* b);
    std::size_t count(Basic_block* b) const;
    std::size_t size() const { return big_ ? big_->items.size() : n_; }
    bool empty() const { return size() == 0; }
    bool is_large() const { return big_ != nullptr; }
    void clear();
    Basic_block* const* begin() const { return big_ ? big_->items.data() : small_; }
    Basic_block* const* end() const { return begin() + size(); }

private:
    static constexpr std::size_t inline_capacity = 3;
    struct Big {
        std::vector<Basic_block*> items;
        std::unordered_map<Basic_block*, std::size_t> at;
    };
    Basic_block* small_[inline_capacity] = {};
    std::size_t n_ = 0;
    std::unique_ptr<Big> big_;
};

// Turns the instruction into pushi (value fits signed 16 bits) or pushi32,
// discarding earlier operands: for values known only late.
void push_int_operand(Instruction& instr, int32_t value);

// The memory of one function's code generation. While an arena is current
// (gen_code makes one), the blocks and instructions made come from it and
// are released together when it ends: no pass over a large function's
// blocks to free them one by one. Only blocks that own other memory
// (trackers, a large predecessor set) are destroyed properly; they are
// registered as they acquire it. Blocks made while no arena is current are
// ordinary objects. Sanitizer builds allocate each object separately, so
// use after the arena's end is still found.
class Codegen_arena : public std::pmr::memory_resource {
public:
    Codegen_arena() = default;
    ~Codegen_arena() override;
    Codegen_arena(const Codegen_arena&) = delete;
    Codegen_arena& operator=(const Codegen_arena&) = delete;

    static Codegen_arena* current() { return current_; }
    void* allocate_object(std::size_t size);
    bool owns(const void* p) const;
    void release(void* p);   // an object deleted early (sanitizer builds free it)
    void must_destroy(Basic_block* b);
    // A tracker was attached to one of the arena's blocks: a function
    // whose generation attached none needs no tracking pass.
    void note_tracker() { has_trackers_ = true; }
    bool has_trackers() const { return has_trackers_; }

    // Makes an arena current for its lifetime.
    class Scope {
    public:
        explicit Scope(Codegen_arena& arena) : previous_(current_) { current_ = &arena; }
        ~Scope() { current_ = previous_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Codegen_arena* previous_;
    };

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    static inline thread_local Codegen_arena* current_ = nullptr;
    struct Chunk {
        unsigned char* begin;
        std::size_t size;
    };
    std::vector<Chunk> chunks_;
    unsigned char* next_ = nullptr;
    std::size_t left_ = 0;
    std::unordered_set<void*> separate_;   // sanitizer builds: every object
    std::vector<Basic_block*> destroy_;
    bool has_trackers_ = false;
};

class Basic_block {
public:
    Pred_set preds;                 // blocks linking here by taken or ntaken
    int index = 0;                  // -1 for the two boundary blocks
    Basic_block* taken = nullptr;   // fall-through or jmp target
    int taken_index = -1;
    Basic_block* ntaken = nullptr;  // target of every other jump
    int ntaken_index = -1;
    std::unique_ptr<Instruction> jump;
    Instruction_list instructions;
    bool reachable = false;
    int track_state = -1;           // the value-tracking pass's index for this block
    std::vector<Tracker> trackers;
    bool in_arena = false;          // made while a code-generation arena was current
    bool destroy_registered = false;
    // Scratch fields of the optimiser's walks (kept in the block, so a pass
    // over a large function needs no side tables).
    bool chain_in_progress = false;
    unsigned long long chain_generation = 0;
    Basic_block* chain_end = nullptr;
    unsigned long long walk_mark = 0;
    int scratch = 0;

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
    void attach_tracker(Tracker t);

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

private:
    static void note_preds(Basic_block* block);   // registers a large set with the arena
};
