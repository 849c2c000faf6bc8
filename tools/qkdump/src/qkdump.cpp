#include "platform/platform.h"
#include "tools/qkdump/src/qkdump.h"

int main(int argc, char** argv)
{
    // A listing that outgrows a file-size limit is a write failure, reported
    // with the old file kept, not the end of the program.
    platform::ignore_file_size_signal();
    return qkdump::run(argc, argv);
}
