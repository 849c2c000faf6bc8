/* Quirkscript grammar.
 *
 * The token declarations below are in a fixed order: it is the order of the
 * "expecting ..." lists of syntax errors, so keep new tokens out of the
 * middle. Display names (the aliases) are the texts those messages use.
 *
 * Recovery: an error at global level, in a class or struct body resets the
 * parse context; inside a statement list the context saved when the list
 * began (its Qk_recovery_block) is put back.
 *
 * Ownership: a semantic value that owns memory (texts, nodes, lists and the
 * small records) belongs to its stack entry until a rule action takes it, so
 * the values error recovery pops are freed by the %destructor of their type.
 * Symbols, classes and structs belong to their tables and are never freed
 * here. An action that takes a value while it stays on the stack (a mid-rule
 * action) clears its entry; a value that is only a view of another entry
 * (statement_recovery's list) has no type. An action that raises YYERROR
 * frees the values of its own rule first: bison drops those without their
 * destructors.
 *
 * Rule actions that build nodes or report messages push the location of the
 * production's first token for their duration (NODE_AT), so every node and
 * message made inside points there.
 */
%code requires {
#include <vector>
#include "parse_context.h"

class Qk_array_expression;
class Qk_class;
class Qk_expression;
class Qk_function_symbol;
class Qk_statement;
class Qk_struct_symbol;
class Qk_symbol;
class Qk_var_symbol;
struct Qk_funid;
struct Qk_member_selector;
struct Qk_array_loop_start;
struct Qk_array_loop_vars;

#define YYLTYPE_IS_TRIVIAL 1
}

%code {
#include <cstdlib>
#include <cstring>
#include <string>

#include "class.h"
#include "expression.h"
#include "frontend.h"
#include "frontend_decls.h"
#include "function.h"
#include "funsym.h"
#include "symbols.h"
#include "array_expression.h"
#include "call.h"
#include "class_expr.h"
#include "frontend_expressions.h"
#include "frontend_statements.h"
#include "frontend_control.h"
#include "frontend_script.h"
#include "statement.h"

#define yylex scan_token
#define yyerror report_parse_error

// First symbol's start; the last symbol's end only when it lies in the same
// file; an empty production takes the whole entry below it.
#define YYLLOC_DEFAULT(Current, Rhs, N)                                   \
    do {                                                                  \
        if (N) {                                                          \
            (Current).first_line = YYRHSLOC(Rhs, 1).first_line;           \
            (Current).first_column = YYRHSLOC(Rhs, 1).first_column;       \
            (Current).file = YYRHSLOC(Rhs, 1).file;                       \
            (Current).length = YYRHSLOC(Rhs, 1).length;                   \
            if (YYRHSLOC(Rhs, N).file == YYRHSLOC(Rhs, 1).file) {         \
                (Current).last_line = YYRHSLOC(Rhs, N).last_line;         \
                (Current).last_column = YYRHSLOC(Rhs, N).last_column;     \
            } else {                                                      \
                (Current).last_line = YYRHSLOC(Rhs, 1).last_line;         \
                (Current).last_column = YYRHSLOC(Rhs, 1).last_column;     \
            }                                                             \
        } else {                                                          \
            (Current) = YYRHSLOC(Rhs, 0);                                 \
        }                                                                 \
    } while (0)

#define NODE_AT(loc) Node_location_guard node_location_guard_(node_location(loc))

namespace {

ParseContext& ctx = parse_context;

std::string take_text(char* text)
{
    std::string s = text ? text : "";
    std::free(text);
    return s;
}

char* join_texts(char* a, char* b)
{
    size_t la = std::strlen(a), lb = std::strlen(b);
    char* joined = static_cast<char*>(std::malloc(la + lb + 1));
    if (!joined)
        scanner_fatal("out of memory joining string literals");
    std::memcpy(joined, a, la);
    std::memcpy(joined + la, b, lb + 1);
    std::free(a);
    std::free(b);
    return joined;
}

uint32_t u32(int v) { return static_cast<uint32_t>(v); }
int s32(uint32_t v) { return static_cast<int>(v); }

// A constant (const or enum item) in the current function, else global.
void declare_constant(const std::string& name, int value, int opcode)
{
    if (ctx.cur_function)
        ctx.cur_function->add_const_int_symbol(name, value, opcode);
    else
        Qk_function::add_global_const_int_symbol(name, value, opcode);
    ctx.enum_counter = value;
}

}  // namespace
}

%define parse.error detailed
%define parse.lac full
%define api.location.type {Qk_yyltype}
%locations
%expect 7

%union {
    int num;
    char* text;
    Qk_function_symbol* funsym;
    Qk_class* cls;
    Qk_struct_symbol* strct;
    Qk_symbol* sym;
    Qk_var_symbol* var;
    std::vector<Qk_var_symbol*>* params;
    Qk_funid* funid;
    Qk_expression* expr;
    Qk_array_expression* exprs;
    Qk_member_selector* member;
    Qk_statement* stmt;
    Qk_recovery_block* block;
    std::vector<int>* offsets;
    std::vector<Qk_statement*>* cases;
    Qk_array_loop_start* loop_start;
    Qk_array_loop_vars* loop_vars;
}

/* ORDER: the expecting lists of syntax errors follow this order. */
%token IF "'if'" ELSE "'else'" RETURN "'return'" DO "'do'" WHILE "'while'"
%token FOR "'for'" WITH "'with'" TO "'to'" EXTERN "'extern'" DECLARE "'declare'"
%token ASSUME_SCRIPT "'assume_script'" BREAK "'break'" GOTO "'goto'" CASE "'case'"
%token VAR "'var'" VOID "'void'" ALIAS "'alias'" STRUCT "'struct'" CHAR "'char'"
%token BYTE "'byte'" INT "'int'" LONG "'long'" CONST "'const'" STRING "'string'"
%token ENUM "'enum'" CONVERSE "'converse'" NESTED "'nested'" SAY "'say'" SHOW "'show'"
%token MESSAGE "'message'" RESPONSE "'response'" EVENT "'event'" GFLAGS "'gflags'"
%token ITEM "'item'" TRUE "'true'" FALSE "'false'" REMOVE "'remove'" ADD "'add'"
%token HIDE "'hide'" SCRIPT "'script'" AFTER "'after'" TICKS "'ticks'" STATIC "'static'"
%token ORIGINAL "'original'" SHAPENUM "'shape#'" OBJECTNUM "'object#'" IDNUM "'id#'"
%token CLASS "'class'" RUNSCRIPT "'runscript'" SWITCH "'switch'" DEFAULT "'default'"
%token FALLTHROUGH "'fallthrough'" ALWAYS "'always'" USER_CHOICE "'user_choice'"
%token TRY "'try'" CATCH "'catch'" ABORT "'abort'" THROW "'throw'" ATTEND "'attend'"
%token ENDCONV "'endconv'" NOBREAK "'nobreak'" CONTINUE "'continue'" REPEAT "'repeat'"
%token NOP "'nop'" NOHALT "'nohalt'" WAIT "'wait'" RISE "'rise'" DESCEND "'descend'"
%token FRAME "'frame'" HATCH "'hatch'" NEXT "'next'" PREVIOUS "'previous'" CYCLE "'cycle'"
%token STEP "'step'" MUSIC "'music'" CALL "'call'" SPEECH "'speech'" SFX "'sfx'"
%token FACE "'face'" HIT "'hit'" HOURS "'hours'" ACTOR "'actor'" ATTACK "'attack'"
%token FINISH "'finish'" RESURRECT "'resurrect'" SETEGG "'setegg'" MINUTES "'minutes'"
%token RESET "'reset'" WEATHER "'weather'" NEAR "'near'" FAR "'far'" NORTH "'north'"
%token SOUTH "'south'" EAST "'east'" WEST "'west'" NE "'ne'" NW "'nw'" SE "'se'" SW "'sw'"
%token NOP2 "'nop2'" RAW "'raw'" STANDING "'standing'" STEP_RIGHT "'step_right'"
%token STEP_LEFT "'step_left'" READY "'ready'" RAISE_1H "'raise_1h'" REACH_1H "'reach_1h'"
%token STRIKE_1H "'strike_1h'" RAISE_2H "'raise_2h'" REACH_2H "'reach_2h'"
%token STRIKE_2H "'strike_2h'" SITTING "'sitting'" BOWING "'bowing'" KNEELING "'kneeling'"
%token SLEEPING "'sleeping'" CAST_UP "'cast_up'" CAST_OUT "'cast_out'"
%token CACHED_IN "'cached_in'" PARTY_NEAR "'party_near'" AVATAR_NEAR "'avatar_near'"
%token AVATAR_FAR "'avatar_far'" AVATAR_FOOTPAD "'avatar_footpad'"
%token PARTY_FOOTPAD "'party_footpad'" SOMETHING_ON "'something_on'"
%token EXTERNAL_CRITERIA "'external_criteria'" NORMAL_DAMAGE "'normal_damage'"
%token FIRE_DAMAGE "'fire_damage'" MAGIC_DAMAGE "'magic_damage'"
%token LIGHTNING_DAMAGE "'lightning_damage'" POISON_DAMAGE "'poison_damage'"
%token STARVATION_DAMAGE "'starvation_damage'" FREEZING_DAMAGE "'freezing_damage'"
%token ETHEREAL_DAMAGE "'ethereal_damage'" SONIC_DAMAGE "'sonic_damage'"
%token FOREVER "'forever'" BREAKABLE "'breakable'"
%token SHL "'<<'" ADD_EQ "'+='" SUB_EQ "'-='" MUL_EQ "'*='" DIV_EQ "'/='" MOD_EQ "'%='"
%token AND_EQ "'&='" AND "'&&'" OR "'||'" EQUALS "'=='" NEQUALS "'!='" LTEQ "'<='"
%token GTEQ "'>='" IN "'in'" NOT "'!'"
%token UAND "'&'" UMINUS "'-'" UPLUS "'+'"
%token NEW "'new'" DELETE "'delete'" POINTER "'->'" DOUBLECOLON "'::'"
%token <text> STRING_LITERAL "string literal" STRING_PREFIX "string prefix"
%token <text> IDENTIFIER "identifier"
%token <num> INT_LITERAL "integer"
%token LOOP
%token '=' '<' '>' '-' '+' '&' '*' '/' '%'
%token QKC_CAST QKC_SYM
%token '.' '(' ')' '[' ']' ';' '}' '{' ':' ',' '@'

