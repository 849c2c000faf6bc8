// msgbundle: converts between a Flex archive of texts (one text per object,
// NUL-terminated, as the engine stores its messages) and a numbered text
// file that people can edit. "-x" writes the text form, "-c" builds the
// archive from it; the text form is a text message file whose global section
// holds the texts, so the output of "-x" is valid input for "-c".
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "files/Flex.h"
#include "files/databuf.h"
#include "files/msgfile.h"
#include "files/utils.h"

namespace {

// The engine's message buffers hold texts below this length.
constexpr std::size_t text_limit = 1024;

[[noreturn]] void usage() {
    std::cerr << "Usage: msgbundle -[x|c] flexfile [textfile]\n"
                 "    Missing [textfile] => stdin/stdout\n";
    std::exit(1);
}

// Writes the comment line and one "i:text" line per non-empty text. A text
// too long for the engine ends the program; what was written stays.
void write_text_file(std::ostream& out, const std::vector<std::string>& texts) {
    out << "# Written by Vorel Msgbundle tool\n";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        if (text.empty()) continue;
        if (text.size() >= text_limit) {
            out.flush();
            std::cerr << "Text in entry " << i << " is too long\n";
            std::exit(1);
        }
        out << i << ':' << text << '\n';
    }
    out.flush();
}

int extract(const std::string& flex_name, const char* text_name) {
    Q7DataFile<Flex> archive(FileSpec(flex_name, -1));
    std::vector<std::string> texts(archive.object_count());
    for (std::uint32_t i = 0; i < texts.size(); ++i) {
        std::size_t length = 0;
        std::unique_ptr<unsigned char[]> bytes = archive.read_object(i, length);
        if (!bytes || length == 0) continue;
        const void* nul = std::memchr(bytes.get(), 0, length);
        const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes.get()) : length;
        texts[i].assign(reinterpret_cast<const char*>(bytes.get()), n);
    }
    if (!text_name) {
        write_text_file(std::cout, texts);
        return 0;
    }
    std::unique_ptr<std::ostream> out = open_output_file(text_name, true);
    if (!out) {
        std::cerr << "Failed to open " << text_name << '\n';
        return 1;
    }
    write_text_file(*out, texts);
    if (!out->good()) throw file_write_exception(expand_path(text_name));
    return 0;
}

int create(const std::string& flex_name, const char* text_name) {
    std::vector<std::string> texts;
    {
        std::unique_ptr<IDataSource> input;
        if (text_name) {
            input = std::make_unique<IFileDataSource>(text_name, true);
            if (!input->good()) {
                std::cerr << "Failed to open " << text_name << '\n';
                return 1;
            }
        } else {
            input = std::make_unique<IStreamDataSource>(&std::cin);
        }
        TextMessageFile messages(*input);
        messages.get_global_section(texts);
    }
    if (texts.empty()) return 1;

    write_file_safely(
        flex_name,
        [&](std::ostream& out) {
            OStreamDataSource sink(&out);
            FlexWriter writer(sink, "Flex created by Vorel", static_cast<std::uint32_t>(texts.size()), 0);
            for (const std::string& text : texts) {
                if (!text.empty()) {
                    sink.write_string(text);
                    sink.write_byte(0);
                }
                writer.close_object();
            }
            writer.flush();
            return true;
        },
        false);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    if (argc < 3 || argv[1][0] != '-' || (argv[1][1] != 'x' && argv[1][1] != 'c')) usage();
    const char* text_name = argc > 3 ? argv[3] : nullptr;
    try {
        return argv[1][1] == 'x' ? extract(argv[2], text_name) : create(argv[2], text_name);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << '\n';
        return 1;
    }
}
