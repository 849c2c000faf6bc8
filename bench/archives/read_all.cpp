// Reads every object of a Flex archive through the archive cache and reports
// objects/s, MB/s and peak memory.
//
//   bench_archives_read_all [ARCHIVE] [--generate] [--objects N] [--size BYTES] [--runs R]
//
// With --generate (or when ARCHIVE does not exist) the archive is first
// written with FlexWriter: N objects (default 10000) whose sizes vary
// between half and one and a half times BYTES (default 10000), so about
// N * BYTES bytes in all.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/Q7fileman.h"

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void generate(const std::string& path, std::uint32_t objects, std::uint32_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    OStreamDataSource sink(&file);
    FlexWriter writer(sink, "Vorel benchmark archive", objects, 0);
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::uint32_t> length(size / 2, size + size / 2);
    std::vector<char> bytes(size + size / 2 + 1);
    for (char& c : bytes) c = static_cast<char>(random());
    for (std::uint32_t i = 0; i < objects; ++i) {
        sink.write_bytes(bytes.data() + (i % 64), length(random));
        writer.close_object();
    }
    writer.flush();
    if (!file) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = "/tmp/vorel_bench_archive.flx";
    bool force = false;
    std::uint32_t objects = 10000, size = 10000;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--generate") force = true;
        else if (arg == "--objects" && i + 1 < argc) objects = static_cast<std::uint32_t>(std::atol(argv[++i]));
        else if (arg == "--size" && i + 1 < argc) size = static_cast<std::uint32_t>(std::atol(argv[++i]));
        else if (arg == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else path = arg;
    }
    if (force || !std::ifstream(path)) generate(path, objects, size);

    const long rss_before = peak_rss_kib();
    double best = 1e30;
    std::uint64_t total = 0, largest = 0;
    std::uint32_t count = 0;
    for (int run = 0; run < runs; ++run) {
        ArchiveManager::clear();
        const auto start = std::chrono::steady_clock::now();
        Q7file* archive = ArchiveManager::open(FileSpec(path), false);
        count = archive->object_count();
        total = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::size_t n = 0;
            std::unique_ptr<unsigned char[]> bytes = archive->read_object(i, n);
            total += n;
            if (n > largest) largest = n;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds < best) best = seconds;
    }
    const long rss_after = peak_rss_kib();
    std::printf("archive        %s\n", path.c_str());
    std::printf("objects        %u (%.1f MB, largest %llu bytes)\n", count, total / 1e6,
                static_cast<unsigned long long>(largest));
    std::printf("best of %d     %.3f s\n", runs, best);
    std::printf("objects/s      %.0f\n", count / best);
    std::printf("MB/s           %.0f\n", total / 1e6 / best);
    std::printf("peak RSS       %ld KiB before reading, %ld KiB after (growth %ld KiB)\n", rss_before, rss_after,
                rss_after - rss_before);
    return 0;
}
