// Reads every entry of a zip archive through the zip reader, the way the
// mod installer extracts one: walk the central directory, open each entry,
// read it to its end into a 64 KB buffer, check the CRC-32 on close.
// Reports the best time of R runs, MB/s of uncompressed data and the peak
// resident set size.
//
//   bench_zip_read_all ARCHIVE [--runs R]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/databuf.h"
#include "gamemgr/zip_reader.h"

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Totals {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    std::uint64_t failures = 0;
};

Totals read_archive(const std::string& path) {
    Totals t;
    IFileDataSource source(path);
    unz_internal* zip = unzOpen(&source);
    if (zip == nullptr) {
        std::fprintf(stderr, "%s: not a zip archive\n", path.c_str());
        std::exit(1);
    }
    std::vector<char> buffer(1 << 16);
    for (int err = unzGoToFirstFile(zip); err == zip_ok; err = unzGoToNextFile(zip)) {
        ++t.entries;
        if (unzOpenCurrentFile(zip) != zip_ok) {
            ++t.failures;
            continue;
        }
        int got;
        while ((got = unzReadCurrentFile(zip, buffer.data(), static_cast<std::uint32_t>(buffer.size()))) > 0)
            t.bytes += static_cast<std::uint64_t>(got);
        if (got < 0 || unzCloseCurrentFile(zip) != zip_ok) ++t.failures;
    }
    unzClose(zip);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_zip_read_all ARCHIVE [--runs R]\n");
        return 1;
    }
    const std::string path = argv[1];
    int runs = 3;
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    const long before = peak_rss_kib();
    double best = 1e30;
    Totals t;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        t = read_archive(path);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (s < best) best = s;
    }
    std::printf("zip reader, best of %d: %.4f s  entries %llu  uncompressed %.1f MB  %.0f MB/s  failures %llu\n", runs,
                best, static_cast<unsigned long long>(t.entries), t.bytes / 1e6, t.bytes / 1e6 / best,
                static_cast<unsigned long long>(t.failures));
    std::printf("peak RSS: %ld KiB before reading, %ld KiB after\n", before, peak_rss_kib());
    return t.failures == 0 ? 0 : 1;
}
