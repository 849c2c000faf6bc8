/*
 * Parses numbered message lines into a file-wide list and named sections, hands them out as lists
 * indexed by number, and writes sections back in the same syntax. The constructor reads the source
 * into text_, lets the hook change it, then calls parse, which stores views into text_ instead of
 * copies. Changing text_ after that would leave entries and section names pointing at stale
 * memory. The getters expand the stored lines through dense only when asked. Some malformed lines
 * are reported and tolerated, others make the whole parse fail.
 */
#include "files/msgfile.h"

#include <algorithm>
#include <cstring>
#include <iostream>

// Shared by all objects; null means that no hook runs.
TextMessageFile::preparse_hook TextMessageFile::hook_ = nullptr;

namespace {

bool is_leading_blank(char c) { return c == ' ' || c == '\t' || c == '\b'; }

// Text of blanks alone gives an empty view. Trailing blanks are kept.
std::string_view skip_blanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && is_leading_blank(s[i])) ++i;
    return s.substr(i);
}

int digit_value(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    // Above every base in use, so parse_digits refuses the character with its one comparison.
    return 99;
}

// The digits must fill the text exactly and the value fit in 32 bits.
std::optional<std::uint32_t> parse_digits(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    // The value is at most 0xFFFFFFFF before each step, so multiplying by 16 and adding a digit
    // cannot overflow 64 bits.
    std::uint64_t value = 0;
    for (char c : digits) {
        const int d = digit_value(c);
        if (d >= base) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// "0x1F" hexadecimal, "017" octal (the 0 included), otherwise decimal.
std::optional<std::uint32_t> parse_number(std::string_view part, std::size_t rest_length) {
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X') && rest_length >= 3)
        return parse_digits(part.substr(2), 16);
    if (!part.empty() && part[0] == '0') return parse_digits(part, 8);
    return parse_digits(part, 10);
}

// Finds the next CR or LF. A search for either character at once steps
// through the text one character at a time (the string searches call
// memchr per character); one memchr per character kind is many times
// faster. The next place of each is kept, so that a text made of one kind
// only is still searched once.
class LineEnds {
public:
    explicit LineEnds(std::string_view text) : text_(text) {}

    // The first CR or LF at or after pos (pos never decreases), or the size.
    std::size_t next(std::size_t pos) {
        // A place already passed is searched for again. A character that no longer occurs is
        // remembered as the text's size, which is never below pos, so it costs no further search.
        if (!lf_known_ || lf_ < pos) lf_ = find(pos, '\n', lf_known_);
        if (!cr_known_ || cr_ < pos) cr_ = find(pos, '\r', cr_known_);
        return std::min(lf_, cr_);
    }

private:
    std::size_t find(std::size_t pos, char c, bool& known) const {
        known = true;
        if (pos >= text_.size()) return text_.size();
        const void* at = std::memchr(text_.data() + pos, c, text_.size() - pos);
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text_.data()) : text_.size();
    }

    std::string_view text_;
    std::size_t lf_ = 0, cr_ = 0;
    bool lf_known_ = false, cr_known_ = false;
};

}  // namespace

// Holds no text, so the getters give empty lists and version() returns nothing without a message.
TextMessageFile::TextMessageFile() = default;

TextMessageFile::TextMessageFile(IDataSource& source, void* hook_argument) {
    const std::uint64_t size = source.size();
    const std::uint64_t at = source.position();
    // A position at or past the end asks for zero bytes; the plain subtraction would wrap to a
    // huge count.
    source.read_string(text_, at < size ? static_cast<std::size_t>(size - at) : 0);
    if (source.bad()) {
        // Part of a text is no message file: a caller that took it for one
        // would write an archive without the rest.
        read_failed_ = true;
        text_.clear();
        return;
    }
    // The hook must run before parse, while no views into the text exist yet.
    if (hook_) hook_(*this, hook_argument);
    if (!parse()) {
        std::cerr << "Error parsing text message file\n";
        // parse may have stored entries before the bad line, and these are dropped. text_ stays,
        // so version() still reports a missing version number.
        global_.clear();
        sections_.clear();
        section_first_.clear();
        first_index_ = 0xFFFFFFFFu;
    }
}

void TextMessageFile::set_preparse_hook(preparse_hook hook) { hook_ = hook; }