%left AND OR
%left EQUALS NEQUALS
%left '<' LTEQ '>' GTEQ IN
%left '+' '-' '&'
%left '*' '/' '%'
%left NOT UAND UMINUS UPLUS

%type <num> const_int_expr const_int_val opt_const_int_val opt_const_int_expr sign_int_literal
%type <num> const_int_type opt_enum_type int_cast opt_original assignment_operator
%type <num> opt_face_slot face_slot face_slot_value opt_nest converse_options opt_int_value
%type <num> direction actor_frames egg_criteria dam_type addressof
%type <text> string_literal string_prefix
%type <funsym> function_proto function_decl
%type <cls> defined_class opt_inheritance
%type <strct> defined_struct
%type <params> opt_param_list param_list
%type <var> param declared_var
%type <funid> opt_funid
%type <sym> declared_sym
%type <expr> nonclass_expr expression primary int_literal class_expr new_expr function_call
%type <expr> declared_var_value run_script_expression script_expr item opt_script_delay
%type <expr> opt_primary_expression opt_face_frame opt_delay conv_expression script_command
%type <expr> start_call repeat_count appended_element
%type <exprs> opt_nonclass_expr_list nonclass_expr_list opt_expression_list expression_list
%type <exprs> appended_element_list script_command_list
%type <member> member_selector
%type <stmt> statement noncase_statement simple_statement simple_or_if_statement
%type <stmt> stmt_declaration var_decl_list var_decl class_decl_list class_decl
%type <stmt> struct_decl_list struct_decl assignment_statement trycatch_statement
%type <stmt> trystart_statement while_statement array_loop_statement array_enum_statement
%type <stmt> function_call_statement special_method_call_statement return_statement
%type <stmt> converse_statement switch_statement script_statement fallthrough_statement
%type <stmt> goto_statement delete_statement answer_statement break_statement
%type <stmt> continue_statement label_statement opt_trailing_label scoped_statement
%type <stmt> if_statement statement_block opt_nobreak opt_nobreak_do opt_nobreak_conv
%type <stmt> converse_case converse_case_attend response_case switch_case
%type <block> statement_list noncase_statement_list terminated_statement_list
%type <offsets> string_list response_expression
%type <cases> converse_case_list response_case_list switch_case_list
%type <loop_start> start_array_loop
%type <loop_vars> start_array_variables

%destructor { std::free($$); } <text>
%destructor { delete $$; } <funid> <expr> <exprs> <stmt> <block> <offsets> <loop_start> <loop_vars>
%destructor { delete $$; } param
%destructor {
    if ($$) {
        for (Qk_var_symbol* p : *$$)
            delete p;
        delete $$;
    }
} <params>
%destructor {
    if ($$) {
        for (Qk_statement* c : *$$)
            delete c;
        delete $$;
    }
} <cases>
%destructor {
    if ($$) {
        delete $$->object;
        delete $$;
    }
} <member>

%start design

%%

/* ---- Top level and recovery -------------------------------------------- */

design
    : design global_decl
    | global_decl
    ;

global_decl
    : function
    | const_int_decl
    | enum_decl
    | static_decl
    | class_definition
    | struct_definition
    | function_decl
        {
            // A refused symbol stays alive: the function-number map may hold it.
            NODE_AT(@1);
            global_scope->add_function_symbol($1, nullptr);
        }
    | global_recovery ';'   { yyerrok; }
    | global_recovery '}'   { yyerrok; }
    ;

global_recovery
    : error     { reset_parse_context(nullptr, nullptr); }
    ;

class_recovery
    : error     { reset_parse_context(ctx.cur_class, nullptr); }
    ;

struct_recovery
    : error     { reset_parse_context(nullptr, ctx.cur_struct); }
    ;

statement_list
    : %empty
        {
            NODE_AT(@$);
            $$ = new Qk_recovery_block();
        }
    | statement_list statement
        {
            if ($2)
                $1->add($2);
            $$ = $1;
        }
    | statement_list statement_recovery ';'
        {
            yyerrok;
            $$ = $1;
        }
    ;

statement_recovery
    : error     { restore_parse_context($<block>0); }
    ;

terminated_statement_list
    : statement_list opt_trailing_label '}'
        {
            if ($2)
                $1->add($2);
            $$ = $1;
        }
    | statement_list statement_recovery '}'
        {
            yyerrok;
            $$ = $1;
        }
    ;

noncase_statement_list
    : %empty
        {
            NODE_AT(@$);
            $$ = new Qk_recovery_block();
        }
    | noncase_statement_list noncase_statement
        {
            if ($2)
                $1->add($2);
            $$ = $1;
        }
    | noncase_statement_list statement_recovery ';'
        {
            yyerrok;
            $$ = $1;
        }
    ;

declaration_end
    : ';'
    | error     { yyerrok; }
    ;

/* ---- Classes, structs and functions ------------------------------------- */

class_definition
    : CLASS IDENTIFIER opt_inheritance
        {
            Qk_class* cls = $3 ? new Qk_class($2, $3) : new Qk_class($2);
            DesignUnitList.emplace_back(cls);
            ctx.cur_class = cls;
            $<cls>$ = cls;
        }
      class_body
        {
            NODE_AT(@1);
            Qk_class_symbol::create($2, $<cls>4);
            ctx.cur_class = nullptr;
            std::free($2);
        }
    ;

opt_inheritance
    : ':' defined_class     { $$ = $2; }
    | %empty                { $$ = nullptr; }
    ;

class_body
    : '{' class_item_list '}'
    | '{' class_item_list class_recovery '}'    { yyerrok; }
    ;

class_item_list
    : class_item_list class_item
    | %empty
    ;

class_item
    : VAR { ctx.var_return = true; } class_var_def
        { ctx.var_return = false; }
    | VAR alias_tok IDENTIFIER '=' declared_var ';'
        {
            NODE_AT(@1);
            // The target comes from the name lookup of the class body; a
            // failed lookup has already been reported.
            if ($5)
                class_add_alias_symbol(ctx.cur_class, $3, $5);
            std::free($3);
        }
    | STRUCT '<' defined_struct '>' { ctx.declared_struct = $3; } class_struct_def
        { ctx.declared_struct = nullptr; }
    | STRUCT '<' defined_struct '>' alias_tok IDENTIFIER '=' declared_var ';'
        {
            NODE_AT(@1);
            if ($8)
                class_add_struct_alias_symbol(ctx.cur_class, $6, $8, $3);
            std::free($6);
        }
    | CLASS '<' defined_class '>' { ctx.declared_class = $3; } method
        { ctx.declared_class = nullptr; }
    | opt_void method
    | class_recovery ';'    { yyerrok; }
    ;

class_var_def
    : var_decl_list declaration_end
    | method
    ;

class_struct_def
    : struct_decl_list declaration_end
    | method
    ;

method
    : IDENTIFIER '(' opt_param_list ')'
        {
            NODE_AT(@1);
            Qk_class* cls = ctx.cur_class;
            Qk_scope* class_scope = cls ? &cls->scope : nullptr;
            $3->insert($3->begin(), new Qk_class_inst_symbol("this", cls, 0));
            Qk_function_symbol* sym =
                Qk_function_symbol::create($1, -1, *$3, false, class_scope, 0);
            delete $3;
            $3 = nullptr;   // the parameters are the symbol's now
            apply_method_return_type(sym);
            Qk_function* fun = new Qk_function(sym, class_scope);
            ctx.cur_function = fun;
            class_add_method(cls, fun);
        }
      function_body
        {
            ctx.cur_function = nullptr;
            std::free($1);
        }
    ;

struct_definition
    : STRUCT IDENTIFIER
        {
            NODE_AT(@1);
            auto* s = new Qk_struct_symbol($2);
            ctx.cur_struct = s;
            Qk_function::add_global_struct_symbol(s);
        }
      struct_body
        {
            ctx.cur_struct = nullptr;
            std::free($2);
        }
    ;

struct_body
    : '{' struct_item_list '}'
    | '{' struct_item_list struct_recovery '}'  { yyerrok; }
    ;

struct_item_list
    : struct_item_list struct_item
    | %empty
    ;

struct_item
    : VAR IDENTIFIER declaration_end
        {
            NODE_AT(@2);
            if (ctx.cur_struct)
                ctx.cur_struct->add_member($2);
            std::free($2);
        }
    | STRUCT '<' defined_struct '>' declaration_end
        {
            NODE_AT(@1);
            if (ctx.cur_struct)
                ctx.cur_struct->merge_members($3);
        }
    | STRUCT '<' defined_struct '>' IDENTIFIER declaration_end
        {
            NODE_AT(@1);
            if (ctx.cur_struct)
                ctx.cur_struct->merge_members($3);
            std::free($5);
        }
    | struct_recovery ';'   { yyerrok; }
    ;

function
    : function_proto
        {
            NODE_AT(@1);
            auto* fun = new Qk_function($1, nullptr);
            DesignUnitList.emplace_back(fun);
            ctx.cur_function = fun;
        }
      function_body
        { ctx.cur_function = nullptr; }
    ;

function_body
    : '{' terminated_statement_list
        {
            if (ctx.cur_function)
                ctx.cur_function->body = $2;
        }
    ;

