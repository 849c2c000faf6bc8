/* Quirkscript grammar.
 *
 * The token declarations below are in a fixed order: it is the order of the
 * "expecting ..." lists of syntax errors, so keep new tokens out of the
 * middle. Display names (the aliases) are the texts those messages use.
 *
 * Recovery: an error at global level, in a class or struct body resets the
 * parse context; inside a statement list the context saved when the list
 * began (its Qk_recovery_block) is put back. Values popped during recovery
 * are not freed (no %destructor): nodes may already be shared.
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
%type <block> statement_recovery
%type <offsets> string_list response_expression
%type <cases> converse_case_list response_case_list switch_case_list
%type <loop_start> start_array_loop
%type <loop_vars> start_array_variables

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
    : error
        {
            restore_parse_context($<block>0);
            $$ = $<block>0;
        }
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
            // The check for a label that ends a value-returning function goes
            // here with the label statements (it needs the label's name).
            $$ = $1;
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
            } else {
                Qk_var_symbol* sym = ctx.cur_function->add_var_symbol(name, true);
                if (!sym)
                    YYERROR;
                if ($3)
                    sym->set_fun_id_kind($3->check_fun_id(false));
                // The value is the initialising assignment of sym from $3,
                // built here once assignment statements exist.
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
            } else {
                Qk_var_symbol* sym = ctx.cur_function->add_var_symbol(name, true);
                if (!sym)
                    YYERROR;
                // The value is the assignment of the script call to sym.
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
                    if (!sym)
                        YYERROR;
                    // The value is the assignment of $3 to the new instance.
                }
            }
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
            } else {
                Qk_var_symbol* sym =
                    ctx.cur_function->add_struct_var_symbol(name, ctx.declared_struct, true);
                if (!sym)
                    YYERROR;
                if ($3)
                    sym->set_fun_id_kind($3->check_fun_id(false));
                // The value is the initialising assignment of sym from $3.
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
    | TRUE      { $$ = nullptr; /* the Boolean literal node */ }
    | FALSE     { $$ = nullptr; /* the Boolean literal node */ }
    ;

/* ---- Expressions, names and calls --------------------------------------- */
/* The actions of this section build the expression and call nodes; until
 * those exist the values are null and the grammar only recognises. */

opt_nonclass_expr_list
    : nonclass_expr_list    { $$ = $1; }
    | %empty                { $$ = nullptr; }
    ;

nonclass_expr_list
    : nonclass_expr_list ',' nonclass_expr  { $$ = $1; }
    | nonclass_expr                         { $$ = nullptr; }
    ;

nonclass_expr
    : expression    { $$ = $1; }
    ;

expression
    : primary                               { $$ = $1; }
    | nonclass_expr '+' nonclass_expr       { $$ = nullptr; }
    | nonclass_expr '-' nonclass_expr       { $$ = nullptr; }
    | nonclass_expr '*' nonclass_expr       { $$ = nullptr; }
    | nonclass_expr '/' nonclass_expr       { $$ = nullptr; }
    | nonclass_expr '%' nonclass_expr       { $$ = nullptr; }
    | nonclass_expr EQUALS nonclass_expr    { $$ = nullptr; }
    | nonclass_expr NEQUALS nonclass_expr   { $$ = nullptr; }
    | nonclass_expr '<' nonclass_expr       { $$ = nullptr; }
    | nonclass_expr LTEQ nonclass_expr      { $$ = nullptr; }
    | nonclass_expr '>' nonclass_expr       { $$ = nullptr; }
    | nonclass_expr GTEQ nonclass_expr      { $$ = nullptr; }
    | nonclass_expr AND nonclass_expr       { $$ = nullptr; }
    | nonclass_expr OR nonclass_expr        { $$ = nullptr; }
    | nonclass_expr IN nonclass_expr        { $$ = nullptr; }
    | nonclass_expr '&' nonclass_expr       { $$ = nullptr; }
    | USER_CHOICE                           { $$ = nullptr; }
    | '+' primary %prec UPLUS               { $$ = nullptr; }
    | '-' primary %prec UMINUS              { $$ = nullptr; }
    | NOT primary                           { $$ = nullptr; }
    | addressof                             { $$ = nullptr; }
    | '[' opt_expression_list ']'           { $$ = nullptr; }
    | string_literal                        { std::free($1); $$ = nullptr; }
    | string_prefix                         { std::free($1); $$ = nullptr; }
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
            $$ = nullptr;   // the script value of $4
            leave_script_mode();
            if (!ctx.repeat_depth_stack.empty()) {
                ctx.repeat_depth = ctx.repeat_depth_stack.back();
                ctx.repeat_depth_stack.pop_back();
            }
        }
    ;

