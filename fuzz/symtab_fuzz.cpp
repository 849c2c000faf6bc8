// The symbol-table reader of compiled script files, the lookups over what it
// read, and the writer: a table that writes reads back into the same bytes.
// fuzz-link: quirkscript
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/fuzz_util.h"
#include "quirkscript/qksymtbl.h"

namespace {

std::string written(const Quirkscript_symbol_table& table) {
    std::ostringstream out(std::ios::out | std::ios::binary);
    table.write_symbols(out);
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size),
                          std::ios::in | std::ios::binary);
    Quirkscript_symbol_table table;
    // The block without its header words, too: most inputs would stop there.
    if (!has_symbol_table(in)) in.seekg(0);
    try {
        table.read_symbols(in);
    } catch (const Quirkscript_symbol_error&) {
        return 0;
    }
    for (Quirkscript_symbol* symbol : table.get_symbols()) {
        table.find_symbol(symbol->get_name());
        table.find_symbol(symbol->get_val());
        table.find_class(symbol->get_name());
        table.function_for_shape(symbol->get_extra());
        table.is_object_function(symbol->get_val());
    }
    std::string first;
    try {
        first = written(table);
    } catch (const Quirkscript_symbol_error&) {
        return 0;
    }
    std::istringstream again(first, std::ios::in | std::ios::binary);
    Quirkscript_symbol_table reread;
    try {
        reread.read_symbols(again);
    } catch (const Quirkscript_symbol_error&) {
        fuzz::fail("a written table does not read back");
    }
    if (written(reread) != first) fuzz::fail("a written table reads back differently");
    return 0;
}
