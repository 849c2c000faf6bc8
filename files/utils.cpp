#include "files/utils.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

// Where the library's own file exceptions say they come from.
constexpr const char* utils_source = "files/utils";

using token_map = std::map<std::string, std::string>;

token_map& tokens() {
    static token_map map;
    return map;
}

token_map& backup_tokens() {
    static token_map map;
    return map;
}

std::string& cached_user_folder() {
    static std::string folder;
    return folder;
}

std::unique_ptr<std::istream> default_input_opener(const char* name, std::ios::openmode mode) {
    auto stream = std::make_unique<std::ifstream>();
    std::string native;
    // A folder opens as a stream on Linux; the library treats it as a name
    // that does not open, as the Windows runtime does.
    if (platform::native_name(name, native) && platform::kind_of(name) != platform::Kind::folder)
        stream->open(native, mode | std::ios::in);
    if (!stream->is_open()) stream->setstate(std::ios::failbit);
    return stream;
}

std::unique_ptr<std::ostream> default_output_opener(const char* name, std::ios::openmode mode) {
    auto stream = std::make_unique<std::ofstream>();
    std::string native;
    if (platform::native_name(name, native)) {
        if (platform::kind_of(name) == platform::Kind::folder)
            errno = EISDIR;
        else
            stream->open(native, mode | std::ios::out);
    }
    if (!stream->is_open()) stream->setstate(std::ios::failbit);
    return stream;
}

input_opener& current_input_opener() {
    static input_opener opener = default_input_opener;
    return opener;
}

output_opener& current_output_opener() {
    static output_opener opener = default_output_opener;
    return opener;
}

bool is_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

// Tries `attempt` on the expanded name and then on copies with more and more
// trailing components upper-cased: a name with S separators gets S + 2
// attempts. `attempt` gets the working copy and the attempt number (1-based)
// and returns true on success; false from `retry` after a failed attempt
// ends the search early. Returns the working copy that succeeded, or an
// empty optional.
template <typename Attempt, typename Retry>
bool case_search(const std::string& expanded, Attempt attempt, Retry retry, std::string* found = nullptr) {
    std::string work = expanded;
    size_t stop = work.size();
    bool covered = false;
    for (int k = 1;; ++k) {
        if (attempt(work, k)) {
            if (found) *found = work;
            return true;
        }
        if (covered || !retry()) return false;
        size_t j = stop;
        while (j > 0 && !is_separator(work[j - 1])) {
            work[j - 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(work[j - 1])));
            --j;
        }
        if (j == 0)
            covered = true;
        else
            stop = j - 1;
    }
}

constexpr auto always_retry = [] { return true; };

std::ios::openmode read_mode(bool is_text) {
    return is_text ? std::ios::in : std::ios::in | std::ios::binary;
}

std::ios::openmode write_mode(bool is_text) {
    return is_text ? std::ios::out | std::ios::trunc
                   : std::ios::out | std::ios::trunc | std::ios::binary;
}

std::unique_ptr<std::istream> try_input(const std::string& name, std::ios::openmode mode) {
    try {
        auto stream = current_input_opener()(name.c_str(), mode);
        if (stream && stream->good()) return stream;
    } catch (const std::exception&) {
        // An opener that throws is one more name that did not open.
    }
    return nullptr;
}

// Pipes and devices named as files: each is read once, to its end, and
// every open of the name reads that copy. A pipe gives its bytes only once,
// and readers that probe a name (the archive formats, a size check before
// the copy) open it several times.
std::map<std::string, std::shared_ptr<const std::string>>& device_copies() {
    static std::map<std::string, std::shared_ptr<const std::string>> copies;
    return copies;
}

std::unique_ptr<std::istream> device_copy(const std::string& work, std::ios::openmode mode,
                                          const std::string& expanded) {
    auto& copies = device_copies();
    auto it = copies.find(work);
    if (it == copies.end()) {
        std::unique_ptr<std::istream> in = try_input(work, mode);
        if (!in) return nullptr;
        auto bytes = std::make_shared<std::string>();
        try {
            char chunk[1 << 16];
            for (;;) {
                const std::streamsize got = in->rdbuf()->sgetn(chunk, sizeof chunk);
                if (got <= 0) break;
                bytes->append(chunk, static_cast<size_t>(got));
            }
        } catch (const std::bad_alloc&) {
            // An endless device (/dev/zero) ends here, reported as what it
            // is rather than taken for the end of the input.
            bytes.reset();
            errno = ENOMEM;
            throw file_read_exception(expanded + ": " + std::strerror(ENOMEM), utils_source, 1101);
        } catch (const std::ios::failure&) {
            throw file_read_exception(expanded, utils_source, 1101);
        }
        if (in->bad()) throw file_read_exception(expanded, utils_source, 1101);
        it = copies.emplace(work, std::move(bytes)).first;
    }
    return std::make_unique<std::istringstream>(*it->second, mode | std::ios::in);
}

