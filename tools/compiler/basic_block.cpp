/*
 * Creates the instructions and blocks that code generation fills, keeps the graph between blocks,
 * and writes the final bytes. emit appends to a block's Instruction_list, set_taken and set_ntaken
 * change an edge together with the target's preds, and write_code puts out the instructions
 * followed by the closing jump. Memory for both types comes from the current Codegen_arena if
 * there is one, otherwise from Object_pool or the general allocator. An arena frees its memory as
 * a whole, so a block holding resources outside it must be registered with must_destroy for its
 * destructor to run when the arena goes.
 */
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
    // Returned slots are reused first, the latest one leading. A new chunk is allocated only when
    // the free list is empty and the current chunk is used up.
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
        // The link is written into the dead object's own bytes, so the object must already be
        // destroyed.
        auto* f = static_cast<Free*>(p);
        f->next = free_;
        free_ = f;
    }

private:
    struct Free {
        Free* next;
    };
    static constexpr std::size_t align = alignof(T) > alignof(Free) ? alignof(T) : alignof(Free);
    // Rounded up so that slots cut one after another stay aligned: 20 bytes with an alignment of 8
    // take 24.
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
    if (Codegen_arena* arena = Codegen_arena::current()) return arena->allocate_object(size);
    // Another size, as for a derived class, does not suit the fixed slots. pooled_delete repeats
    // this test so that memory returns to where it came from.
    if (!use_pools || size != sizeof(T)) return ::operator new(size);
    return Object_pool<T>::get().take();
}

template <typename T>
void pooled_delete(void* p, std::size_t size) {
    if (!p) return;
    // Only the current arena is asked, so an arena object must be deleted while its arena is
    // current; otherwise its address would go to the pool or the general allocator.
    if (Codegen_arena* arena = Codegen_arena::current(); arena && arena->owns(p)) {
        arena->release(p);
        return;
    }
    if (!use_pools || size != sizeof(T))
        ::operator delete(p);
    else
        Object_pool<T>::get().give(p);
}

}  // namespace

Codegen_arena::~Codegen_arena() {
    // Registered blocks first: their destructors delete arena instructions,
    // which must be recognised as the arena's.
    Codegen_arena* const was = current_;
    current_ = this;
    // Destroyed in place instead of by delete, because the memory itself is freed below.
    for (Basic_block* b : destroy_) b->~Basic_block();
    current_ = was;
    for (void* p : separate_) ::operator delete(p);
    for (const Chunk& c : chunks_) ::operator delete(c.begin);
}

void* Codegen_arena::allocate_object(std::size_t size) {
    // Without pools each allocation stands alone and is recorded in separate_, which owns and
    // release then consult instead of the chunks.
    if (!use_pools) {
        void* p = ::operator new(size);
        separate_.insert(p);
        return p;
    }
    constexpr std::size_t align = alignof(std::max_align_t);
    // Keeps next_ aligned for the following object: where the alignment is 16, a request for 100
    // bytes takes 112.
    size = (size + align - 1) / align * align;
    if (size > left_) {
        // Chunks grow with the function: few of them for the ownership test.
        std::size_t chunk = chunks_.empty() ? (std::size_t{64} << 10) : chunks_.back().size * 2;
        // Chunks run 64 KiB, 128 KiB and so on up to 16 MiB, but a larger single request gets a
        // chunk of its own size. The rest of the previous chunk is not used again.
        if (chunk > (std::size_t{16} << 20)) chunk = std::size_t{16} << 20;
        if (chunk < size) chunk = size;
        next_ = static_cast<unsigned char*>(::operator new(chunk));
        chunks_.push_back(Chunk{next_, chunk});
        left_ = chunk;
    }
    void* p = next_;
    next_ += size;
    left_ -= size;
    return p;
}

void* Codegen_arena::do_allocate(std::size_t bytes, std::size_t alignment) {
    // Chunk starts and rounded sizes promise no more than max_align_t, so a stricter request is
    // refused.
    if (alignment > alignof(std::max_align_t)) throw std::bad_alloc();
    return allocate_object(bytes);
}