opt_trailing_label
    : label_statement
        {
            // A label needs a statement to jump to; at the end of a
            // value-returning function that would run off without a value.
            $$ = $1;
            Qk_function_symbol* fun = ctx.cur_function ? ctx.cur_function->fun_sym : nullptr;
            if (fun && fun->has_ret()) {
                NODE_AT(@1);
                auto* label = dynamic_cast<Qk_label_statement*>($1);
                error_here("label '%s' at the end of value-returning function '%s' needs a "
                           "following statement",
                           label ? label->label.c_str() : "", fun->name.c_str());
                delete $1;
                $$ = nullptr;
            }
        }
    | %empty    { $$ = nullptr; }
    ;

function_proto
    : ret_type IDENTIFIER { enter_function_header_mode(); } opt_funid '(' opt_param_list ')'
        {
            NODE_AT(@2);
            $$ = finish_function_header($2, $4, $6);
            std::free($2);
        }
    | CLASS '<' defined_class '>' IDENTIFIER opt_const_int_val '(' opt_param_list ')'
        {
            NODE_AT(@1);
            $$ = Qk_function_symbol::create($5, $6, *$8, ctx.is_extern, nullptr, 0);
            $$->set_ret_class($3);
            delete $8;
            std::free($5);
        }
    ;

opt_funid
    : SHAPENUM '(' const_int_expr ')'
        {
            NODE_AT(@1);
            int number = $3;
            if (number < 0) {
                error_here("shape number cannot be negative");
                number = -1;
            }
            $$ = new Qk_funid{1, number};
        }
    | OBJECTNUM '(' opt_const_int_expr ')'  { $$ = new Qk_funid{2, $3}; }
    | IDNUM '(' const_int_expr ')'          { $$ = new Qk_funid{0, $3}; }
    | opt_const_int_val                     { $$ = new Qk_funid{0, $1}; }
    ;

opt_const_int_expr
    : const_int_expr    { $$ = $1; }
    | %empty            { $$ = -1; }
    ;

function_decl
    : EXTERN { ctx.is_extern = true; } function_proto declaration_end
        {
            ctx.is_extern = false;
            $$ = $3;
        }
    ;

opt_param_list
    : param_list    { $$ = $1; }
    | %empty        { $$ = new std::vector<Qk_var_symbol*>(); }
    ;

param_list
    : param_list ',' param
        {
            $1->push_back($3);
            $$ = $1;
        }
    | param     { $$ = new std::vector<Qk_var_symbol*>{$1}; }
    ;

param
    : IDENTIFIER
        {
            NODE_AT(@1);
            $$ = new Qk_var_symbol(take_text($1), 0, -1);
        }
    | VAR IDENTIFIER
        {
            NODE_AT(@1);
            $$ = new Qk_var_symbol(take_text($2), 0, -1);
        }
    | STRUCT '<' defined_struct '>' IDENTIFIER
        {
            NODE_AT(@1);
            $$ = new Qk_struct_var_symbol(take_text($5), $3, 0);
        }
    | CLASS '<' defined_class '>' IDENTIFIER
        {
            NODE_AT(@1);
            $$ = new Qk_class_inst_symbol(take_text($5), $3, 0);
        }
    ;

opt_void
    : VOID
    | %empty
        { warning_here(W_implicit_return_type, "function has no return type; assuming 'void'"); }
    ;

ret_type
    : VAR                           { ctx.var_return = true; }
    | STRUCT '<' defined_struct '>' { ctx.declared_struct = $3; }
    | opt_void                      { ctx.var_return = false; }
    ;

defined_class
    : IDENTIFIER
        {
            $$ = find_class_type($1, node_location(@1));
            std::free($1);
        }
    ;

defined_struct
    : IDENTIFIER
        {
            $$ = dynamic_cast<Qk_struct_symbol*>(Qk_function::search_globals($1));
            if (!$$)
                error_at(node_location(@1), "'%s' does not name a struct type", $1);
            std::free($1);
        }
    ;

/* ---- Constants, declarations, statics and strings ----------------------- */

const_int_expr
    : const_int_val                         { $$ = $1; }
    | const_int_expr '+' const_int_expr     { $$ = s32(u32($1) + u32($3)); }
    | const_int_expr '-' const_int_expr     { $$ = s32(u32($1) - u32($3)); }
    | const_int_expr '*' const_int_expr     { $$ = s32(u32($1) * u32($3)); }
    | const_int_expr '/' const_int_expr
        {
            if ($3 == 0) {
                error_at(node_location(@3), "division by zero in constant expression");
                $$ = -1;
            } else if ($1 == INT32_MIN && $3 == -1) {
                NODE_AT(@1);
                error_here("integer overflow in constant division");
                $$ = -1;
            } else {
                $$ = $1 / $3;
            }
        }
    | const_int_expr '%' const_int_expr
        {
            if ($3 == 0) {
                error_at(node_location(@3), "division by zero in constant expression");
                $$ = -1;
            } else if ($1 == INT32_MIN && $3 == -1) {
                NODE_AT(@1);
                error_here("integer overflow in constant remainder");
                $$ = -1;
            } else {
                $$ = $1 % $3;
            }
        }
    | const_int_expr EQUALS const_int_expr  { $$ = $1 == $3; }
    | const_int_expr NEQUALS const_int_expr { $$ = $1 != $3; }
    | const_int_expr '<' const_int_expr     { $$ = $1 < $3; }
    | const_int_expr LTEQ const_int_expr    { $$ = $1 <= $3; }
    | const_int_expr '>' const_int_expr     { $$ = $1 > $3; }
    | const_int_expr GTEQ const_int_expr    { $$ = $1 >= $3; }
    | const_int_expr AND const_int_expr     { $$ = $1 != 0 && $3 != 0; }
    | const_int_expr OR const_int_expr      { $$ = $1 != 0 || $3 != 0; }
    | NOT const_int_expr                    { $$ = $2 == 0; }
    | '(' const_int_expr ')'                { $$ = $2; }
    | addressof                             { $$ = $1; }
    ;

const_int_val
    : sign_int_literal      { $$ = $1; }
    | IDENTIFIER
        {
            NODE_AT(@1);
            Qk_symbol* sym = Qk_function::search_globals($1);
            if (auto* c = dynamic_cast<Qk_const_int_symbol*>(sym)) {
                $$ = c->value;
            } else if (sym) {
                error_here("'%s' is not an integer constant", $1);
                $$ = -1;
            } else {
                error_here("use of undeclared identifier '%s'", $1);
                $$ = -1;
            }
            std::free($1);
        }
    ;

opt_const_int_val
    : const_int_val     { $$ = $1; }
    | %empty            { $$ = -1; }
    ;

alias_tok
    : ALIAS
    | '&'
    ;

stmt_declaration
    : DECLARE VAR IDENTIFIER declaration_end
        {
            NODE_AT(@1);
            if (ctx.cur_function)
                ctx.cur_function->add_var_symbol($3, false);
            else if (ctx.cur_class)
                class_add_var_symbol(ctx.cur_class, $3);
            std::free($3);
            $$ = nullptr;
        }
    | DECLARE STRUCT '<' defined_struct '>' { ctx.declared_struct = $4; } IDENTIFIER declaration_end
        {
            NODE_AT(@1);
            if (ctx.cur_function)
                ctx.cur_function->add_struct_var_symbol($7, $4, false);
            else if (ctx.cur_class)
                class_add_struct_var_symbol(ctx.cur_class, $7, $4);
            ctx.declared_struct = nullptr;
            std::free($7);
            $$ = nullptr;
        }
    | DECLARE CLASS '<' defined_class '>' { ctx.declared_class = $4; } IDENTIFIER declaration_end
        {
            NODE_AT(@1);
            if ($4 && ctx.cur_function)
                ctx.cur_function->add_class_inst_symbol($7, $4, false);
            ctx.declared_class = nullptr;
            std::free($7);
            $$ = nullptr;
        }
    | VAR var_decl_list declaration_end     { $$ = $2; }
    | VAR alias_tok IDENTIFIER '=' declared_var declaration_end
        {
            NODE_AT(@1);
            if ($5 && ctx.cur_function)
                ctx.cur_function->add_alias_symbol($3, $5);
            std::free($3);
            $$ = nullptr;
        }
    | STRUCT '<' defined_struct '>' { ctx.declared_struct = $3; } struct_decl_list declaration_end
        {
            ctx.declared_struct = nullptr;
            $$ = $6;
        }
    | STRUCT '<' defined_struct '>' alias_tok IDENTIFIER '=' declared_var declaration_end
        {
            NODE_AT(@1);
            if ($8 && ctx.cur_function) {
                Qk_var_expression target($8);
                ctx.cur_function->add_struct_alias_symbol($6, &target, $3);
            }
            std::free($6);
            $$ = nullptr;
        }
    | CLASS '<' defined_class '>' { ctx.declared_class = $3; } class_decl_list declaration_end
        {
            ctx.declared_class = nullptr;
            $$ = $6;
        }
    | CLASS '<' defined_class '>' alias_tok IDENTIFIER '=' declared_var declaration_end
        {
            NODE_AT(@1);
            if ($8 && ctx.cur_function) {
                if ($8->get_cls()) {
                    if (!check_class_conversion($8->get_cls(), $3)) {
                        Qk_var_expression target($8);
                        ctx.cur_function->add_class_alias_symbol($6, &target, $3);
                    }
                } else {
                    error_here("cannot convert a 'var' value to a class type");
                }
            }
            std::free($6);
            $$ = nullptr;
        }
    | STRING string_decl_list opt_comma declaration_end     { $$ = nullptr; }
    | const_int_decl        { $$ = nullptr; }
    | enum_decl             { $$ = nullptr; }
    | static_decl           { $$ = nullptr; }
    | function_decl
        {
            NODE_AT(@1);
            if (ctx.cur_function)
                ctx.cur_function->cur_scope->add_function_symbol(
                    $1, ctx.cur_class ? &ctx.cur_class->scope : nullptr);
            $$ = nullptr;
        }
    ;

var_decl_list
    : var_decl_list ',' var_decl    { $$ = append_declaration($1, $3); }
    | var_decl                      { $$ = $1; }
    ;

