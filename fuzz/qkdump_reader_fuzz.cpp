// qkdump's reader of compiled script files and the printers behind it: any
// bytes must give listings or a reported error, never a read outside the
// input or a crash. The opcode tables are the shipped ones, read from the
// source tree next to this file.
// fuzz-link: qkdump_core
// fuzz-options: -max_len=8192
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "tools/qkdump/src/qkdump.h"

namespace {

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
};

bool load_tables()
{
    std::string folder = __FILE__;
    folder = folder.substr(0, folder.rfind('/') + 1) + "../tools/qkdump/data/";
    qkdump::init_opcode_tables();
    qkdump::load_misc(folder + "q7misc.data", "misc");
    qkdump::load_opcodes(folder + "q7opcodes.data", "opcodes");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool loaded = load_tables();
    (void)loaded;
    static NullBuffer null_buffer;
    std::streambuf* saved = std::cout.rdbuf(&null_buffer);

    qkdump::global_statics = 0;
    qkdump::DumpState state;
    state.all_functions = true;
    state.format_script = size > 0 && (data[0] & 1);
    state.script = std::make_unique<std::istringstream>(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    try {
        qkdump::load_functions(state, out);
        qkdump::find_class_bases(state);
        for (auto& record : state.functions) {
            if (state.format_script) {
                qkdump::build_trees(*record, state.funcmap, qkdump::intrinsic_names, state, state.symbol_table.get());
                qkdump::print_script_function(*record, out, state.funcmap, qkdump::intrinsic_names, state,
                                              record->class_symbol ? 1 : 0, state.symbol_table.get());
            }
            qkdump::print_asm_function(*record, out, state.funcmap, qkdump::intrinsic_names, state,
                                       state.symbol_table.get());
            qkdump::print_list_line(*record, out, 0, state);
        }
    } catch (const qkdump::dump_error&) {
    } catch (const Quirkscript_symbol_error&) {
    }
    std::cout.rdbuf(saved);
    return 0;
}