addressof
    : '&' IDENTIFIER                                            { std::free($2); $$ = -1; }
    | '&' STRUCT '<' defined_struct '>' DOUBLECOLON IDENTIFIER  { std::free($7); $$ = -1; }
    ;

opt_expression_list
    : expression_list opt_comma     { $$ = $1; }
    | %empty                        { $$ = nullptr; }
    ;

expression_list
    : expression_list ',' expression    { $$ = $1; }
    | expression                        { $$ = nullptr; }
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
    | member_selector                       { $$ = nullptr; }
    | declared_var_value                    { $$ = $1; }
    | declared_var '[' expression ']'       { $$ = nullptr; }
    | GFLAGS '[' nonclass_expr ']'          { $$ = nullptr; }
    | function_call                         { $$ = $1; }
    | TRUE                                  { $$ = nullptr; }
    | FALSE                                 { $$ = nullptr; }
    | EVENT                                 { $$ = nullptr; }
    | ITEM                                  { $$ = nullptr; }
    | '(' expression ')'                    { $$ = $2; }
    ;

new_expr
    : NEW defined_class '(' opt_nonclass_expr_list ')'  { $$ = nullptr; }
    ;

hierarchy_tok
    : POINTER
    | '.'
    ;

member_selector
    : primary hierarchy_tok IDENTIFIER  { std::free($3); $$ = nullptr; }
    ;

opt_primary_expression
    : primary hierarchy_tok     { $$ = $1; }
    | %empty                    { $$ = nullptr; }
    ;

function_call
    : member_selector opt_original '(' opt_expression_list ')'          { $$ = nullptr; }
    | IDENTIFIER opt_original '(' opt_expression_list ')'               { std::free($1); $$ = nullptr; }
    | primary hierarchy_tok defined_class DOUBLECOLON IDENTIFIER '(' opt_expression_list ')'
        { std::free($5); $$ = nullptr; }
    | defined_class DOUBLECOLON IDENTIFIER '(' opt_expression_list ')'  { std::free($3); $$ = nullptr; }
    | primary hierarchy_tok '(' '*' primary ')' '(' opt_expression_list ')'   { $$ = nullptr; }
    | '(' '*' primary ')' '(' opt_expression_list ')'                   { $$ = nullptr; }
    | primary hierarchy_tok '(' '@' int_literal ')' '(' opt_expression_list ')' { $$ = nullptr; }
    | '(' '@' int_literal ')' '(' opt_expression_list ')'               { $$ = nullptr; }
    ;

opt_original
    : ORIGINAL  { $$ = 1; }
    | %empty    { $$ = 0; }
    ;

declared_var_value
    : declared_sym  { $$ = nullptr; }
    ;

declared_var
    : declared_sym  { $$ = nullptr; }
    ;

declared_sym
    : IDENTIFIER    { std::free($1); $$ = nullptr; }
    ;

/* ---- Statements ----------------------------------------------------------- */
/* Statement nodes, scopes and the strict-braces rule are built by the actions
 * of this section; until statement nodes exist the values are null. */

statement_block_start
    : '{'
    ;

statement_block
    : statement_block_start terminated_statement_list   { $$ = $2; }
    | label_statement statement                         { $$ = $2; }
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
    | SAY '(' opt_nonclass_expr_list ')' ';'        { $$ = nullptr; }
    | MESSAGE '(' opt_nonclass_expr_list ')' ';'    { $$ = nullptr; }
    | HIDE face_slot '(' ')' ';'                    { $$ = nullptr; }
    | ENDCONV ';'                                   { $$ = nullptr; }
    | ASSUME_SCRIPT '(' declared_var ',' nonclass_expr ')' ';'  { $$ = nullptr; }
    | throwabort_statement ';'                      { $$ = nullptr; }
    | throwabort_statement expression ';'           { $$ = nullptr; }
    | ';'                                           { $$ = nullptr; }
    ;

throwabort_statement
    : ABORT
    | THROW
    ;

function_call_statement
    : function_call ';'     { $$ = nullptr; }
    ;

delete_statement
    : DELETE declared_var ';'   { $$ = nullptr; }
    ;

assignment_statement
    : expression '=' expression ';'                             { $$ = nullptr; }
    | expression '=' script_expr ';'                            { $$ = nullptr; }
    | nonclass_expr assignment_operator nonclass_expr ';'       { $$ = nullptr; }
    | nonclass_expr SHL appended_element_list ';'               { $$ = nullptr; }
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
    : appended_element_list SHL appended_element    { $$ = $1; }
    | appended_element                              { $$ = nullptr; }
    ;

