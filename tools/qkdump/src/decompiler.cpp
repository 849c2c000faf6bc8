// Script output: the code is split into blocks at jump targets, expression
// trees are rebuilt inside each block from the stack effects the opcode
// table gives, and each remaining operation is printed as one statement
// through its script template.
#include <algorithm>
#include <iostream>

#include "tools/qkdump/src/qkdump.h"

namespace qkdump {

namespace {

// Deeper operand chains than this are not code any compiler writes; they
// would only exhaust the stack.
constexpr int max_tree_depth = 2000;

// The pointer leads into funcmap itself. Null means the map holds no such number, and callers must
// handle it: operand_need then counts no arguments and collect assumes no return value.
const FuncInfo* find_info(const FuncMap& funcmap, uint32_t number)
{
    auto it = funcmap.find(number);
    return it == funcmap.end() ? nullptr : &it->second;
}

// The position is an index into the symbol table's class list. Without a symbol table, or with an
// index past the end, the result is null, so callers need no bounds check of their own.
const Quirkscript_class_symbol* class_at(const Quirkscript_symbol_table* table, uint32_t position)
{
    if (!table || position >= table->get_classes().size())
        return nullptr;
    return table->get_classes()[position];
}

// The function a call operation reaches, or null when the tables do not say.
const FuncInfo* called_function(const DecodedOp& op, const OpcodeInfo& info, const FunctionRecord& record,
                                const FuncMap& funcmap, const Quirkscript_symbol_table* table)
{
    // Each kind of call names its callee differently. A method call gives the method's index in
    // p[0] and the class position in p[1]; function_effect gives the function number itself;
    // call_effect gives an index into the caller's extern list. With externs {0x20, 0x35}, a
    // call_effect parameter of 1 therefore reaches function 0x35.
    const auto& p = op._params_parsed;
    if (info.method_effect) {
        if (p.size() < 2)
            return nullptr;
        const Quirkscript_class_symbol* cls = class_at(table, p[1]);
        if (!cls || p[0] >= cls->get_method_numbers().size())
            return nullptr;
        return find_info(funcmap, static_cast<uint32_t>(cls->get_method_numbers()[p[0]]));
    }
    if (info.function_effect)
        return p.empty() ? nullptr : find_info(funcmap, p[0]);
    if (info.call_effect) {
        if (p.empty() || p[0] >= record._externs.size())
            return nullptr;
        return find_info(funcmap, record._externs[p[0]]);
    }
    return nullptr;
}

// Gives the number of stack values the operation consumes, which collect then looks for among the
// preceding operations. A negative result means the number is unknown and collect should take
// every value it can reach.
int32_t operand_need(const DecodedOp& op, const OpcodeInfo& info, const FunctionRecord& record,
                     const FuncMap& funcmap, const Quirkscript_symbol_table* table)
{
    const auto& p = op._params_parsed;
    if (info.new_effect) {
        const uint32_t position = p.empty() ? 0 : p[0];
        // A new object consumes one value for each variable of its class. An unknown class is
        // reported and counts as zero, so the dump goes on.
        if (const Quirkscript_class_symbol* cls = class_at(table, position))
            return cls->get_variable_count();
        std::cout.flush();
        std::cerr << "Class not found: " << std::to_string(position) << "\n";
        return 0;
    }
    if (info.method_effect) {
        // With a single parameter there is no class position to look the method up by, so its
        // argument count cannot be known.
        if (p.size() == 1)
            return -1;
        const FuncInfo* f = called_function(op, info, record, funcmap, table);
        return f ? f->argc : 0;
    }
    // Values from 0x80 up encode a count that depends on a parameter. The low five bits of 0x100 -
    // num_pop are the 1-based position of that parameter and the bits above are a fixed extra. For
    // 0xDF, k is 0x21, so the result is 1 plus the first parameter; a parameter of 3 gives 4.
    if (info.num_pop >= 0x80) {
        const int32_t k = 0x100 - info.num_pop;
        const int32_t position = k & 0x1F;
        const int32_t counted =
            position >= 1 && static_cast<size_t>(position) <= p.size() ? static_cast<int32_t>(p[position - 1]) : 0;
        return (k >> 5) + counted;
    }
    if (info.function_effect) {
        // The callee's arguments come on top of the fixed num_pop: 1 with a two-argument callee
        // makes 3. An unknown callee adds nothing.
        const FuncInfo* f = called_function(op, info, record, funcmap, table);
        return info.num_pop + (f ? f->argc : 0);
    }
    if (info.call_effect) {
        const FuncInfo* f = called_function(op, info, record, funcmap, table);
        return f ? f->argc : 0;
    }
    return info.num_pop;
}

// Bundles what stays the same through the recursion. It owns nothing, so the record, map, table
// and stream must outlive it.
struct TreeBuilder {
    const FunctionRecord& record;
    const FuncMap& funcmap;
    const Quirkscript_symbol_table* table;
    std::ostream& out;

