// timbreconv: turns the custom-instrument archives of the first two games
// into Roland MT-32 system-exclusive files (".syx") that set up the module's
// memory timbres, the patches that play them, the rhythm keys, the partial
// reserve and two texts on its display.
//
// It converts three fixed files of the current folder, one after the other.
// A file that fails is reported and the next one is tried; the run then ends
// with status 1.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>

#include "files/Flex.h"
#include "files/utils.h"

namespace {

struct TimbreJob {
    const char* input;
    const char* output;
    const char* game;           // where the user finds the input
    const char* first_display;  // sent at the start, exactly 20 characters
    const char* second_display; // sent at the end, exactly 20 characters
};

const TimbreJob jobs[] = {
    {"q7voice.flx", "q7voice.syx", "Ember Vault", "     V0R3L r0015    ", " Q7: The Ember Vault"},
    {"q7intro.tim", "q7intro.syx", "Ember Vault", "     V0R3L r0015    ", " Q7: The Ember Vault"},
    {"mainmenu.tim", "mainmenu.syx", "Coral Atoll", "    V0R3L !5 1337   ", "Q7: The Coral Atoll "},
};

constexpr std::size_t timbre_size = 246;   // one MT-32 memory timbre
constexpr std::size_t record_size = timbre_size + 1;  // plus its patch byte
constexpr std::size_t display_size = 20;

// An address of the module's memory as its three 7-bit bytes.
struct Address {
    unsigned char high, middle, low;
};

constexpr Address reset_address{0x7F, 0x00, 0x00};
constexpr Address display_address{0x20, 0x00, 0x00};
constexpr Address timbre_memory{0x08, 0x00, 0x00};  // one timbre every 256 steps
constexpr Address patch_memory{0x05, 0x00, 0x00};   // 8 bytes per patch
constexpr Address rhythm_setup{0x03, 0x01, 0x10};   // 4 bytes per key from key 24
constexpr Address partial_reserve{0x10, 0x00, 0x04};

struct RhythmKey {
    unsigned char key, timbre, output_level, panpot, reverb_switch;
};

// Keys that follow one another are sent as one message; the 0 key ends the
// table.
const RhythmKey RhythmKeyTable[] = {
    {28, 0x00, 0x5A, 0x07, 0x00}, {33, 0x06, 0x64, 0x07, 0x01}, {74, 0x01, 0x5A, 0x05, 0x00},
    {76, 0x01, 0x5A, 0x06, 0x00}, {77, 0x01, 0x5A, 0x07, 0x00}, {78, 0x02, 0x64, 0x07, 0x01},
    {79, 0x01, 0x5A, 0x08, 0x00}, {80, 0x05, 0x5A, 0x07, 0x01}, {81, 0x01, 0x5A, 0x09, 0x00},
    {82, 0x03, 0x5F, 0x07, 0x01}, {83, 0x04, 0x64, 0x04, 0x01}, {84, 0x04, 0x64, 0x05, 0x01},
    {85, 0x04, 0x64, 0x06, 0x01}, {86, 0x04, 0x64, 0x07, 0x01}, {87, 0x04, 0x64, 0x08, 0x01},
    {0, 0, 0, 0, 0},
};

// Builds one Roland "data set 1" message for the MT-32 into message (256
// bytes): header, the address base + offset split into 7-bit groups, the
// data, the check byte over address and data, end of exclusive. Returns the
// message length, length + 10.
std::size_t build_dt1_message(Address base, std::uint32_t offset, std::size_t length, const unsigned char* data,
                              unsigned char* message) {
    const std::uint32_t linear = (std::uint32_t(base.high) << 14) + (std::uint32_t(base.middle) << 7) + base.low + offset;
    std::size_t n = 0;
    for (unsigned char b : {0xF0, 0x41, 0x10, 0x16, 0x12}) message[n++] = b;
    message[n++] = static_cast<unsigned char>((linear >> 14) & 0x7F);
    message[n++] = static_cast<unsigned char>((linear >> 7) & 0x7F);
    message[n++] = static_cast<unsigned char>(linear & 0x7F);
    for (std::size_t i = 0; i < length; ++i) message[n++] = data[i];
    unsigned sum = 0;
    for (std::size_t i = 5; i < n; ++i) sum += message[i];
    message[n++] = static_cast<unsigned char>((128 - sum % 128) % 128);
    message[n++] = 0xF7;
    return n;
}

void send(std::ostream& out, Address base, std::uint32_t offset, std::size_t length, const unsigned char* data) {
    unsigned char message[256];
    const std::size_t n = build_dt1_message(base, offset, length, data, message);
    out.write(reinterpret_cast<const char*>(message), static_cast<std::streamsize>(n));
}

void send_text(std::ostream& out, const char* text) {
    send(out, display_address, 0, display_size, reinterpret_cast<const unsigned char*>(text));
}

// The rhythm keys, one message per run of consecutive keys.
void send_rhythm_setup(std::ostream& out) {
    for (std::size_t first = 0; RhythmKeyTable[first].key != 0;) {
        unsigned char data[4 * std::size(RhythmKeyTable)];
        std::size_t length = 0;
        std::size_t k = first;
        do {
            const RhythmKey& r = RhythmKeyTable[k];
            data[length++] = r.timbre;
            data[length++] = r.output_level;
            data[length++] = r.panpot;
            data[length++] = r.reverb_switch;
            ++k;
        } while (RhythmKeyTable[k].key != 0 && RhythmKeyTable[k].key == RhythmKeyTable[k - 1].key + 1);
        send(out, rhythm_setup, 4u * (RhythmKeyTable[first].key - 24u), length, data);
        first = k;
    }
}

// The module takes 7-bit data only, and its patch memory holds patches 0 to
// 127: a record outside that would break the message stream or overwrite
// timbre memory, so the whole file is refused before anything is written.
void check_records(const unsigned char* records, std::size_t count) {
    for (std::size_t t = 0; t < count; ++t) {
        const unsigned char* record = records + t * record_size;
        for (std::size_t i = 0; i < timbre_size; ++i)
            if (record[i] >= 0x80)
                throw vorel_exception("Timbre " + std::to_string(t) + " holds the byte " + std::to_string(record[i]) +
                                      " at offset " + std::to_string(i) + ", which an MT-32 cannot take");
        const unsigned patch = record[timbre_size];
        if (patch < 1 || patch > 128)
            throw vorel_exception("Bad patch number " + std::to_string(patch) + " in timbre " + std::to_string(t) +
                                  " (1 to 128 expected)");
    }
}

void convert(const TimbreJob& job) {
    std::cout << "Opening " << job.input << "...\n";
    Q7DataFile<Flex> archive(FileSpec(job.input, -1));
    std::cout << "Reading data...\n";
    std::unique_ptr<IBufferDataSource> object = archive.object_source(0);
    if (!object->good()) throw vorel_exception("No data in index 0");
    const unsigned char* bytes = object->data();
    const std::size_t size = static_cast<std::size_t>(object->size());
    const std::size_t count = bytes[0];
    std::cout << count << " custom timbres...\n";
    if (size != record_size * count + 1) throw vorel_exception("File size didn't match timbre count. Wont convert.");
    const unsigned char* records = bytes + 1;
    check_records(records, count);

    std::cout << "Opening " << job.output << " for writing...\n";
    // Through a temporary file: a write that fails half-way (a full disk)
    // keeps the old .syx file.
    PendingFile file(job.output, false);
    std::ostream& syx = file.stream();

    const unsigned char reset = 0x00;
    send(syx, reset_address, 0, 1, &reset);
    send_text(syx, job.first_display);
    for (std::size_t t = 0; t < count; ++t) {
        const unsigned char* record = records + t * record_size;
        const std::uint32_t patch = record[timbre_size] - 1u;
        std::string name;
        for (std::size_t i = 0; i < 10 && record[i] != 0; ++i) name += static_cast<char>(record[i]);
        std::cout << "Timbre " << t << " (patch " << patch << "): " << name << '\n';
        send(syx, timbre_memory, 256u * static_cast<std::uint32_t>(t), timbre_size, record);
        const unsigned char patch_data[8] = {0x02, static_cast<unsigned char>(t), 0x18, 0x32, 0x18, 0x00, 0x01, 0x00};
        send(syx, patch_memory, 8u * patch, sizeof patch_data, patch_data);
    }
    send_rhythm_setup(syx);
    const unsigned char reserve[9] = {4, 4, 4, 4, 4, 4, 4, 0, 4};
    send(syx, partial_reserve, 0, sizeof reserve, reserve);
    send_text(syx, job.second_display);
    file.commit();
}

}  // namespace

int main() {
    platform::ignore_file_size_signal();
    watch_standard_output();
    std::cout << "Q7 Timbre Flex To MT-32 syx converter\n\n";
    bool any_failed = false;
    for (const TimbreJob& job : jobs) {
        if (!file_exists(job.input)) {
            std::cout.flush();
            std::cerr << "Unable to find file \"" << job.input << "\". You can find it in the \"" << job.game
                      << "\" static directory\n";
            continue;
        }
        try {
            convert(job);
        } catch (const std::exception& e) {
            std::cout.flush();
            std::cerr << "Something went wrong: " << e.what() << '\n';
            any_failed = true;
        }
    }
    std::cout << "Finished!\n";
    return finish_standard_output(any_failed ? 1 : 0);
}
