// A whole program that uses every loop, switch, conversation and script
// form together goes through qkc cleanly (and, in the sanitizer build,
// without a sanitizer report): status 0, the success line, and only the one
// warning the program earns.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/harness.h"

namespace {

const char* const program =
    "#game \"embervault\"\n"
    "#autonumber 0x900\n"
    "static var visits;\n"
    "class Purse { var coins; var items; void spend(n) { for (c in items) { if (c == n) break; } coins -= n; } }\n"
    "\n"
    "void talk(npc, answers)\n"
    "{\n"
    "    npc->say @0 (\"Hello there.\");\n"
    "    converse (answers) {\n"
    "        say(\"Well?\");\n"
    "        case \"Name\":\n"
    "            npc->show @1 (2);\n"
    "            say(\"I am Bob.\");\n"
    "        case \"Job\", \"Work\" (remove):\n"
    "            say(\"I farm.\");\n"
    "            converse : nested ([\"More\"]) {\n"
    "                always:\n"
    "                    say(\"Ask away.\");\n"
    "                case \"More\" (remove):\n"
    "                    say(\"That is all.\");\n"
    "                    fallthrough;\n"
    "                default:\n"
    "                    break;\n"
    "            }\n"
    "        case answers (remove):\n"
    "            say(\"Hm.\");\n"
    "        default:\n"
    "            remove(\"Name\");\n"
    "            add(\"Bye\");\n"
    "            break;\n"
    "    } nobreak {\n"
    "        say(\"Gone.\");\n"
    "    }\n"
    "    converse {\n"
    "        if (response == \"a\") break;\n"
    "        else if (response in [\"b\", \"c\"]) { say(\"bc\"); }\n"
    "    }\n"
    "    npc->hide();\n"
    "    hide @0 ();\n"
    "}\n"
    "\n"
    "void attend_forms()\n"
    "{\n"
    "    enum ();\n"
    "top:\n"
    "    converse attend done;\n"
    "    case \"x\" (remove) attend done:\n"
    "    default (2) attend top:\n"
    "done:\n"
    "}\n"
    "\n"
    "void loops(list, n)\n"
    "{\n"
    "    var sum = 0;\n"
    "    visits += 1;\n"
    "    while (n > 0) { n -= 1; if (n == 3) continue; sum += n; } nobreak { sum += 100; }\n"
    "    do { n += 1; } while (n < 10) nobreak { sum -= 1; }\n"
    "    do { n += 2; } while (false);\n"
    "    forever { if (n > 50) break; n += 5; }\n"
    "    breakable { if (sum) break; sum = 1; }\n"
    "    for (x in list with i to len) { sum += x + i + len; }\n"
    "outer:\n"
    "    for (y in list) {\n"
    "        switch (y) {\n"
    "            case 1: break outer;\n"
    "            case \"two\": sum -= 1;\n"
    "            default: sum += y;\n"
    "        }\n"
    "    }\n"
    "    enum ();\n"
    "again:\n"
    "    for (z in list) attend finished;\n"
    "    sum += 1;\n"
    "    goto again;\n"
    "finished:\n"
    "    a: goto b;\n"
    "    b: goto a;\n"
    "}\n"
    "\n"
    "void scripts(obj, s, d)\n"
    "{\n"
    "    script obj { nop; wait 5; frame 3; step north; step 2; step 3, 4; actor frame sitting; actor frame d;\n"
    "        face sw; face d; setegg avatar_near, 3; setegg 1, 2; music 4; music 4, d; hit 3, fire_damage; hit 3, 4;\n"
    "        call 7; call 0x400; call 5, 6; raw(d); repeat 3 { nop; repeat 2 { frame 1; }; }; repeat 2, 4 { rise; };\n"
    "        repeat forever { descent; }; next frame cycle; previous frame; wait while near 2; wait while far 3;\n"
    "        wait 1 minutes; wait 1 hours; say 4; speech 5; sfx 6; weather 1; continue; nop2; reset; nohalt; finish;\n"
    "        remove; hatch; attack; resurrect; }\n"
    "    script obj after 10 ticks nop;\n"
    "    var t = new script { repeat 2 { nop; }; };\n"
    "    t << { frame 2; } << 5;\n"
    "    assume_script(s, 4);\n"
    "    script obj { repeat 3 * s; repeat 2 * s, 5; repeat forever * s; }\n"
    "    obj->run_script(t, 4);\n"
    "    run_script(t);\n"
    "}\n";

// Covers how the constructs behave side by side, not the code they produce: the object file is
// checked only for being there. A new construct can be added to the source as long as it draws no
// further diagnostic, because the error stream is compared whole.
TEST(LoopsProgram, EveryConstructTogetherCompilesCleanly) {
    vtest::TempDir dir;
    // The source must be on disk before the compiler starts, under the same name that is passed to
    // it below.
    vtest::write_file(dir.path() + "/all.qk", program);
    // The program uses goto on purpose, including two labels that jump to each other, and each use
    // would otherwise add a -Wgoto warning to the error stream, hence -Wno-goto. File names are
    // given relative to the temporary directory, which keeps its changing path out of the messages
    // and lets the expected text be fixed.
    vtest::RunResult r = vtest::run_program(vtest::program_path("qkc"),
                                            {"-Wno-goto", "-o", "all.qko", "all.qk"},
                                            {dir.path(), "", {}, {}});
    // The warning must not turn into a failing status. On a mismatch the compiler's own messages
    // are printed, which usually show the cause; the checks below still run, as this one is not
    // fatal.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Quirkscript successfully compiled to all.qko!\n");
    // 5 appended to a script is not tracked as a script.
    EXPECT_EQ(r.err,
              "all.qk:90:5: warning: concatenating a script with a value not tracked as a script "
              "[-Wscript-mismatch]\n"
              "      t << { frame 2; } << 5;\n"
              "      ^~~~~~~~~~~~~~~~~~~~~~\n");
    // Looks on disk as well, so that a success line printed without an output file does not pass.
    EXPECT_TRUE(vtest::path_exists(dir.path() + "/all.qko"));
}

}  // namespace
