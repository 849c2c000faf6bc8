#include "tools/qkdump/src/qkdump.h"

int main(int argc, char** argv) { return qkdump::run(argc, argv); }
