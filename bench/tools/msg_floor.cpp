// The floor of msgbundle's two jobs: the least work that produces the same
// bytes, without the library. The input is read whole with one read call
// (msgbundle too holds all texts before it writes), lines and objects are
// found in memory with memchr, and the output goes out in 128 KB pieces.
// No temporary file, no data sources, no checks beyond what this
// benchmark's inputs need (decimal numbers only, no sections).
//
//   bench_tools_msg_floor -x FLEX TEXT   the text file msgbundle -x writes
//   bench_tools_msg_floor -c FLEX TEXT   the Flex msgbundle -c writes
//
// run.sh compares both outputs with msgbundle's, byte for byte.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string read_whole(const char* name) {
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return {};
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    bytes.resize(got);
    std::fclose(f);
    return bytes;
}

std::uint32_t le32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);  // the benchmark runs on little-endian machines
    return v;
}

// Output gathered in 128 KB pieces, each written with one call.
class Out {
public:
    explicit Out(const char* name) : file_(std::fopen(name, "wb")), buffer_(1 << 17) {
        if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    bool is_open() const { return file_ != nullptr; }
    void put(const void* bytes, std::size_t n) {
        if (used_ + n > buffer_.size()) drain();
        if (n > buffer_.size()) {
            std::fwrite(bytes, 1, n, file_);
            return;
        }
        std::memcpy(buffer_.data() + used_, bytes, n);
        used_ += n;
    }
    void put(std::string_view s) { put(s.data(), s.size()); }
    void put32(std::uint32_t v) { put(&v, 4); }  // little-endian machines only
    int close() {
        drain();
        return std::fclose(file_) == 0 ? 0 : 1;
    }

private:
    void drain() {
        if (used_) std::fwrite(buffer_.data(), 1, used_, file_);
        used_ = 0;
    }
    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

int extract(const char* flex, const char* text) {
    const std::string bytes = read_whole(flex);
    if (bytes.size() < 128) return 1;
    const std::uint32_t count = le32(bytes.data() + 84);
    Out out(text);
    if (!out.is_open()) return 1;
    out.put("# Written by Vorel Msgbundle tool\n");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t offset = le32(bytes.data() + 128 + 8 * std::size_t(i));
        std::uint32_t size = le32(bytes.data() + 132 + 8 * std::size_t(i));
        if (size == 0 || offset >= bytes.size()) continue;
        if (size > bytes.size() - offset) size = static_cast<std::uint32_t>(bytes.size() - offset);
        const char* start = bytes.data() + offset;
        const void* nul = std::memchr(start, 0, size);
        const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : size;
        if (n == 0) continue;
        if (n >= 1024) return 1;
        char number[16];
        char* end = std::to_chars(number, number + sizeof number - 1, i).ptr;
        *end++ = ':';
        out.put(number, static_cast<std::size_t>(end - number));
        out.put(start, n);
        out.put("\n");
    }
    return out.close();
}

int create(const char* flex, const char* text) {
    const std::string bytes = read_whole(text);
    std::vector<std::string_view> texts;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // The line ends at the first CR or LF.
        const char* lf = static_cast<const char*>(std::memchr(bytes.data() + pos, '\n', bytes.size() - pos));
        std::size_t end = lf ? static_cast<std::size_t>(lf - bytes.data()) : bytes.size();
        if (const void* cr = std::memchr(bytes.data() + pos, '\r', end - pos))
            end = static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data());
        const std::string_view line(bytes.data() + pos, end - pos);
        while (end < bytes.size() && (bytes[end] == '\n' || bytes[end] == '\r')) ++end;
        pos = end;
        const std::size_t colon = line.find(':');
        if (line.empty() || line[0] == '#' || colon == std::string_view::npos) continue;
        std::uint32_t number = 0;
        if (std::from_chars(line.data(), line.data() + colon, number).ptr != line.data() + colon) return 1;
        if (texts.size() <= number) texts.resize(std::size_t(number) + 1);
        texts[number] = line.substr(colon + 1);
    }
    if (texts.empty()) return 1;

    Out out(flex);
    if (!out.is_open()) return 1;
    char title[80] = "Flex created by Vorel";
    out.put(title, sizeof title);
    out.put32(0xFFFF1A00u);
    out.put32(static_cast<std::uint32_t>(texts.size()));
    out.put32(0xCC);
    for (int k = 0; k < 9; ++k) out.put32(0);
    std::uint32_t offset = 128 + 8 * static_cast<std::uint32_t>(texts.size());
    for (const std::string_view t : texts) {
        const std::uint32_t size = t.empty() ? 0 : static_cast<std::uint32_t>(t.size() + 1);
        out.put32(offset);
        out.put32(size);
        offset += size;
    }
    for (const std::string_view t : texts) {
        if (t.empty()) continue;
        out.put(t);
        out.put("", 1);
    }
    return out.close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "-x") != 0 && std::strcmp(argv[1], "-c") != 0)) {
        std::fprintf(stderr, "usage: %s -x|-c FLEX TEXT\n", argv[0]);
        return 2;
    }
    return argv[1][1] == 'x' ? extract(argv[2], argv[3]) : create(argv[2], argv[3]);
}
