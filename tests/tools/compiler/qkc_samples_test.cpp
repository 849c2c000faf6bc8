// Golden sample programs for qkc. Every qkc_samples/NAME.qk is compiled by the
// built qkc and its status, standard error, status line and output bytes are
// compared with the files next to it:
//   NAME.expected  the compiled script file as hex text ('#' starts a comment);
//                  absent: no output file may be written
//   NAME.args      further qkc arguments, whitespace separated (optional)
//   NAME.stderr    the exact standard error (optional; default empty)
//   NAME.status    the exit status (optional; default 0)
// The expected bytes were worked out by hand from the file format and the
// code-generation rules, with the derivation in the comments: they are never
// captured from qkc. Names listed in qkc_samples/PENDING are skipped until the
// constructs they exercise are built.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace {

const std::string samples_dir = std::string(VOREL_TEST_DIR) + "/tools/compiler/qkc_samples";

std::optional<std::string> read_optional(const std::string& path)
{
    if (!vtest::path_exists(path))
        return std::nullopt;
    return vtest::read_file(path);
}

std::vector<std::string> sample_names()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(samples_dir, ec)) {
        const auto& p = entry.path();
        if (p.extension() == ".qk")
            names.push_back(p.stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> split_words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::set<std::string> pending_names()
{
    std::set<std::string> names;
    const auto text = read_optional(samples_dir + "/PENDING");
    if (!text)
        return names;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto words = split_words(line.substr(0, line.find('#')));
        if (!words.empty())
            names.insert(words.front());
    }
    return names;
}

int hex_digit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hex text to bytes: two-digit tokens separated by white space, comments from
// '#' to the end of the line. A line may start with "xN" (N decimal) to stand
// for its bytes repeated N times, which keeps large functions readable. A
// malformed token is reported, never skipped, so a typo cannot silently
// shorten an expectation.
bool parse_hex_text(const std::string& text, std::string& bytes, std::string& problem)
{
    std::istringstream in(text);
    int line_no = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_no;
        std::vector<std::string> tokens = split_words(line.substr(0, line.find('#')));
        long repeat = 1;
        if (!tokens.empty() && tokens[0].size() > 1 && tokens[0][0] == 'x') {
            const std::string count = tokens[0].substr(1);
            if (count.size() > 7 || !std::all_of(count.begin(), count.end(),
                                                 [](unsigned char c) { return std::isdigit(c); })) {
                problem = "line " + std::to_string(line_no) + ": bad repeat '" + tokens[0] + "'";
                return false;
            }
            repeat = std::stol(count);
            tokens.erase(tokens.begin());
        }
        std::string line_bytes;
        for (const std::string& token : tokens) {
            const int hi = token.size() == 2 ? hex_digit(static_cast<unsigned char>(token[0])) : -1;
            const int lo = token.size() == 2 ? hex_digit(static_cast<unsigned char>(token[1])) : -1;
            if (hi < 0 || lo < 0) {
                problem = "line " + std::to_string(line_no) + ": bad byte '" + token + "'";
                return false;
            }
            line_bytes.push_back(static_cast<char>(hi * 16 + lo));
        }
        for (long i = 0; i < repeat; ++i)
            bytes += line_bytes;
    }
    return true;
}

std::string hex_dump(const std::string& bytes, size_t mark)
{
    std::string out;
    char buf[32];
    for (size_t row = 0; row < bytes.size(); row += 16) {
        std::snprintf(buf, sizeof buf, "  %04zx:", row);
        out += buf;
        for (size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%c%02X", i == mark ? '>' : ' ',
                          static_cast<unsigned char>(bytes[i]));
            out += buf;
        }
        out += '\n';
    }
    if (bytes.empty())
        out += "  (empty)\n";
    return out;
}

// Both files in rows of 16 with the first differing byte marked by '>'.
std::string hex_diff(const std::string& expected, const std::string& actual)
{
    size_t first = 0;
    while (first < expected.size() && first < actual.size() && expected[first] == actual[first])
        ++first;
    std::ostringstream msg;
    msg << "output differs at offset 0x" << std::hex << first << std::dec << " (expected "
        << expected.size() << " bytes, got " << actual.size() << ")\n"
        << "expected:\n"
        << hex_dump(expected, first) << "actual:\n"
        << hex_dump(actual, first);
    return msg.str();
}

bool is_executable_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

class QkcSample : public ::testing::TestWithParam<std::string> {};

