/*
 * Checks small helpers: power-of-two arithmetic, quoting of command arguments, string copying,
 * SHA-1 and the redirection of console output to files. The redirection tests change process-wide
 * state, so they run their bodies in a child process and then look at what it printed or left in a
 * temporary folder. In the child, the data folder is set before redirecting, and the release takes
 * the same prefix as the redirect.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "files/misc_utils.h"
#include "files/utils.h"
#include "tests/files/fixtures.h"

namespace {

TEST(PowersOfTwo, Table) {
    // Zero gives 0 throughout. 5 lies between 4 and 8, so its logarithm is 2; above 0x80000000 the
    // next power, 2^32, does not fit in 32 bits and the result is 0.
    struct Case {
        std::uint32_t n, log2, floor, ceil;
    } cases[] = {
        {0, 0, 0, 0},
        {1, 0, 1, 1},
        {2, 1, 2, 2},
        {5, 2, 4, 8},
        {8, 3, 8, 8},
        {0x80000000u, 31, 0x80000000u, 0x80000000u},
        {0x80000001u, 31, 0x80000000u, 0},
        {0xFFFFFFFFu, 31, 0x80000000u, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(floor_log2(c.n), c.log2) << c.n;
        EXPECT_EQ(floor_power_of_two(c.n), c.floor) << c.n;
        EXPECT_EQ(ceil_power_of_two(c.n), c.ceil) << c.n;
    }
}

TEST(Quoting, ShellAndCommandLine) {
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // one and opens it again.
    EXPECT_EQ(quote_for_shell("it's"), "'it'\\''s'");
    EXPECT_EQ(quote_for_shell(""), "''");
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"dir\\", "\"dir\\\\\""},                 // one backslash at the end: two
        {"a\\\"b", "\"a\\\\\\\"b\""},             // backslash-quote: three backslashes and the quote
        {"a\\b\\\\c", "\"a\\b\\\\c\""},           // other backslashes stay
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quote_for_command_line(c.in), c.out) << c.in;
}

TEST(NewStrdup, CopiesAndRejectsNull) {
    // The copy comes from new[], so the caller frees it with delete[].
    char* empty = newstrdup("");
    EXPECT_EQ(empty[0], '\0');
    delete[] empty;
    char* copy = newstrdup("text");
    EXPECT_STREQ(copy, "text");
    delete[] copy;
    try {
        newstrdup(nullptr);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "nullptr pointer passed to newstrdup");
    }
}

std::string sha1_hex(const std::string& data) {
    unsigned char digest[20];
    // 40 digits and the terminator that the conversion to std::string relies on.
    char hex[41];
    sha1_digest(digest, data.data(), static_cast<std::int32_t>(data.size()));
    sha1_to_hex(hex, digest);
    return hex;
}

TEST(Sha1, StandardVectors) {
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");  // 56 bytes: the length needs a second block
    // 1000000 bytes are exactly 15625 blocks of 64, so the padding fills a block of its own.
    EXPECT_EQ(sha1_hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(ConsoleRedirection, ClosedStandardOutputGoesToAFileThatStaysOnlyWhenUsed) {
    vtest::TempDir dir;
    const vtest::RunResult r = vtest::run_in_child([&] {
        set_user_data_directory(dir.path());
        ::close(STDOUT_FILENO);
        redirect_console_output("tool_");
        std::printf("to the file\n");
        release_console_output("tool_");
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vtest::read_file(dir / "tool_out.txt"), "to the file\n");
    EXPECT_FALSE(vtest::path_exists(dir / "tool_err.txt"));  // standard error was there all along

    const vtest::RunResult quiet = vtest::run_in_child([&] {
        set_user_data_directory(dir.path());
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        redirect_console_output("quiet_");
        std::fprintf(stderr, "an error\n");
        release_console_output("quiet_");
    });
    EXPECT_EQ(quiet.status, 0);
    EXPECT_FALSE(vtest::path_exists(dir / "quiet_out.txt"));  // nothing written: removed
    EXPECT_EQ(vtest::read_file(dir / "quiet_err.txt"), "an error\n");
}

TEST(ConsoleRedirection, NothingToDoWhenBothStreamsExist) {
    vtest::TempDir dir;
    const vtest::RunResult r = vtest::run_in_child([&] {
        set_user_data_directory(dir.path());
        redirect_console_output("x_");
        std::printf("captured");
        // Without a newline the text may still sit in the stdio buffer, so it is pushed out before
        // the release.
        std::fflush(stdout);
        release_console_output("x_");
    });
    EXPECT_EQ(r.out, "captured");
    EXPECT_FALSE(vtest::path_exists(dir / "x_out.txt"));
}

}  // namespace
