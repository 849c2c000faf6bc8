// The exception family with which the library reports file and format
// failures. Programs print what() and end with their failure status.
#pragma once

#include <cerrno>
#include <exception>
#include <string>
#include <utility>

// Base of the family: catching it by reference handles every type below, and what() still gives
// the full message.
class vorel_exception : public std::exception {
public:
    // Copies errno at construction, so build the exception before another call can change it. The
    // source file name is kept as a bare pointer and must outlive the exception, as a string
    // literal does.
    explicit vorel_exception(std::string message, const char* source_file = nullptr, int line = 0)
        : message_(std::move(message)), errno_(errno), source_file_(source_file), line_(line) {}
    // The pointer belongs to this object and is valid only while the exception lives.
    const char* what() const noexcept override { return message_.c_str(); }
    int get_errno() const { return errno_; }
    const char* source_file() const { return source_file_; }
    int line() const { return line_; }

private:
    std::string message_;
    int errno_;
    const char* source_file_;
    int line_;
};

// The protected constructor means only derived types can be thrown, while handlers can still catch
// all file failures here.
class file_exception : public vorel_exception {
protected:
    file_exception(std::string message, const char* source_file, int line)
        : vorel_exception(std::move(message), source_file, line) {}
};

class file_open_exception : public file_exception {
public:
    // Pass the bare name, since the prefix is added here: "a.dat" gives "Error opening file
    // a.dat".
    explicit file_open_exception(const std::string& name, const char* source_file = nullptr, int line = 0)
        : file_exception("Error opening file " + name, source_file, line) {}
};

class file_read_exception : public file_exception {
public:
    explicit file_read_exception(const std::string& name, const char* source_file = nullptr, int line = 0)
        : file_exception("Error reading from file " + name, source_file, line) {}
};

class file_write_exception : public file_exception {
public:
    explicit file_write_exception(const std::string& name, const char* source_file = nullptr, int line = 0)
        : file_exception("Error writing to file " + name, source_file, line) {}
};

class wrong_file_type_exception : public file_exception {
public:
    // The name comes before the type; both are strings, so swapped arguments would compile and
    // give a misleading message.
    wrong_file_type_exception(const std::string& name, const std::string& type,
                              const char* source_file = nullptr, int line = 0)
        : file_exception("File " + name + " is not of type " + type, source_file, line) {}
};