appended_element
    : nonclass_expr     { $$ = $1; }
    | '{' { enter_script_mode(); } script_command_list '}'
        {
            $$ = nullptr;   // the script value of the commands
            leave_script_mode();
        }
    ;

scoped_statement
    : statement_block_start terminated_statement_list   { $$ = $2; }
    | { /* block scope, strict-braces entry */ } simple_statement   { $$ = $2; }
    | { /* block scope, strict-braces entry */ } if_statement       { $$ = $2; }
    ;

if_statement
    : IF '(' expression ')' scoped_statement            { $$ = nullptr; }
    | IF '(' expression ')' scoped_statement ELSE { /* strict-braces entry */ } scoped_statement
        { $$ = nullptr; }
    ;

try_statement
    : TRY '{'
    ;

trystart_statement
    : try_statement terminated_statement_list CATCH '(' ')'             { $$ = nullptr; }
    | try_statement terminated_statement_list CATCH '(' IDENTIFIER ')'  { std::free($5); $$ = nullptr; }
    ;

trycatch_statement
    : trystart_statement '{' terminated_statement_list  { $$ = nullptr; }
    ;

/* ---- Loops and jumps -------------------------------------------------------- */

while_statement
    : WHILE '(' nonclass_expr ')' { enter_loop_mode(); } scoped_statement { leave_loop_mode(); }
      opt_nobreak
        { $$ = nullptr; }
    | FOREVER { enter_loop_mode(); } scoped_statement { leave_loop_mode(); } opt_nobreak
        { $$ = nullptr; }
    | DO { enter_loop_mode(); } scoped_statement WHILE '(' nonclass_expr ')' { leave_loop_mode(); }
      opt_nobreak_do
        { $$ = nullptr; }
    | BREAKABLE { enter_loop_mode(); } scoped_statement { leave_loop_mode(); } opt_nobreak
        { $$ = nullptr; }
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
    : ENUM '(' ')' ';'  { $$ = nullptr; }
    ;

start_for
    : FOR '('
    ;

start_array_loop
    : start_for IDENTIFIER IN declared_var  { std::free($2); $$ = nullptr; }
    ;

start_array_variables
    : start_array_loop ')'                                  { $$ = nullptr; }
    | start_array_loop WITH IDENTIFIER ')'                  { std::free($3); $$ = nullptr; }
    | start_array_loop WITH IDENTIFIER TO IDENTIFIER ')'    { std::free($3); std::free($5); $$ = nullptr; }
    ;

array_loop_statement
    : start_array_variables { enter_loop_mode(); } scoped_statement { leave_loop_mode(); } opt_nobreak
        { $$ = nullptr; }
    | start_array_variables ATTEND IDENTIFIER ';'   { std::free($3); $$ = nullptr; }
    ;

break_statement
    : BREAK ';'                 { $$ = nullptr; }
    | BREAK IDENTIFIER ';'      { std::free($2); $$ = nullptr; }
    ;

continue_statement
    : CONTINUE ';'              { $$ = nullptr; }
    | CONTINUE IDENTIFIER ';'   { std::free($2); $$ = nullptr; }
    ;

fallthrough_statement
    : FALLTHROUGH ';'   { $$ = nullptr; }
    ;

label_statement
    : IDENTIFIER ':'    { std::free($1); $$ = nullptr; }
    ;

goto_statement
    : GOTO IDENTIFIER   { std::free($2); $$ = nullptr; }
    ;

/* ---- Conversations, faces, return and switch ------------------------------ */

special_method_call_statement
    : primary hierarchy_tok SAY opt_face_slot '(' opt_nonclass_expr_list ')' ';'    { $$ = nullptr; }
    | primary hierarchy_tok SHOW opt_face_slot '(' opt_face_frame ')' ';'           { $$ = nullptr; }
    | primary hierarchy_tok HIDE '(' ')' ';'                                        { $$ = nullptr; }
    | run_script_expression ';'                                                     { $$ = nullptr; }
    ;

opt_face_frame
    : nonclass_expr     { $$ = $1; }
    | %empty            { $$ = nullptr; }
    ;

opt_face_slot
    : face_slot     { $$ = $1; }
    | %empty        { $$ = -1; }
    ;

face_slot
    : '@' face_slot_value   { $$ = $2; }
    ;

face_slot_value
    : sign_int_literal  { $$ = $1; }
    | declared_sym      { $$ = 0; }
    ;

