// Text message files: the editable form of the engine's message tables.
//
//   # a comment
//   0:first text            numbered: decimal, 0x hexadecimal, leading 0 octal
//   :next text              the file's running counter (0, 1, 2 ...)
//   %%section menu          numbered lines now go to the section "menu"
//   0x1F:thirty-one
//   %%endsection menu
//
// Lines are split at runs of CR and LF, so a Windows file reads the same and
// blank lines do not count in the line numbers of messages. Messages about
// malformed lines go to standard error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "files/databuf.h"

class TextMessageFile {
public:
    using preparse_hook = void (*)(TextMessageFile& file, void* argument);

    // Numbers at or above this are refused: a list handed out is as long as
    // its largest number, and a damaged line must not make it billions long.
    static constexpr std::uint32_t number_limit = 0x100000;

    TextMessageFile();
    // Reads the rest of the source and parses it. A text that does not parse
    // is reported and leaves the object empty (but usable).
    explicit TextMessageFile(IDataSource& source, void* hook_argument = nullptr);
    // The entries are views into the owned text, which must not move.
    TextMessageFile(const TextMessageFile&) = delete;
    TextMessageFile& operator=(const TextMessageFile&) = delete;

    // Called by every later construction after reading and before parsing.
    static void set_preparse_hook(preparse_hook hook);

    bool parse();

    // One text per file-wide entry (empty for an absent one); returns the
    // smallest number stored outside sections, 0xFFFFFFFF when there is none.
    std::uint32_t get_global_section(std::vector<std::string>& texts) const;
    // The same texts as views into this file's text, valid while the file
    // lives: for a caller that only passes them on, tens of thousands of
    // copies saved.
    std::uint32_t get_global_views(std::vector<std::string_view>& texts) const;
    // The same for a named section; 0xFFFFFFFF and no texts when it is not
    // there.
    std::uint32_t get_section(std::string_view name, std::vector<std::string>& texts) const;
    // The single entry of the section "version", when it starts with a
    // decimal number that fits in 32 bits.
    std::optional<std::uint32_t> version() const;

    std::string& text() { return text_; }
    // True when reading the source failed part-way (an I/O error): the
    // object is then empty, as after a text that does not parse.
    bool read_failed() const { return read_failed_; }

private:
    // The entries of a list in file order; a later line with the same
    // number replaces an earlier one. Kept as the lines present, never as
    // long as the largest number: many sections with a large number each
    // would otherwise take gigabytes before anything is asked for.
    struct Entry {
        std::uint32_t number = 0;
        std::string_view text;
    };
    using EntryList = std::vector<Entry>;
    // The list as one text per number up to its largest (absent ones empty).
    static std::vector<std::string_view> dense(const EntryList& entries);
    bool read_failed_ = false;

    std::string text_;
    EntryList global_;
    std::uint32_t first_index_ = 0xFFFFFFFFu;
    std::map<std::string_view, EntryList> sections_;
    std::map<std::string_view, std::uint32_t> section_first_;

    static preparse_hook hook_;
};

// Writes the texts as a section in the syntax above: every non-empty text i
// as "0x<i in lower-case hex>:<text>".
void write_message_section(std::ostream& out, std::string_view name, const std::vector<std::string>& texts);
