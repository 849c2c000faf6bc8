// The Quirkscript compiler on source text: scanner, directives, parser and,
// for a source that compiles, the code generator.
//
// The compiler keeps its state process-wide for one compilation per
// process. Between inputs this target puts every part back the way a new
// process starts (reset_compiler_state for the core, a new parse context,
// the scanner's buffers destroyed), so the inputs run in-process. Two
// things outlive a reset and are harmless here: the names already
// #included (a later input including the same name skips it, as a second
// #include in one source would) and blocks kept in the code generator's
// pools. Leak detection is on: what a failed parse or a diagnosed error
// drops from the tree is freed (the parser's %destructor's, the actions
// that refuse a part).
// fuzz-link: qkc_core
// fuzz-options: -max_len=16384
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "diagnostics.h"
#include "frontend.h"
#include "function.h"
#include "parse_context.h"

extern FILE* yyin;
int yylex_destroy();

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Diagnostics for every input would only slow the run.
    static std::FILE* null = std::fopen("/dev/null", "w");
    set_diagnostic_stream(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reset_compiler_state();
    reset_parse_context(nullptr, nullptr);
    include_folders.clear();
    strict_braces = false;

    const std::string text(reinterpret_cast<const char*>(data), size);
    const int result = parse_source_text("fuzz.qk", text);
    if (result == 0 && error_count() == 0) {
        std::ostringstream out(std::ios::out | std::ios::binary);
        for (const auto& unit : DesignUnitList) unit->gen_code(out);
    }

    std::FILE* stream = yyin;
    yylex_destroy();
    if (stream) std::fclose(stream);
    reset_compiler_state();
    return 0;
}
