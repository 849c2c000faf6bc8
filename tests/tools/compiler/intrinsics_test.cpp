// The three intrinsic name tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "intrinsics.h"

namespace {

// Guards three 256-entry name tables against accidental edits by checking them at three levels. A
// checksum over all the names of a table catches any single changed entry, spot rows pin chosen
// numbers to names, and a repeat count pins which names may occur more than once. The first test
// also ties each selector to its table. The helpers here turn a table into one string, hash it
// with the common reflected CRC-32, and search it by name; they share no state, so the tests can
// run in any order.
uint32_t crc32_of(const std::string& s) {
    uint32_t crc = 0xFFFFFFFFu;
    // The unsigned type matters: a signed byte 0x80 would widen to 0xFFFFFF80 and disturb the
    // upper 24 bits of the checksum.
    for (unsigned char c : s) {
        crc ^= c;
        // Subtracting the low bit from 0 gives a mask: bit 1 yields 0xFFFFFFFF and applies the
        // polynomial, bit 0 yields 0 and leaves only the shift.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string joined(const Intrinsic_name* t) {
    std::string s;
    for (int i = 0; i < 256; ++i) {
        // The newline goes before every name but the first, giving 255 separators and none at the
        // end. Without them, a letter moved between neighbouring names would leave the checksum
        // unchanged.
        if (i) s += '\n';
        s.append(t[i].name, t[i].length);
    }
    return s;
}

// Scans upwards from 0, so a repeated name gives its smallest number; -1 means the name is absent.
int lowest(const Intrinsic_name* t, const char* name) {
    for (int i = 0; i < 256; ++i)
        if (std::strcmp(t[i].name, name) == 0) return i;
    return -1;
}

struct Table_case {
    int selector;
    const Intrinsic_name* table;
    int unknown_count;
    uint32_t crc;   // of the 256 names joined by newlines
};

TEST(IntrinsicTables, WholeTablesAndSelection) {
    const Table_case cases[] = {
        {1, embervault_intrinsics, 40, 3121306723u},
        {2, coralatoll_intrinsics, 34, 1444845036u},
        {3, coralatoll_beta_intrinsics, 33, 658788811u},
    };
    for (const Table_case& c : cases) {
        EXPECT_EQ(intrinsic_table_for(c.selector), c.table);
        int unknown = 0;
        for (int i = 0; i < 256; ++i) {
            // Fatal, because the string calls below need a real pointer.
            ASSERT_NE(c.table[i].name, nullptr);
            EXPECT_EQ(c.table[i].length, std::strlen(c.table[i].name));
            EXPECT_EQ(std::strncmp(c.table[i].name, "QI_", 3), 0);
            if (std::strcmp(c.table[i].name, "QI_UNKNOWN") == 0) ++unknown;
        }
        EXPECT_EQ(unknown, c.unknown_count) << c.selector;
        EXPECT_EQ(crc32_of(joined(c.table)), c.crc) << c.selector;
    }
    // Selector 7 has no row above, yet must give the same table as selector 3.
    EXPECT_EQ(intrinsic_table_for(7), coralatoll_beta_intrinsics);
}

TEST(IntrinsicTables, SpotEntries) {
    struct Row {
        const Intrinsic_name* table;
        int number;
        const char* name;
    };
    const Row rows[] = {
        {embervault_intrinsics, 0x00, "QI_get_random"},
        {coralatoll_intrinsics, 0x00, "QI_get_random"},
        {coralatoll_beta_intrinsics, 0x00, "QI_get_random"},
        {embervault_intrinsics, 0x03, "QI_show_npc_face"},
        {coralatoll_intrinsics, 0x03, "QI_show_npc_face"},
        {coralatoll_beta_intrinsics, 0x03, "QI_show_npc_face"},
        {embervault_intrinsics, 0xB5, "QI_get_quirkscript_fun"},
        {coralatoll_intrinsics, 0xCA, "QI_get_quirkscript_fun"},
        {coralatoll_beta_intrinsics, 0xC9, "QI_get_quirkscript_fun"},
        {embervault_intrinsics, 0x95, "QI_telekenesis"},
        {embervault_intrinsics, 0x97, "QI_UNKNOWN"},
        {embervault_intrinsics, 0x9F, "QI_UNKNOWN"},
        {embervault_intrinsics, 0xE4, "QI_get_shape_flag"},
        {embervault_intrinsics, 0xFF, "QI_UNKNOWN"},
        {coralatoll_intrinsics, 0x56, "QI_ca_display_map"},
        {coralatoll_intrinsics, 0xE5, "QI_get_shape_flag"},
        {coralatoll_beta_intrinsics, 0x94, "QI_cab_path_run_quirkscript"},
        {coralatoll_beta_intrinsics, 0x96, "QI_cab_is_dest_reachable"},
    };
    for (const Row& r : rows) EXPECT_STREQ(r.table[r.number].name, r.name) << std::hex << r.number;
}

TEST(IntrinsicTables, NamesThatOccurTwice) {
    struct Row {
        const Intrinsic_name* table;
        const char* name;
        int first, second;
    };
    const Row rows[] = {
        {embervault_intrinsics, "QI_item_say", 0x40, 0x7F},
        {embervault_intrinsics, "QI_set_camera", 0x92, 0xBC},
        {coralatoll_intrinsics, "QI_give_last_created", 0x42, 0x43},
        {coralatoll_intrinsics, "QI_item_say", 0x4D, 0x99},
        {coralatoll_beta_intrinsics, "QI_item_say", 0x4C, 0x98},
    };
    for (const Row& r : rows) {
        // Searching by name proves that no smaller number holds it; the second position is then
        // read directly.
        EXPECT_EQ(lowest(r.table, r.name), r.first) << r.name;
        EXPECT_STREQ(r.table[r.second].name, r.name);
    }
    // No other name repeats.
    for (const Intrinsic_name* t :
         {embervault_intrinsics, coralatoll_intrinsics, coralatoll_beta_intrinsics}) {
        // Keys are strings, so equal names are counted together even when their pointers differ.
        std::map<std::string, int> count;
        for (int i = 0; i < 256; ++i) ++count[t[i].name];
        int repeated = 0;
        for (const auto& [name, n] : count)
            if (n > 1 && name != "QI_UNKNOWN") ++repeated;
        // Counts distinct repeated names, not extra copies, and must agree with the rows above:
        // two, two and one.
        EXPECT_EQ(repeated, t == embervault_intrinsics ? 2 : t == coralatoll_intrinsics ? 2 : 1);
    }
}

}  // namespace
