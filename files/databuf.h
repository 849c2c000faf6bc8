// Byte sources and sinks: every binary format of the engine is read through
// IDataSource and written through ODataSource.
//
//   IDataSource
//     IStreamDataSource      over an input stream it does not own
//       IFileDataSource      over a file it opens and owns
//     IBufferDataView        over borrowed memory
//       IBufferDataSource    over memory it owns
//         IVorelDataSource   one archive object (files/Q7fileman.h)
//   ODataSource
//     OStreamDataSource      over an output stream it does not own
//       OFileDataSource      over an output stream it owns
//
// The format parsers rely on what happens at the end of the data, which
// differs between the two families:
//  - a stream source stays good until a read fails; afterwards it is failed
//    and its seeks do nothing until clear_error;
//  - a memory source is no longer good once its cursor reaches the end. A
//    short fixed-width read (or peek) sets its failed flag and returns all
//    ones of the read's width; byte and string reads at or past the end copy
//    nothing and leave the flag alone. Every read moves the cursor by the full
//    width asked for, so position() may exceed size(). The memory is never
//    read outside its bounds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "files/utils.h"

class ODataSource;
class IBufferDataView;

// Reports a broken internal precondition (a programming error, never bad
// input) and ends the program with the failure status.
[[noreturn]] inline void vorel_check_failed(const char* condition, const char* source_file) {
    std::fflush(stdout);
    std::fprintf(stderr, "Assertion failed: %s, file %s\n", condition, source_file);
    std::exit(1);
}

class IDataSource {
public:
    virtual ~IDataSource() = default;

    virtual std::uint32_t peek() = 0;
    virtual std::uint32_t read_byte() = 0;
    virtual std::uint16_t read_u16() = 0;
    virtual std::uint16_t read_u16_be() = 0;
    virtual std::uint32_t read_u32() = 0;
    virtual std::uint32_t read_u32_be() = 0;
    virtual void read_bytes(void* destination, std::size_t count) = 0;
    virtual void read_string(std::string& text, std::size_t count) = 0;
    virtual std::unique_ptr<IBufferDataView> make_sub_source(std::uint64_t count) = 0;
    virtual void seek(std::uint64_t position) = 0;
    virtual void skip(std::int64_t delta) = 0;
    virtual std::uint64_t size() const = 0;
    virtual std::uint64_t position() const = 0;
    virtual bool at_end() = 0;
    virtual bool failed() const = 0;
    virtual bool bad() const = 0;
    virtual bool good() const = 0;
    virtual void clear_error() = 0;
    virtual void copy_to(ODataSource& sink) = 0;

protected:
    IDataSource() = default;
    IDataSource(const IDataSource&) = delete;
    IDataSource& operator=(const IDataSource&) = delete;
};

class ODataSource {
public:
    virtual ~ODataSource() = default;

    virtual void write_byte(std::uint32_t value) = 0;
    virtual void write_u16(std::uint32_t value) = 0;
    virtual void write_u16_be(std::uint32_t value) = 0;
    virtual void write_u32(std::uint32_t value) = 0;
    virtual void write_u32_be(std::uint32_t value) = 0;
    virtual void write_bytes(const void* source, std::size_t count) = 0;
    virtual void write_string(std::string_view text) = 0;
    virtual void seek(std::uint64_t position) = 0;
    virtual void skip(std::int64_t delta) = 0;
    // The current put position; all ones when the stream has failed.
    virtual std::uint64_t size() const = 0;
    virtual std::uint64_t position() const = 0;
    virtual void flush() = 0;
    virtual bool good() const = 0;
    virtual void clear_error() = 0;

protected:
    ODataSource() = default;
    ODataSource(const ODataSource&) = delete;
    ODataSource& operator=(const ODataSource&) = delete;
};

// --- Memory sources ---------------------------------------------------------

class IBufferDataView : public IDataSource {
public:
    IBufferDataView(const void* data, std::uint64_t size)
        : start_(static_cast<const unsigned char*>(data)), size_(size) {
        if (data == nullptr && size != 0) vorel_check_failed("data != nullptr || len == 0", "files/databuf");
    }

