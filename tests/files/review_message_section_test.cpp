// write_message_section writes its numbers as "0x" and lower-case hex digits
// whatever number format the caller's stream was left in, and gives that
// format back.
//
// Disabled until the fix in files/msgfile.cpp: the numbers must be written
// with std::noshowbase (a stream with showbase set gives "0x0x1").
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "files/msgfile.h"

TEST(WriteMessageSectionFormat, CallerStreamFlagsDoNotChangeTheLines) {
    std::ostringstream out;
    out << std::showbase << std::uppercase << std::oct;
    write_message_section(out, "menu", {"a", "", "c", "", "", "", "", "", "", "", "", "k"});
    EXPECT_EQ(out.str(),
              "%%section menu\n"
              "0x0:a\n"
              "0x2:c\n"
              "0xb:k\n"
              "%%endsection menu\n");
    EXPECT_TRUE(out.flags() & std::ios::showbase);
    EXPECT_TRUE(out.flags() & std::ios::uppercase);
    EXPECT_TRUE(out.flags() & std::ios::oct);
}