opt_comma
    : ','
    | %empty
    ;

var_decl
    : IDENTIFIER
        {
            NODE_AT(@1);
            if (ctx.cur_function)
                ctx.cur_function->add_var_symbol($1, true);
            else if (ctx.cur_class)
                class_add_var_symbol(ctx.cur_class, $1);
            std::free($1);
            $$ = nullptr;
        }
    | IDENTIFIER '=' nonclass_expr
        {
            NODE_AT(@1);
            $$ = nullptr;
            std::string name = take_text($1);
            if (!ctx.cur_function) {
                error_here("class member '%s' must be initialized through the constructor",
                           name.c_str());
                delete $3;
            } else {
                Qk_var_symbol* sym = ctx.cur_function->add_var_symbol(name, true);
                if (!sym) {
                    delete $3;
                    YYERROR;
                }
                if ($3)
                    sym->set_fun_id_kind($3->check_fun_id(false));
                $$ = make_initialisation(sym, $3);
            }
        }
    | IDENTIFIER '=' script_expr
        {
            NODE_AT(@1);
            $$ = nullptr;
            std::string name = take_text($1);
            if (!ctx.cur_function) {
                error_here("class member '%s' must be initialized through the constructor",
                           name.c_str());
                delete $3;
            } else {
                Qk_var_symbol* sym = ctx.cur_function->add_var_symbol(name, true);
                if (!sym) {
                    delete $3;
                    YYERROR;
                }
                $$ = make_initialisation(sym, $3);
            }
        }
    ;

class_decl_list
    : class_decl_list ',' class_decl    { $$ = append_declaration($1, $3); }
    | class_decl                        { $$ = $1; }
    ;

class_decl
    : IDENTIFIER
        {
            NODE_AT(@1);
            if (ctx.declared_class && ctx.cur_function)
                ctx.cur_function->add_class_inst_symbol($1, ctx.declared_class, true);
            std::free($1);
            $$ = nullptr;
        }
    | IDENTIFIER '=' class_expr
        {
            NODE_AT(@1);
            $$ = nullptr;
            std::string name = take_text($1);
            if (ctx.declared_class && $3) {
                if (!$3->is_class_value()) {
                    error_here("cannot convert a 'var' value to a class type");
                } else if (!check_class_conversion($3->get_cls(), ctx.declared_class)
                           && ctx.cur_function) {
                    Qk_var_symbol* sym =
                        ctx.cur_function->add_class_inst_symbol(name, ctx.declared_class, true);
                    if (!sym) {
                        delete $3;
                        YYERROR;
                    }
                    $$ = new Qk_assignment_statement(new Qk_class_expression(sym), $3);
                }
            }
            if (!$$)
                delete $3;
        }
    ;

class_expr
    : new_expr          { $$ = $1; }
    | function_call     { $$ = $1; }
    | IDENTIFIER
        {
            NODE_AT(@1);
            std::string name = take_text($1);
            Qk_symbol* sym = ctx.cur_function ? ctx.cur_function->search(name) : nullptr;
            if (sym && sym->get_sym_type() == SYM_class_inst) {
                $$ = new Qk_class_expression(static_cast<Qk_var_symbol*>(sym));
            } else if (sym) {
                error_here("'%s' is not a class instance", name.c_str());
                YYERROR;
            } else {
                error_here("use of undeclared identifier '%s'", name.c_str());
                if (ctx.cur_function) {
                    if (Qk_var_symbol* p = ctx.cur_function->add_var_symbol(name, false))
                        p->placeholder = true;
                }
                YYERROR;
            }
        }
    ;

struct_decl_list
    : struct_decl_list ',' struct_decl  { $$ = append_declaration($1, $3); }
    | struct_decl                       { $$ = $1; }
    ;

struct_decl
    : IDENTIFIER
        {
            NODE_AT(@1);
            if (ctx.cur_function)
                ctx.cur_function->add_struct_var_symbol($1, ctx.declared_struct, true);
            else if (ctx.cur_class)
                class_add_struct_var_symbol(ctx.cur_class, $1, ctx.declared_struct);
            std::free($1);
            $$ = nullptr;
        }
    | IDENTIFIER '=' nonclass_expr
        {
            NODE_AT(@1);
            $$ = nullptr;
            std::string name = take_text($1);
            if (!ctx.cur_function) {
                error_here("class member '%s' must be initialized through the constructor",
                           name.c_str());
                delete $3;
            } else {
                Qk_var_symbol* sym =
                    ctx.cur_function->add_struct_var_symbol(name, ctx.declared_struct, true);
                if (!sym) {
                    delete $3;
                    YYERROR;
                }
                if ($3)
                    sym->set_fun_id_kind($3->check_fun_id(false));
                $$ = make_initialisation(sym, $3);
            }
        }
    ;

enum_decl
    : ENUM IDENTIFIER { ctx.enum_counter = -1; } opt_enum_type '{' enum_item_list opt_comma '}'
      declaration_end
        {
            if (!ctx.int_type_stack.empty())
                ctx.int_type_stack.pop_back();
            std::free($2);
        }
    ;

const_int_type
    : INT           { $$ = 0x1F; }
    | CHAR          { $$ = 0x44; }
    | BYTE          { $$ = 0x44; }
    | LONG          { $$ = 0x9F; }
    | LONG INT      { $$ = 0x9F; }
    ;

opt_enum_type
    : ':' const_int_type
        {
            ctx.int_type_stack.push_back($2);
            $$ = $2;
        }
    | %empty
        {
            ctx.int_type_stack.push_back(0x1F);
            $$ = 0x1F;
        }
    ;

enum_item_list
    : enum_item_list ',' enum_item
    | enum_item
    ;

enum_item
    : const_int
    | IDENTIFIER
        {
            NODE_AT(@1);
            int value = s32(u32(ctx.enum_counter) + 1);
            declare_constant(take_text($1), value, current_int_type());
        }
    ;

const_int_decl
    : CONST const_int_type { ctx.int_type_stack.push_back($2); } const_int_decl_list opt_comma
      declaration_end
        {
            if (!ctx.int_type_stack.empty())
                ctx.int_type_stack.pop_back();
        }
    ;

const_int_decl_list
    : const_int_decl_list ',' const_int
    | const_int
    ;

const_int
    : IDENTIFIER '=' const_int_expr
        {
            NODE_AT(@1);
            declare_constant(take_text($1), $3, current_int_type());
        }
    | IDENTIFIER '=' int_cast const_int_expr
        {
            NODE_AT(@1);
            declare_constant(take_text($1), $4, $3);
        }
    ;

static_decl
    : STATIC VAR static_var_decl_list declaration_end
    | STATIC STRUCT '<' defined_struct '>' { ctx.declared_struct = $4; }
      static_struct_var_decl_list declaration_end
        { ctx.declared_struct = nullptr; }
    | STATIC CLASS '<' defined_class '>' { ctx.declared_class = $4; }
      static_cls_decl_list declaration_end
        { ctx.declared_class = nullptr; }
    ;

static_var_decl_list
    : static_var
    | static_var_decl_list ',' static_var
    ;

static_struct_var_decl_list
    : static_struct_var
    | static_struct_var_decl_list ',' static_struct_var
    ;

static_cls_decl_list
    : static_cls
    | static_cls_decl_list ',' static_cls
    ;

static_var
    : IDENTIFIER
        {
            NODE_AT(@1);
            std::string name = take_text($1);
            if (ctx.cur_function)
                ctx.cur_function->add_static_var_symbol(name);
            else
                Qk_function::add_global_static_var_symbol(name);
        }
    ;

static_struct_var
    : IDENTIFIER
        {
            NODE_AT(@1);
            std::string name = take_text($1);
            if (ctx.cur_function)
                ctx.cur_function->add_static_struct_var_symbol(name, ctx.declared_struct);
            else
                Qk_function::add_global_static_struct_var_symbol(name, ctx.declared_struct);
        }
    ;

static_cls
    : IDENTIFIER
        {
            NODE_AT(@1);
            std::string name = take_text($1);
            if (ctx.cur_function)
                ctx.cur_function->add_static_class_symbol(name, ctx.declared_class);
            else
                Qk_function::add_global_static_class_symbol(name, ctx.declared_class);
        }
    ;

string_literal
    : string_literal STRING_LITERAL     { $$ = join_texts($1, $2); }
    | STRING_LITERAL                    { $$ = $1; }
    ;

string_prefix
    : string_literal STRING_PREFIX      { $$ = join_texts($1, $2); }
    | STRING_PREFIX                     { $$ = $1; }
    ;

string_decl_list
    : string_decl_list ',' string_decl
    | string_decl
    ;

string_decl
    : IDENTIFIER '=' string_literal
        {
            NODE_AT(@1);
            if (ctx.cur_function)
                ctx.cur_function->add_string_symbol($1, $3);
            std::free($1);
            std::free($3);
        }
    ;

sign_int_literal
    : INT_LITERAL           { $$ = $1; }
    | '+' INT_LITERAL       { $$ = $2; }
    | '-' INT_LITERAL       { $$ = s32(0u - u32($2)); }
    ;

int_literal
    : sign_int_literal
        {
            NODE_AT(@1);
            int opcode = coerce_int_literal($1, current_int_type(), node_location(@1));
            $$ = new Qk_int_expression($1, opcode);
        }
    | int_cast sign_int_literal
        {
            NODE_AT(@1);
            $$ = new Qk_int_expression($2, $1);
        }
    | declared_sym
        {
            NODE_AT(@1);
            $$ = nullptr;
            if (auto* c = dynamic_cast<Qk_const_int_symbol*>($1))
                $$ = c->create_expression();
            else if ($1)
                error_here("'%s' is not an integer constant", $1->name.c_str());
        }
    | TRUE
        {
            NODE_AT(@1);
            $$ = new Qk_bool_expression(1);
        }
    | FALSE
        {
            NODE_AT(@1);
            $$ = new Qk_bool_expression(0);
        }
    ;