    std::uint32_t peek() override {
        if (cursor_ < size_) return start_[cursor_];
        failed_ = true;
        return 0xFFFFFFFFu;
    }
    std::uint32_t read_byte() override {
        const std::uint64_t at = cursor_++;
        if (at < size_) return start_[at];
        failed_ = true;
        return 0xFFFFFFFFu;
    }
    std::uint16_t read_u16() override {
        const unsigned char* p = fixed(2);
        return p ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : 0xFFFF;
    }
    std::uint16_t read_u16_be() override {
        const unsigned char* p = fixed(2);
        return p ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : 0xFFFF;
    }
    std::uint32_t read_u32() override {
        const unsigned char* p = fixed(4);
        if (!p) return 0xFFFFFFFFu;
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    }
    std::uint32_t read_u32_be() override {
        const unsigned char* p = fixed(4);
        if (!p) return 0xFFFFFFFFu;
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
               std::uint32_t(p[3]);
    }
    void read_bytes(void* destination, std::size_t count) override {
        if (cursor_ < size_) {
            const std::uint64_t left = size_ - cursor_;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
            if (n) std::memcpy(destination, start_ + cursor_, n);
            if (left < count) failed_ = true;
        }
        cursor_ += count;
    }
    void read_string(std::string& text, std::size_t count) override {
        if (cursor_ < size_) {
            const std::uint64_t left = size_ - cursor_;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
            text.assign(reinterpret_cast<const char*>(start_ + cursor_), n);
            if (left < count) failed_ = true;
        }
        cursor_ += count;
    }
    // A view of the next bytes that borrows this source's memory: it must
    // not outlive this source.
    std::unique_ptr<IBufferDataView> make_sub_source(std::uint64_t count) override {
        const std::uint64_t n = std::min(count, remaining());
        auto view = std::make_unique<IBufferDataView>(n ? start_ + cursor_ : nullptr, n);
        cursor_ += n;
        return view;
    }
    // Seeks are not checked: a cursor beyond the end only makes reads fail.
    void seek(std::uint64_t position) override { cursor_ = position; }
    void skip(std::int64_t delta) override { cursor_ += static_cast<std::uint64_t>(delta); }
    std::uint64_t size() const override { return size_; }
    std::uint64_t position() const override { return cursor_; }
    bool at_end() override { return cursor_ >= size_; }
    bool failed() const override { return failed_ || bad(); }
    bool bad() const override { return start_ == nullptr || size_ == 0; }
    bool good() const override { return !failed_ && !bad() && cursor_ < size_; }
    void clear_error() override { failed_ = false; }
    void copy_to(ODataSource& sink) override;

    const unsigned char* data() const { return start_; }
    std::uint64_t remaining() const { return cursor_ < size_ ? size_ - cursor_ : 0; }

private:
    // The bytes of a fixed-width read, or null (flag set) when they are not
    // all there; the cursor moves by the width either way.
    const unsigned char* fixed(std::uint64_t width) {
        const std::uint64_t at = cursor_;
        cursor_ += width;
        if (at < size_ && size_ - at >= width) return start_ + at;
        failed_ = true;
        return nullptr;
    }

    const unsigned char* start_;
    std::uint64_t size_;
    std::uint64_t cursor_ = 0;
    bool failed_ = false;
};

class IBufferDataSource : public IBufferDataView {
public:
    IBufferDataSource(std::unique_ptr<unsigned char[]> data, std::uint64_t size)
        : IBufferDataView(data.get(), size), owned_(std::move(data)) {}
    // An empty source: no memory, size 0, never good.
    IBufferDataSource() : IBufferDataView(nullptr, 0) {}
    // A source over a copy of the bytes.
    explicit IBufferDataSource(std::string_view bytes) : IBufferDataSource(copy_of(bytes), bytes.size()) {}

private:
    static std::unique_ptr<unsigned char[]> copy_of(std::string_view bytes) {
        if (bytes.empty()) return nullptr;
        std::unique_ptr<unsigned char[]> p(new unsigned char[bytes.size()]);
        std::memcpy(p.get(), bytes.data(), bytes.size());
        return p;
    }

    std::unique_ptr<unsigned char[]> owned_;
};

// --- Stream sources ---------------------------------------------------------

class IStreamDataSource : public IDataSource {
public:
    // A stream that cannot seek (a pipe, a terminal) is read to its end at
    // once and served from memory, so that its size is known and the format
    // readers can seek in it. The stream stays the caller's, who may move it
    // between the source's calls: the source asks it where it stands.
    explicit IStreamDataSource(std::istream* in) : in_(in) { size(); }

