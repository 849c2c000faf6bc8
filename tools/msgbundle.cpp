// msgbundle: converts between a Flex archive of texts (one text per object,
// NUL-terminated, as the engine stores its messages) and a numbered text
// file that people can edit. "-x" writes the text form, "-c" builds the
// archive from it; the text form is a text message file whose global section
// holds the texts, so the output of "-x" is valid input for "-c".
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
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
    std::exit(finish_standard_output(1));
}

// Output is gathered into pieces of this size, each written with one call:
// a formatted write per line costs more than the bytes themselves.
constexpr std::size_t output_piece = 1 << 16;

// Writes the comment line and one "i:text" line per non-empty text. A text
// too long for the engine stops the writing (false, after a message); what
// was written to standard output stays, a named file is left as it was.
bool write_text_file(std::ostream& out, const std::vector<std::string_view>& texts) {
    std::string pending = "# Written by Vorel Msgbundle tool\n";
    pending.reserve(output_piece + text_limit + 16);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string_view text = texts[i];
        if (text.empty()) continue;
        if (text.size() >= text_limit) {
            out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
            out.flush();
            std::cerr << "Text in entry " << i << " is too long\n";
            return false;
        }
        char number[24];
        const std::to_chars_result r = std::to_chars(number, number + sizeof number, i);
        pending.append(number, r.ptr);
        pending += ':';
        pending.append(text);
        pending += '\n';
        if (pending.size() >= output_piece) {
            out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
            pending.clear();
        }
    }
    out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
    out.flush();
    return true;
}

int extract(const std::string& flex_name, const char* text_name) {
    Q7DataFile<Flex> archive(FileSpec(flex_name, -1));
    // A mistyped archive name must not replace the user's text file with an
    // empty listing.
    if (text_name && !archive.data_source()->good()) {
        errno = ENOENT;
        std::cerr << file_open_exception(expand_path(flex_name)).what() << ": " << std::strerror(ENOENT) << '\n';
        return 1;
    }
    // The texts end to end in one string, each known by its place in it:
    // one allocation for all of them rather than one per text. The file's
    // size bounds what they can take.
    std::string bytes;
    if (const IDataSource* data = archive.data_source())
        bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(data->size(), std::uint64_t(1) << 30)));
    std::vector<std::pair<std::size_t, std::size_t>> spans(archive.object_count());
    for (std::uint32_t i = 0; i < spans.size(); ++i) {
        std::size_t length = 0;
        const std::unique_ptr<unsigned char[]> object = archive.read_object(i, length);
        if (!object || length == 0) continue;
        const void* nul = std::memchr(object.get(), 0, length);
        const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - object.get()) : length;
        spans[i] = {bytes.size(), n};
        bytes.append(reinterpret_cast<const char*>(object.get()), n);
    }
    std::vector<std::string_view> texts(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) texts[i] = std::string_view(bytes).substr(spans[i].first, spans[i].second);

    if (!text_name) return write_text_file(std::cout, texts) ? 0 : 1;
    // Through a temporary file, like the archive: the old text file stays
    // until the new one is complete.
    bool complete = false;
    write_file_safely(
        text_name,
        [&](std::ostream& out) {
            complete = write_text_file(out, texts);
            return complete;
        },
        true);
    return complete ? 0 : 1;
}

int create(const std::string& flex_name, const char* text_name) {
    // The texts stay views into the parsed file until the archive is written.
    std::unique_ptr<TextMessageFile> messages;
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
        messages = std::make_unique<TextMessageFile>(*input);
        if (messages->read_failed())
            throw file_read_exception(text_name ? expand_path(text_name) : std::string("(standard input)"));
    }
    std::vector<std::string_view> texts;
    messages->get_global_views(texts);
    if (texts.empty()) return 1;

    write_file_safely(
        flex_name,
        [&](std::ostream& out) {
            OStreamDataSource sink(&out, true);  // written through the sink alone
            FlexWriter writer(sink, "Flex created by Vorel", static_cast<std::uint32_t>(texts.size()), 0);
            for (const std::string_view text : texts) {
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
    platform::ignore_file_size_signal();
    watch_standard_output();
    if (argc < 3 || argv[1][0] != '-' || (argv[1][1] != 'x' && argv[1][1] != 'c')) usage();
    const char* text_name = argc > 3 ? argv[3] : nullptr;
    int status = 1;
    try {
        status = argv[1][1] == 'x' ? extract(argv[2], text_name) : create(argv[2], text_name);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << '\n';
        status = 1;
    }
    return finish_standard_output(status);
}
