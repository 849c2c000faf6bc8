/*
 * Points standard streams that lead nowhere at a console or a file, and supplies stateless helpers
 * for integers, strings and SHA-1. The redirection works as a pair: redirect_console_output sets a
 * flag for each stream it moved to a file, and release_console_output reads the flags to decide
 * which files to check for emptiness. Both rebuild the file names from the prefix, so both need
 * the same one. For SHA-1, sha1_digest cuts and pads the message, and sha1_process_block folds
 * each 64-byte block into five state words.
 */
#include "files/misc_utils.h"

#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "files/utils.h"
#include "platform/platform.h"

// --- Console redirection ----------------------------------------------------------

namespace {

// Set only after a reopen to a file succeeded, so the release leaves alone a stream that had a
// target already or went to the console.
bool stdout_sent_to_file = false;
bool stderr_sent_to_file = false;

// The user folder must stay the same between redirect and release, or the release would look for a
// different file. A null prefix counts as empty.
std::string redirect_file_name(const char* prefix, const char* suffix) {
    return user_data_directory() + "/" + (prefix ? prefix : "") + suffix;
}

// A name that cannot be converted returns before freopen and leaves the stream as it was. freopen
// itself closes the old stream even when the new file then fails to open.
bool reopen(std::FILE* stream, const std::string& name) {
    std::string native;
    if (!platform::native_name(expand_path(name), native)) return false;
    return std::freopen(native.c_str(), "w", stream) != nullptr;
}

}  // namespace

// The standard streams stay synchronised with stdio here: they write through
// stdout and stderr, which freopen points at the new target. (Switching the
// synchronisation off and back on is not possible with every runtime.)
void redirect_console_output(const char* prefix) {
    bool out_untyped = !platform::stream_has_type(STDOUT_FILENO);
    const bool err_untyped = !platform::stream_has_type(STDERR_FILENO);
    if (!out_untyped && !err_untyped) return;

    // The parent's console is tried only when the program has no console window of its own.
    if (platform::has_console_window() || platform::attach_parent_console()) {
        bool out_on_console = false;
        if (out_untyped && platform::stream_handle_valid(STDOUT_FILENO)) {
            std::fflush(stdout);
            if (std::freopen("CONOUT$", "w", stdout)) {
                // setvbuf has to come before the first output on the reopened stream.
                std::setvbuf(stdout, nullptr, _IOLBF, 512);
                out_on_console = true;
                if (err_untyped && platform::stream_handle_valid(STDERR_FILENO)) {
                    std::fflush(stderr);
                    if (std::freopen("CONOUT$", "w", stderr)) {
                        std::setvbuf(stderr, nullptr, _IONBF, 0);
                        return;
                    }
                }
            }
        }
        // Standard output alone on the console, standard error in a file,
        // would split one run's messages: send both to files.
        if (out_on_console) out_untyped = true;
    }

    if (out_untyped && platform::stream_handle_valid(STDOUT_FILENO)) {
        std::fflush(stdout);
        if (reopen(stdout, redirect_file_name(prefix, "out.txt"))) {
            std::setvbuf(stdout, nullptr, _IOLBF, 512);
            stdout_sent_to_file = true;
        }
    }
    if (err_untyped && platform::stream_handle_valid(STDERR_FILENO)) {
        std::fflush(stderr);
        if (reopen(stderr, redirect_file_name(prefix, "err.txt"))) {
            std::setvbuf(stderr, nullptr, _IONBF, 0);
            stderr_sent_to_file = true;
        }
    }
}

void release_console_output(const char* prefix) {
    if (stdout_sent_to_file) {
        delete_empty_redirect_file(stdout, redirect_file_name(prefix, "out.txt"));
        stdout_sent_to_file = false;
    }
    if (stderr_sent_to_file) {
        delete_empty_redirect_file(stderr, redirect_file_name(prefix, "err.txt"));
        stderr_sent_to_file = false;
    }
    if (platform::has_console_window()) platform::detach_console();
}

// Only a disk file is considered, so a stream that leads to a console or pipe stays open. After a
// removal the stream is closed and must not be used again.
void delete_empty_redirect_file(std::FILE* stream, const std::string& file_name) {
    std::fflush(stream);
    const int fd = fileno(stream);
    if (fd < 0 || !platform::stream_handle_valid(fd) || !platform::is_disk_file(fd)) return;
    // The redirect opened the file with "w", so position 0 after the flush means that nothing was
    // written.
    if (std::ftell(stream) != 0) return;
    // The close comes first because Windows does not normally delete a file that is still open.
    std::fclose(stream);
    std::string native;
    if (platform::native_name(expand_path(file_name), native)) std::remove(native.c_str());
}