    std::uint32_t peek() override {
        const int c = in_->peek();
        return c == std::char_traits<char>::eof() ? 0xFFFFFFFFu : static_cast<unsigned char>(c);
    }
    std::uint32_t read_byte() override {
        const int c = in_->get();
        moved(1);
        return c == std::char_traits<char>::eof() ? 0xFFFFFFFFu : static_cast<unsigned char>(c);
    }
    std::uint16_t read_u16() override {
        unsigned char b[2];
        if (!fixed(b, 2)) return 0xFFFF;
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    std::uint16_t read_u16_be() override {
        unsigned char b[2];
        if (!fixed(b, 2)) return 0xFFFF;
        return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    }
    std::uint32_t read_u32() override {
        unsigned char b[4];
        if (!fixed(b, 4)) return 0xFFFFFFFFu;
        return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
               (std::uint32_t(b[3]) << 24);
    }
    std::uint32_t read_u32_be() override {
        unsigned char b[4];
        if (!fixed(b, 4)) return 0xFFFFFFFFu;
        return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
               std::uint32_t(b[3]);
    }
    void read_bytes(void* destination, std::size_t count) override {
        in_->read(static_cast<char*>(destination), static_cast<std::streamsize>(count));
        moved(count);
    }
    // The text is resized to the bytes that can be there: a count larger than
    // what is left (a damaged length field) neither allocates it nor
    // succeeds; the stream ends failed as a short read leaves it.
    void read_string(std::string& text, std::size_t count) override {
        const std::size_t n = bounded(count);
        text.assign(n, '\0');
        if (n) read_bytes(text.data(), n);
        if (n < count) fail();
    }
    // An owned copy of the next bytes, cut to what the stream still holds.
    std::unique_ptr<IBufferDataView> make_sub_source(std::uint64_t count) override;
    void seek(std::uint64_t position) override {
        // Archive readers seek to every object, mostly to where the last one
        // ended: a real seek there would throw the stream's buffer away, and
        // even asking the stream where it stands costs a system call. Only
        // a stream nobody else moves can be followed so.
        if (known_ && position_ == position && in_->good()) return;
        in_->seekg(static_cast<std::streamoff>(position));
        known_ = sole_reader_ && in_->good();
        position_ = position;
    }
    void skip(std::int64_t delta) override {
        in_->seekg(static_cast<std::streamoff>(delta), std::ios::cur);
        known_ = known_ && in_->good();
        position_ += static_cast<std::uint64_t>(delta);
    }
    std::uint64_t size() const override {
        if (size_ == 0) size_ = measure();
        return size_;
    }
    std::uint64_t position() const override {
        if (known_ && in_->good()) return position_;
        return static_cast<std::uint64_t>(std::streamoff(in_->tellg()));
    }
    bool at_end() override {
        if (in_->get() == std::char_traits<char>::eof()) {
            known_ = false;
            return true;
        }
        in_->unget();
        return false;
    }
    bool failed() const override { return in_->fail(); }
    bool bad() const override { return in_->bad(); }
    bool good() const override { return in_->good(); }
    void clear_error() override { in_->clear(); }
    void copy_to(ODataSource& sink) override;

    // The stream itself, for reading it in bulk. Whoever moves it directly
    // must do so through the stream alone until the next seek of the source.
    std::istream* stream() const {
        known_ = false;
        return in_;
    }

protected:
    // For IFileDataSource, which opens the stream before it can be measured.
    IStreamDataSource() = default;
    // A stream the source owns: nothing else moves it.
    void attach(std::istream* in) {
        in_ = in;
        sole_reader_ = true;
        size();
    }

private:
    bool fixed(unsigned char* b, std::streamsize width) {
        in_->read(reinterpret_cast<char*>(b), width);
        moved(static_cast<std::uint64_t>(width));
        return in_->gcount() == width;
    }
    // The read position is followed here while every read succeeds; a
    // failure leaves it unknown until the next seek.
    void moved(std::uint64_t count) {
        known_ = known_ && in_->good();
        position_ += count;
    }
    void fail() {
        in_->setstate(std::ios::eofbit | std::ios::failbit);
        known_ = false;
    }
    // The bytes left after the read position, or 0 when it is unknown.
    std::size_t bounded(std::size_t count) const {
        const std::uint64_t at = position();
        const std::uint64_t total = size();
        if (in_->fail() || at >= total) return 0;
        return static_cast<std::size_t>(std::min<std::uint64_t>(count, total - at));
    }
    std::uint64_t measure() const {
        std::istream& in = *in_;
        if (!in.good()) return 0;
        const std::streampos here = in.tellg();
        if (here != std::streampos(-1)) {
            in.seekg(0, std::ios::end);
            const std::streampos end = in.tellg();
            in.seekg(here);
            if (end != std::streampos(-1) && in.good()) return static_cast<std::uint64_t>(std::streamoff(end));
            in.clear();
        }
        // Not seekable: keep what is left in memory and read from there.
        std::string rest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::uint64_t n = rest.size();
        buffered_ = std::make_unique<std::istringstream>(std::move(rest), std::ios::in | std::ios::binary);
        in_ = buffered_.get();
        sole_reader_ = true;
        known_ = true;
        position_ = 0;
        return n;
    }

    mutable std::istream* in_ = nullptr;
    mutable std::unique_ptr<std::istringstream> buffered_;
    mutable std::uint64_t size_ = 0;
    // The read position is followed here only for a stream the source owns
    // (a file it opened, the memory copy of a pipe).
    mutable bool sole_reader_ = false;
    mutable bool known_ = false;
    mutable std::uint64_t position_ = 0;
};

// A larger read buffer in front of a seekable stream's own. Archive objects
// are read one after another, most of them far smaller than a file stream's
// buffer of a few kilobytes: through this buffer they cost one system call
// per 64 KB instead of one per buffer, a seek that lands inside the bytes
// already read costs nothing, and asking for the position never reaches the
// system. Large reads go straight to the stream, copied once.
class ReadAheadBuffer : public std::streambuf {
public:
    // Puts a buffer in front of the stream's when the stream is good and can
    // tell its position; null (stream untouched) otherwise. The buffer must
    // outlive the stream's use, the stream's own buffer must outlive both.
    static std::unique_ptr<ReadAheadBuffer> install(std::istream& in);

