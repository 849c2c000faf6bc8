// timbreconv: timbre archives of the current folder to MT-32
// system-exclusive files, checked byte for byte and by an independent
// message parser.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/tools/archive_tool_fixtures.h"

using ttest::fixture;
using ttest::run_tool;
using vtest::TempDir;

namespace {

// The tests compare standard output whole, so the blank line after the title counts, and it is
// expected even from a run that converts nothing.
const char* const banner = "Q7 Timbre Flex To MT-32 syx converter\n\n";

// One such line goes to standard error for each input that is absent. Absence alone is no failure:
// the exit status stays 0.
std::string unable(const std::string& file, const std::string& game) {
    return "Unable to find file \"" + file + "\". You can find it in the \"" + game + "\" static directory\n";
}

// Bytes are split at white space alone, so a fragment that another one follows must end in a
// space. Without it "F7 F0" would become the token "F7F0", which parses as one number and is cut
// to the single byte F0 with no error.
std::string from_hex(const std::string& hex) {
    std::string bytes;
    std::istringstream in(hex);
    std::string byte;
    while (in >> byte) bytes += static_cast<char>(std::stoi(byte, nullptr, 16));
    return bytes;
}

// The messages every output file has, with no timbre between them.
const char* const reset_and_first_display_game1 =
    "F0 41 10 16 12 7F 00 00 00 01 F7 "
    "F0 41 10 16 12 20 00 00 20 20 20 20 20 56 30 52 33 4C 20 72 30 30 31 35 20 20 20 20 11 F7 ";
// Five messages, each framed by F0 41 10 16 12 and F7, with a three-byte address, the data and a
// checksum between. The checksum brings address plus data up to a multiple of 128: in the first,
// 03+01+20+00+5A+07+00 is 133, 5 above 128, so it is 123, or 7B. An edit to the data needs a new
// checksum.
const char* const rhythm_and_reserve =
    "F0 41 10 16 12 03 01 20 00 5A 07 00 7B F7 "
    "F0 41 10 16 12 03 01 34 06 64 07 01 56 F7 "
    "F0 41 10 16 12 03 02 58 01 5A 05 00 43 F7 "
    "F0 41 10 16 12 03 02 60 01 5A 06 00 01 5A 07 00 02 64 07 01 01 5A 08 00 05 5A 07 01 01 5A 09 00 03 5F 07 01 "
    "04 64 04 01 04 64 05 01 04 64 06 01 04 64 07 01 04 64 08 01 27 F7 "
    "F0 41 10 16 12 10 00 04 04 04 04 04 04 04 04 00 04 4C F7 ";
// Comes last in the file, hence no trailing space. The data is 20 bytes long, as in the other
// display messages, so both games give files of equal size.
const char* const second_display_game1 =
    "F0 41 10 16 12 20 00 00 20 51 37 3A 20 54 68 65 20 45 6D 62 65 72 20 56 61 75 6C 74 06 F7";
const char* const first_display_game2 =
    "F0 41 10 16 12 20 00 00 20 20 20 20 56 30 52 33 4C 20 21 35 20 31 33 33 37 20 20 20 45 F7 ";
const char* const second_display_game2 =
    "F0 41 10 16 12 20 00 00 51 37 3A 20 54 68 65 20 43 6F 72 61 6C 20 41 74 6F 6C 6C 20 10 F7";

// Yields one line per message as "address:data" in hex, without frame or checksum. The status is
// tested with EXPECT because the ASSERT macros return void and would not compile in a function
// that returns a value.
std::vector<std::string> syx_lines(const std::string& path) {
    vtest::RunResult r = vtest::run_python("fixtures/archives.py", {"syx", path});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Upper case matches the parser's lines. The loop variable is unsigned because a negative char
// would be widened to eight digits, of which the three-byte buffer keeps only "FF".
std::string hex_upper(const std::string& bytes) {
    std::string s;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        s += b;
    }
    return s;
}

// The 246 bytes the fixture builder puts in timbre t.
std::string fixture_timbre(int t) {
    std::string name = "TIMBRE" + std::to_string(t);
    // The name field is 10 bytes, so "TIMBRE65" gets two zero bytes. The program's listing is
    // expected to show the name without them.
    name.resize(10, '\0');
    std::string body = name;
    // The remainder keeps each byte below 128, the range the converter accepts. Starting from t
    // makes the timbres differ, so swapped ones would be noticed.
    for (int i = 10; i < 246; ++i) body += static_cast<char>((t + i) % 128);
    return body;
}

}  // namespace

