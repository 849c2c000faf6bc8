// Writes qkdump's three intrinsic data files from the compiler's own name
// tables, so that a name qkdump prints compiles back to the same number: a
// number without a name, and the higher number of a name that occurs twice
// (qkc resolves a name to its lowest number), are left out and print as
// QI_UNKNOWN_XX, which qkc reads as a call by number.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "tools/compiler/intrinsics.h"

namespace {

bool write_table(const std::string& path, const Intrinsic_name* table)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<intrinsics>\n";
    std::set<std::string> seen;
    for (int number = 0; number < 256; ++number) {
        const std::string name(table[number].name, table[number].length);
        if (name == "QI_UNKNOWN" || !seen.insert(name).second)
            continue;
        char tag[8];
        std::snprintf(tag, sizeof tag, "0x%02X", number);
        out << "  <" << tag << ">" << name << "</" << tag << ">\n";
    }
    out << "</intrinsics>\n";
    out.close();
    return !out.fail();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: gen_intrinsics OUTPUT-FOLDER" << std::endl;
        return 1;
    }
    const std::string folder = argv[1];
    if (!write_table(folder + "/q7evintrinsics.data", embervault_intrinsics) ||
        !write_table(folder + "/q7caintrinsics.data", coralatoll_intrinsics) ||
        !write_table(folder + "/q7cabetaintrinsics.data", coralatoll_beta_intrinsics)) {
        std::cerr << "gen_intrinsics: cannot write the intrinsic data files in " << folder << std::endl;
        return 1;
    }
    return 0;
}