size_t last_path_separator(std::string_view path) {
    return path.find_last_of("/\\");
}

}  // namespace

// --- Path tokens ------------------------------------------------------------

void define_path_token(const std::string& token, const std::string& value) {
    if (value.empty()) {
        tokens().erase(token);
        return;
    }
    if (token.empty() || value.find(token) != std::string::npos) {
        std::cerr << "Error: system path '" << token << "' is being defined in terms of itself: '"
                  << value << "'." << std::endl;
        std::exit(1);
    }
    std::string stored = value;
    if (stored.back() == '\\' || stored.back() == '/') stored.pop_back();
    tokens()[token] = stored;
}

void remove_path_token(const std::string& token) { tokens().erase(token); }

void copy_path_token(const std::string& destination, const std::string& source) {
    auto it = tokens().find(source);
    if (it == tokens().end()) {
        tokens().erase(destination);
    } else {
        std::string value = it->second;
        tokens()[destination] = value;
    }
}

bool has_path_token(const std::string& token) { return tokens().count(token) != 0; }

void save_path_tokens() { backup_tokens() = tokens(); }

void restore_path_tokens() { tokens() = backup_tokens(); }

std::string expand_path(const std::string& name) {
    std::string text = name;
    int remaining = 10;
    while (!text.empty() && text[0] == '<') {
        size_t close = text.find('>');
        if (close == std::string::npos || remaining == 0) break;
        --remaining;
        auto it = tokens().find(text.substr(0, close + 1));
        if (it == tokens().end()) break;
        text = it->second + text.substr(close + 1);
    }
    if (remaining == 0) {
        std::cerr << "Could not convert path '" << name
                  << "' into a filesystem path, due to mutually recursive system paths." << std::endl;
        std::cerr << "Expansion resulted in '" << text << "'." << std::endl;
        std::exit(1);
    }
    for (auto& c : text)
        if (c == '/') c = '\\';
    if (!text.empty() && text.back() == '\\') text += '.';
    return text;
}