void Codegen_arena::do_deallocate(void* p, std::size_t, std::size_t) { release(p); }

bool Codegen_arena::owns(const void* p) const {
    const auto* q = static_cast<const unsigned char*>(p);
    if (!use_pools) return separate_.count(const_cast<void*>(p)) != 0;
    for (auto it = chunks_.rbegin(); it != chunks_.rend(); ++it)
        if (q >= it->begin && q < it->begin + it->size) return true;
    return false;
}

void Codegen_arena::release(void* p) {
    if (use_pools) return;   // the memory goes with the arena
    // Erasing the entry as well keeps the arena's destructor from freeing the same memory again.
    if (separate_.erase(p)) ::operator delete(p);
}

void Codegen_arena::must_destroy(Basic_block* b) {
    // A second entry in destroy_ would run the block's destructor twice.
    if (b->destroy_registered) return;
    b->destroy_registered = true;
    destroy_.push_back(b);
}

void* Instruction::operator new(std::size_t size) { return pooled_new<Instruction>(size); }
void Instruction::operator delete(void* p, std::size_t size) { pooled_delete<Instruction>(p, size); }
void* Basic_block::operator new(std::size_t size) { return pooled_new<Basic_block>(size); }
void Basic_block::operator delete(void* p, std::size_t size) { pooled_delete<Basic_block>(p, size); }

void append_u8(Byte_vector& bytes, uint32_t value) { bytes.push_back(value & 0xFF); }

// Low byte first: 0x1234 becomes 34 12, and -3 cast to uint32_t becomes FD FF.
void append_u16(Byte_vector& bytes, uint32_t value) {
    bytes.push_back(value & 0xFF);
    bytes.push_back((value >> 8) & 0xFF);
}

void append_u32(Byte_vector& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back((value >> (8 * i)) & 0xFF);
}

// Each jump is listed in its plain form and with the 0x80 bit that write_code sets for wide
// instructions, such as 0x07 and 0x87. A new jump needs both.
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

// Unlisted opcodes give 0, among them jumps such as 0x04, whose distance is added by
// Instruction::size instead. An opcode with operands has to be entered here.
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

void Operand_bytes::push_back(unsigned char b) {
    if (n_ == capacity) throw std::runtime_error("internal error: too many operand bytes in one instruction");
    bytes_[n_++] = b;
}

// is_jump is worked out once from the opcode, so code that changes the opcode later must set it
// too, as push_int_operand does.
Instruction::Instruction(int opcode) : opcode(opcode), is_jump(opcode_is_jump(opcode)) {}

// The jump distance is counted apart from the operands: a jump without operands takes 3 bytes, or
// 5 when wide.
int Instruction::size() const {
    int n = 1 + static_cast<int>(operands.size());
    if (is_jump) n += wide ? 4 : 2;
    return n;
}

void Instruction_list::push_back(std::unique_ptr<Instruction> instr) {
    // The list owns the node from here on. Its address stays fixed, so a reference returned by
    // emit survives later appends.
    Instruction* i = instr.release();
    i->prev = tail_;
    i->next = nullptr;
    if (tail_)
        tail_->next = i;
    else
        head_ = i;
    tail_ = i;
    ++size_;
}

void Instruction_list::pop_back() {
    if (!tail_) return;
    Instruction* last = tail_;
    tail_ = last->prev;
    if (tail_)
        tail_->next = nullptr;
    else
        head_ = nullptr;
    --size_;
    delete last;
}

void Instruction_list::clear() {
    for (Instruction* i = head_; i;) {
        // Read before the delete, since the link is inside the node.
        Instruction* next = i->next;
        delete i;
        i = next;
    }
    head_ = tail_ = nullptr;
    size_ = 0;
}

