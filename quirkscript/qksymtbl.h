// The symbol table of a compiled Quirkscript file: the names of its
// functions and classes with their function numbers, kinds and shape numbers,
// and for each class its methods and its count of class variables.
//
// Flow: qkc builds a Quirkscript_symbol_table from its compiled units
// (add_symbol), writes the two header words itself and then calls
// write_symbols on the root; qkdump calls has_symbol_table on the file and,
// on true, read_symbols on a fresh table, then names functions through the
// lookups.
//
// The block, little-endian, at offset 0 of the file:
//   u32 0xFFFFFFFF, the magic bytes "YSKQ", then the root's symbol list.
//   list:  u32 count, u32 0 (reserved), entries
//   entry: name bytes + NUL (at most 255 bytes), u16 kind, i32 value,
//          kind 6: i32 shape number; kind 4: the class body
//   class body: member list, u16 method count, u16 method numbers, u16
//          variable count
// The function records follow the root list's last entry directly.
//
// This code stands alone (plain std streams): qkc links nothing else of the
// library.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Symbol kinds; the numbers are stored in the file.
enum Quirkscript_symbol_kind : int32_t {
    qk_sym_function = 1,         // utility function
    qk_sym_extern_function = 3,  // utility function only declared extern
    qk_sym_class = 4,            // class; value is its class number
    qk_sym_table = 5,            // the root table, never stored
    qk_sym_shape_function = 6,   // shape# function; extra is its shape number
    qk_sym_object_function = 7,  // object# function
};

// The first two words of the block.
constexpr uint32_t quirkscript_symbol_table_marker = 0xFFFFFFFFu;
constexpr uint32_t quirkscript_symbol_table_magic = 0x514B5359u;  // bytes 59 53 4B 51

// Names longer than this cannot be read back.
constexpr size_t quirkscript_max_symbol_name = 255;
// Class bodies nested deeper than this make a block malformed.
constexpr int quirkscript_max_class_nesting = 1000;

// A block that cannot be read (cut short, a negative count, a name that is
// too long, classes out of order, nesting too deep), or a table that cannot
// be written without losing data (a name over 255 bytes, a method number or
// count over 0xFFFF). what() says which.
class Quirkscript_symbol_error : public std::runtime_error {
public:
    explicit Quirkscript_symbol_error(const std::string& message) : std::runtime_error(message) {}
};

class Quirkscript_symbol {
public:
    Quirkscript_symbol(std::string name, int32_t kind, int32_t value, int32_t extra);
    virtual ~Quirkscript_symbol();
    Quirkscript_symbol(const Quirkscript_symbol&) = delete;
    Quirkscript_symbol& operator=(const Quirkscript_symbol&) = delete;

    const std::string& get_name() const { return name; }
    int32_t get_kind() const { return kind; }
    int32_t get_val() const { return value; }
    // Shape number of a shape function; -1 in classes and the root.
    int32_t get_extra() const { return extra; }

protected:
    std::string name;
    int32_t kind;
    int32_t value;
    int32_t extra;
};

class Quirkscript_class_symbol;

// A symbol that owns other symbols. The name, value and class maps are built
// on the first lookup and kept current from then on; a map that is still
// empty counts as not built.
class Quirkscript_scope_symbol : public Quirkscript_symbol {
public:
    Quirkscript_scope_symbol(std::string name, int32_t kind, int32_t value, int32_t extra);
    ~Quirkscript_scope_symbol() override;

    // Takes ownership and appends. Enters the symbol in the name and value
    // maps when they are built; never touches classes or the shape map.
    void add_symbol(Quirkscript_symbol* symbol);

    // Throws Quirkscript_symbol_error when the list (with its classes) cannot
    // be written faithfully. write_symbols runs this itself before writing a
    // byte; qkc may call it before it writes the header words.
    void check_symbols() const;
    // Writes this scope's symbol list in the block form. Throws
    // Quirkscript_symbol_error, with nothing written, when check_symbols
    // fails. The stream's state is left to the caller.
    void write_symbols(std::ostream& out) const;
    // Reads one symbol list into this scope, appending to what it holds.
    // Throws Quirkscript_symbol_error on a malformed or truncated block.
    void read_symbols(std::istream& in);

    Quirkscript_symbol* find_symbol(const std::string& name);
    Quirkscript_symbol* find_symbol(int32_t value);
    Quirkscript_class_symbol* find_class(const std::string& name);
    // Function of a shape: shape + 0xC00 when the table holds no shape
    // functions, else the mapped function number or -1.
    int32_t function_for_shape(int32_t shape) const;
    bool is_object_function(int32_t number);

    const std::vector<Quirkscript_symbol*>& get_symbols() const { return symbols; }
    // The class symbols among the symbols, in order; filled only by reading.
    const std::vector<Quirkscript_class_symbol*>& get_classes() const { return classes; }

protected:
    void read_list(std::istream& in, int depth);
    void write_list(std::ostream& out) const;
    void check_list() const;

    std::vector<Quirkscript_symbol*> symbols;        // owned
    std::vector<Quirkscript_class_symbol*> classes;  // not owned
    std::unordered_map<std::string, Quirkscript_symbol*> name_map;
    std::unordered_map<int32_t, Quirkscript_symbol*> value_map;
    std::unordered_map<std::string, Quirkscript_class_symbol*> class_map;
    std::map<int32_t, int32_t> shape_map;  // shape number -> function number

    friend class Quirkscript_class_symbol;
};

// A class; its symbols are its methods.
class Quirkscript_class_symbol : public Quirkscript_scope_symbol {
public:
    Quirkscript_class_symbol(std::string name, int32_t class_number);
    ~Quirkscript_class_symbol() override;

    // Writes the class body: the member list, the method count, the method
    // numbers and the variable count. Throws like the scope's write_symbols.
    void write_symbols(std::ostream& out) const;
    // Reads a class body into this class (members appended, method numbers
    // replaced). Throws Quirkscript_symbol_error on a malformed block.
    void read_symbols(std::istream& in);

    const std::vector<int32_t>& get_method_numbers() const { return method_numbers; }
    void set_method_numbers(std::vector<int32_t> numbers) { method_numbers = std::move(numbers); }
    void add_method_number(int32_t number) { method_numbers.push_back(number); }
    int32_t get_variable_count() const { return variable_count; }
    void set_variable_count(int32_t count) { variable_count = count; }

private:
    friend class Quirkscript_scope_symbol;
    void read_body(std::istream& in, int depth);
    void write_body(std::ostream& out) const;
    void check_body() const;

    std::vector<int32_t> method_numbers;
    int32_t variable_count = 0;
};

// The root: named "_quirkscript_", kind 5, value -1, extra -1. The root
// itself is never written, only its list.
class Quirkscript_symbol_table : public Quirkscript_scope_symbol {
public:
    Quirkscript_symbol_table();
    ~Quirkscript_symbol_table() override;
};

// True, with the stream just after the two header words, when the stream
// starts with a symbol-table block. Otherwise the stream is cleared and put
// back at offset 0 and the result is false.
bool has_symbol_table(std::istream& in);