    ReadAheadBuffer(std::streambuf* inner, std::streamoff position);

protected:
    int_type underflow() override;
    int_type pbackfail(int_type c) override;
    std::streamsize xsgetn(char* destination, std::streamsize count) override;
    std::streamsize showmanyc() override;
    pos_type seekoff(off_type offset, std::ios::seekdir direction, std::ios::openmode which) override;
    pos_type seekpos(pos_type position, std::ios::openmode which) override;
    int sync() override;

private:
    static constexpr std::streamsize capacity = 1 << 16;
    // Reads at least this long skip the buffer.
    static constexpr std::streamsize direct_read = 1 << 13;

    // Position in the stream of the first buffered byte.
    std::streamoff window_start() const { return inner_end_ - (egptr() - eback()); }
    void drop(std::streamoff inner_position);

    std::streambuf* inner_;
    std::unique_ptr<char[]> bytes_;
    // Where the inner stream stands: just after the last buffered byte.
    std::streamoff inner_end_;
};

class IFileDataSource : public IStreamDataSource {
public:
    // A name that does not exist gives a source that is not good, of size 0,
    // on which every read fails. A name that exists but does not open (a
    // folder) throws file_open_exception.
    IFileDataSource(const std::string& name, bool is_text = false) {
        if (file_exists(name)) {
            file_ = open_input_file(name, is_text);
            // Text mode may translate line ends, and its stream positions
            // are then no byte counts the buffer could work with.
            if (!is_text) read_ahead_ = ReadAheadBuffer::install(*file_);
        } else {
            // An unopened file stream, failed as its first seek leaves it.
            file_ = std::make_unique<std::ifstream>();
            file_->setstate(std::ios::failbit);
        }
        attach(file_.get());
    }

private:
    // Declared first so that it goes last: the stream reads through it.
    std::unique_ptr<ReadAheadBuffer> read_ahead_;
    std::unique_ptr<std::istream> file_;
};

// --- Sinks ------------------------------------------------------------------

class OStreamDataSource : public ODataSource {
public:
    // With sole_writer the caller promises that nothing but this sink
    // writes to or moves the stream while the sink is in use (stream()
    // aside), so that the sink can follow the put position itself; writers
    // ask for it after every object, and a file stream answers with a
    // system call. Otherwise the stream is asked every time.
    explicit OStreamDataSource(std::ostream* out, bool sole_writer = false) : out_(out), sole_writer_(sole_writer) {}

