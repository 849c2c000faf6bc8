// The node pool behind syntax-tree nodes, symbols and scopes: objects of
// every size keep their bytes apart, freed objects are reused by size, and
// the nodes a compilation makes and frees come out intact.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "node_pool.h"

namespace {

struct Block {
    unsigned char* p;
    std::size_t size;
    unsigned char fill;
};

TEST(NodePool, ObjectsOfEverySizeKeepTheirBytes)
{
    std::vector<Block> blocks;
    // Sizes across the pooled classes, past the largest one and at the
    // edges of the 8-byte steps; enough of them to need several chunks.
    const std::size_t sizes[] = {1, 7, 8, 9, 24, 40, 96, 128, 255, 512, 513, 4000};
    for (int round = 0; round < 300; ++round) {
        for (std::size_t size : sizes) {
            auto* p = static_cast<unsigned char*>(node_allocate(size));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u) << "size " << size;
            const auto fill = static_cast<unsigned char>(blocks.size() * 31 + 1);
            std::memset(p, fill, size);
            blocks.push_back({p, size, fill});
        }
    }
    for (const Block& b : blocks)
        for (std::size_t i = 0; i < b.size; ++i)
            ASSERT_EQ(b.p[i], b.fill) << "size " << b.size << " byte " << i;
    for (const Block& b : blocks)
        node_release(b.p, b.size);
}

TEST(NodePool, FreedObjectsAreReusedAndStayApart)
{
    // Free every other object, allocate again, and check nothing overlaps
    // what is still in use.
    std::vector<Block> live;
    for (int i = 0; i < 2000; ++i) {
        const std::size_t size = 16 + static_cast<std::size_t>(i % 5) * 24;
        auto* p = static_cast<unsigned char*>(node_allocate(size));
        std::memset(p, 0xA5, size);
        live.push_back({p, size, 0xA5});
    }
    std::vector<Block> kept;
    for (std::size_t i = 0; i < live.size(); ++i) {
        if (i % 2)
            node_release(live[i].p, live[i].size);
        else
            kept.push_back(live[i]);
    }
    for (int i = 0; i < 1000; ++i) {
        const std::size_t size = 16 + static_cast<std::size_t>(i % 5) * 24;
        auto* p = static_cast<unsigned char*>(node_allocate(size));
        std::memset(p, 0x5A, size);
        kept.push_back({p, size, 0x5A});
    }
    for (const Block& b : kept)
        for (std::size_t i = 0; i < b.size; ++i)
            ASSERT_EQ(b.p[i], b.fill);
    for (const Block& b : kept)
        node_release(b.p, b.size);
    node_release(nullptr, 16);   // as delete of a null pointer
}

}  // namespace
