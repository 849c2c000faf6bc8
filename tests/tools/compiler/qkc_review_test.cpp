// qkc writing to an output that is not a plain file: a pipe, or a link to
// one (as /dev/stdout is), gets the compiled bytes and stays what it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/harness/harness.h"

namespace {

using vtest::TempDir;

TEST(QkcReview, OutputThatIsAPipeIsWrittenNotReplaced)
{
    // The symbol-table block of a source without units.
    const std::string expected = std::string("\xFF\xFF\xFF\xFF" "YSKQ", 8) + std::string(8, '\0');
    for (const bool through_link : {false, true}) {
        TempDir dir;
        dir.write("f.qk", "const int x = 1;\n");
        const std::string fifo = dir / "pipe";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        if (through_link)
            std::filesystem::create_symlink("pipe", dir / "out");
        const std::string output = through_link ? "out" : "pipe";

        // Opened for reading before qkc runs, so that its open for writing
        // finds a reader; read only once qkc has ended, so a pipe that qkc
        // does not write to cannot hang the test.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        vtest::RunOptions options;
        options.cwd = dir.path();
        options.unset_env = {"POSIXLY_CORRECT", "QKC_INCLUDE"};
        const vtest::RunResult r = vtest::run_program("qkc", {"-c", "never", "-o", output, "f.qk"}, options);
        char buffer[64];
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        ::close(reader);

        EXPECT_EQ(r.status, 0) << output << ": " << r.err;
        EXPECT_EQ(r.out, "Quirkscript successfully compiled to " + output + "!\n");
        ASSERT_GT(got, 0) << output;
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), expected) << output;
        struct stat st {};
        ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << output;
        if (through_link) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir / "out"));
        }
    }
}

}  // namespace