/* ---- Expressions, names and calls --------------------------------------- */
/* Names resolve through the current function; calls are resolved here, at
 * parse time (frontend_expressions.cpp). A null call raises a syntax error after its
 * message, so the statement around it is dropped. */

opt_nonclass_expr_list
    : nonclass_expr_list    { $$ = $1; }
    | %empty                { $$ = new Qk_array_expression(); }
    ;

nonclass_expr_list
    : nonclass_expr_list ',' nonclass_expr
        {
            $1->add($3);
            $$ = $1;
        }
    | nonclass_expr     { $$ = new Qk_array_expression($1); }
    ;

nonclass_expr
    : expression
        {
            if ($1 && $1->is_class_value()) {
                NODE_AT(@1);
                error_here("cannot convert a class value to 'var'");
                delete $1;
                YYERROR;
            }
            $$ = $1;
        }
    ;

expression
    : primary                               { $$ = $1; }
    | nonclass_expr '+' nonclass_expr       { NODE_AT(@$); $$ = new Qk_binary_expression(0x09, $1, $3, 0x1F); }
    | nonclass_expr '-' nonclass_expr       { NODE_AT(@$); $$ = new Qk_binary_expression(0x0A, $1, $3, 0x1F); }
    | nonclass_expr '*' nonclass_expr
        {
            NODE_AT(@$);
            auto* op = new Qk_binary_expression(0x0C, $1, $3, 0x1F);
            // A repeated script (count * script) reports at its script.
            op->set_operator_location(span_location(@3, @3));
            $$ = op;
        }
    | nonclass_expr '/' nonclass_expr       { NODE_AT(@$); $$ = new Qk_binary_expression(0x0B, $1, $3, 0x1F); }
    | nonclass_expr '%' nonclass_expr       { NODE_AT(@$); $$ = new Qk_binary_expression(0x0D, $1, $3, 0x1F); }
    | nonclass_expr EQUALS nonclass_expr    { NODE_AT(@$); $$ = new Qk_binary_expression(0x22, $1, $3, 0x1F); }
    | nonclass_expr NEQUALS nonclass_expr   { NODE_AT(@$); $$ = new Qk_binary_expression(0x1A, $1, $3, 0x1F); }
    | nonclass_expr '<' nonclass_expr       { NODE_AT(@$); $$ = new Qk_binary_expression(0x17, $1, $3, 0x1F); }
    | nonclass_expr LTEQ nonclass_expr      { NODE_AT(@$); $$ = new Qk_binary_expression(0x19, $1, $3, 0x1F); }
    | nonclass_expr '>' nonclass_expr       { NODE_AT(@$); $$ = new Qk_binary_expression(0x16, $1, $3, 0x1F); }
    | nonclass_expr GTEQ nonclass_expr      { NODE_AT(@$); $$ = new Qk_binary_expression(0x18, $1, $3, 0x1F); }
    | nonclass_expr AND nonclass_expr       { NODE_AT(@$); $$ = new Qk_binary_expression(0x0E, $1, $3, 0x1F); }
    | nonclass_expr OR nonclass_expr        { NODE_AT(@$); $$ = new Qk_binary_expression(0x0F, $1, $3, 0x1F); }
    | nonclass_expr IN nonclass_expr        { NODE_AT(@$); $$ = new Qk_binary_expression(0x30, $1, $3, 0x1F); }
    | nonclass_expr '&' nonclass_expr
        {
            // Concatenation messages show both operands.
            Node_location_guard here(span_location(@1, @3));
            $$ = new Qk_binary_expression(0x4A, $1, $3, 0x1F);
        }
    | USER_CHOICE
        {
            NODE_AT(@1);
            if (ctx.converse_depth == 0)
                error_here("'user_choice' is only valid inside a 'converse' block");
            $$ = new Qk_choice_expression();
        }
    | '+' primary %prec UPLUS
        {
            $$ = $2;
            if ($2 && $2->is_class_value()) {
                NODE_AT(@1);
                error_here("cannot convert a class value to 'var'");
                delete $2;
                $$ = nullptr;
            }
        }
    | '-' primary %prec UMINUS
        {
            NODE_AT(@1);
            if ($2 && $2->is_class_value()) {
                error_here("cannot convert a class value to 'var'");
                delete $2;
                $$ = nullptr;
            } else {
                $$ = new Qk_binary_expression(0x0A, new Qk_int_expression(0, 0x1F), $2, 0x1F);
            }
        }
    | NOT primary
        {
            NODE_AT(@1);
            $$ = new Qk_unary_expression(0x10, $2);
        }
    | addressof
        {
            NODE_AT(@1);
            $$ = new Qk_int_expression($1, $1 >= -65536 && $1 <= 65535 ? 0x1F : 0x9F);
        }
    | '[' opt_expression_list ']'           { $$ = $2; }
    | string_literal
        {
            NODE_AT(@1);
            $$ = make_string_literal(take_text($1));
        }
    | string_prefix
        {
            NODE_AT(@1);
            std::string prefix = take_text($1);
            if (ctx.cur_function)
                $$ = new Qk_string_prefix_expression(ctx.cur_function, prefix);
            else
                $$ = new Qk_int_expression(0, 0x1F);
        }
    | new_expr                              { $$ = $1; }
    | run_script_expression                 { $$ = $1; }
    | NEW SCRIPT
        {
            enter_script_mode();
            ctx.repeat_depth_stack.push_back(ctx.repeat_depth);
            ctx.repeat_depth = 0;
        }
      script_command
        {
            NODE_AT(@1);
            $$ = make_script_value($4);
            leave_script_mode();
            if (!ctx.repeat_depth_stack.empty()) {
                ctx.repeat_depth = ctx.repeat_depth_stack.back();
                ctx.repeat_depth_stack.pop_back();
            }
        }
    ;

addressof
    : '&' IDENTIFIER
        {
            NODE_AT(@$);
            std::string name = take_text($2);
            Qk_symbol* sym = search_name(name);
            $$ = -1;
            if (auto* fun = dynamic_cast<Qk_function_symbol*>(sym))
                $$ = fun->id;
            else if (sym)
                error_here("'%s' is not a function", name.c_str());
            else
                error_here("use of undeclared identifier '%s'", name.c_str());
        }
    | '&' STRUCT '<' defined_struct '>' DOUBLECOLON IDENTIFIER
        {
            NODE_AT(@$);
            std::string name = take_text($7);
            $$ = -1;
            if ($4) {
                $$ = struct_member_index($4, name);
                if ($$ < 0) {
                    error_here("struct '%s' has no member named '%s'", $4->name.c_str(),
                               name.c_str());
                    $$ = -1;
                }
            }
        }
    ;

opt_expression_list
    : expression_list opt_comma     { $$ = $1; }
    | %empty                        { $$ = new Qk_array_expression(); }
    ;

expression_list
    : expression_list ',' expression
        {
            $1->add($3);
            $$ = $1;
        }
    | expression    { $$ = new Qk_array_expression($1); }
    ;

int_cast
    : '(' const_int_type ')'    { $$ = $2; }
    ;

primary
    : INT_LITERAL
        {
            NODE_AT(@1);
            int opcode = coerce_int_literal($1, current_int_type(), node_location(@1));
            $$ = new Qk_int_expression($1, opcode);
        }
    | int_cast sign_int_literal
        {
            NODE_AT(@1);
            $$ = new Qk_int_expression($2, $1);
        }
    | member_selector
        {
            NODE_AT(@1);
            $$ = make_struct_member($1);
        }
    | declared_var_value                    { $$ = $1; }
    | declared_var '[' expression ']'
        {
            NODE_AT(@1);
            $$ = make_array_element($1, $3);
        }
    | GFLAGS '[' nonclass_expr ']'
        {
            NODE_AT(@1);
            $$ = new Qk_flag_expression($3);
        }
    | function_call
        {
            NODE_AT(@1);
            $$ = $1 ? $1 : new Qk_int_expression(0, 0x1F);
        }
    | TRUE          { NODE_AT(@1); $$ = new Qk_bool_expression(1); }
    | FALSE         { NODE_AT(@1); $$ = new Qk_bool_expression(0); }
    | EVENT         { NODE_AT(@1); $$ = new Qk_event_expression(); }
    | ITEM          { NODE_AT(@1); $$ = new Qk_item_expression(); }
    | '(' expression ')'                    { $$ = $2; }
    ;

new_expr
    : NEW defined_class '(' opt_nonclass_expr_list ')'
        {
            NODE_AT(@1);
            if ($2) {
                $$ = new Qk_new_expression(new Qk_class_inst_symbol("", $2, 0), $4);
            } else {
                delete $4;
                $$ = new Qk_int_expression(0, 0x1F);
            }
        }
    ;

hierarchy_tok
    : POINTER
    | '.'
    ;

member_selector
    : primary hierarchy_tok IDENTIFIER
        { $$ = new Qk_member_selector{$1, take_text($3), node_location(@3)}; }
    ;

opt_primary_expression
    : primary hierarchy_tok     { $$ = $1; }
    | %empty
        {
            NODE_AT(@$);
            $$ = new Qk_item_expression();
        }
    ;

