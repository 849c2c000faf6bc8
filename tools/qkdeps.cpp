// qkdeps: link-dependency tables of a compiled script file.
//
// For every function of "quirkscript" (in the current folder) qkdeps collects
// the functions it needs: itself and everything it calls, directly or through
// other functions. It writes two little-endian tables with which a loader
// fetches a function together with all it depends on:
//   linkdep1  per function number from 0 to the highest: u16 index of its
//             first offset in linkdep2, u16 sum of the record sizes of its
//             closure (0xFFFF for a number without a record); then u16 the
//             number of offsets, u16 0.
//   linkdep2  u32 record offsets of each closure, members in number order.
// The script file must hold 16-bit records alone (qkc -b) with function
// numbers below 4096; anything else is reported and no table is written.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qkdeps {

constexpr unsigned table_size = 4096;

struct Link_entry {
    std::vector<uint16_t> externs;  // callees named by the record(s)
    uint32_t offset = 0;            // file offset of the record
    uint16_t size = 0;              // the record's size field; 0: no record
    uint16_t extern_count = 0;
    bool visited = false;
};

struct Link_table {
    std::vector<Link_entry> entries = std::vector<Link_entry>(table_size);
    unsigned highest = 0;
};

unsigned u16_at(std::string_view bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

std::string hex4(unsigned number) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", number);
    return text;
}

// Reads every record of the script file into the table. Returns an empty
// text on success, else what is wrong with the file.
std::string read_records(std::string_view bytes, Link_table& table) {
    static const char symbol_table_start[] = "\xFF\xFF\xFF\xFF" "YSKQ";
    if (bytes.substr(0, 8) == std::string_view(symbol_table_start, 8))
        return "quirkscript starts with a symbol table; qkdeps needs a file compiled with -b.";
    size_t at = 0;
    while (at < bytes.size()) {
        const std::string where = " at offset " + std::to_string(at);
        if (bytes.size() - at < 6) return "quirkscript ends inside the record header" + where + ".";
        const unsigned number = u16_at(bytes, at);
        if (number == 0xFFFF || number == 0xFFFE)
            return "The record" + where + " has a 32-bit header; qkdeps reads 16-bit records only.";
        if (number >= table_size)
            return "Function number " + hex4(number) + where + " is above 0FFF.";
        const unsigned size = u16_at(bytes, at + 2);
        const unsigned data_size = u16_at(bytes, at + 4);
        if (bytes.size() - at - 4 < size) return "Function " + hex4(number) + where + " is cut short.";
        // The fields up to the extern list must lie inside the record.
        const size_t count_at = at + 6 + data_size + 4;
        if (2 + data_size + 4 + 2 > size) return "Function " + hex4(number) + where + " is damaged.";
        const unsigned count = u16_at(bytes, count_at);
        if (2 + data_size + 4 + 2 + 2 * static_cast<size_t>(count) > size)
            return "Function " + hex4(number) + where + " is damaged.";
        Link_entry& entry = table.entries[number];
        // A number that occurs twice keeps the later record, with the
        // externs of both.
        entry.offset = static_cast<uint32_t>(at);
        entry.size = static_cast<uint16_t>(size);
        entry.extern_count = static_cast<uint16_t>(count);
        for (unsigned i = 0; i < count; ++i) {
            const unsigned callee = u16_at(bytes, count_at + 2 + 2 * i);
            if (callee >= table_size)
                return "Function " + hex4(number) + " calls function " + hex4(callee) + ", whose number is above 0FFF.";
            entry.externs.push_back(static_cast<uint16_t>(callee));
        }
        table.highest = std::max(table.highest, number);
        at += 4 + size;
    }
    return "";
}

void clear_visited(Link_table& table) {
    for (Link_entry& entry : table.entries) entry.visited = false;
}

// The function itself and, depth first, the closures of its externs in list
// order, each function once.
std::vector<uint16_t> collect_closure(Link_table& table, uint16_t number) {
    std::vector<uint16_t> closure;
    std::vector<uint16_t> pending{number};
    while (!pending.empty()) {
        const uint16_t n = pending.back();
        pending.pop_back();
        Link_entry& entry = table.entries[n];
        if (entry.visited) continue;
        entry.visited = true;
        closure.push_back(n);
        for (auto e = entry.externs.rbegin(); e != entry.externs.rend(); ++e)
            if (!table.entries[*e].visited) pending.push_back(*e);
    }
    return closure;
}

