// Shared helpers of the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace fuzz {

// The library reports bad input on std::cerr; at tens of thousands of inputs
// a second that text only slows the run. Sanitizer reports use the file
// descriptor directly and still show.
inline void silence_library_messages() { std::cerr.rdbuf(nullptr); }

// Stops the run: libFuzzer records the input as a crash.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// A file holding the input, for readers that open names. One per process,
// in the temporary folder, removed at exit.
class InputFile {
public:
    InputFile() {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/vorel-fuzz-" + std::to_string(::getpid());
    }
    ~InputFile() { ::unlink(path_.c_str()); }

    const std::string& write(const std::uint8_t* data, std::size_t size) {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (!f) fail("cannot create the input file");
        if (size && std::fwrite(data, 1, size, f) != size) fail("cannot write the input file");
        if (std::fclose(f) != 0) fail("cannot write the input file");
        return path_;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace fuzz
