// Statement nodes of the syntax tree: a function body is one statement that
// generates the function's block graph.
#pragma once

#include "diagnostics.h"

class Qk_statement : public Qk_location {
public:
    Qk_statement() = default;
    virtual ~Qk_statement() = default;
    Qk_statement(const Qk_statement&) = delete;
    Qk_statement& operator=(const Qk_statement&) = delete;
};