// --- Powers of two -------------------------------------------------------------

std::uint32_t floor_log2(std::uint32_t n) {
    std::uint32_t bit = 0;
    while (n >>= 1) ++bit;
    return bit;
}

std::uint32_t floor_power_of_two(std::uint32_t n) { return n == 0 ? 0 : std::uint32_t(1) << floor_log2(n); }

std::uint32_t ceil_power_of_two(std::uint32_t n) {
    if (n == 0) return 0;
    // The next power would be 2^32, which does not fit in 32 bits.
    if (n > 0x80000000u) return 0;
    const std::uint32_t below = floor_power_of_two(n);
    // A power of two is its own answer, so 8 stays 8, while 5 has 4 below it and gives 8.
    return below == n ? n : below << 1;
}

// --- Strings --------------------------------------------------------------------

char* newstrdup(const char* text) {
    if (text == nullptr) throw std::invalid_argument("nullptr pointer passed to newstrdup");
    // The count includes the terminating NUL, so memcpy brings it along.
    const std::size_t n = std::strlen(text) + 1;
    char* copy = new char[n];
    std::memcpy(copy, text, n);
    return copy;
}

// Nothing can be escaped inside single quotes, so an apostrophe closes the quotes, adds an escaped
// one and opens them again: it's becomes 'it'\''s'. Empty text gives '', which the shell still
// passes as an argument.
std::string quote_for_shell(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string quote_for_command_line(std::string_view text) {
    std::string out = "\"";
    // Backslashes are held back until the next character shows whether they stand before a quote.
    std::size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Two for each one held and one more for the quote itself: a single backslash before a
            // quote becomes three.
            out.append(2 * backslashes + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

// --- SHA-1 ----------------------------------------------------------------------

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined. The calls here use 1, 5 and 30.
std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

// Updates state in place, so blocks must be passed in message order. The bytes are joined high
// byte first, whatever the machine's own byte order.
void sha1_process_block(std::uint32_t state[5], const unsigned char block[64]) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t(block[4 * i]) << 24) | (std::uint32_t(block[4 * i + 1]) << 16) |
               (std::uint32_t(block[4 * i + 2]) << 8) | std::uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
        // The words move from e upward so that each takes its neighbour's old value; t was
        // computed before any of them changed.
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void sha1_digest(unsigned char digest[20], const void* data, std::int32_t length) {
    std::uint32_t state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    const auto* bytes = static_cast<const unsigned char*>(data);
    // A negative length counts as zero, which gives the digest of an empty message without reading
    // data.
    const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::size_t done = 0;
    // Whole blocks are read straight from the caller's memory: 130 bytes give two blocks here and
    // leave a tail of 2.
    for (; n - done >= 64; done += 64) sha1_process_block(state, bytes + done);

    unsigned char last[128] = {};
    const std::size_t tail = n - done;
    if (tail) std::memcpy(last, bytes + done, tail);
    last[tail] = 0x80;
    // The tail, the 0x80 mark and an 8-byte length must fit: a tail of 55 fills one block exactly,
    // 56 needs a second.
    const std::size_t blocks = tail + 1 + 8 <= 64 ? 1 : 2;
    const std::uint32_t bits = static_cast<std::uint32_t>(n) * 8u;  // 32 bits of bit count
    // The count goes into the last four bytes, high byte first; the zeroed array supplies the
    // padding and the upper half of the length field.
    unsigned char* word = last + 64 * blocks - 4;
    word[0] = static_cast<unsigned char>(bits >> 24);
    word[1] = static_cast<unsigned char>(bits >> 16);
    word[2] = static_cast<unsigned char>(bits >> 8);
    word[3] = static_cast<unsigned char>(bits);
    for (std::size_t i = 0; i < blocks; ++i) sha1_process_block(state, last + 64 * i);

    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = static_cast<unsigned char>(state[i] >> 24);
        digest[4 * i + 1] = static_cast<unsigned char>(state[i] >> 16);
        digest[4 * i + 2] = static_cast<unsigned char>(state[i] >> 8);
        digest[4 * i + 3] = static_cast<unsigned char>(state[i]);
    }
}

void sha1_to_hex(char text[41], const unsigned char digest[20]) {
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        // The high half of the byte comes first: 0x4f gives "4f".
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    text[40] = '\0';
}
