// Optimiser and layout of one function's block graph.
//
// Flow (Qk_function::gen_code): build the graph from the body, run value
// tracking, clean (drop dead and empty blocks), share returns, run the
// peephole sweeps until nothing changes, lay the blocks out with 16-bit
// jumps widened to 32 bits where a displacement needs it, and encode.
//
// The blocks keep the order in which generation appended them; the
// optimiser only removes blocks (and appends split-off returns at the end).
// It works on a linked list so removals anywhere cost O(1).
#pragma once

#include <list>
#include <memory_resource>
#include <vector>

#include "basic_block.h"

// gen_code gives it the function's arena as its memory.
using Qk_block_chain = std::pmr::list<Basic_block*>;

// The return opcodes ret, ret2, retv and retz.
bool is_return_opcode(int opcode);

// Passes over the blocks until one removes nothing; the number removed.
// Removed blocks go to `graveyard` when given (deleted by its owner), else
// they are deleted at once.
int remove_dead_blocks(Qk_block_chain& blocks, Basic_block* end,
                       std::vector<Basic_block*>* graveyard = nullptr);

// offsets[i] = start of blocks[i]; returns the total code size.
int compute_offsets(const std::vector<Basic_block*>& blocks, std::vector<int>& offsets);

struct Qk_optimiser_stats {
    int sweeps = 0;
    int passes = 0;
    int widening_iterations = 0;
};

// Everything between tracking and the record: cleans and optimises the
// graph between `initial` and `end`, lays it out and returns the code.
// own_return: the function's own return opcode (ret or retz). Blocks that
// leave the graph are added to graveyard; new blocks are added to it too.
Byte_vector optimise_and_layout(Qk_block_chain& blocks, Basic_block* initial, Basic_block* end,
                                const std::vector<Basic_block*>& label_blocks, int own_return,
                                std::vector<Basic_block*>& graveyard,
                                Qk_optimiser_stats* stats = nullptr);
