/*
 * Converts a tree of named symbols to and from a binary block and answers lookups on it. Reading
 * recurses: read_list takes the entries of one scope and hands each class to read_body, which
 * calls read_list again for the members. Writing walks the tree twice, first to check all of it
 * and then to put out the bytes, because the write functions narrow values without testing them.
 * The lookup maps are filled by the first lookup that needs them; from then on add_symbol and
 * read_list have to keep them current.
 */
#include "quirkscript/qksymtbl.h"

#include <memory>

namespace {

[[noreturn]] void malformed(const std::string& why) {
    throw Quirkscript_symbol_error("Malformed symbol table: " + why);
}

[[noreturn]] void unwritable(const std::string& why) {
    throw Quirkscript_symbol_error("Cannot write the symbol table: " + why);
}

// Fixed-width reads: the block has no length field, so running out of data
// anywhere inside it means it was cut short.
uint32_t read_u32(std::istream& in) {
    unsigned char b[4];
    // A short read sets the stream's fail state, so a partly filled b is never decoded.
    if (!in.read(reinterpret_cast<char*>(b), 4) || in.gcount() != 4)
        malformed("the block ends early");
    // Shifting the bytes together gives the same value on any host byte order: 59 53 4B 51 becomes
    // 0x514B5359. The casts come before the shifts because b[3] << 24 could overflow a plain int.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint16_t read_u16(std::istream& in) {
    unsigned char b[2];
    if (!in.read(reinterpret_cast<char*>(b), 2) || in.gcount() != 2)
        malformed("the block ends early");
    return uint16_t(b[0] | b[1] << 8);
}

int32_t read_i32(std::istream& in) {
    // Undoes the cast to uint32_t in write_list: a stored 0xFFFFFFFF comes back as -1.
    return static_cast<int32_t>(read_u32(in));
}

// A name is at most 255 bytes and its NUL.
std::string read_name(std::istream& in) {
    std::string name;
    for (;;) {
        int c = in.get();
        if (c == std::char_traits<char>::eof())
            malformed("the block ends early");
        // The NUL is tested before the length, so a name of exactly 255 bytes passes, while a
        // 256th byte other than NUL is refused.
        if (c == 0)
            return name;
        if (name.size() == quirkscript_max_symbol_name)
            malformed("a symbol name is longer than 255 bytes");
        name.push_back(static_cast<char>(c));
    }
}

void write_u32(std::ostream& out, uint32_t v) {
    const char b[4] = {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
    out.write(b, 4);
}

// Keeps the low 16 bits, so 0x10001 would be stored as 1. That is why check_body refuses method
// numbers, method counts and variable counts outside 0 to 0xFFFF before write_body runs.
void write_u16(std::ostream& out, uint32_t v) {
    const char b[2] = {char(v & 0xFF), char(v >> 8 & 0xFF)};
    out.write(b, 2);
}

bool fits_u16(int64_t v) {
    return v >= 0 && v <= 0xFFFF;
}

}  // namespace

// --- Symbols ----------------------------------------------------------------

Quirkscript_symbol::Quirkscript_symbol(std::string name_, int32_t kind_, int32_t value_, int32_t extra_)
    : name(std::move(name_)), kind(kind_), value(value_), extra(extra_) {}

Quirkscript_symbol::~Quirkscript_symbol() = default;

Quirkscript_scope_symbol::Quirkscript_scope_symbol(std::string name_, int32_t kind_, int32_t value_,
                                                   int32_t extra_)
    : Quirkscript_symbol(std::move(name_), kind_, value_, extra_) {}

// Destructors are virtual here, so deleting a class symbol frees its members in turn. Pointers
// handed out by the lookups or by get_symbols end with the scope.
Quirkscript_scope_symbol::~Quirkscript_scope_symbol() {
    // classes only points into symbols.
    for (Quirkscript_symbol* s : symbols)
        delete s;
}

Quirkscript_class_symbol::Quirkscript_class_symbol(std::string name_, int32_t class_number)
    : Quirkscript_scope_symbol(std::move(name_), qk_sym_class, class_number, -1) {}

Quirkscript_class_symbol::~Quirkscript_class_symbol() = default;

Quirkscript_symbol_table::Quirkscript_symbol_table()
    : Quirkscript_scope_symbol("_quirkscript_", qk_sym_table, -1, -1) {}

Quirkscript_symbol_table::~Quirkscript_symbol_table() = default;

// An empty map is left alone, since its first lookup fills it from symbols, the new one included.
// A map already built must get the entry here because lookups do not scan the list again. For a
// repeated name or value the latest symbol wins, just as in a fresh build.
void Quirkscript_scope_symbol::add_symbol(Quirkscript_symbol* symbol) {
    symbols.push_back(symbol);
    if (!name_map.empty())
        name_map[symbol->get_name()] = symbol;
    if (!value_map.empty())
        value_map[symbol->get_val()] = symbol;
}

// --- Reading ----------------------------------------------------------------

void Quirkscript_scope_symbol::read_symbols(std::istream& in) {
    read_list(in, 0);
}

void Quirkscript_class_symbol::read_symbols(std::istream& in) {
    // Depth 1 counts this class as the first nesting level, the same depth read_list gives to a
    // class in the root list. The function is not virtual: called through a scope reference,
    // read_symbols takes in a member list alone, without method numbers or variable count.
    read_body(in, 1);
}

void Quirkscript_scope_symbol::read_list(std::istream& in, int depth) {
    // Read as signed, so a stored count of 0x80000000 or more turns negative and is refused below.
    const int32_t count = read_i32(in);
    read_u32(in);  // reserved
    if (count < 0)
        malformed("negative symbol count " + std::to_string(count));

    // Nothing is reserved ahead: the count is untrusted, and a count larger
    // than the data simply runs into the end of the block.
    const size_t first_new = symbols.size();
    // With first_new this marks where the entries of this call begin. A scope may already hold
    // symbols, and the map updates after the loop need to cover just the new ones.
    const size_t first_new_class = classes.size();
    for (int32_t i = 0; i < count; ++i) {
        std::string name = read_name(in);
        const int32_t kind = read_u16(in);
        const int32_t value = read_i32(in);
        if (kind == qk_sym_shape_function) {
            // This extra word follows the value for shape functions only. If a shape number occurs
            // twice, the map keeps the later function while both symbols stay in the list.
            const int32_t shape = read_i32(in);
            shape_map[shape] = value;
            symbols.push_back(new Quirkscript_symbol(std::move(name), kind, value, shape));
        } else if (kind == qk_sym_class) {
            // Each class level adds a read_list and a read_body call to the stack, so this limit
            // bounds the recursion that file data can cause. Level 1000 is accepted and level 1001
            // is refused.
            if (depth + 1 > quirkscript_max_class_nesting)
                malformed("classes nested too deeply");
            // Until the class is in both lists the unique_ptr owns it, so a malformed body or a
            // wrong class number frees the half-read class.
            auto cls = std::make_unique<Quirkscript_class_symbol>(std::move(name), value);
            cls->read_body(in, depth + 1);
            // A class number must equal its position among this scope's classes: the third one
            // read must carry 2. That lets get_classes() be indexed by class number after reading.
            if (static_cast<uint32_t>(value) != classes.size())
                malformed("class number " + std::to_string(value) + " where " +
                          std::to_string(classes.size()) +
                          " was expected (failed condition "
                          "static_cast<unsigned>(s->get_val()) == classes.size() in quirkscript/qksymtbl)");
            classes.push_back(cls.get());
            symbols.push_back(cls.release());
        } else {
            // Any other kind, known or not, becomes a plain symbol; no further data is expected
            // after its value.
            symbols.push_back(new Quirkscript_symbol(std::move(name), kind, value, 0));
        }
    }

    // Maps already built stay current; the others wait for their first lookup.
    if (!name_map.empty())
        for (size_t i = first_new; i < symbols.size(); ++i)
            name_map[symbols[i]->get_name()] = symbols[i];
    if (!value_map.empty())
        for (size_t i = first_new; i < symbols.size(); ++i)
            value_map[symbols[i]->get_val()] = symbols[i];
    if (!class_map.empty())
        for (size_t i = first_new_class; i < classes.size(); ++i)
            class_map[classes[i]->get_name()] = classes[i];
}

void Quirkscript_class_symbol::read_body(std::istream& in, int depth) {
    read_list(in, depth);
    const uint16_t count = read_u16(in);
    std::vector<int32_t> numbers;
    numbers.reserve(count);  // at most 65535
    for (uint16_t i = 0; i < count; ++i)
        numbers.push_back(read_u16(in));
    // Assigned only once all the numbers are in, so data that ends among them leaves the earlier
    // list in place.
    method_numbers = std::move(numbers);
    variable_count = read_u16(in);
}

// --- Writing ----------------------------------------------------------------

void Quirkscript_scope_symbol::check_symbols() const {
    check_list();
}

// Descends into nested classes through check_body, so one call on the root covers the whole tree
// before the first byte goes out.
void Quirkscript_scope_symbol::check_list() const {
    for (const Quirkscript_symbol* s : symbols) {
        if (s->get_name().size() > quirkscript_max_symbol_name)
            unwritable("the name " + s->get_name().substr(0, 32) + "... is longer than 255 bytes");
        if (s->get_kind() == qk_sym_class) {
            // The kind is a number that can be given to any symbol, so it does not prove the
            // object's type. The static_cast in write_list relies on this test.
            auto cls = dynamic_cast<const Quirkscript_class_symbol*>(s);
            if (!cls)
                unwritable(s->get_name() + " has the class kind but no class body");
            cls->check_body();
        }
    }
}

void Quirkscript_class_symbol::check_body() const {
    check_list();
    if (!fits_u16(static_cast<int64_t>(method_numbers.size())))
        unwritable("class " + name + " has more than 65535 methods");
    for (int32_t n : method_numbers)
        if (!fits_u16(n))
            unwritable("method number " + std::to_string(n) + " of class " + name +
                       " does not fit 16 bits");
    if (!fits_u16(variable_count))
        unwritable("class " + name + " has " + std::to_string(variable_count) +
                   " class variables, more than 65535");
}

void Quirkscript_scope_symbol::write_symbols(std::ostream& out) const {
    check_list();
    write_list(out);
}

void Quirkscript_class_symbol::write_symbols(std::ostream& out) const {
    check_body();
    write_body(out);
}

void Quirkscript_scope_symbol::write_list(std::ostream& out) const {
    write_u32(out, static_cast<uint32_t>(symbols.size()));
    // The reserved word; read_list consumes it without looking at its value.
    write_u32(out, 0);
    for (const Quirkscript_symbol* s : symbols) {
        out.write(s->get_name().data(), static_cast<std::streamsize>(s->get_name().size()));
        out.put('\0');
        write_u16(out, static_cast<uint32_t>(s->get_kind()));
        write_u32(out, static_cast<uint32_t>(s->get_val()));
        if (s->get_kind() == qk_sym_shape_function)
            write_u32(out, static_cast<uint32_t>(s->get_extra()));
        else if (s->get_kind() == qk_sym_class)
            static_cast<const Quirkscript_class_symbol*>(s)->write_body(out);  // checked
    }
}

// The order must mirror read_body exactly, as nothing in the data marks where one part stops and
// the next begins.
void Quirkscript_class_symbol::write_body(std::ostream& out) const {
    write_list(out);
    write_u16(out, static_cast<uint32_t>(method_numbers.size()));
    for (int32_t n : method_numbers)
        write_u16(out, static_cast<uint32_t>(n));
    write_u16(out, static_cast<uint32_t>(variable_count));
}

// --- Lookups ----------------------------------------------------------------

Quirkscript_symbol* Quirkscript_scope_symbol::find_symbol(const std::string& wanted) {
    // An empty scope leaves the map empty, so the build is tried again at the next lookup and
    // picks up symbols added in between.
    if (name_map.empty())
        for (Quirkscript_symbol* s : symbols)
            name_map[s->get_name()] = s;
    auto it = name_map.find(wanted);
    return it == name_map.end() ? nullptr : it->second;
}

Quirkscript_symbol* Quirkscript_scope_symbol::find_symbol(int32_t wanted) {
    if (value_map.empty())
        for (Quirkscript_symbol* s : symbols)
            value_map[s->get_val()] = s;
    auto it = value_map.find(wanted);
    return it == value_map.end() ? nullptr : it->second;
}

// Searches classes rather than symbols, so a class that came in through add_symbol is not found
// here.
Quirkscript_class_symbol* Quirkscript_scope_symbol::find_class(const std::string& wanted) {
    if (class_map.empty())
        for (Quirkscript_class_symbol* c : classes)
            class_map[c->get_name()] = c;
    auto it = class_map.find(wanted);
    return it == class_map.end() ? nullptr : it->second;
}

// Without shape entries, shape 0x10 gives function 0xC10; the sum is unsigned so that it wraps
// instead of overflowing a signed int. Once a single shape entry has been read the formula no
// longer applies, and an unlisted shape gives -1.
int32_t Quirkscript_scope_symbol::function_for_shape(int32_t shape) const {
    // Files without shape entries number shape functions from 0xC00 on.
    if (shape_map.empty())
        return static_cast<int32_t>(static_cast<uint32_t>(shape) + 0xC00u);
    auto it = shape_map.find(shape);
    return it == shape_map.end() ? -1 : it->second;
}

bool Quirkscript_scope_symbol::is_object_function(int32_t number) {
    // A listed symbol is judged by its kind alone. The boundary at 0x800 decides only for numbers
    // the table does not hold: an unlisted 0x7FF counts as an object function, an unlisted 0x800
    // does not.
    if (Quirkscript_symbol* s = find_symbol(number))
        return s->get_kind() == qk_sym_shape_function || s->get_kind() == qk_sym_object_function;
    return number < 0x800;
}

// --- Block header -----------------------------------------------------------

bool has_symbol_table(std::istream& in) {
    unsigned char b[4];
    auto word = [&](uint32_t& v) {
        if (!in.read(reinterpret_cast<char*>(b), 4))
            return false;
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    };
    uint32_t v = 0;
    // The second word is read only when the first one matches, and success leaves the stream right
    // where read_symbols has to start.
    if (word(v) && v == quirkscript_symbol_table_marker && word(v) && v == quirkscript_symbol_table_magic)
        return true;
    // A short file leaves the stream failed; the caller reads it again from 0.
    in.clear();
    // Seeking fails on a stream whose fail state is set, so the clear has to come first.
    in.seekg(0, std::ios::beg);
    return false;
}