TEST_P(QkcSample, CompilesToTheWorkedOutBytes)
{
    const std::string name = GetParam();
    const std::string base = samples_dir + "/" + name;
    if (pending_names().count(name))
        GTEST_SKIP() << name << " is listed in PENDING";
    // A missing compiler is a broken build, never a reason to pass.
    ASSERT_TRUE(is_executable_file(vtest::program_path("qkc"))) << vtest::program_path("qkc");

    const auto expected_text = read_optional(base + ".expected");
    std::string expected;
    if (expected_text) {
        std::string problem;
        ASSERT_TRUE(parse_hex_text(*expected_text, expected, problem)) << name << ".expected " << problem;
    }
    const std::string expected_err = read_optional(base + ".stderr").value_or("");
    const auto status_text = read_optional(base + ".status");
    const int expected_status = status_text ? std::stoi(*status_text) : 0;

    // Relative names keep the diagnostics' file names and the status line
    // independent of where the tree lives.
    vtest::TempDir dir;
    const std::string source = name + ".qk";
    const std::string output = name + ".qko";
    dir.write(source, vtest::read_file(base + ".qk"));
    std::vector<std::string> args = split_words(read_optional(base + ".args").value_or(""));
    args.insert(args.end(), {"-o", output, source});
    vtest::RunOptions options;
    options.cwd = dir.path();
    options.unset_env = {"POSIXLY_CORRECT", "QKC_INCLUDE"};
    const vtest::RunResult r = vtest::run_program("qkc", args, options);

    EXPECT_EQ(r.status, expected_status) << name << "\nstderr:\n" << r.err;
    EXPECT_EQ(r.err, expected_err) << name;
    if (expected_status == 0)
        EXPECT_EQ(r.out, "Quirkscript successfully compiled to " + output + "!\n") << name;
    else
        EXPECT_EQ(r.out, "Quirkscript compilation failed!\n") << name;

    const std::string out_path = dir / output;
    if (expected_text) {
        ASSERT_TRUE(vtest::path_exists(out_path)) << name << ": no output file";
        const std::string actual = vtest::read_file(out_path);
        EXPECT_TRUE(actual == expected) << name << ": " << hex_diff(expected, actual);
    } else {
        EXPECT_FALSE(vtest::path_exists(out_path)) << name << ": an output file was written";
    }
}

std::string sample_test_name(const ::testing::TestParamInfo<std::string>& info)
{
    std::string id = info.param;
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return id;
}

INSTANTIATE_TEST_SUITE_P(Golden, QkcSample, ::testing::ValuesIn(sample_names()), sample_test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(QkcSample);

// The sample files themselves, checked without qkc: every expectation parses,
// every sample says what it expects, and PENDING names only real samples.
TEST(QkcSamples, FilesAreWellFormed)
{
    const auto names = sample_names();
    ASSERT_FALSE(names.empty()) << "no samples in " << samples_dir;
    for (const std::string& name : names) {
        const std::string base = samples_dir + "/" + name;
        const auto expected_text = read_optional(base + ".expected");
        const auto status_text = read_optional(base + ".status");
        EXPECT_TRUE(expected_text || status_text) << name << ": neither .expected nor .status";
        if (expected_text) {
            std::string bytes, problem;
            EXPECT_TRUE(parse_hex_text(*expected_text, bytes, problem)) << name << ".expected " << problem;
        }
        if (status_text) {
            const auto words = split_words(*status_text);
            ASSERT_EQ(words.size(), 1u) << name << ".status";
            EXPECT_TRUE(std::all_of(words[0].begin(), words[0].end(),
                                    [](unsigned char c) { return std::isdigit(c); }))
                << name << ".status";
        }
    }
    for (const std::string& pending : pending_names())
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), pending))
            << "PENDING names an unknown sample: " << pending;
}

TEST(QkcSamples, HexTextParserRejectsMalformedBytes)
{
    std::string bytes, problem;
    EXPECT_TRUE(parse_hex_text("# header\n00 ff  0A # comment 12\n\n7f\nx3 01 02\nx0 55\n", bytes, problem));
    EXPECT_EQ(bytes, std::string("\x00\xff\x0a\x7f\x01\x02\x01\x02\x01\x02", 10));
    for (const char* bad : {"0", "123", "0g", "00 1 00", "zz", "x 00", "x1a 00", "00 x2 00"}) {
        bytes.clear();
        EXPECT_FALSE(parse_hex_text(bad, bytes, problem)) << bad;
    }
}

}  // namespace