bool TextMessageFile::parse() {
    first_index_ = 0xFFFFFFFFu;
    if (text_.empty()) return true;

    // These point to where the next entry goes. Elements of a std::map do not move when others are
    // added, so the pointers into the section maps stay valid.
    EntryList* current = &global_;
    std::uint32_t* current_first = &first_index_;
    bool in_section = false;
    // Runs through the whole file: sections do not reset it and explicit numbers do not move it.
    // The lines ":a", "7:b", ":c" get 0, 7 and 1.
    std::uint32_t counter = 0;
    unsigned long line_number = 0;

    const std::string_view all(text_);
    const std::size_t size = all.size();
    LineEnds line_ends(all);
    std::size_t pos = 0;
    while (pos <= size) {
        // A whole run of CR and LF separates two lines.
        const std::size_t end = line_ends.next(pos);
        const std::string_view raw = all.substr(pos, end - pos);
        pos = end;
        while (pos < size && (all[pos] == '\r' || all[pos] == '\n')) ++pos;
        // Moves past the loop condition; with pos left at size the loop would never end.
        if (pos == size) pos = size + 1;
        ++line_number;

        const std::string_view line = skip_blanks(raw);
        if (line.empty()) continue;

        if (line.starts_with("%%section")) {
            // Only a warning: the new section takes over, and the next %%endsection leads back to
            // the file-wide list, not to the outer section.
            if (in_section)
                std::cerr << "Line " << line_number << " has a section starting inside another section\n";
            // 9 is the length of "%%section". The name runs to the end of the line, trailing
            // blanks included, and a lookup must match it exactly.
            const std::string_view name = skip_blanks(line.substr(9));
            if (name.empty()) {
                std::cerr << "Line " << line_number << " has an empty section name\n";
                return false;
            }
            if (sections_.count(name) || section_first_.count(name)) {
                std::cerr << "Line " << line_number << " has a duplicate section name: " << name << "\n";
                return false;
            }
            current = &sections_[name];
            // The marker lies above every number that can be parsed, so the first entry replaces
            // it; a section without entries keeps it.
            current_first = &(section_first_[name] = 0xFFFFFFFFu);
            in_section = true;
            continue;
        }
        // A name after %%endsection is not compared with the open section.
        if (line.starts_with("%%endsection")) {
            if (!in_section) std::cerr << "Line " << line_number << " has an endsection without a section\n";
            current = &global_;
            current_first = &first_index_;
            in_section = false;
            continue;
        }
        if (line[0] == '#') continue;

        std::uint32_t number;
        std::string_view text;
        if (line[0] == ':') {
            number = counter++;
            text = line.substr(1);
        } else {
            const std::size_t colon = line.find(':');
            // A line without a colon is skipped, whereas a bad number before a colon rejects the
            // whole text.
            if (colon == std::string_view::npos) {
                std::cerr << "Missing ':' in line " << line_number << ".  Ignoring line\n";
                continue;
            }
            const std::optional<std::uint32_t> parsed = parse_number(line.substr(0, colon), line.size());
            if (!parsed) {
                std::cerr << "Line " << line_number << " doesn't start with a number\n";
                return false;
            }
            if (*parsed >= number_limit) {
                std::cerr << "Line " << line_number << " has a number above " << (number_limit - 1) << "\n";
                return false;
            }
            number = *parsed;
            text = line.substr(colon + 1);
        }
        // The text is kept exactly as it follows the colon, so "5: x" stores a leading blank.
        current->push_back({number, text});
        if (number < *current_first) *current_first = number;
    }
    return true;
}

namespace {

void copy_texts(const std::vector<std::string_view>& views, std::vector<std::string>& texts) {
    texts.clear();
    texts.reserve(views.size());
    for (const std::string_view view : views) texts.emplace_back(view);
}

}  // namespace

// The entries are applied in file order, so 2:a, 0:b, 2:c give "b", an empty text and "c". No
// entries give an empty list, not one with a single empty text.
std::vector<std::string_view> TextMessageFile::dense(const EntryList& entries) {
    std::uint32_t largest = 0;
    for (const Entry& entry : entries) largest = std::max(largest, entry.number);
    std::vector<std::string_view> views(entries.empty() ? 0 : std::size_t(largest) + 1);
    for (const Entry& entry : entries) views[entry.number] = entry.text;
    return views;
}

// An index in texts is the message number itself: with only 5 and 7 present, the list has eight
// texts and 5 is returned.
std::uint32_t TextMessageFile::get_global_section(std::vector<std::string>& texts) const {
    copy_texts(dense(global_), texts);
    return first_index_;
}

std::uint32_t TextMessageFile::get_global_views(std::vector<std::string_view>& texts) const {
    texts = dense(global_);
    return first_index_;
}

std::uint32_t TextMessageFile::get_section(std::string_view name, std::vector<std::string>& texts) const {
    texts.clear();
    const auto section = sections_.find(name);
    if (section == sections_.end()) return 0xFFFFFFFFu;
    copy_texts(dense(section->second), texts);
    // parse fills both maps for each section, so at() finds every name that sections_ holds.
    return section_first_.at(name);
}

std::optional<std::uint32_t> TextMessageFile::version() const {
    if (text_.empty()) return std::nullopt;
    const auto section = sections_.find("version");
    if (section == sections_.end()) {
        std::cerr << "No version number in text message file\n";
        return std::nullopt;
    }
    const std::vector<std::string_view> entries = dense(section->second);
    std::optional<std::uint32_t> value;
    // The list is as long as the largest number plus one, so the entry must have number 0: "0:3"
    // is accepted, "1:3" is not. A ":3" line counts only when it is the file's first line of that
    // kind.
    if (entries.size() == 1) {
        const std::string_view text = entries[0];
        std::size_t n = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
        value = parse_digits(text.substr(0, n), 10);
    }
    if (!value) std::cerr << "Invalid version number in text message file\n";
    return value;
}

void write_message_section(std::ostream& out, std::string_view name, const std::vector<std::string>& texts) {
    // std::hex and the other manipulators stay in force on the stream, so the caller's flags are
    // put back at the end.
    const std::ios::fmtflags flags = out.flags();
    out << "%%section " << name << '\n';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // dense fills a skipped number with an empty text when the section is read back, but empty
        // texts at the end are lost and the list comes back shorter.
        if (texts[i].empty()) continue;
        out << "0x" << std::hex << std::nouppercase << std::noshowbase << i << std::dec << ':' << texts[i] << '\n';
    }
    out << "%%endsection " << name << '\n';
    out.flags(flags);
}