void to_upper_in_place(std::string& text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string to_upper_copy(std::string_view text) {
    std::string copy(text);
    to_upper_in_place(copy);
    return copy;
}

// --- Standard folders -------------------------------------------------------

std::string query_local_appdata() { return platform::local_appdata_folder(); }

const std::string& user_data_directory() {
    std::string& cache = cached_user_folder();
    if (!cache.empty()) return cache;
    if (has_path_token("<HOME>") && expand_path("<HOME>") == ".") {
        cache = ".";
    } else {
        std::string base = query_local_appdata();
        cache = base.empty() ? "." : base + "\\Vorel";
    }
    return cache;
}

void set_user_data_directory(const std::string& folder) { cached_user_folder() = folder; }

void setup_user_directories() {
    std::string home = user_data_directory();
    if (!(has_path_token("<HOME>") && expand_path("<HOME>") == "."))
        define_path_token("<HOME>", home);
    define_path_token("<CONFIG>", home);
    define_path_token("<SAVEHOME>", home);
    define_path_token("<GAMEHOME>", ".");
    make_directory("<HOME>", 0755, false);
    make_directory("<CONFIG>", 0755, false);
    make_directory("<SAVEHOME>", 0755, false);
}

void setup_data_directory(const std::string& configured_path, const std::string& program_path) {
    auto found = [] { return file_exists("<DATA>/vorel.flx"); };
    define_path_token("<DATA>", configured_path);
    if (found()) return;
    if (configured_path != "data") {
        define_path_token("<DATA>", "data");
        if (found()) return;
    }
    if (!has_path_token("<BUNDLE>")) {
        define_path_token("<DATA>", "data");
        if (found()) return;
    }
    size_t cut = program_path.rfind('/');
    if (cut == std::string::npos) cut = program_path.rfind('\\');
    define_path_token("<DATA>", cut == std::string::npos ? std::string("data")
                                                         : program_path.substr(0, cut + 1) + "data");
    if (found()) return;
    if (has_path_token("<BUNDLE>")) {
        define_path_token("<DATA>", configured_path);
        return;
    }
    std::cerr << "Could not find 'vorel.flx' anywhere." << std::endl;
    std::cerr << "Please make sure Vorel is correctly installed," << std::endl;
    std::cerr << "and the Vorel data path is specified in the configuration file." << std::endl;
    std::cerr << "(See the README file for more information)" << std::endl;
    std::exit(-1);
}

int change_directory(const std::string& path) { return platform::change_folder(expand_path(path)); }

void map_directory_name(const char* base, int map_number, char* out) {
    std::string b = base ? base : "";
    size_t slash = b.rfind('/');
    if (map_number == 0 || slash == std::string::npos) {
        std::strcpy(out, b.c_str());
        return;
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(map_number) & 0xFFu);
    std::string name = b.substr(0, slash) + "/map" + digits + b.substr(slash);
    std::strcpy(out, name.c_str());
}

int find_next_map(int first_map, int count) {
    char name[136];
    for (int n = first_map; n < first_map + count; ++n) {
        map_directory_name("<STATIC>/", n, name);
        if (file_exists(name)) return n;
        map_directory_name("<PATCH>/", n, name);
        if (file_exists(name)) return n;
    }
    return -1;
}

// --- File access ------------------------------------------------------------

void set_input_opener(input_opener opener) { current_input_opener() = std::move(opener); }

void set_output_opener(output_opener opener) { current_output_opener() = std::move(opener); }

std::unique_ptr<std::istream> open_input_file(const std::string& name, bool is_text) {
    std::string expanded = expand_path(name);
    std::unique_ptr<std::istream> result;
    auto mode = read_mode(is_text);
    case_search(
        expanded,
        [&](const std::string& work, int) {
            if (platform::kind_of(work) == platform::Kind::other) {
                result = device_copy(work, mode, expanded);
                return result != nullptr;
            }
            result = try_input(work, mode);
            return result != nullptr;
        },
        always_retry);
    if (!result) throw file_open_exception(expanded, utils_source, 336);
    return result;
}

std::unique_ptr<std::ostream> open_output_file(const std::string& name, bool is_text) {
    std::string expanded = expand_path(name);
    std::unique_ptr<std::ostream> result;
    auto mode = write_mode(is_text);
    int last_errno = 0;
    case_search(
        expanded,
        [&](const std::string& work, int k) {
            std::string candidate = work;
            // A case-sensitive file system: a variant with upper-cased
            // components stands for the same file as the name given. When no
            // file of that spelling exists but its folder does, create the
            // file under the name the caller gave, in that folder, as a
            // case-insensitive system would.
            if (k > 1 && platform::kind_of(work) == platform::Kind::none) {
                size_t sep = last_path_separator(work);
                if (sep != std::string::npos) {
                    std::string folder = sep == 0 ? work.substr(0, 1) : work.substr(0, sep);
                    if (platform::kind_of(folder) == platform::Kind::folder)
                        candidate = work.substr(0, sep + 1) + expanded.substr(sep + 1);
                }
            }
            errno = 0;
            auto stream = current_output_opener()(candidate.c_str(), mode);
            last_errno = errno;
            if (stream && stream->good()) {
                result = std::move(stream);
                return true;
            }
            return false;
        },
        // Only a missing file or folder is worth another spelling: after any
        // other failure a retry could create or truncate a different file.
        [&] { return last_errno == ENOENT || last_errno == ENOTDIR; });
    if (!result) throw file_open_exception(expanded, utils_source, 369);
    return result;
}

platform::Folder* open_directory(const std::string& name) {
    platform::Folder* folder = nullptr;
    case_search(
        expand_path(name),
        [&](const std::string& work, int) {
            folder = platform::open_folder(work);
            return folder != nullptr;
        },
        always_retry);
    return folder;
}

bool file_exists(const std::string& name) {
    // A pipe or device exists; opening one to find out could block.
    if (platform::kind_of(expand_path(name)) == platform::Kind::other) return true;
    try {
        if (open_input_file(name, false)) return true;
    } catch (const std::exception&) {
    }
    if (platform::Folder* folder = open_directory(name)) {
        platform::close_folder(folder);
        return true;
    }
    return false;
}

void remove_file(const std::string& name) {
    // Removes at most one file: on a case-sensitive file system the other
    // spellings are other files, which must not be touched.
    std::string found;
    if (case_search(
            expand_path(name),
            [&](const std::string& work, int) { return try_input(work, read_mode(true)) != nullptr; },
            always_retry, &found))
        platform::remove_plain_file(found);
}

std::unique_ptr<std::istream> open_static_input(const std::string& name, bool is_text) {
    for (const char* base : {"<PATCH>/", "<STATIC>/"}) {
        try {
            if (auto stream = open_input_file(base + name, is_text)) return stream;
        } catch (const std::exception&) {
        }
    }
    return nullptr;
}

int make_directory(const std::string& name, int mode, bool parents) {
    std::string expanded = expand_path(name);
    if (parents) {
        std::string_view parent = directory_part(expanded);
        if (!parent.empty()) make_directory(std::string(parent), mode, true);
    }
    return platform::make_folder(expanded, mode);
}

int remove_directory(const std::string& name, bool recursive) {
    std::string expanded = expand_path(name);
    // A link named as the folder goes as a link, like the links inside it:
    // listing through it would empty whatever folder it points to.
    if (platform::is_link(expanded) && platform::kind_of(expanded) == platform::Kind::folder)
        return platform::remove_plain_file(expanded);
    if (recursive) {
        std::vector<std::string> entries;
        list_files(expanded + "/*", entries, 1);
        for (const auto& entry : entries) {
            std::string_view last = file_name_part(entry);
            if (last == "." || last == "..") continue;
            int result;
            // A link is removed as a link: its target may be anywhere.
            if (platform::is_link(entry)) {
                result = platform::remove_plain_file(entry);
            } else if (platform::Folder* folder = open_directory(entry)) {
                platform::close_folder(folder);
                result = remove_directory(entry, true);
            } else {
                result = platform::remove_plain_file(entry);
            }
            if (result != 0) return -1;
        }
    }
    return platform::remove_folder(expanded);
}

std::string_view directory_part(std::string_view path) {
    size_t sep = last_path_separator(path);
    if (sep == std::string_view::npos) return {};
    std::string_view part = path.substr(0, sep);
    if (part.size() == 2 && part[1] == ':') return {};
    return part;
}

std::string_view file_name_part(std::string_view path) {
    size_t sep = last_path_separator(path);
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

void copy_file(const std::string& source, const std::string& destination) {
    auto in = open_input_file(source, false);
    auto out = open_output_file(destination, false);
    if (!in) throw file_open_exception(source, utils_source, 1035);
    if (!out) throw file_open_exception(destination, utils_source, 1038);
    // Copy through the buffers so that an empty source is a clean copy and
    // reaching the end of the source is not a read failure.
    char buffer[65536];
    std::streamsize got;
    while ((got = in->rdbuf()->sgetn(buffer, sizeof buffer)) > 0) {
        if (!out->write(buffer, got)) break;
    }
    out->flush();
    if (auto* file = dynamic_cast<std::ofstream*>(out.get())) file->close();
    if (!in->good()) throw file_read_exception(source, utils_source, 1047);
    if (!out->good()) throw file_write_exception(destination, utils_source, 1050);
}

int list_files(const std::string& mask, std::vector<std::string>& names, int quiet) {
    std::string expanded = expand_path(mask);
    size_t sep = last_path_separator(expanded);
    std::string prefix = sep == std::string::npos ? std::string() : expanded.substr(0, sep + 1);
    std::vector<std::string> found;
    int error = platform::find_files(expanded, found);
    for (const auto& n : found) names.push_back(prefix + n);
    if (error != platform::no_more_files && quiet == 0)
        std::cerr << "Error while listing files: " << platform::error_text(error) << std::endl;
    return 0;
}

bool read_text_line(std::istream& in, std::string& line, const std::string& source_name) {
    if (in.bad()) throw file_read_exception(source_name, utils_source, 1101);
    // getline turns every failure inside it into the stream's bad state;
    // with the bad state raising, memory running out shows as such.
    const std::ios::iostate mask = in.exceptions();
    bool got = false;
    bool out_of_memory = false;
    try {
        in.exceptions(mask | std::ios::badbit);
        got = static_cast<bool>(std::getline(in, line));
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    } catch (const std::ios::failure&) {
    }
    try {
        in.exceptions(mask);
    } catch (const std::ios::failure&) {
    }
    if (out_of_memory) {
        line.clear();
        line.shrink_to_fit();
        in.setstate(std::ios::badbit);
        errno = ENOMEM;
        throw file_read_exception(source_name + ": " + std::strerror(ENOMEM), utils_source, 1101);
    }
    if (in.bad()) {
        if (errno == 0) errno = EIO;
        throw file_read_exception(source_name, utils_source, 1101);
    }
    if (!got) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

namespace {

// Passes everything on to the stream's own buffer and notes the errno of
// the first failure.
class OutputRecorder : public std::streambuf {
public:
    explicit OutputRecorder(std::streambuf* inner) : inner_(inner) {}
    int first_error() const { return first_error_; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const int saved = errno;
        errno = 0;
        const int_type put = inner_->sputc(traits_type::to_char_type(c));
        settle(traits_type::eq_int_type(put, traits_type::eof()), saved);
        return put;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const int saved = errno;
        errno = 0;
        const std::streamsize put = inner_->sputn(s, n);
        settle(put != n, saved);
        return put;
    }
    int sync() override {
        const int saved = errno;
        errno = 0;
        const int result = inner_->pubsync();
        settle(result != 0, saved);
        return result;
    }

private:
    // A write that went through leaves errno as the caller had it.
    void settle(bool failed, int saved) {
        if (!failed) {
            errno = saved;
        } else if (first_error_ == 0) {
            first_error_ = errno != 0 ? errno : EIO;
        }
    }
    std::streambuf* inner_;
    int first_error_ = 0;
};

OutputRecorder*& output_recorder() {
    static OutputRecorder* recorder = nullptr;
    return recorder;
}

}  // namespace

void watch_standard_output() {
    if (output_recorder()) return;
    // Lives as long as the program: cout is flushed at exit.
    output_recorder() = new OutputRecorder(std::cout.rdbuf());
    std::cout.rdbuf(output_recorder());
}

int finish_standard_output(int status) {
    // A write that failed before this left its errno.
    if (std::cout.good()) errno = 0;
    std::cout.flush();
    if (std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    int code = errno != 0 ? errno : EIO;
    if (output_recorder() && output_recorder()->first_error() != 0) code = output_recorder()->first_error();
    std::cerr << "error writing to standard output: " << std::strerror(code) << std::endl;
    return 1;
}

PendingFile::PendingFile(const std::string& name, bool is_text) : expanded_(expand_path(name)) {
    // Replace the file the name already refers to, whatever its spelling.
    target_ = expanded_;
    case_search(
        expanded_,
        [&](const std::string& work, int) { return platform::kind_of(work) == platform::Kind::file; },
        always_retry, &target_);
    // A link keeps being a link: the file it refers to gets the new bytes.
    target_ = platform::resolve_links(target_);
    if (const int refused = replacement_refused(target_)) {
        errno = refused;
        if (refused == EACCES || refused == EPERM)
            throw file_open_exception(expanded_ + ": " + std::strerror(refused), utils_source, 369);
        throw file_open_exception(expanded_, utils_source, 369);
    }
    // A pipe or device is written in place: replacing it by a file would
    // destroy it, and nothing of a file can be lost there.
    if (platform::kind_of(target_) == platform::Kind::other) {
        std::string native;
        if (platform::native_name(target_, native)) out_.open(native, write_mode(is_text));
        if (!out_.is_open()) throw file_open_exception(expanded_, utils_source, 369);
        return;
    }
    size_t sep = last_path_separator(target_);
    std::string folder = sep == std::string::npos ? std::string() : target_.substr(0, sep + 1);
    std::string base = sep == std::string::npos ? target_ : target_.substr(sep + 1);
    buffer_.resize(1 << 16);
    out_.rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    for (int n = 0; n < 100 && !out_.is_open(); ++n) {
        std::string candidate = folder + "." + base + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(n);
        std::string native;
        if (!platform::native_name(candidate, native)) break;
        if (platform::kind_of(candidate) != platform::Kind::none) continue;
        out_.open(native, write_mode(is_text));
        if (out_.is_open()) temp_ = candidate;
    }
    if (!out_.is_open()) throw file_open_exception(expanded_, utils_source, 369);
}

PendingFile::~PendingFile() { abandon(); }

void PendingFile::abandon() {
    if (out_.is_open()) out_.close();
    if (!temp_.empty()) platform::remove_plain_file(temp_);
    temp_.clear();
    finished_ = false;
}

void PendingFile::finish() {
    if (finished_) return;
    // A write that failed before this left its errno.
    if (out_.good()) errno = 0;
    out_.flush();
    int code = errno;
    bool written = out_.good();
    out_.close();
    if (written && out_.fail()) {
        written = false;
        code = errno;
    }
    if (!written) {
        abandon();
        errno = code;
        throw file_write_exception(expanded_, utils_source, 1050);
    }
    finished_ = true;
}

void PendingFile::commit() {
    finish();
    if (temp_.empty()) return;  // written in place
    // The replaced file keeps its permissions.
    platform::copy_permissions(target_, temp_);
    if (platform::rename_file(temp_, target_) != 0) {
        const int code = errno;
        abandon();
        errno = code;
        throw file_write_exception(expanded_, utils_source, 1050);
    }
    temp_.clear();
}

void write_file_safely(const std::string& name, const std::function<bool(std::ostream&)>& writer,
                       bool is_text) {
    PendingFile file(name, is_text);
    // An exception from the writer passes through; the destructor removes
    // the temporary.
    if (!writer(file.stream())) {
        file.abandon();
        return;
    }
    file.commit();
}
