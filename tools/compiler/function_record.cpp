// Code generation of a function unit: block graph, tracking, optimiser,
// layout and the function record.
#include <ostream>
#include <stdexcept>

#include "function.h"

void Qk_function::gen_code(std::ostream&) {
    throw std::runtime_error("function records cannot be generated yet");
}