void Instruction_list::splice_back(Instruction_list& other) {
    // Splicing a list into itself would end with head_ and tail_ null and every node lost.
    // Otherwise the whole chain moves in constant time and pointers to its instructions stay
    // valid.
    if (&other == this || !other.head_) return;
    if (tail_) {
        tail_->next = other.head_;
        other.head_->prev = tail_;
    } else {
        head_ = other.head_;
    }
    tail_ = other.tail_;
    size_ += other.size_;
    other.head_ = other.tail_ = nullptr;
    other.size_ = 0;
}

bool Pred_set::insert(Basic_block* b) {
    // Once big_ exists it holds all members and small_ is ignored. The map stores each block's
    // index in items, which for a new block is the size before push_back.
    if (big_) {
        if (!big_->at.emplace(b, big_->items.size()).second) return false;
        big_->items.push_back(b);
        return true;
    }
    for (std::size_t i = 0; i < n_; ++i)
        if (small_[i] == b) return false;
    if (n_ < inline_capacity) {
        small_[n_++] = b;
        return true;
    }
    // The inline array is full, so its members move to a vector with an index map. The set keeps
    // this form until clear, even if erase shrinks it.
    auto big = std::make_unique<Big>();
    big->items.assign(small_, small_ + n_);
    big->items.push_back(b);
    for (std::size_t i = 0; i < big->items.size(); ++i) big->at.emplace(big->items[i], i);
    big_ = std::move(big);
    n_ = 0;
    return true;
}

std::size_t Pred_set::erase(Basic_block* b) {
    if (big_) {
        auto it = big_->at.find(b);
        if (it == big_->at.end()) return 0;
        const std::size_t i = it->second;
        big_->at.erase(it);
        Basic_block* last = big_->items.back();
        big_->items.pop_back();
        // The last item fills the gap and its index is updated: erasing A from A, B, C leaves C, B
        // with C at 0. If the erased item was last, pop_back was enough.
        if (i < big_->items.size()) {
            big_->items[i] = last;
            big_->at[last] = i;
        }
        return 1;
    }
    for (std::size_t i = 0; i < n_; ++i)
        if (small_[i] == b) {
            // Filling the gap from the end changes the order, so a caller that erases while
            // walking the set needs a copy, as unlink makes.
            small_[i] = small_[--n_];
            return 1;
        }
    return 0;
}

std::size_t Pred_set::count(Basic_block* b) const {
    if (big_) return big_->at.count(b);
    for (std::size_t i = 0; i < n_; ++i)
        if (small_[i] == b) return 1;
    return 0;
}

void Pred_set::clear() {
    big_.reset();
    n_ = 0;
}

// Turns an existing instruction into a push of value, whatever it was before. 32767 gets the form
// with two operand bytes, 32768 the one with four.
void push_int_operand(Instruction& instr, int32_t value) {
    instr.operands.clear();
    if (value >= -32768 && value <= 32767) {
        instr.opcode = OP_pushi;
        instr.push_u16(static_cast<uint32_t>(value));
    } else {
        instr.opcode = OP_pushi32;
        instr.push_u32(static_cast<uint32_t>(value));
    }
    instr.is_jump = false;
}

// No reservation: most blocks hold a handful of instructions, and a large
// function's blocks must stay compact to be walked quickly by every pass.
Basic_block::Basic_block() : in_arena(Codegen_arena::current() != nullptr) {}

// The targets are stored without entering this block in their preds; set_taken and set_ntaken do
// that.
Basic_block::Basic_block(int index, Basic_block* taken, Basic_block* ntaken, int jump_opcode)
    : index(index), taken(taken), ntaken(ntaken), jump(std::make_unique<Instruction>(jump_opcode)),
      in_arena(Codegen_arena::current() != nullptr) {}

void Basic_block::attach_tracker(Tracker t) {
    if (in_arena)
        if (Codegen_arena* arena = Codegen_arena::current()) {
            // A tracker can own memory outside the arena, such as a captured shared_ptr, which is
            // released only when the block is destroyed.
            arena->must_destroy(this);
            arena->note_tracker();
        }
    trackers.push_back(std::move(t));
}