run_script_expression
    : opt_primary_expression RUNSCRIPT '(' nonclass_expr opt_delay ')'  { $$ = nullptr; }
    ;

opt_delay
    : ',' nonclass_expr     { $$ = $2; }
    | %empty                { $$ = nullptr; }
    ;

return_statement
    : RETURN expression ';'     { $$ = nullptr; }
    | RETURN ';'                { $$ = nullptr; }
    ;

answer_statement
    : ADD '(' nonclass_expr_list ')' ';'        { $$ = nullptr; }
    | REMOVE '(' nonclass_expr_list ')' ';'     { $$ = nullptr; }
    ;

start_conv
    : '{'
        {
            enter_converse_mode();
            ++ctx.converse_depth;   // and the converse block's scope
        }
    ;

converse_statement
    : CONVERSE start_conv noncase_statement_list response_case_list '}'
      { leave_converse_mode(); } opt_nobreak_conv
        {
            --ctx.converse_depth;
            $$ = nullptr;
        }
    | CONVERSE opt_nest conv_expression start_conv noncase_statement_list converse_case_list '}'
      { leave_converse_mode(); } opt_nobreak_conv
        {
            --ctx.converse_depth;
            $$ = nullptr;
        }
    | CONVERSE ATTEND IDENTIFIER ';'    { std::free($3); $$ = nullptr; }
    ;

opt_nest
    : ':' NESTED    { $$ = 1; }
    | %empty        { $$ = 0; }
    ;

conv_expression
    : '(' expression ')'    { $$ = $2; }
    ;

opt_nobreak_conv
    : NOBREAK statement_block   { $$ = $2; }
    | %empty                    { $$ = nullptr; }
    ;

converse_case_list
    : converse_case_list converse_case  { $$ = $1; }
    | %empty                            { $$ = nullptr; }
    ;

converse_case
    : CASE declared_var_value converse_options ':' { /* scope */ } noncase_statement_list
        { $$ = nullptr; }
    | CASE string_list converse_options ':' { /* scope */ } noncase_statement_list
        { $$ = nullptr; }
    | ALWAYS ':' { /* scope */ } noncase_statement_list     { $$ = nullptr; }
    | DEFAULT ':' { /* scope */ } noncase_statement_list    { $$ = nullptr; }
    ;

converse_options
    : '(' REMOVE ')'    { $$ = 1; }
    | %empty            { $$ = 0; }
    ;

converse_case_attend
    : CASE declared_var_value converse_options ATTEND IDENTIFIER ':'    { std::free($5); $$ = nullptr; }
    | CASE string_list converse_options ATTEND IDENTIFIER ':'           { std::free($5); $$ = nullptr; }
    | DEFAULT opt_int_value ATTEND IDENTIFIER ':'                       { std::free($4); $$ = nullptr; }
    ;

opt_int_value
    : '(' int_literal ')'   { $$ = 1; }
    | %empty                { $$ = 1; }
    ;

response_case_list
    : response_case_list ELSE { /* strict-braces entry */ } response_case   { $$ = $1; }
    | response_case                                                         { $$ = nullptr; }
    ;

response_case
    : response_expression { /* scope */ } statement_list    { $$ = nullptr; }
    ;

response_expression
    : IF '(' RESPONSE EQUALS string_literal ')'         { std::free($5); $$ = nullptr; }
    | IF '(' RESPONSE IN '[' string_list ']' ')'        { $$ = $6; }
    ;

string_list
    : string_list ',' string_literal    { std::free($3); $$ = $1; }
    | string_literal                    { std::free($1); $$ = nullptr; }
    ;

switch_statement
    : SWITCH '(' { /* the switch's scope */ } expression ')' '{' { enter_switch_mode(); }
      switch_case_list '}'
        {
            leave_switch_mode();
            $$ = nullptr;
        }
    ;

switch_case_list
    : switch_case_list switch_case  { $$ = $1; }
    | switch_case                   { $$ = nullptr; }
    ;

switch_case
    : CASE int_literal ':' noncase_statement_list       { $$ = nullptr; }
    | CASE string_literal ':' noncase_statement_list    { std::free($2); $$ = nullptr; }
    | DEFAULT ':' noncase_statement_list                { $$ = nullptr; }
    ;

/* ---- Script blocks -------------------------------------------------------- */

script_expr
    : SCRIPT { enter_script_mode(); } item opt_script_delay script_command
        {
            leave_script_mode();
            $$ = nullptr;   // the call of the script intrinsic
        }
    ;