    void write_byte(std::uint32_t value) override {
        out_->put(static_cast<char>(value & 0xFF));
        moved(1);
    }
    void write_u16(std::uint32_t value) override {
        const char b[2] = {char(value & 0xFF), char((value >> 8) & 0xFF)};
        write_bytes(b, 2);
    }
    void write_u16_be(std::uint32_t value) override {
        const char b[2] = {char((value >> 8) & 0xFF), char(value & 0xFF)};
        write_bytes(b, 2);
    }
    void write_u32(std::uint32_t value) override {
        const char b[4] = {char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF),
                           char((value >> 24) & 0xFF)};
        write_bytes(b, 4);
    }
    void write_u32_be(std::uint32_t value) override {
        const char b[4] = {char((value >> 24) & 0xFF), char((value >> 16) & 0xFF), char((value >> 8) & 0xFF),
                           char(value & 0xFF)};
        write_bytes(b, 4);
    }
    void write_bytes(const void* source, std::size_t count) override {
        out_->write(static_cast<const char*>(source), static_cast<std::streamsize>(count));
        moved(count);
    }
    void write_string(std::string_view text) override { write_bytes(text.data(), text.size()); }
    void seek(std::uint64_t position) override {
        out_->seekp(static_cast<std::streamoff>(position));
        known_ = sole_writer_ && out_->good();
        position_ = position;
    }
    void skip(std::int64_t delta) override {
        out_->seekp(static_cast<std::streamoff>(delta), std::ios::cur);
        known_ = known_ && out_->good();
        position_ += static_cast<std::uint64_t>(delta);
    }
    std::uint64_t size() const override {
        if (out_->fail()) return ~std::uint64_t(0);
        if (known_) return position_;
        const std::streamoff at = out_->tellp();
        if (at < 0) return ~std::uint64_t(0);
        known_ = sole_writer_;
        position_ = static_cast<std::uint64_t>(at);
        return position_;
    }
    std::uint64_t position() const override { return size(); }
    void flush() override { out_->flush(); }
    bool good() const override { return out_->good(); }
    void clear_error() override { out_->clear(); }

    // The stream itself. Whoever writes to it directly must do so through the
    // stream alone until the next seek of the sink.
    std::ostream* stream() const {
        known_ = false;
        return out_;
    }

private:
    // With a sole writer the put position is followed here while every
    // write succeeds; a failure leaves it unknown until the stream is asked
    // again.
    void moved(std::uint64_t count) {
        known_ = known_ && out_->good();
        position_ += count;
    }

    std::ostream* out_;
    bool sole_writer_;
    mutable bool known_ = false;
    mutable std::uint64_t position_ = 0;
};

class OFileDataSource : public OStreamDataSource {
public:
    explicit OFileDataSource(std::unique_ptr<std::ostream> out)
        : OStreamDataSource(out.get(), true), file_(std::move(out)) {}

private:
    std::unique_ptr<std::ostream> file_;
};

// --- Definitions that need both families ---------------------------------------

inline void IBufferDataView::copy_to(ODataSource& sink) {
    const std::uint64_t n = remaining();
    if (n) sink.write_bytes(start_ + cursor_, static_cast<std::size_t>(n));
    cursor_ += n;
}

inline std::unique_ptr<IBufferDataView> IStreamDataSource::make_sub_source(std::uint64_t count) {
    const std::size_t n = bounded(static_cast<std::size_t>(std::min<std::uint64_t>(count, SIZE_MAX)));
    std::unique_ptr<unsigned char[]> bytes(n ? new unsigned char[n]() : nullptr);
    if (n) read_bytes(bytes.get(), n);
    if (n < count) fail();
    return std::make_unique<IBufferDataSource>(std::move(bytes), n);
}

inline void IStreamDataSource::copy_to(ODataSource& sink) {
    const std::uint64_t at = position();
    const std::uint64_t total = size();
    std::uint64_t left = (!in_->fail() && at < total) ? total - at : 0;
    // In pieces: an archive entry may be much larger than memory wants.
    constexpr std::size_t piece = 1 << 16;
    std::unique_ptr<char[]> buffer(new char[piece]);
    while (left > 0) {
        in_->read(buffer.get(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, piece)));
        const std::streamsize got = in_->gcount();
        moved(static_cast<std::uint64_t>(got));
        if (got <= 0) break;
        sink.write_bytes(buffer.get(), static_cast<std::size_t>(got));
        left -= static_cast<std::uint64_t>(got);
    }
}

// The whole-file checksum of the engine's data files: the reflected CRC-32
// table (polynomial 0xEDB88320) started at 0 and not inverted at the end, so
// it is not the checksum zip files use. 0 for a file that cannot be opened,
// with a message on standard error unless quiet.
std::uint32_t file_crc32(const std::string& name, bool quiet = false);
