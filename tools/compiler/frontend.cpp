// Opening the main source and running the parse over it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "diagnostics.h"
#include "frontend.h"

void add_environment_include_folder()
{
    // Appended after every -I folder, even when set to the empty string.
    if (const char* env = std::getenv("QKC_INCLUDE"))
        include_folders.push_back(env);
}

int parse_source_file(const std::string& name)
{
    if (name.empty() || name == "-") {
        set_source_file("<stdin>", 0, 1);
        scanner_set_main_input(stdin);
        return parse_source();
    }
    FILE* stream = open_source_stream(name);
    if (!stream) {
        int code = errno;
        std::fprintf(stderr, "error: cannot open input file '%s': %s\n", name.c_str(),
                     std::strerror(code));
        return -1;
    }
    if (const int code = load_source_lines(name, name)) {
        std::fprintf(stderr, "error: cannot open input file '%s': %s\n", name.c_str(),
                     std::strerror(code));
        std::fclose(stream);
        return -1;
    }
    set_source_file(name, 0, 1);
    scanner_set_main_input(stream);
    int result = parse_source();
    // The stream stays open: the scanner's buffer refers to it until exit.
    return result;
}

int parse_source_text(const std::string& name, const std::string& text)
{
    // Through a real file, so that the source lines load for the excerpts
    // exactly as they would from the named file.
    char path[] = "/tmp/qkc-source-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    const int read_error = load_source_lines(name, path);
    FILE* stream = open_source_stream(path);
    unlink(path);
    if (!stream)
        return -1;
    if (read_error) {
        std::fclose(stream);
        return -1;
    }
    set_source_file(name, 0, 1);
    scanner_set_main_input(stream);
    return parse_source();
}