void sort_closure(std::vector<uint16_t>& closure) { std::sort(closure.begin(), closure.end()); }

uint16_t sum_closure_size(const Link_table& table, const std::vector<uint16_t>& closure) {
    uint16_t sum = 0;
    for (uint16_t n : closure) sum = static_cast<uint16_t>(sum + table.entries[n].size);
    return sum;
}

void put_u16(std::string& out, unsigned value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put_u32(std::string& out, uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

// Both tables from the records read.
void build_tables(Link_table& table, std::string& linkdep1, std::string& linkdep2) {
    uint16_t running = 0;  // wraps after 65,535 offsets, as the format's field does
    for (unsigned n = 0; n <= table.highest; ++n) {
        if (table.entries[n].size == 0) {
            put_u16(linkdep1, running);
            put_u16(linkdep1, 0xFFFF);
            continue;
        }
        clear_visited(table);
        std::vector<uint16_t> closure = collect_closure(table, static_cast<uint16_t>(n));
        sort_closure(closure);
        put_u16(linkdep1, running);
        put_u16(linkdep1, sum_closure_size(table, closure));
        for (uint16_t member : closure) {
            put_u32(linkdep2, table.entries[member].offset);
            ++running;
        }
    }
    put_u16(linkdep1, running);
    put_u16(linkdep1, 0);
}

}  // namespace qkdeps

#ifndef QKDEPS_NO_MAIN

namespace {

namespace fs = std::filesystem;

// A table written whole to a temporary file beside the one it replaces.
struct Table_file {
    const char* name;
    fs::path target;
    fs::path temp;
    bool existed = false;

    bool write(const std::string& bytes) {
        std::error_code ec;
        target = name;
        if (fs::is_symlink(target, ec)) {
            fs::path resolved = fs::canonical(target, ec);
            if (!ec) target = resolved;
        }
        existed = fs::exists(target, ec);
        // A folder, or a table the user may not write, is not replaced.
        std::FILE* file = nullptr;
        if (!existed || (!fs::is_directory(target, ec) && ::access(target.c_str(), W_OK) == 0)) {
            for (int i = 0; i < 100 && !file; ++i) {
                temp = target.string() + ".tmp" + std::to_string(i);
                file = std::fopen(temp.c_str(), "wbx");
                if (!file && errno != EEXIST) break;
            }
        }
        if (!file) {
            temp.clear();
            std::fprintf(stderr, "Could not create %s!\n", name);
            return false;
        }
        bool good = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        good = std::fflush(file) == 0 && good;
        good = std::fclose(file) == 0 && good;
        if (!good) {
            std::fprintf(stderr, "Could not write %s!\n", name);
            discard();
        }
        return good;
    }

    bool replace() {
        std::error_code ec;
        if (existed) fs::permissions(temp, fs::status(target, ec).permissions(), ec);
        fs::rename(temp, target, ec);
        if (ec) {
            std::fprintf(stderr, "Could not write %s!\n", name);
            discard();
            return false;
        }
        temp.clear();
        return true;
    }

    void discard() {
        std::error_code ec;
        if (!temp.empty()) fs::remove(temp, ec);
        temp.clear();
    }
};

}  // namespace

int main() {
    // A write over the file size limit fails and is reported instead of
    // killing the program.
    signal(SIGXFSZ, SIG_IGN);
    std::FILE* in = std::fopen("quirkscript", "rb");
    std::string bytes;
    bool read = false;
    if (in) {
        char buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, got);
        read = !std::ferror(in);
        std::fclose(in);
    }
    if (!read) {
        std::fputs("Could not open quirkscript!\n", stderr);
        return 1;
    }
    qkdeps::Link_table table;
    const std::string problem = qkdeps::read_records(bytes, table);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    std::string linkdep1, linkdep2;
    qkdeps::build_tables(table, linkdep1, linkdep2);
    // The tables belong together: they replace the old ones only when both
    // are written whole, so a failure leaves the old pair.
    Table_file table1{"linkdep1", {}, {}}, table2{"linkdep2", {}, {}};
    if (!table1.write(linkdep1)) return 1;
    if (!table2.write(linkdep2)) {
        table1.discard();
        return 1;
    }
    if (!table1.replace()) {
        table2.discard();
        return 1;
    }
    return table2.replace() ? 0 : 1;
}

#endif  // QKDEPS_NO_MAIN
