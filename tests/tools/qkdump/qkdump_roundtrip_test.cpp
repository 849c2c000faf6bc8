// The round trip qkc -> qkdump -fs -> qkc over the compiler's sample
// programs, the bundled example and the programs next to this file: the recompiled file must be byte for
// byte the file qkc wrote first. The samples listed in not_round_trip use a
// construct for which the script output has no form that compiles back to
// the same bytes; each entry says why, and the test checks that they still
// differ, so that the list cannot outlive its reasons.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace {

const std::string samples_dir = std::string(VOREL_TEST_DIR) + "/tools/compiler/qkc_samples";
const std::string data_folder = std::string(VOREL_BIN_DIR) + "/qkdump-data";

// The keys are sample names as samples() builds them, so a renamed sample needs its key renamed
// too. The texts are printed when a listed sample starts to round-trip.
const std::map<std::string, std::string> not_round_trip = {
    {"09_extern", "calls functions the file does not define: their argument counts are unknown, so no extern "
                  "declaration can be written"},
    {"52_original", "calls a function the file does not define (through .original)"},
    {"15_no_units", "the file holds no function: the output is only the #game line, which qkc refuses"},
    {"15_no_units_b", "the file holds no function (and no symbol table)"},
    {"18_try_catch", "try/catch: starttry and endtry have no statement form and print as comments"},
    {"24_for_array", "array loops: initloop and loop have no statement form and print as comments"},
    {"29_converse", "conversations: startconv, cmps and conv_something have no statement form"},
    {"36_converse_nested", "conversations"},
    {"47_converse_response", "conversations"},
    {"26_class", "class methods are declared with their function numbers, which a class body does not take, "
                 "and callm names no class"},
    {"40_class_inherit", "classes"},
    {"49_new_padding", "classes"},
    {"30_autonumber", "a utility function numbered below 0x800 (only automatic numbering gives one): written "
                      "back with its number, qkc takes it for a shape# function"},
    {"34_shape_functions", "a shape function of shape 0x500 has function number 0x1100: the declaration shows "
                           "the function number and, above 0x7FF, the hidden item argument"},
    {"59_switch_temp", "switch on texts: the case texts come after the case bodies in the data, not in the order "
                       "the code uses them"},
};

// The name also becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores. The args are extra qkc switches, used for both compilations.
struct Sample {
    std::string name;
    std::string path;
    std::vector<std::string> args;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Sample.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const Sample& s, std::ostream* os) { *os << s.name; }

// Called while the tests are being registered, before any of them runs. A missing folder makes the
// directory iterator throw at that point, not inside a test.
std::vector<Sample> samples()
{
    std::vector<Sample> list;
    for (const auto& entry : std::filesystem::directory_iterator(samples_dir)) {
        const auto& p = entry.path();
        if (p.extension() != ".qk")
            continue;
        const std::string stem = p.stem().string();
        // Samples that qkc refuses have nothing to round-trip.
        if (vtest::path_exists(samples_dir + "/" + stem + ".status"))
            continue;
        Sample s{stem, p.string(), {}};
        if (vtest::path_exists(samples_dir + "/" + stem + ".args")) {
            std::istringstream in(vtest::read_file(samples_dir + "/" + stem + ".args"));
            // The switches are split at white space only, so a quoted argument with a blank in it
            // would become two.
            for (std::string w; in >> w;)
                s.args.push_back(w);
        }
        list.push_back(s);
    }
    list.push_back(Sample{"example", std::string(VOREL_SOURCE_DIR) + "/examples/example.qk", {}});
    // The prefix keeps these names apart from compiler samples with the same stem. They are
    // compiled without switches, since no .args file is read for them.
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VOREL_TEST_DIR) + "/tools/qkdump/programs"))
        if (entry.path().extension() == ".qk")
            list.push_back(Sample{"program_" + entry.path().stem().string(), entry.path().string(), {}});
    // Directory order is unspecified; sorting keeps the order of the tests the same on every
    // machine.
    std::sort(list.begin(), list.end(), [](const Sample& a, const Sample& b) { return a.name < b.name; });
    return list;
}

// An empty result means that the sample must round-trip. The bundled example has its reason here
// and not in the table.
std::string reason_for(const std::string& name)
{
    auto it = not_round_trip.find(name);
    if (it != not_round_trip.end())
        return it->second;
    if (name == "example")
        return "conversations";
    return std::string();
}

class RoundTrip : public ::testing::TestWithParam<Sample> {};

TEST_P(RoundTrip, ScriptOutputRecompilesToTheSameFile)
{
    const Sample& s = GetParam();
    vtest::TempDir dir;
    // With -nc no configuration names a data folder, so the files go into the working directory.
    // The beta list is not needed because only -ev and -ca are used below.
    for (const char* name : {"q7misc.data", "q7opcodes.data", "q7evintrinsics.data", "q7caintrinsics.data"})
        dir.write(name, vtest::read_file(data_folder + "/" + name));
    vtest::RunOptions o;
    o.cwd = dir.path();

    std::vector<std::string> first = s.args;
    first.insert(first.end(), {"-o", dir / "first.qko", s.path});
    const auto c1 = vtest::run_program("qkc", first, o);
    ASSERT_EQ(c1.status, 0) << c1.err;

    // The -s switch in a sample's arguments selects the second game for qkc, and the dump must be
    // made for the same game, as each has its own list of intrinsics.
    const bool second_game = std::find(s.args.begin(), s.args.end(), "-s") != s.args.end();
    const auto d = vtest::run_program("qkdump", {"-nc", "-ifirst.qko", "-a", "-fs", second_game ? "-ca" : "-ev"}, o);
    ASSERT_EQ(d.status, 0) << d.err;
    // Only standard output becomes the new source; anything qkdump writes to standard error stays
    // out of it.
    dir.write("script.qk", d.out);

    std::vector<std::string> again = s.args;
    again.insert(again.end(), {"-o", dir / "second.qko", dir / "script.qk"});
    // The status is not asserted, because a listed sample may fail in either of two ways: qkc
    // refuses the script, or it writes different bytes. Testing the status first also avoids
    // reading a second.qko that was never written.
    const auto c2 = vtest::run_program("qkc", again, o);
    const bool same = c2.status == 0 && dir.read("first.qko") == dir.read("second.qko");

    const std::string reason = reason_for(s.name);
    // Both directions are checked: an unlisted sample has to give equal files, and a listed one
    // must not.
    if (reason.empty())
        EXPECT_TRUE(same) << "qkdump output:\n" << d.out << "\nqkc:\n" << c2.err;
    else
        EXPECT_FALSE(same) << s.name << " round-trips now; take it off the list (" << reason << ")";
}

// The generator replaces GoogleTest's running index with the sample's name, so a single sample can
// be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Samples, RoundTrip, ::testing::ValuesIn(samples()),
                         [](const ::testing::TestParamInfo<Sample>& info) { return info.param.name; });

}  // namespace
