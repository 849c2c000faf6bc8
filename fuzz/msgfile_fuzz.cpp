// The text-message reader, and the section writer on what it read: a
// section written back and read again holds the same texts.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "files/databuf.h"
#include "files/msgfile.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_library_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    IBufferDataSource source(std::string_view(reinterpret_cast<const char*>(data), size));
    TextMessageFile file(source);
    std::vector<std::string> texts;
    file.get_global_section(texts);
    std::vector<std::string_view> views;
    file.get_global_views(views);
    if (views.size() != texts.size()) fuzz::fail("views and texts differ");
    file.version();
    std::vector<std::string> section;
    file.get_section("version", section);

    // Texts with a line end or leading blanks do not survive a line-based
    // format; the reader never produces them.
    std::ostringstream out;
    write_message_section(out, "s", texts);
    IBufferDataSource again_source(out.str());
    TextMessageFile again(again_source);
    std::vector<std::string> reread;
    again.get_section("s", reread);
    while (!texts.empty() && texts.back().empty()) texts.pop_back();
    if (reread != texts) fuzz::fail("a written section reads back differently");
    return 0;
}