Basic_block::~Basic_block() = default;

Instruction& Basic_block::emit(int opcode) {
    instructions.push_back(std::make_unique<Instruction>(opcode));
    return *instructions.back();
}

void Basic_block::note_preds(Basic_block* block) {
    // A large Pred_set keeps its members in separately allocated memory, so its block needs its
    // destructor run; an inline set does not.
    if (block->in_arena && !block->destroy_registered && block->preds.is_large())
        if (Codegen_arena* arena = Codegen_arena::current()) arena->must_destroy(block);
}

void Basic_block::set_taken(Basic_block* block) {
    Basic_block* old = taken;
    taken = block;
    if (block) {
        block->preds.insert(this);
        note_preds(block);
    }
    // One preds entry stands for both edges. If taken and ntaken both lead to X, moving one keeps
    // the entry and moving the other removes it.
    if (old && old != block && old != ntaken) old->preds.erase(this);
}

Basic_block* Basic_block::set_ntaken(Basic_block* block) {
    Basic_block* old = ntaken;
    ntaken = block;
    if (block) {
        block->preds.insert(this);
        note_preds(block);
    }
    if (old && old != block && old != taken) old->preds.erase(this);
    return old;
}

void Basic_block::set_jump(int opcode, Basic_block* new_taken, Basic_block* new_ntaken) {
    jump.reset();
    if (opcode != -1) jump = std::make_unique<Instruction>(opcode);
    // Swapping targets works in this order: going from A, B to B, A, the first call drops this
    // block from A's preds and keeps it in B's, and the second enters it in A's again.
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
        // Predecessors are led on to this block's successors, an ntaken edge falling back to taken
        // if there is no ntaken. This has to happen before clear_targets, which removes the places
        // to lead them to.
        if (p->taken == this) p->set_taken(taken);
        if (p->ntaken == this) p->set_ntaken(ntaken ? ntaken : taken);
    }
    preds.clear();
    clear_targets();
}

// The flags are not reset here. A block already marked counts as explored, so marking afresh
// requires clearing them first.
void Basic_block::mark_reachable(Basic_block* block) {
    // Breadth first, marking as blocks are found: no recursion however long
    // the function, and the successors of several blocks are looked at
    // before any of them is needed, so a large graph's memory is fetched in
    // parallel rather than one block after the other.
    if (!block || block->reachable) return;
    std::vector<Basic_block*> found{block};
    block->reachable = true;
    // An index, because push_back below may move the vector's storage.
    for (std::size_t i = 0; i < found.size(); ++i) {
        Basic_block* b = found[i];
        for (Basic_block* next : {b->ntaken, b->taken})
            if (next && !next->reachable) {
                next->reachable = true;
                found.push_back(next);
            }
    }
}

// Merges the taken successor into this block, replacing this block's jump and ntaken. It suits
// only a pair where control always passes from here to next and nothing else enters next, whose
// instruction list is left empty.
void Basic_block::absorb_next() {
    Basic_block* next = taken;
    if (!next || next == this)
        throw std::runtime_error("absorb_next: block has no separate successor to merge");
    instructions.splice_back(next->instructions);
    jump = std::move(next->jump);
    set_taken(next->taken);
    set_ntaken(next->ntaken);
}

void Basic_block::write_code(Byte_vector& out) const {
    auto write = [&out](const Instruction& instr) {
        int op = instr.opcode & 0xFF;
        // 0x07 is written as 0x87 when wide. Only the opcode and the stored operands go out, so a
        // jump's distance must be among the operands by now.
        if (instr.wide) op |= 0x80;
        out.push_back(static_cast<unsigned char>(op));
        out.insert(out.end(), instr.operands.begin(), instr.operands.end());
    };
    for (const Instruction* instr : instructions) write(*instr);
    // The boundary blocks' placeholder (-1) stands for no code.
    if (jump && jump->opcode != -1) write(*jump);
}
