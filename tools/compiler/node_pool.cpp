#include "node_pool.h"

#include <new>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool use_pool = false;
#else
constexpr bool use_pool = true;
#endif

// Nodes hold pointers, integers and standard containers: 8-byte alignment.
constexpr std::size_t grain = 8;
constexpr std::size_t largest = 512;          // bigger objects use the plain allocator
constexpr std::size_t chunk_size = 256 << 10;

struct Free {
    Free* next;
};

struct Pool {
    Free* free[largest / grain + 1] = {};
    unsigned char* next = nullptr;
    std::size_t left = 0;
};

Pool& pool() {
    static auto* p = new Pool;   // never destroyed: nodes may be freed at exit
    return *p;
}

}  // namespace

void* node_allocate(std::size_t size) {
    if (!use_pool || size > largest) return ::operator new(size);
    const std::size_t cls = (size + grain - 1) / grain;
    Pool& p = pool();
    if (Free* f = p.free[cls]) {
        p.free[cls] = f->next;
        return f;
    }
    const std::size_t bytes = cls * grain;
    if (bytes > p.left) {
        // The tail of the old chunk is left unused (under 512 bytes).
        p.next = static_cast<unsigned char*>(::operator new(chunk_size));
        p.left = chunk_size;
    }
    void* result = p.next;
    p.next += bytes;
    p.left -= bytes;
    return result;
}

void node_release(void* ptr, std::size_t size) noexcept {
    if (!ptr) return;
    if (!use_pool || size > largest) {
        ::operator delete(ptr);
        return;
    }
    const std::size_t cls = (size + grain - 1) / grain;
    Pool& p = pool();
    auto* f = static_cast<Free*>(ptr);
    f->next = p.free[cls];
    p.free[cls] = f;
}
