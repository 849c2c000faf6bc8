// Storage of syntax-tree nodes and symbols.
//
// A large source makes a few heap objects per token: statements,
// expressions, symbols. They come from free lists by size (multiples of 8
// bytes), carved from large chunks: no per-object header, neighbours in
// source order, no search of the general allocator. A freed node goes back
// to the list of its size (a test process compiles many sources in turn).
// Chunks stay with the pool until exit. Sanitizer builds use the plain
// allocator, so use after free and leaks are still found.
#pragma once

#include <cstddef>

void* node_allocate(std::size_t size);
void node_release(void* p, std::size_t size) noexcept;

// Operators of a base class whose objects (and their subclasses') come from
// the pool. Every such base has a virtual destructor, so delete through a
// base pointer passes the size of the object's own class.
#define QK_POOLED_NODE                                                                   \
    static void* operator new(std::size_t size) { return node_allocate(size); }         \
    static void operator delete(void* p, std::size_t size) noexcept { node_release(p, size); }
