// Small general helpers: console redirection for a program started without
// standard output or error, integer powers of two, a C-string duplicator,
// quoting of an argument for a POSIX shell and a Windows command line, and
// SHA-1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// When standard output or standard error refers to nothing (a program started
// without a console), sends it to the console, or else to the files
// <user folder>/<prefix>out.txt and err.txt.
void redirect_console_output(const char* prefix);
// Removes the redirect files that stayed empty, and leaves the console.
void release_console_output(const char* prefix);
// Flushes the stream; when it is a disk file to which nothing was written,
// closes it and removes the file of that name.
void delete_empty_redirect_file(std::FILE* stream, const std::string& file_name);

// The index of the highest set bit (0 for 0 and 1).
std::uint32_t floor_log2(std::uint32_t n);
// The highest power of two not above n (0 for 0).
std::uint32_t floor_power_of_two(std::uint32_t n);
// The lowest power of two not below n (0 for 0, and 0 above 2^31).
std::uint32_t ceil_power_of_two(std::uint32_t n);

// A copy in a new array that the caller deletes with delete[]. Throws
// std::invalid_argument for null.
char* newstrdup(const char* text);

// 'text' with every apostrophe written '\''.
std::string quote_for_shell(std::string_view text);
// "text" as the Windows command-line splitter reads it back: backslashes
// before a quote or the end are doubled, the quote escaped.
std::string quote_for_command_line(std::string_view text);

// SHA-1 of the bytes; the message length is kept to 32 bits of bit count,
// which equals standard SHA-1 below 2^29 bytes.
void sha1_digest(unsigned char digest[20], const void* data, std::int32_t length);
void sha1_process_block(std::uint32_t state[5], const unsigned char block[64]);
// 40 lower-case hexadecimal digits and a NUL.
void sha1_to_hex(char text[41], const unsigned char digest[20]);
