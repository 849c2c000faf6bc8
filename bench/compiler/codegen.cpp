// Cost of code generation (block graph, value tracking, optimiser, layout,
// record) against the size of one function.
//
// Each shape builds one function's syntax tree in code at 1x, 10x and 100x
// its base size and times Qk_function::gen_code alone (best of a few runs).
// Printed: statements, milliseconds, microseconds per statement, and the
// growth of the total time from one size to the next (10x the statements
// should cost at most 12x the time).
//
//   bench_compiler_codegen [base-size [shape [multiplier]]]
//   (default: base 300, every shape, sizes 1x 10x 100x)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <sstream>
#include <string>
#include <vector>

#include "array_expression.h"
#include "function.h"
#include "statement.h"

namespace {

struct Built {
    Qk_function* fun;
    long statements;
};

Qk_function* new_function(const std::vector<std::string>& params) {
    std::vector<Qk_var_symbol*> ps;
    for (const auto& n : params) ps.push_back(new Qk_var_symbol(n));
    auto* sym = Qk_function_symbol::create("f", 0x900, ps, false, nullptr, FK_utility);
    DesignUnitList.push_back(std::make_unique<Qk_function>(sym, nullptr));
    auto* f = static_cast<Qk_function*>(DesignUnitList.back().get());
    f->body = new Qk_block_statement();
    return f;
}

// (Not "v" + std::to_string(i): GCC 12 warns falsely on that in release builds.)
std::string numbered(const char* prefix, int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%d", prefix, i);
    return buf;
}

Qk_block_statement* body(Qk_function* f) { return static_cast<Qk_block_statement*>(f->body); }
Qk_var_symbol* param(Qk_function* f, const char* name) {
    return static_cast<Qk_var_symbol*>(f->top_scope.find_here(name));
}
Qk_expression* I(int v) { return new Qk_int_expression(v, OP_pushi); }
Qk_expression* V(Qk_var_symbol* v) { return new Qk_var_expression(v); }
Qk_statement* assign(Qk_var_symbol* v, Qk_expression* e) {
    return new Qk_assignment_statement(V(v), e);
}
Qk_script_expression* script(int commands) {
    auto* a = new Qk_array_expression();
    for (int i = 0; i < commands; ++i) a->add(new Qk_int_expression(i + 1, OP_pushb));
    return new Qk_script_expression(a, false);
}

// Many blocks and many tracked variables: every statement adds a tracked
// array variable that stays known on both paths, and a block pair.
Built tracked_variables(int n) {
    Qk_function* f = new_function({"c"});
    Qk_var_symbol* c = param(f, "c");
    Qk_var_symbol* y = f->add_var_symbol("y", true);
    for (int i = 0; i < n; ++i) {
        Qk_var_symbol* v = f->add_var_symbol(numbered("v", i), true);
        body(f)->add(assign(v, new Qk_array_expression(I(1), I(2))));
        body(f)->add(new Qk_if_statement(V(c), assign(y, I(i)), nullptr));
    }
    return {f, 2L * n};
}

// One temporary per statement, inside a branch each.
Built temporaries(int n) {
    Qk_function* f = new_function({"c", "a"});
    Qk_var_symbol* c = param(f, "c");
    Qk_var_symbol* a = param(f, "a");
    for (int i = 0; i < n; ++i) {
        auto* parts = new Qk_array_expression(new Qk_binary_expression(0x09, V(a), I(i)));
        body(f)->add(new Qk_if_statement(V(c), new Qk_say_statement(parts), nullptr));
    }
    return {f, n};
}

// x = s1 & s2 & ... & sn (left-nested), then a repeat over it.
Built concatenation_chain(int n) {
    Qk_function* f = new_function({});
    Qk_var_symbol* x = f->add_var_symbol("x", true);
    Qk_expression* chain = script(2);
    for (int i = 1; i < n; ++i)
        chain = new Qk_binary_expression(0x4A, chain, script(2), OP_pushi);
    body(f)->add(assign(x, chain));
    auto* repeated = new Qk_script_expression(V(x), true);
    auto* offset = new Qk_script_offset_expression();
    offset->add_span(repeated);
    auto* command = new Qk_array_expression();
    command->contains_repeat = true;
    command->add(new Qk_int_expression(11, OP_pushb));
    command->add(offset);
    command->add(I(2));
    body(f)->add(assign(f->add_var_symbol("y", true),
                        new Qk_repeated_script_expression(
                            repeated, new Qk_script_expression(command, false), offset, 3)));
    return {f, n};
}

// if (c) { if (c) { ... } else {...} } else {...}: chains of empty jumps as
// long as the nesting is deep.
Qk_statement* nested(Qk_var_symbol* c, Qk_var_symbol* y, int depth) {
    Qk_statement* inner = assign(y, I(depth));
    for (int d = 0; d < depth; ++d) inner = new Qk_if_statement(V(c), inner, assign(y, I(d)));
    return inner;
}

Built nested_if_else(int n) {
    Qk_function* f = new_function({"c"});
    Qk_var_symbol* y = f->add_var_symbol("y", true);
    body(f)->add(nested(param(f, "c"), y, n));
    return {f, 2L * n};
}

// if (c == 0) ... else if (c == 1) ... else if ...
Built else_if_ladder(int n) {
    Qk_function* f = new_function({"c"});
    Qk_var_symbol* c = param(f, "c");
    Qk_var_symbol* y = f->add_var_symbol("y", true);
    Qk_statement* s = assign(y, I(-1));
    for (int i = n - 1; i >= 0; --i)
        s = new Qk_if_statement(new Qk_binary_expression(0x22, V(c), I(i), OP_pushi),
                                assign(y, I(i)), s);
    body(f)->add(s);
    return {f, 2L * n};
}

// n x if (c) { return i; }: many dead blocks and returns.
Built dead_blocks(int n) {
    Qk_function* f = new_function({"c"});
    Qk_var_symbol* c = param(f, "c");
    for (int i = 0; i < n; ++i)
        body(f)->add(new Qk_if_statement(V(c), new Qk_return_statement(I(i + 1)), nullptr));
    return {f, n};
}

// n labels, each jumped to from a test further down.
Built labels_and_gotos(int n) {
    Qk_function* f = new_function({"c"});
    Qk_var_symbol* c = param(f, "c");
    Qk_var_symbol* y = f->add_var_symbol("y", true);
    for (int i = 0; i < n; ++i) {
        const std::string l = numbered("l", i);
        f->labels.insert(l);
        body(f)->add(new Qk_label_statement(l));
        body(f)->add(assign(y, I(i)));
        body(f)->add(new Qk_if_statement(V(c), new Qk_goto_statement(l), nullptr));
    }
    return {f, 3L * n};
}

// Long bodies: every test jumps over about 40 bytes, and a loop back over
// the whole function, so the code passes 32 KiB and 64 KiB (wide jumps,
// 32-bit record header).
Built wide_jumps(int n) {
    Qk_function* f = new_function({"c"});
    Qk_var_symbol* c = param(f, "c");
    Qk_var_symbol* y = f->add_var_symbol("y", true);
    f->labels.insert("top");
    body(f)->add(new Qk_label_statement("top"));
    for (int i = 0; i < n; ++i) {
        auto* then_part = new Qk_block_statement();
        for (int k = 0; k < 6; ++k) then_part->add(assign(y, I(k)));
        body(f)->add(new Qk_if_statement(V(c), then_part, nullptr));
    }
    body(f)->add(new Qk_if_statement(V(c), new Qk_goto_statement("top"), nullptr));
    return {f, 7L * n};
}

struct Shape {
    const char* name;
    std::function<Built(int)> build;
    int scale;   // base size multiplier (shapes with deep nesting use less)
};

double time_once(const Shape& shape, int n, long& statements, size_t& bytes) {
    reset_compiler_state();
    select_game(1);
    Built b = shape.build(n);
    statements = b.statements;
    std::ostringstream out;
    if (std::getenv("QK_BENCH_COLD")) {
        // Start from caches holding none of the function (64 MiB written over).
        static std::vector<unsigned char> sweep(64u << 20);
        for (size_t i = 0; i < sweep.size(); i += 64) sweep[i] = static_cast<unsigned char>(sweep[i] + 1);
    }
    const auto t0 = std::chrono::steady_clock::now();
    b.fun->gen_code(out);
    const auto t1 = std::chrono::steady_clock::now();
    bytes = out.str().size();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int base = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    // Keep freed memory mapped between runs, so the timings measure the
    // compiler rather than the kernel handing the same pages out again.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    std::FILE* quiet = std::tmpfile();
    set_diagnostic_stream(quiet);
    const std::vector<Shape> shapes = {
        {"tracked-variables", tracked_variables, 1},
        {"temporaries", temporaries, 1},
        {"concatenation-chain", concatenation_chain, 1},
        {"nested-if-else", nested_if_else, 1},
        {"else-if-ladder", else_if_ladder, 1},
        {"dead-blocks", dead_blocks, 1},
        {"labels-and-gotos", labels_and_gotos, 1},
        {"wide-jumps", wide_jumps, 1},
    };
    std::printf("%-20s %5s %9s %10s %11s %9s %7s\n", "shape", "size", "stmts", "bytes", "ms",
                "us/stmt", "growth");
    bool ok = true;
    // The machine is shared: the sizes are timed in turns (rounds), and
    // each keeps its best time over all rounds.
    const char* fixed_runs = std::getenv("QK_BENCH_RUNS");
    const char* fixed_rounds = std::getenv("QK_BENCH_ROUNDS");
    const int rounds = fixed_rounds ? std::max(1, std::atoi(fixed_rounds)) : 5;
    const int mults[] = {1, 10, 100};
    for (const Shape& s : shapes) {
        if (argc > 2 && std::string(argv[2]) != s.name) continue;
        double best[3] = {1e300, 1e300, 1e300};
        long statements[3] = {0, 0, 0};
        size_t bytes[3] = {0, 0, 0};
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 3; ++k) {
                const int mult = mults[k];
                if (argc > 3 && std::atoi(argv[3]) != mult) continue;
                const int n = base * s.scale * mult;
                const int runs = fixed_runs ? std::max(1, std::atoi(fixed_runs)) : (mult == 100 ? 1 : mult == 10 ? 3 : 9);
                for (int r = 0; r < runs; ++r)
                    best[k] = std::min(best[k], time_once(s, n, statements[k], bytes[k]));
            }
            if (fixed_runs && !fixed_rounds) break;   // a fixed number of runs means just that
        }
        double prev = 0;
        for (int k = 0; k < 3; ++k) {
            const int mult = mults[k];
            if (argc > 3 && std::atoi(argv[3]) != mult) continue;
            const double growth = prev > 0 ? best[k] / prev : 0;
            std::printf("%-20s %4dx %9ld %10zu %11.2f %9.3f %7s\n", s.name, mult, statements[k], bytes[k],
                        best[k], 1000.0 * best[k] / static_cast<double>(statements[k]),
                        prev > 0 ? (std::to_string(growth).substr(0, 5) + "x").c_str() : "");
            if (prev > 0 && growth > 12.0) ok = false;
            prev = best[k];
        }
    }
    reset_compiler_state();
    set_diagnostic_stream(nullptr);
    std::fclose(quiet);
    std::printf("%s\n", ok ? "scaling target met (every 10x step within 12x)" : "SCALING TARGET MISSED");
    return ok ? 0 : 1;
}