TEST(Timbreconv, NoInputFiles) {
    TempDir dir;
    const auto r = run_tool("timbreconv", {"ignored", "arguments"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(banner) + "Finished!\n");
    EXPECT_EQ(r.err, unable("q7voice.flx", "Ember Vault") + unable("q7intro.tim", "Ember Vault") +
                         unable("mainmenu.tim", "Coral Atoll"));
    EXPECT_TRUE(ttest::folder_names(dir.path()).empty());
}

TEST(Timbreconv, ArchivesWithoutTimbres) {
    TempDir dir;
    fixture({"timbre", dir / "q7voice.flx", "0"});
    fixture({"timbre", dir / "mainmenu.tim", "0"});
    const auto r = run_tool("timbreconv", {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(banner) +
                         "Opening q7voice.flx...\nReading data...\n0 custom timbres...\n"
                         "Opening q7voice.syx for writing...\n"
                         "Opening mainmenu.tim...\nReading data...\n0 custom timbres...\n"
                         "Opening mainmenu.syx for writing...\nFinished!\n");
    EXPECT_EQ(r.err, unable("q7intro.tim", "Ember Vault"));
    const std::string game1 = dir.read("q7voice.syx");
    EXPECT_EQ(game1.size(), 190u);
    EXPECT_EQ(game1, from_hex(std::string(reset_and_first_display_game1) + rhythm_and_reserve + second_display_game1));
    // Only the reset message and the rhythm block are common to both games; mainmenu.tim takes the
    // second game's two display texts.
    EXPECT_EQ(dir.read("mainmenu.syx"), from_hex(std::string("F0 41 10 16 12 7F 00 00 00 01 F7 ") +
                                                 first_display_game2 + rhythm_and_reserve + second_display_game2));
}

TEST(Timbreconv, TimbreAndPatchMessages) {
    TempDir dir;
    // Enough to go two timbres past number 63, where the first address byte steps from 08 to 09.
    const int n = 66;
    // Timbre 64 lands at 09 00 00; patch bytes 1 and 128 are the ends of
    // patch memory.
    fixture({"timbre", dir / "q7intro.tim", std::to_string(n), "--patch", "0=1", "--patch", "64=128", "--patch",
             "65=0x41"});
    const auto r = run_tool("timbreconv", {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected_out = std::string(banner) + "Opening q7intro.tim...\nReading data...\n66 custom timbres...\n"
                               "Opening q7intro.syx for writing...\n";
    std::vector<std::string> expected_lines{"7F0000:00", "200000:2020202020563052334C20723030313520202020"};
    for (int t = 0; t < n; ++t) {
        // Stored patch numbers count from 1 and the printed ones from 0. Timbre 63 has byte 64 and
        // patch 63; the three overrides give timbres 0, 64 and 65 the patches 0, 127 and 64.
        const int patch_byte = t == 0 ? 1 : t == 64 ? 128 : t == 65 ? 0x41 : t % 128 + 1;
        const int p = patch_byte - 1;
        expected_out += "Timbre " + std::to_string(t) + " (patch " + std::to_string(p) + "): TIMBRE" +
                        std::to_string(t) + "\n";
        char address[8];
        // Address bytes carry seven bits. A timbre takes two steps of the middle byte, 256 places
        // for its 246 bytes: timbre 63 is at 08 7E 00 and timbre 64 at 09 00 00.
        std::snprintf(address, sizeof address, "%02X%02X00", 0x08 | ((t >> 6) & 3), (2 * t) & 0x7E);
        expected_lines.push_back(std::string(address) + ":" + hex_upper(fixture_timbre(t)));
        // A patch takes 8 bytes, so 16 of them fill one step of the middle byte. Patch 127 gives
        // 127 >> 4 = 7 and 1016 & 0x78 = 0x78, hence 05 07 78.
        std::snprintf(address, sizeof address, "%02X%02X%02X", 5 + ((p >> 11) & 3), (p >> 4) & 0x7F, (8 * p) & 0x78);
        char data[20];
        std::snprintf(data, sizeof data, "02%02X1832180001" "00", t);
        expected_lines.push_back(std::string(address) + ":" + data);
    }
    for (const char* line : {"030120:005A0700", "030134:06640701", "030258:015A0500",
                             "030260:015A0600015A070002640701015A0800055A0701015A0900035F0701046404010464050104640601"
                             "0464070104640801",
                             "100004:040404040404040004", "200000:2051373A2054686520456D626572205661756C74"})
        expected_lines.push_back(line);
    EXPECT_EQ(r.out, expected_out + "Finished!\n");
    const std::vector<std::string> lines = syx_lines(dir / "q7intro.syx");
    EXPECT_EQ(lines, expected_lines);
    // Two lines come first, then a timbre line and a patch line in turn, so timbre t is at 2 + 2t
    // and its patch at 3 + 2t. The highest index used below is 131; stopping here avoids reading
    // past a shorter list.
    ASSERT_GT(lines.size(), 2u * 64 + 3);
    EXPECT_EQ(lines[2 + 2 * 64].substr(0, 7), "090000:");
    EXPECT_EQ(lines[3 + 2 * 64].substr(0, 7), "050778:");
    EXPECT_EQ(lines[3].substr(0, 7), "050000:");
    // The fixed messages take 190 bytes. Each timbre adds 246 + 10 for its data and 8 + 10 for its
    // patch, 274 in all.
    EXPECT_EQ(dir.read("q7intro.syx").size(), 190u + 274u * n);

    const std::string mido = fixture({"mido-count", dir / "q7intro.syx"});
    // Skipping comes last, so the checks that need no mido have already run.
    if (mido == "unavailable\n") GTEST_SKIP() << "python3-mido is not installed";
    EXPECT_EQ(mido, std::to_string(8 + 2 * n) + "\n");
}

TEST(Timbreconv, BadFilesFailAndTheNextFileIsConverted) {
    struct Case {
        std::string name;
        std::vector<std::string> build;  // arguments of the fixture builder after the file name
        // out_tail is what follows "Reading data...": the count is printed before sizes and bytes
        // are checked, but an empty object 0 fails before there is a count.
        std::string out_tail, err;
    } cases[] = {
        {"short object", {"timbre", "1", "--delta", "-1"}, "1 custom timbres...\n",
         "File size didn't match timbre count. Wont convert."},
        {"long object", {"timbre", "2", "--delta", "1"}, "2 custom timbres...\n",
         "File size didn't match timbre count. Wont convert."},
        {"patch byte 0", {"timbre", "2", "--patch", "1=0"}, "2 custom timbres...\n",
         "Bad patch number 0 in timbre 1 (1 to 128 expected)"},
        {"patch byte 129", {"timbre", "1", "--patch", "0=129"}, "1 custom timbres...\n",
         "Bad patch number 129 in timbre 0 (1 to 128 expected)"},
        {"8-bit timbre byte", {"timbre", "3", "--poke", "2:100=0x80"}, "3 custom timbres...\n",
         "Timbre 2 holds the byte 128 at offset 100, which an MT-32 cannot take"},
        {"empty object 0", {"flex", "empty", "text:x"}, "", "No data in index 0"},
        {"not a Flex", {"iff", "text:abc"}, "", "File q7voice.flx is not of type FLEX"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The builder wants its command, then the file name, then the options, so the name goes in
        // after the first element.
        std::vector<std::string> build{c.build[0], dir / "q7voice.flx"};
        build.insert(build.end(), c.build.begin() + 1, c.build.end());
        fixture(build);
        fixture({"timbre", dir / "mainmenu.tim", "0"});
        const auto r = run_tool("timbreconv", {}, dir.path());
        EXPECT_EQ(r.status, 1) << c.name;
        // A file of the wrong type already fails on opening, before this line is printed.
        const std::string reading = c.name == "not a Flex" ? "" : "Reading data...\n";
        EXPECT_EQ(r.out, std::string(banner) + "Opening q7voice.flx...\n" + reading + c.out_tail +
                             "Opening mainmenu.tim...\nReading data...\n0 custom timbres...\n"
                             "Opening mainmenu.syx for writing...\nFinished!\n")
            << c.name;
        EXPECT_EQ(r.err, "Something went wrong: " + c.err + "\n" + unable("q7intro.tim", "Ember Vault")) << c.name;
        // A rejected archive must leave no output at all, not even a partial one.
        EXPECT_FALSE(vtest::path_exists(dir / "q7voice.syx")) << c.name;
        EXPECT_EQ(dir.read("mainmenu.syx").size(), 190u) << c.name;
    }
}

TEST(Timbreconv, FailedWritesKeepTheOldFile) {
    struct Case {
        std::string name;
        ttest::ToolLimits limits;
        std::string err;
    } cases[2];
    // SIGXFSZ at its default: the write fails instead of ending the program.
    cases[0] = {"file size limit", {}, "Something went wrong: Error writing to file q7voice.syx\n"};
    // Less than the 190 bytes of a file without timbres, so the write fails partway.
    cases[0].limits.file_size = 100;
    cases[1] = {"read-only file", {}, "Something went wrong: Error opening file q7voice.syx: Permission denied\n"};
    // Root may write to a file despite its read-only mode, so this case has to run without that
    // privilege.
    cases[1].limits.as_ordinary_user = true;
    for (const Case& c : cases) {
        TempDir dir;
        fixture({"timbre", dir / "q7voice.flx", "0"});
        dir.write("q7voice.syx", "old syx");
        if (c.limits.as_ordinary_user) ttest::make_read_only(dir, "q7voice.syx");
        const auto r = ttest::run_tool_limited("timbreconv", {}, dir.path(), c.limits);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err + unable("q7intro.tim", "Ember Vault") + unable("mainmenu.tim", "Coral Atoll"))
            << c.name;
        EXPECT_EQ(dir.read("q7voice.syx"), "old syx") << c.name;
        // The exact list also proves that no temporary file stays behind after the failure.
        EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"q7voice.flx", "q7voice.syx"})) << c.name;
    }
}

TEST(Timbreconv, FailedOutputIsAnError) {
    TempDir dir;
    ttest::ToolLimits limits;
    // On Linux each write to this device fails as if the disk were full. With no input present the
    // run would otherwise return 0, so the status of 1 comes from the output alone.
    limits.standard_output = "/dev/full";
    const auto r = ttest::run_tool_limited("timbreconv", {}, dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, unable("q7voice.flx", "Ember Vault") + unable("q7intro.tim", "Ember Vault") +
                         unable("mainmenu.tim", "Coral Atoll") +
                         "error writing to standard output: No space left on device\n");
}