function_call
    : member_selector opt_original '(' opt_expression_list ')'
        {
            Node_location_guard here($1->name_location);
            Qk_expression* object = $1->object;
            std::string name = $1->name;
            delete $1;
            Qk_call_expression* call = make_function_call(object, ctx.cur_class, name, $2, $4);
            if (!call)
                YYERROR;
            $$ = call;
        }
    | IDENTIFIER opt_original '(' opt_expression_list ')'
        {
            NODE_AT(@1);
            std::string name = take_text($1);
            Qk_call_expression* call = make_function_call(nullptr, ctx.cur_class, name, $2, $4);
            if (!call)
                YYERROR;
            $$ = call;
        }
    | primary hierarchy_tok defined_class DOUBLECOLON IDENTIFIER '(' opt_expression_list ')'
        {
            NODE_AT(@1);
            std::string name = take_text($5);
            Qk_call_expression* call =
                make_method_call($1, $1 ? $1->get_cls() : nullptr, $3, name, $7);
            if (!call)
                YYERROR;
            $$ = call;
        }
    | defined_class DOUBLECOLON IDENTIFIER '(' opt_expression_list ')'
        {
            NODE_AT(@1);
            std::string name = take_text($3);
            Qk_call_expression* call = make_method_call(nullptr, ctx.cur_class, $1, name, $5);
            if (!call)
                YYERROR;
            $$ = call;
        }
    | primary hierarchy_tok '(' '*' primary ')' '(' opt_expression_list ')'
        {
            NODE_AT(@1);
            auto* call = new Qk_call_expression($5, $8, ctx.cur_function);
            call->item = $1;
            $$ = call;
        }
    | '(' '*' primary ')' '(' opt_expression_list ')'
        {
            NODE_AT(@1);
            $$ = new Qk_call_expression($3, $6, ctx.cur_function);
        }
    | primary hierarchy_tok '(' '@' int_literal ')' '(' opt_expression_list ')'
        {
            NODE_AT(@1);
            Qk_call_expression* call = make_intrinsic_number_call($1, $5, $8);
            if (!call)
                YYERROR;
            $$ = call;
        }
    | '(' '@' int_literal ')' '(' opt_expression_list ')'
        {
            NODE_AT(@1);
            Qk_call_expression* call = make_intrinsic_number_call(nullptr, $3, $6);
            if (!call)
                YYERROR;
            $$ = call;
        }
    ;

opt_original
    : ORIGINAL  { $$ = 1; }
    | %empty    { $$ = 0; }
    ;

declared_var_value
    : declared_sym
        {
            NODE_AT(@1);
            $$ = $1 ? $1->create_expression() : nullptr;
            if (!$$) {
                if ($1)
                    error_here("'%s' cannot be used as a value here", $1->name.c_str());
                $$ = new Qk_int_expression(0, 0x1F);
            }
        }
    ;

declared_var
    : declared_sym
        {
            auto* var = dynamic_cast<Qk_var_symbol*>($1);
            if (!var) {
                if ($1) {
                    NODE_AT(@1);
                    error_here("'%s' is not a variable", $1->name.c_str());
                    note_at(*$1, "declared here");
                }
                YYERROR;
            }
            $$ = var;
        }
    ;

declared_sym
    : IDENTIFIER
        {
            NODE_AT(@1);
            $$ = lookup_declared_sym(take_text($1));
        }
    ;

/* ---- Statements ----------------------------------------------------------- */
/* Every braced block and every unbraced statement position of if, else and
 * the loops has a scope of its own and an entry on the strict-braces stack
 * (true only after 'else', where an unbraced 'if' may follow). */

statement_block_start
    : '{'
        {
            open_block_scope(ctx.cur_function);
            ctx.strict_braces_stack.push_back(false);
        }
    ;

statement_block
    : statement_block_start terminated_statement_list
        {
            if (!ctx.strict_braces_stack.empty())
                ctx.strict_braces_stack.pop_back();
            close_block_scope(ctx.cur_function);
            $$ = $2;
        }
    | label_statement statement
        {
            NODE_AT(@$);
            $$ = make_labelled($1, $2);
        }
    ;

statement
    : simple_or_if_statement    { $$ = $1; }
    | statement_block           { $$ = $1; }
    | converse_case_attend      { $$ = $1; }
    ;

noncase_statement
    : simple_or_if_statement    { $$ = $1; }
    | statement_block           { $$ = $1; }
    ;

simple_or_if_statement
    : simple_statement  { $$ = $1; }
    | if_statement      { $$ = $1; }
    ;

simple_statement
    : stmt_declaration                  { $$ = $1; }
    | assignment_statement              { $$ = $1; }
    | trycatch_statement                { $$ = $1; }
    | while_statement                   { $$ = $1; }
    | array_loop_statement              { $$ = $1; }
    | array_enum_statement              { $$ = $1; }
    | function_call_statement           { $$ = $1; }
    | special_method_call_statement     { $$ = $1; }
    | return_statement                  { $$ = $1; }
    | converse_statement                { $$ = $1; }
    | switch_statement                  { $$ = $1; }
    | script_statement                  { $$ = $1; }
    | fallthrough_statement             { $$ = $1; }
    | goto_statement                    { $$ = $1; }
    | delete_statement                  { $$ = $1; }
    | answer_statement                  { $$ = $1; }
    | break_statement                   { $$ = $1; }
    | continue_statement                { $$ = $1; }
    | SAY '(' opt_nonclass_expr_list ')' ';'        { NODE_AT(@1); $$ = make_say($3); }
    | MESSAGE '(' opt_nonclass_expr_list ')' ';'    { NODE_AT(@1); $$ = make_message($3); }
    | HIDE face_slot '(' ')' ';'                    { NODE_AT(@1); $$ = make_hide($2); }
    | ENDCONV ';'                                   { NODE_AT(@1); $$ = make_endconv(); }
    | ASSUME_SCRIPT '(' declared_var ',' nonclass_expr ')' ';'
        {
            NODE_AT(@1);
            $$ = make_assume_script($3, $5);
        }
    | throwabort_statement ';'
        {
            NODE_AT(@1);
            $$ = new Qk_abort_statement();
        }
    | throwabort_statement expression ';'
        {
            NODE_AT(@1);
            $$ = new Qk_abort_statement($2);
        }
    | ';'                                           { $$ = nullptr; }
    ;

throwabort_statement
    : ABORT
    | THROW
    ;

function_call_statement
    : function_call ';'
        {
            NODE_AT(@1);
            auto* call = dynamic_cast<Qk_call_expression*>($1);
            if (call) {
                $$ = new Qk_call_statement(call);
            } else {
                delete $1;
                $$ = nullptr;
            }
        }
    ;

delete_statement
    : DELETE declared_var ';'
        {
            NODE_AT(@1);
            $$ = make_delete($2);
        }
    ;

assignment_statement
    : expression '=' expression ';'
        {
            NODE_AT(@1);
            $$ = make_assignment($1, $3);
        }
    | expression '=' script_expr ';'
        {
            NODE_AT(@1);
            $$ = make_script_assignment($1, $3);
        }
    | nonclass_expr assignment_operator nonclass_expr ';'
        {
            NODE_AT(@1);
            $$ = make_compound_assignment($2, $1, $3, span_location(@1, @3));
        }
    | nonclass_expr SHL appended_element_list ';'
        {
            NODE_AT(@1);
            $$ = make_append($1, $3, span_location(@1, @3));
        }
    ;

assignment_operator
    : ADD_EQ    { $$ = 0x09; }
    | SUB_EQ    { $$ = 0x0A; }
    | MUL_EQ    { $$ = 0x0C; }
    | DIV_EQ    { $$ = 0x0B; }
    | MOD_EQ    { $$ = 0x0D; }
    | AND_EQ    { $$ = 0x4A; }
    ;

appended_element_list
    : appended_element_list SHL appended_element
        {
            $1->add($3);
            $$ = $1;
        }
    | appended_element
        {
            NODE_AT(@1);
            $$ = new Qk_array_expression($1);
        }
    ;

appended_element
    : nonclass_expr     { $$ = $1; }
    | '{' { enter_script_mode(); } script_command_list '}'
        {
            NODE_AT(@1);
            $$ = make_script_value($3);
            leave_script_mode();
        }
    ;

scoped_statement
    : statement_block_start terminated_statement_list
        {
            if (!ctx.strict_braces_stack.empty())
                ctx.strict_braces_stack.pop_back();
            close_block_scope(ctx.cur_function);
            $$ = $2;
        }
    | { begin_unbraced_position(); } simple_statement
        {
            NODE_AT(@$);
            end_unbraced_simple();
            $$ = $2;
        }
    | { begin_unbraced_position(); } if_statement
        {
            NODE_AT(@$);
            end_unbraced_if();
            $$ = $2;
        }
    ;

if_statement
    : IF '(' expression ')' scoped_statement
        {
            NODE_AT(@1);
            $$ = make_if($3, $5);
        }
    | IF '(' expression ')' scoped_statement ELSE { ctx.strict_braces_stack.push_back(true); }
      scoped_statement
        {
            NODE_AT(@1);
            $$ = make_if_else($3, $5, $8);
            if (!ctx.strict_braces_stack.empty())
                ctx.strict_braces_stack.pop_back();
        }
    ;

try_statement
    : TRY '{'   { open_block_scope(ctx.cur_function); }
    ;

trystart_statement
    : try_statement terminated_statement_list CATCH '(' ')'
        {
            NODE_AT(@1);
            close_block_scope(ctx.cur_function);
            open_block_scope(ctx.cur_function);
            auto* s = new Qk_trycatch_statement(nullptr);
            s->set_try($2);
            $$ = s;
        }
    | try_statement terminated_statement_list CATCH '(' IDENTIFIER ')'
        {
            NODE_AT(@1);
            std::string name = take_text($5);
            close_block_scope(ctx.cur_function);
            open_block_scope(ctx.cur_function);
            Qk_var_symbol* var =
                ctx.cur_function ? ctx.cur_function->add_var_symbol(name, true) : nullptr;
            auto* s = new Qk_trycatch_statement(var);
            s->set_try($2);
            $$ = s;
        }
    ;

trycatch_statement
    : trystart_statement '{' terminated_statement_list
        {
            NODE_AT(@1);
            if (auto* s = dynamic_cast<Qk_trycatch_statement*>($1)) {
                s->set_catch($3);
                $$ = s;
            } else {
                error_here("internal compiler error: invalid try/catch statement");
                $$ = nullptr;
            }
            close_block_scope(ctx.cur_function);
        }
    ;

/* ---- Loops and jumps -------------------------------------------------------- */