script_statement
    : script_expr   { $$ = nullptr; }
    ;

item
    : nonclass_expr     { $$ = $1; }
    ;

opt_script_delay
    : AFTER nonclass_expr TICKS     { $$ = $2; }
    | %empty                        { $$ = nullptr; }
    ;

script_command_list
    : script_command_list script_command    { $$ = $1; }
    | script_command                        { $$ = nullptr; }
    ;

script_command
    : '{' script_command_list '}'                       { $$ = nullptr; }
    | CONTINUE ';'                                      { $$ = nullptr; }
    | NOP2 ';'                                          { $$ = nullptr; }
    | RESET ';'                                         { $$ = nullptr; }
    | NOP ';'                                           { $$ = nullptr; }
    | NOHALT ';'                                        { $$ = nullptr; }
    | FINISH ';'                                        { $$ = nullptr; }
    | REMOVE ';'                                        { $$ = nullptr; }
    | DESCEND ';'                                       { $$ = nullptr; }
    | RISE ';'                                          { $$ = nullptr; }
    | HATCH ';'                                         { $$ = nullptr; }
    | NEXT FRAME ';'                                    { $$ = nullptr; }
    | NEXT FRAME CYCLE ';'                              { $$ = nullptr; }
    | PREVIOUS FRAME ';'                                { $$ = nullptr; }
    | PREVIOUS FRAME CYCLE ';'                          { $$ = nullptr; }
    | ATTACK ';'                                        { $$ = nullptr; }
    | RESURRECT ';'                                     { $$ = nullptr; }
    | WAIT WHILE NEAR nonclass_expr ';'                 { $$ = nullptr; }
    | WAIT nonclass_expr ';'                            { $$ = nullptr; }
    | WAIT nonclass_expr MINUTES ';'                    { $$ = nullptr; }
    | WAIT nonclass_expr HOURS ';'                      { $$ = nullptr; }
    | WAIT WHILE FAR nonclass_expr ';'                  { $$ = nullptr; }
    | FRAME nonclass_expr ';'                           { $$ = nullptr; }
    | SAY nonclass_expr ';'                             { $$ = nullptr; }
    | SPEECH nonclass_expr ';'                          { $$ = nullptr; }
    | SFX nonclass_expr ';'                             { $$ = nullptr; }
    | FACE nonclass_expr ';'                            { $$ = nullptr; }
    | FACE direction ';'                                { $$ = nullptr; }
    | WEATHER nonclass_expr ';'                         { $$ = nullptr; }
    | SETEGG nonclass_expr ',' nonclass_expr ';'        { $$ = nullptr; }
    | SETEGG egg_criteria ',' nonclass_expr ';'         { $$ = nullptr; }
    | STEP direction ';'                                { $$ = nullptr; }
    | STEP nonclass_expr ';'                            { $$ = nullptr; }
    | STEP nonclass_expr ',' nonclass_expr ';'          { $$ = nullptr; }
    | MUSIC nonclass_expr ';'                           { $$ = nullptr; }
    | MUSIC nonclass_expr ',' nonclass_expr ';'         { $$ = nullptr; }
    | ACTOR FRAME actor_frames ';'                      { $$ = nullptr; }
    | ACTOR FRAME nonclass_expr ';'                     { $$ = nullptr; }
    | HIT nonclass_expr ',' nonclass_expr ';'           { $$ = nullptr; }
    | HIT nonclass_expr ',' dam_type ';'                { $$ = nullptr; }
    | start_call ';'                                    { $$ = nullptr; }
    | start_call ',' nonclass_expr ';'                  { $$ = nullptr; }
    | RAW '(' nonclass_expr ')' ';'                     { $$ = nullptr; }
    | declared_var_value ';'                            { $$ = nullptr; }
    | REPEAT repeat_count { ++ctx.repeat_depth; } script_command ';'
        {
            --ctx.repeat_depth;
            $$ = nullptr;
        }
    | REPEAT nonclass_expr ',' nonclass_expr { ++ctx.repeat_depth; } script_command ';'
        {
            --ctx.repeat_depth;
            $$ = nullptr;
        }
    | REPEAT nonclass_expr ';'                          { $$ = nullptr; }
    | REPEAT nonclass_expr ',' nonclass_expr ';'        { $$ = nullptr; }
    | REPEAT FOREVER '*' primary ';'                    { $$ = nullptr; }
    ;

start_call
    : CALL nonclass_expr    { $$ = $2; }
    ;

repeat_count
    : nonclass_expr     { $$ = $1; }
    | FOREVER           { $$ = nullptr; }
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
