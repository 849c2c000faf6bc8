// Shared fixture of the compiler-core tests: every test starts from a clean
// process-wide compiler state and reads the diagnostics it produced.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "basic_block.h"
#include "diagnostics.h"
#include "expression.h"
#include "function.h"

class Compiler_test : public ::testing::Test {
protected:
    void SetUp() override {
        reset_compiler_state();
        sink_ = std::tmpfile();
        ASSERT_NE(sink_, nullptr);
        set_diagnostic_stream(sink_);
    }
    void TearDown() override {
        set_diagnostic_stream(nullptr);
        std::fclose(sink_);
        reset_compiler_state();
    }

    // Everything printed since the last call.
    std::string output() {
        std::fflush(sink_);
        std::string text;
        std::rewind(sink_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, sink_)) > 0) text.append(buf, n);
        std::fclose(sink_);
        sink_ = std::tmpfile();
        set_diagnostic_stream(sink_);
        return text;
    }

    // Puts "the location here" at line (1-based as printed) and column of t.qks.
    static void at(int line, int column = 1) { set_source_file("t.qks", line - 1, column); }

private:
    FILE* sink_ = nullptr;
};

// The bytes a block writes, as upper-case hexadecimal separated by spaces.
inline std::string hex_bytes(const Byte_vector& bytes) {
    std::string s;
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char b : bytes) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

inline std::string code_of(const Basic_block& block) {
    Byte_vector out;
    block.write_code(out);
    return hex_bytes(out);
}

// An argument list that pushes the integers given, last one first.
class Test_args : public Qk_expression {
public:
    explicit Test_args(std::vector<int> values) : values_(std::move(values)) {}
    void gen_value(Basic_block* block) override { gen_values(block); }
    int gen_values(Basic_block* block) override {
        for (auto it = values_.rbegin(); it != values_.rend(); ++it)
            block->emit(OP_pushi).push_u16(static_cast<uint32_t>(*it));
        return static_cast<int>(values_.size());
    }

private:
    std::vector<int> values_;
};