while_statement
    : WHILE '(' nonclass_expr ')' { enter_loop_mode(); } scoped_statement { leave_loop_mode(); }
      opt_nobreak
        {
            NODE_AT(@1);
            $$ = make_while_loop($3, $6, $8);
        }
    | FOREVER { enter_loop_mode(); } scoped_statement { leave_loop_mode(); } opt_nobreak
        {
            NODE_AT(@1);
            $$ = make_forever_loop($3, $5);
        }
    | DO { enter_loop_mode(); } scoped_statement WHILE '(' nonclass_expr ')' { leave_loop_mode(); }
      opt_nobreak_do
        {
            NODE_AT(@1);
            $$ = make_dowhile_loop($3, $6, $9);
        }
    | BREAKABLE { enter_loop_mode(); } scoped_statement { leave_loop_mode(); } opt_nobreak
        {
            NODE_AT(@1);
            $$ = make_breakable($3, $5);
        }
    ;

opt_nobreak
    : NOBREAK statement_block   { $$ = $2; }
    | %empty                    { $$ = nullptr; }
    ;

opt_nobreak_do
    : NOBREAK statement_block   { $$ = $2; }
    | ';'                       { $$ = nullptr; }
    ;

array_enum_statement
    : ENUM '(' ')' ';'
        {
            NODE_AT(@1);
            $$ = new array_enum_statement();
        }
    ;

start_for
    : FOR '('   { open_block_scope(ctx.cur_function); }
    ;

start_array_loop
    : start_for IDENTIFIER IN declared_var
        {
            NODE_AT(@1);
            $$ = start_array_loop($2, $4);
        }
    ;

start_array_variables
    : start_array_loop ')'
        {
            NODE_AT(@1);
            $$ = start_array_variables($1, nullptr, nullptr);
        }
    | start_array_loop WITH IDENTIFIER ')'
        {
            NODE_AT(@1);
            $$ = start_array_variables($1, $3, nullptr);
        }
    | start_array_loop WITH IDENTIFIER TO IDENTIFIER ')'
        {
            NODE_AT(@1);
            $$ = start_array_variables($1, $3, $5);
        }
    ;

array_loop_statement
    : start_array_variables { enter_loop_mode(); } scoped_statement { leave_loop_mode(); } opt_nobreak
        {
            NODE_AT(@1);
            $$ = make_array_loop($1, $3, $5);
        }
    | start_array_variables ATTEND IDENTIFIER ';'
        {
            NODE_AT(@1);
            $$ = make_array_loop_attend($1, $3);
        }
    ;

break_statement
    : BREAK ';'                 { NODE_AT(@1); $$ = make_break(nullptr); }
    | BREAK IDENTIFIER ';'      { NODE_AT(@1); $$ = make_break($2); }
    ;

continue_statement
    : CONTINUE ';'              { NODE_AT(@1); $$ = make_continue(nullptr); }
    | CONTINUE IDENTIFIER ';'   { NODE_AT(@1); $$ = make_continue($2); }
    ;

fallthrough_statement
    : FALLTHROUGH ';'   { NODE_AT(@1); $$ = new Qk_fallthrough_statement(); }
    ;

label_statement
    : IDENTIFIER ':'    { NODE_AT(@1); $$ = make_label($1); }
    ;

goto_statement
    : GOTO IDENTIFIER   { NODE_AT(@1); $$ = make_goto($2); }
    ;

/* ---- Conversations, faces, return and switch ------------------------------ */

special_method_call_statement
    : primary hierarchy_tok SAY opt_face_slot '(' opt_nonclass_expr_list ')' ';'
        {
            NODE_AT(@1);
            $$ = make_object_say($1, $4, $6);
        }
    | primary hierarchy_tok SHOW opt_face_slot '(' opt_face_frame ')' ';'
        {
            NODE_AT(@1);
            $$ = make_object_show($1, $4, $6);
        }
    | primary hierarchy_tok HIDE '(' ')' ';'
        {
            NODE_AT(@1);
            $$ = make_object_hide($1);
        }
    | run_script_expression ';'
        {
            NODE_AT(@1);
            $$ = make_call_statement($1);
        }
    ;

opt_face_frame
    : nonclass_expr     { $$ = $1; }
    | %empty            { NODE_AT(@$); $$ = default_face_frame(); }
    ;

opt_face_slot
    : face_slot     { $$ = $1; }
    | %empty        { $$ = -1; }
    ;

face_slot
    : '@' face_slot_value   { $$ = check_face_slot($2, node_location(@2)); }
    ;

face_slot_value
    : sign_int_literal  { $$ = $1; }
    | declared_sym      { NODE_AT(@1); $$ = face_slot_of_symbol($1); }
    ;

run_script_expression
    : opt_primary_expression RUNSCRIPT '(' nonclass_expr opt_delay ')'
        {
            NODE_AT(@1);
            $$ = make_run_script($1, $4, $5);
        }
    ;

opt_delay
    : ',' nonclass_expr     { $$ = $2; }
    | %empty                { $$ = nullptr; }
    ;

return_statement
    : RETURN expression ';'
        {
            NODE_AT(@1);
            // No value: its error is out already; it is not a bare 'return;'.
            $$ = $2 ? make_return($2) : nullptr;
        }
    | RETURN ';'                { NODE_AT(@1); $$ = make_return(nullptr); }
    ;

answer_statement
    : ADD '(' nonclass_expr_list ')' ';'        { NODE_AT(@1); $$ = make_add_answers($3); }
    | REMOVE '(' nonclass_expr_list ')' ';'     { NODE_AT(@1); $$ = make_remove_answers($3); }
    ;

start_conv
    : '{'
        {
            // Converse mode, the block's scope and the depth user_choice checks.
            begin_converse_block();
        }
    ;

converse_statement
    : CONVERSE start_conv noncase_statement_list response_case_list '}'
      { leave_converse_mode(); } opt_nobreak_conv
        {
            NODE_AT(@1);
            end_converse_block();
            $$ = make_converse(nullptr, $3, $4, false, $7);
        }
    | CONVERSE opt_nest conv_expression start_conv noncase_statement_list converse_case_list '}'
      { leave_converse_mode(); } opt_nobreak_conv
        {
            NODE_AT(@1);
            end_converse_block();
            $$ = make_converse($3, $5, $6, $2 != 0, $9);
        }
    | CONVERSE ATTEND IDENTIFIER ';'    { NODE_AT(@1); $$ = make_converse_attend($3); }
    ;

opt_nest
    : ':' NESTED    { $$ = 1; }
    | %empty        { $$ = 0; }
    ;

conv_expression
    : '(' expression ')'    { NODE_AT(@1); $$ = check_conv_expression($2); }
    ;

opt_nobreak_conv
    : NOBREAK statement_block   { $$ = $2; }
    | %empty                    { $$ = nullptr; }
    ;

converse_case_list
    : converse_case_list converse_case  { $$ = case_list_append($1, $2); }
    | %empty                            { $$ = new std::vector<Qk_statement*>(); }
    ;

converse_case
    : CASE declared_var_value converse_options ':' { open_block_scope(ctx.cur_function); }
      noncase_statement_list
        {
            NODE_AT(@1);
            $$ = make_variable_case($2, $3, $6);
        }
    | CASE string_list converse_options ':' { open_block_scope(ctx.cur_function); }
      noncase_statement_list
        {
            NODE_AT(@1);
            $$ = make_strings_case($2, $3, $6);
        }
    | ALWAYS ':' { open_block_scope(ctx.cur_function); } noncase_statement_list
        {
            NODE_AT(@1);
            $$ = make_always_case($4);
        }
    | DEFAULT ':' { open_block_scope(ctx.cur_function); } noncase_statement_list
        {
            NODE_AT(@1);
            $$ = make_default_case($4);
        }
    ;

converse_options
    : '(' REMOVE ')'    { $$ = 1; }
    | %empty            { $$ = 0; }
    ;

converse_case_attend
    : CASE declared_var_value converse_options ATTEND IDENTIFIER ':'
        {
            NODE_AT(@1);
            $$ = make_variable_case_attend($2, $3, $5);
        }
    | CASE string_list converse_options ATTEND IDENTIFIER ':'
        {
            NODE_AT(@1);
            $$ = make_strings_case_attend($2, $3, $5);
        }
    | DEFAULT opt_int_value ATTEND IDENTIFIER ':'
        {
            NODE_AT(@1);
            $$ = make_default_case_attend($2, $4);
        }
    ;

opt_int_value
    : '(' int_literal ')'   { NODE_AT(@1); $$ = case_int_value($2); }
    | %empty                { $$ = 1; }
    ;

response_case_list
    : response_case_list ELSE { ctx.strict_braces_stack.push_back(true); } response_case
        {
            $$ = case_list_append($1, $4);
            if (!ctx.strict_braces_stack.empty())
                ctx.strict_braces_stack.pop_back();
        }
    | response_case     { $$ = case_list_append(nullptr, $1); }
    ;

response_case
    : response_expression { open_block_scope(ctx.cur_function); } statement_list
        {
            NODE_AT(@1);
            $$ = make_strings_case($1, 0, $3);
        }
    ;

response_expression
    : IF '(' RESPONSE EQUALS string_literal ')'         { $$ = string_list_append(nullptr, $5); }
    | IF '(' RESPONSE IN '[' string_list ']' ')'        { $$ = $6; }
    ;

string_list
    : string_list ',' string_literal    { $$ = string_list_append($1, $3); }
    | string_literal                    { $$ = string_list_append(nullptr, $1); }
    ;

switch_statement
    : SWITCH '(' { open_block_scope(ctx.cur_function); } expression ')' '{' { enter_switch_mode(); }
      switch_case_list '}'
        {
            NODE_AT(@1);
            leave_switch_mode();
            $$ = make_switch($4, $8);
        }
    ;

switch_case_list
    : switch_case_list switch_case  { $$ = case_list_append($1, $2); }
    | switch_case                   { $$ = case_list_append(nullptr, $1); }
    ;