    // Walks backwards from just before cursor and claims operations that push values until wanted
    // values are found; the flag beside each entry marks it as claimed. For push A, push B, add,
    // store, the store asks for one value and reaches add, which first claims B and A for itself.
    // The result lists the nearest operation first, here B before A.
    std::vector<const DecodedOp*> collect(StatementBlock& block, size_t cursor, int32_t wanted, int depth)
    {
        if (depth > max_tree_depth)
            throw dump_error("Error: the expressions of the function at file offset " + hex(record.file_offset, 8) +
                             "H are nested too deeply.");
        std::vector<const DecodedOp*> result;
        int64_t count = 0;
        for (size_t idx = cursor; idx-- > 0;) {
            // This reference survives the recursive call below because collect changes only the
            // flags and never the length of entries.
            auto& entry = block.entries[idx];
            if (entry.second)
                continue;
            DecodedOp& op = *entry.first;
            const OpcodeInfo& info = opcode_table[static_cast<size_t>(op.opcode)];
            const int32_t need = operand_need(op, info, record, funcmap, table);
            const bool takes = info.num_pop != 0 || info.call_effect || info.new_effect || info.method_effect ||
                               info.function_effect;
            if (takes && need != 0) {
                // An operation takes its own operands before it is offered as one. Otherwise the
                // walk would go on to its inputs and hand them to the outer consumer.
                op.operands = collect(block, idx, need, depth + 1);
                const int64_t short_by = int64_t{need} - static_cast<int64_t>(op.operands.size());
                // Records how far the list falls short: three needed and two found gives 1. An
                // unknown need has no shortfall.
                op.missing_operands = need < 0 || short_by <= 0 ? 0 : static_cast<int32_t>(short_by);
            }
            // The top-level pass wants nothing for itself. It visits the whole block so that every
            // unclaimed operation gets its operands, and claims none of them.
            if (wanted == 0)
                continue;
            // The number of values this operation leaves for a consumer; zero makes it a statement
            // that ends the search. A call with no fixed push count is worth one value if its
            // callee is known to return something, and a method call with one parameter is assumed
            // to return one.
            int32_t worth = 0;
            if (!info.not_param) {
                if (info.num_push > 0) {
                    worth = info.num_push;
                } else if (info.method_effect && op._params_parsed.size() == 1) {
                    worth = 1;
                } else if (info.method_effect || info.function_effect || info.call_effect) {
                    const FuncInfo* f = called_function(op, info, record, funcmap, table);
                    worth = f && f->return_var ? 1 : 0;
                }
            }
            if (worth > 0) {
                result.push_back(&op);
                count += worth;
                entry.second = true;
                if (wanted < 0 || count < wanted)
                    continue;
                return result;
            }
            // A statement stands in the way before enough values were found. Operands are not
            // sought beyond it, since that would move them across its side effects.
            if (wanted >= 0 && count < wanted)
                out << "DID NOT FIND ALL OPCODE PARAMETERS." << '\n';
            // The statement that stopped the walk has already claimed its operands, but it stays
            // unclaimed and an outer walk will visit it again. Its operands must be released here,
            // or that second visit would skip them and leave the statement without arguments.
            for (size_t k = idx; k-- > 0 && block.entries[k].second;)
                block.entries[k].second = false;
            return result;
        }
        // The start of the block was reached. Finding nothing at all gives no message here; the
        // caller's missing_operands still records the gap.
        if (!result.empty())
            out << "DID NOT FIND ALL OPCODE PARAMETERS." << '\n';
        return result;
    }
};

}  // namespace

// Fills record.blocks with pointers into the operations behind nodes, so record.ops must not be
// resized afterwards. With operations at 0, 3, 6 and 9 and a jump to 6, the blocks are {0, 3} and
// {6, 9}.
void split_blocks(FunctionRecord& record, std::vector<ExprNode>& nodes)
{
    // Only the first offset parameter of an opcode names a target.
    std::vector<int32_t> target_position(opcode_slots, -1);
    // Going backwards lets the earliest entry for an opcode overwrite the later ones.
    for (auto it = offset_params.rbegin(); it != offset_params.rend(); ++it)
        if (it->first >= 0 && it->first < opcode_slots)
            target_position[static_cast<size_t>(it->first)] = it->second;
    std::vector<uint32_t> targets;
    for (const DecodedOp& op : record.ops) {
        // Positions count from 1, and -1 marks an opcode without a jump target.
        const int32_t position =
            op.opcode >= 0 && op.opcode < opcode_slots ? target_position[static_cast<size_t>(op.opcode)] : -1;
        if (position > 0 && static_cast<size_t>(position) <= op._params_parsed.size())
            targets.push_back(op._params_parsed[static_cast<size_t>(position - 1)]);
    }
    // The binary search below needs sorted targets; duplicates do no harm.
    std::sort(targets.begin(), targets.end());
    record.blocks.clear();
    // The first block exists even if it stays empty, so blocks.back() is valid from the start. If
    // the operation at offset 0 is itself a target, it opens a second block, which gets a label.
    record.blocks.push_back(StatementBlock{});
    for (ExprNode& node : nodes) {
        DecodedOp* op = node.op;
        if (std::binary_search(targets.begin(), targets.end(), op->offset)) {
            StatementBlock block;
            block.offset = op->offset;
            block.entries.emplace_back(op, false);
            record.blocks.push_back(std::move(block));
        } else {
            record.blocks.back().entries.emplace_back(op, false);
        }
    }
}

std::vector<const DecodedOp*> build_block_tree(StatementBlock& block, size_t cursor, int32_t wanted,
                                               const FunctionRecord& record, const FuncMap& funcmap,
                                               const Quirkscript_symbol_table* table, std::ostream& out)
{
    return TreeBuilder{record, funcmap, table, out}.collect(block, cursor, wanted, 0);
}

// Drops the claimed entries, leaving one entry per statement. The dropped operations remain
// reachable through the operands of their consumers.
void prune_block(StatementBlock& block, std::ostream& out)
{
    std::vector<std::pair<DecodedOp*, bool>> kept;
    for (size_t i = 0; i < block.entries.size(); ++i) {
        if (!block.entries[i].second) {
            kept.push_back(block.entries[i]);
            continue;
        }
        // An operand lies before its consumer in the same block, so collect never claims the last
        // entry. The message reports a broken invariant.
        if (i + 1 == block.entries.size()) {
            out << "POTENTIAL PROBLEM" << '\n';
            break;
        }
    }
    block.entries = std::move(kept);
}

void build_trees(FunctionRecord& record, const FuncMap& funcmap, const std::map<uint32_t, std::string>&,
                 const DumpState&, const Quirkscript_symbol_table* table)
{
    record.nodes.clear();
    record.nodes.reserve(record.ops.size());
    // Results of an earlier run are cleared first, so building the trees again does not mix old
    // operands with new ones.
    for (DecodedOp& op : record.ops) {
        op.operands.clear();
        op.missing_operands = 0;
        record.nodes.push_back(ExprNode{&op, {}});
    }
    split_blocks(record, record.nodes);
    // The cursor is one past the last entry, since collect starts with the entry before it.
    for (StatementBlock& block : record.blocks)
        build_block_tree(block, block.entries.size(), 0, record, funcmap, table, std::cout);
    for (StatementBlock& block : record.blocks)
        prune_block(block, std::cout);
}

void print_declaration(std::ostream& out, const FuncMap& funcmap, uint32_t number, int32_t argc)
{
    const FuncInfo* f = find_info(funcmap, number);
    out << (f && f->return_var ? kw_declare : kw_void) << ' ';
    out << function_name_text(f ? f->name : std::string(), number) << ' ';
    // The closing parenthesis goes with the opening one, so that the text
    // always parses, whatever the number.
    const bool wrapped = f && (f->kind == 7 || f->kind == 6);
    if (f && f->kind == 7)
        out << kw_object_function;
    else if (f && f->kind == 6)
        out << kw_shape_function;
    out << "0x" << hex(number, 0);
    if (wrapped)
        out << ')';
    out << " (";
    bool first = true;
    // For a class method the first argument, the object itself, is left out of the printed list.
    for (int32_t i = f && f->has_class ? 1 : 0; i < argc; ++i) {
        if (!first)
            out << ", ";
        first = false;
        out << kw_declare << ' ';
        // Parameter names are stored in reverse: with argc 3, the parameter printed first has slot
        // 2 and the last has slot 0.
        const uint32_t slot = static_cast<uint32_t>(argc - 1 - i);
        const std::string* name = nullptr;
        if (f && f->local_names) {
            auto it = f->local_names->find(slot);
            if (it != f->local_names->end())
                name = &it->second;
        }
        out << (name ? *name : kw_name_prefix + hex(static_cast<uint32_t>(i), 4));
    }
    out << ')';
}

void write_declaration(const FunctionRecord& record, std::ostream& out, const FuncMap& funcmap)
{
    print_declaration(out, funcmap, record.number, record.argc);
}

void print_script_statement(const FunctionRecord& record, std::ostream& out, const FuncMap& funcmap,
                            const std::vector<OpcodeInfo>& opcodes, const DecodedOp& op,
                            const std::map<uint32_t, std::string>& intrinsics, int indentation,
                            const Quirkscript_symbol_table* table)
{
    const OpcodeInfo& info = opcodes[static_cast<size_t>(op.opcode)];
    indent(indentation, out);
    out << expand_template(record, funcmap, info.qks_nmo, intrinsics, op, true, table);
    if (!info.nosemicolon)
        out << ';';
    out << '\n';
}

// Needs the blocks left by build_trees; without them the body comes out empty.
void print_script_body(const FunctionRecord& record, std::ostream& out, const FuncMap& funcmap,
                       const std::map<uint32_t, std::string>& intrinsics, const DumpState& state, int indentation,
                       const Quirkscript_symbol_table* table)
{
    for (size_t b = 0; b < record.blocks.size(); ++b) {
        const StatementBlock& block = record.blocks[b];
        if (b > 0) {
            // A label has no operation of its own, so a temporary one carries the block's offset
            // as its first parameter through the template. The first block gets no label.
            DecodedOp label;
            label._params_parsed.push_back(block.offset);
            indent(indentation - 1, out);
            out << expand_template(record, funcmap, "label%f*_%1:", intrinsics, label, true, table) << '\n';
        }
        for (const auto& entry : block.entries) {
            if (state.useless_comments) {
                indent(indentation, out);
                out << "// Offset: " << hex(entry.first->offset, 4) << '\n';
            }
            print_script_statement(record, out, funcmap, opcode_table, *entry.first, intrinsics, indentation, table);
        }
    }
}

// Prints extern declarations, the function's own declaration, its variables and then its body.
// class_flag serves as the indentation level of it all.
bool print_script_function(const FunctionRecord& record, std::ostream& out, const FuncMap& funcmap,
                           const std::map<uint32_t, std::string>& intrinsics, const DumpState& state,
                           int class_flag, const Quirkscript_symbol_table* table)
{
    const int a = class_flag;
    if (!record._externs.empty()) {
        indent(a, out);
        out << "// externs" << '\n';
        for (uint32_t number : record._externs) {
            if (const FuncInfo* f = find_info(funcmap, number)) {
                indent(a, out);
                out << "extern ";
                print_declaration(out, funcmap, number, f->argc);
                out << ";" << '\n';
            } else {
                // Flushing first keeps the error in its place when output and errors go to the
                // same terminal.
                out.flush();
                std::cerr << "Error: data for extern " << std::to_string(number) << "was not found."
                          << std::endl;
            }
        }
        out << '\n';
    }
    indent(a, out);
    print_declaration(out, funcmap, record.number, record.argc);
    out << '\n';
    indent(a, out);
    out << "{" << '\n';
    // Locals are numbered on from the arguments: argc 2 and localc 3 give 2, 3 and 4, the same
    // keys read_function uses in local_names. The 64-bit sum cannot overflow.
    for (int64_t i = record.argc; i < int64_t{record.argc} + record.localc; ++i) {
        indent(a + 1, out);
        auto it = record.local_names.find(static_cast<uint32_t>(i));
        out << kw_declare << ' '
            << (it != record.local_names.end() ? it->second : kw_name_prefix + hex(static_cast<uint64_t>(i), 4))
            << ";" << '\n';
    }
    for (int32_t j = 0; j < record.local_statics; ++j) {
        indent(a + 1, out);
        out << kw_static_declare << ' ' << kw_local_static << hex(static_cast<uint32_t>(j), 4) << ";" << '\n';
    }
    if (record.localc != 0)
        out << '\n';
    print_script_body(record, out, funcmap, intrinsics, state, a + 1, table);
    indent(a, out);
    out << "}" << '\n';
    return true;
}

}  // namespace qkdump