switch_case
    : CASE int_literal ':' noncase_statement_list       { NODE_AT(@1); $$ = make_switch_case($2, $4); }
    | CASE string_literal ':' noncase_statement_list
        {
            NODE_AT(@1);
            $$ = make_switch_string_case($2, $4);
        }
    | DEFAULT ':' noncase_statement_list                { NODE_AT(@1); $$ = make_switch_default($3); }
    ;

/* ---- Script blocks -------------------------------------------------------- */

script_expr
    : SCRIPT { enter_script_mode(); } item opt_script_delay script_command
        {
            NODE_AT(@1);
            leave_script_mode();
            $$ = make_script_call($3, $4, $5);
        }
    ;

script_statement
    : script_expr   { NODE_AT(@1); $$ = make_call_statement($1); }
    ;

item
    : nonclass_expr     { $$ = $1; }
    ;

opt_script_delay
    : AFTER nonclass_expr TICKS     { $$ = $2; }
    | %empty                        { $$ = nullptr; }
    ;

script_command_list
    : script_command_list script_command    { $$ = script_list_append($1, $2); }
    | script_command                        { NODE_AT(@1); $$ = script_list_start($1); }
    ;

script_command
    : '{' script_command_list '}'                       { $$ = $2; }
    | CONTINUE ';'                                      { NODE_AT(@1); $$ = script_byte(0x01); }
    | NOP2 ';'                                          { NODE_AT(@1); $$ = script_byte(0x02); }
    | RESET ';'                                         { NODE_AT(@1); $$ = script_byte(0x0A); }
    | NOP ';'                                           { NODE_AT(@1); $$ = script_byte(0x21); }
    | NOHALT ';'                                        { NODE_AT(@1); $$ = script_byte(0x23); }
    | FINISH ';'                                        { NODE_AT(@1); $$ = script_byte(0x2C); }
    | REMOVE ';'                                        { NODE_AT(@1); $$ = script_byte(0x2D); }
    | DESCEND ';'                                       { NODE_AT(@1); $$ = script_byte(0x38); }
    | RISE ';'                                          { NODE_AT(@1); $$ = script_byte(0x39); }
    | HATCH ';'                                         { NODE_AT(@1); $$ = script_byte(0x48); }
    | NEXT FRAME ';'                                    { NODE_AT(@1); $$ = script_byte(0x4D); }
    | NEXT FRAME CYCLE ';'                              { NODE_AT(@1); $$ = script_byte(0x4E); }
    | PREVIOUS FRAME ';'                                { NODE_AT(@1); $$ = script_byte(0x4F); }
    | PREVIOUS FRAME CYCLE ';'                          { NODE_AT(@1); $$ = script_byte(0x50); }
    | ATTACK ';'                                        { NODE_AT(@1); $$ = script_byte(0x7A); }
    | RESURRECT ';'                                     { NODE_AT(@1); $$ = script_byte(0x81); }
    | WAIT WHILE NEAR nonclass_expr ';'                 { NODE_AT(@1); $$ = make_script_command(0x24, $4); }
    | WAIT nonclass_expr ';'                            { NODE_AT(@1); $$ = make_script_command(0x27, $2); }
    | WAIT nonclass_expr MINUTES ';'                    { NODE_AT(@1); $$ = make_script_command(0x28, $2); }
    | WAIT nonclass_expr HOURS ';'                      { NODE_AT(@1); $$ = make_script_command(0x29, $2); }
    | WAIT WHILE FAR nonclass_expr ';'                  { NODE_AT(@1); $$ = make_script_command(0x2B, $4); }
    | FRAME nonclass_expr ';'                           { NODE_AT(@1); $$ = make_script_command(0x46, $2); }
    | SAY nonclass_expr ';'                             { NODE_AT(@1); $$ = make_script_command(0x52, $2); }
    | SPEECH nonclass_expr ';'                          { NODE_AT(@1); $$ = make_script_command(0x56, $2); }
    | SFX nonclass_expr ';'                             { NODE_AT(@1); $$ = make_script_command(0x58, $2); }
    | FACE nonclass_expr ';'                            { NODE_AT(@1); $$ = make_script_command(0x59, $2); }
    | FACE direction ';'
        {
            NODE_AT(@1);
            $$ = make_script_command(0x59, script_int($2));
        }
    | WEATHER nonclass_expr ';'                         { NODE_AT(@1); $$ = make_script_command(0x5A, $2); }
    | SETEGG nonclass_expr ',' nonclass_expr ';'
        {
            NODE_AT(@1);
            $$ = make_script_command2(0x49, $2, $4);
        }
    | SETEGG egg_criteria ',' nonclass_expr ';'
        {
            NODE_AT(@1);
            $$ = make_script_command2(0x49, script_int($2), $4);
        }
    | STEP direction ';'                                { NODE_AT(@1); $$ = script_byte(0x30 + $2); }
    | STEP nonclass_expr ';'                            { NODE_AT(@1); $$ = script_step($2); }
    | STEP nonclass_expr ',' nonclass_expr ';'          { NODE_AT(@1); $$ = script_step2($2, $4); }
    | MUSIC nonclass_expr ';'
        {
            NODE_AT(@1);
            $$ = make_script_command2(0x54, $2, script_int(0));
        }
    | MUSIC nonclass_expr ',' nonclass_expr ';'         { NODE_AT(@1); $$ = script_music($2, $4); }
    | ACTOR FRAME actor_frames ';'                      { NODE_AT(@1); $$ = script_byte(0x61 + ($3 & 15)); }
    | ACTOR FRAME nonclass_expr ';'                     { NODE_AT(@1); $$ = script_actor_frame($3); }
    | HIT nonclass_expr ',' nonclass_expr ';'
        {
            NODE_AT(@1);
            $$ = make_script_command2(0x78, $2, $4);
        }
    | HIT nonclass_expr ',' dam_type ';'
        {
            NODE_AT(@1);
            $$ = make_script_command2(0x78, $2, script_int($4));
        }
    | start_call ';'                                    { NODE_AT(@1); $$ = script_call($1); }
    | start_call ',' nonclass_expr ';'                  { NODE_AT(@1); $$ = script_call_with($1, $3); }
    | RAW '(' nonclass_expr ')' ';'                     { $$ = $3; }
    | declared_var_value ';'                            { $$ = $1; }
    | REPEAT repeat_count { ++ctx.repeat_depth; } script_command ';'
        {
            NODE_AT(@1);
            // The outermost repeat takes its count once; a nested one twice.
            const bool outermost = ctx.repeat_depth == 1;
            --ctx.repeat_depth;
            $$ = outermost ? make_repeat_command($4, $2, nullptr)
                           : make_nested_repeat_command($4, $2);
        }
    | REPEAT nonclass_expr ',' nonclass_expr { ++ctx.repeat_depth; } script_command ';'
        {
            NODE_AT(@1);
            --ctx.repeat_depth;
            $$ = make_repeat_command($6, $2, $4);
        }
    | REPEAT nonclass_expr ';'                          { NODE_AT(@1); $$ = make_repeat_expression($2, nullptr); }
    | REPEAT nonclass_expr ',' nonclass_expr ';'        { NODE_AT(@1); $$ = make_repeat_expression($2, $4); }
    | REPEAT FOREVER '*' primary ';'
        {
            {
                NODE_AT(@1);
                if (ctx.repeat_depth > 0)
                    error_here("'repeat forever' cannot be nested inside another 'repeat' command");
            }
            Node_location_guard span(span_location(@3, @4));
            $$ = make_repeated_script($4, script_int(255), nullptr);
        }
    ;

start_call
    : CALL nonclass_expr    { NODE_AT(@1); $$ = script_call_target($2); }
    ;

repeat_count
    : nonclass_expr     { $$ = $1; }
    | FOREVER           { NODE_AT(@1); $$ = repeat_forever_count(); }
    ;

direction
    : NORTH     { $$ = 0; }
    | NE        { $$ = 1; }
    | EAST      { $$ = 2; }
    | SE        { $$ = 3; }
    | SOUTH     { $$ = 4; }
    | SW        { $$ = 5; }
    | WEST      { $$ = 6; }
    | NW        { $$ = 7; }
    ;

actor_frames
    : STANDING      { $$ = 0; }
    | STEP_RIGHT    { $$ = 1; }
    | STEP_LEFT     { $$ = 2; }
    | READY         { $$ = 3; }
    | RAISE_1H      { $$ = 4; }
    | REACH_1H      { $$ = 5; }
    | STRIKE_1H     { $$ = 6; }
    | RAISE_2H      { $$ = 7; }
    | REACH_2H      { $$ = 8; }
    | STRIKE_2H     { $$ = 9; }
    | SITTING       { $$ = 10; }
    | BOWING        { $$ = 11; }
    | KNEELING      { $$ = 12; }
    | SLEEPING      { $$ = 13; }
    | CAST_UP       { $$ = 14; }
    | CAST_OUT      { $$ = 15; }
    ;

egg_criteria
    : CACHED_IN         { $$ = 0; }
    | PARTY_NEAR        { $$ = 1; }
    | AVATAR_NEAR       { $$ = 2; }
    | AVATAR_FAR        { $$ = 3; }
    | AVATAR_FOOTPAD    { $$ = 4; }
    | PARTY_FOOTPAD     { $$ = 5; }
    | SOMETHING_ON      { $$ = 6; }
    | EXTERNAL_CRITERIA { $$ = 7; }
    ;

dam_type
    : NORMAL_DAMAGE     { $$ = 0; }
    | FIRE_DAMAGE       { $$ = 1; }
    | MAGIC_DAMAGE      { $$ = 2; }
    | LIGHTNING_DAMAGE  { $$ = 3; }
    | POISON_DAMAGE     { $$ = 3; }
    | STARVATION_DAMAGE { $$ = 3; }
    | FREEZING_DAMAGE   { $$ = 3; }
    | ETHEREAL_DAMAGE   { $$ = 4; }
    | SONIC_DAMAGE      { $$ = 5; }
    ;

%%

int parse_source()
{
    return yyparse();
}
