#!/usr/bin/python3
"""Writes q7opcodes.data, qkdump's opcode table, from the rows below.

Each row: opcode, mnemonic, parameter size types, pops, pushes, flags,
assembler template, assembler comment, script template. The assembler
templates write the operand syntax of qkasm (variables "[slot]", flags
"flag:[n]", externs "extern:[n]", data labels "L" + offset, code labels by
offset, intrinsics "_@count (number)"), so that a listing reassembles. The
script templates write Quirkscript that qkc compiles back to the same
bytes where the language has a form for the operation.

Run: make_opcodes.py > q7opcodes.data
"""
import sys

LOOP16 = 'u16,u16,u16,u16,rel16'
LOOP32 = 'u16,u16,u16,u16,rel32'

# Binary operators: operand 2 is the left side (pushed first).
BINARY = [
    (0x09, 'add', '+'), (0x0A, 'sub', '-'), (0x0B, 'div', '/'), (0x0C, 'mul', '*'),
    (0x0D, 'mod', '%%'), (0x0E, 'and', '&&'), (0x0F, 'or', '||'),
    (0x16, 'cmpgt', '>'), (0x17, 'cmplt', '<'), (0x18, 'cmpge', '>='), (0x19, 'cmple', '<='),
    (0x1A, 'cmpne', '!='), (0x22, 'cmpeq', '=='), (0x30, 'in', 'in'), (0x4A, 'arra', '&'),
]

LABEL = 'label%f*_%s1'

ROWS = []


def row(op, name, params='', pop=0, push=0, flags=(), asm=None, comment='', qks=''):
    ROWS.append((op, name, params, pop, push, tuple(flags), asm if asm is not None else name, comment, qks))


for op, name, sym in BINARY:
    row(op, name, pop=2, push=1, flags=['paren'], qks='%%p2 %s %%p1' % sym)

row(0x02, 'loop', LOOP16, asm='loop\t[%s1] [%s2] [%s3] [%s4] %s5',
    qks='/* loop over [%v4]: element [%v1], counter [%v2], size [%v3], done: goto label%f*_%s5 */',
    flags=['nosemicolon', 'not_param'])
row(0x82, 'loop32', LOOP32, asm='loop32\t[%s1] [%s2] [%s3] [%s4] %s5',
    qks='/* loop over [%v4]: element [%v1], counter [%v2], size [%v3], done: goto label%f*_%s5 */',
    flags=['nosemicolon', 'not_param'])
row(0x5C, 'staticloop', LOOP16, asm='staticloop\t[%s1] [%s2] [%s3] [%s4] %s5',
    qks='/* loop over %vs4: element [%v1], counter [%v2], size [%v3], done: goto label%f*_%s5 */',
    flags=['nosemicolon', 'not_param', 'staticref', 'loop'])
row(0xDC, 'staticloop32', LOOP32, asm='staticloop32\t[%s1] [%s2] [%s3] [%s4] %s5',
    qks='/* loop over %vs4: element [%v1], counter [%v2], size [%v3], done: goto label%f*_%s5 */',
    flags=['nosemicolon', 'not_param', 'staticref', 'loop'])
row(0x5F, 'clsvarloop', LOOP16, asm='clsvarloop\t[%s1] [%s2] [%s3] [%s4] %s5',
    qks='/* loop over %vc4: element [%v1], counter [%v2], size [%v3], done: goto label%f*_%s5 */',
    flags=['nosemicolon', 'not_param'])
row(0xDF, 'clsvarloop32', LOOP32, asm='clsvarloop32\t[%s1] [%s2] [%s3] [%s4] %s5',
    qks='/* loop over %vc4: element [%v1], counter [%v2], size [%v3], done: goto label%f*_%s5 */',
    flags=['nosemicolon', 'not_param'])
row(0x2E, 'initloop', asm='initloop', qks='/* start of an array loop */', flags=['nosemicolon', 'not_param'])
row(0xAE, 'initloop32', asm='initloop32', qks='/* start of an array loop */', flags=['nosemicolon', 'not_param'])

row(0x04, 'startconv', 'rel16', asm='startconv\t%s1',
    qks='/* converse: when no answer is left, goto label%f*_%s1 */', flags=['nosemicolon', 'not_param'])
row(0x84, 'startconv32', 'rel32', asm='startconv32\t%s1',
    qks='/* converse: when no answer is left, goto label%f*_%s1 */', flags=['nosemicolon', 'not_param'])
row(0x05, 'jne', 'rel16', 1, asm='jne\t%s1', qks='if (%p1) {} else goto ' + LABEL)
row(0x85, 'jne32', 'rel32', 1, asm='jne32\t%s1', qks='if (%p1) {} else goto ' + LABEL)
row(0x06, 'jmp', 'rel16', asm='jmp\t%s1', qks='goto ' + LABEL)
row(0x86, 'jmp32', 'rel32', asm='jmp32\t%s1', qks='goto ' + LABEL)
row(0x07, 'cmps', 'u16,rel16', asm='cmps\t%s1 %s2',
    qks='/* case: compare %d1 answers, no match: goto label%f*_%s2 */', flags=['nosemicolon', 'not_param'])
row(0x87, 'cmps32', 'u16,rel32', asm='cmps32\t%s1 %s2',
    qks='/* case: compare %d1 answers, no match: goto label%f*_%s2 */', flags=['nosemicolon', 'not_param'])
row(0x31, 'conv_something', 'u16,rel16', asm='conv_something\t%s1 %s2',
    qks='/* case %d1, no match: goto label%f*_%s2 */', flags=['nosemicolon', 'not_param'])
row(0xB1, 'conv_something32', 'u16,rel32', asm='conv_something32\t%s1 %s2',
    qks='/* case %d1, no match: goto label%f*_%s2 */', flags=['nosemicolon', 'not_param'])
row(0x40, 'endconv', asm='endconv', qks='endconv')

row(0x10, 'not', pop=1, push=1, flags=['paren'], qks='!%p1')
row(0x12, 'pop', 'u16', 1, asm='pop\t[%s1]', qks='%v1 = %p1')
row(0x13, 'push true', push=1, asm='push\ttrue', qks='true')
row(0x14, 'push false', push=1, asm='push\tfalse', qks='false')
row(0x1C, 'addsi', 'u16', asm='addsi\tL%s1', comment='\t; "%tc1"', qks='message("%t1")')
row(0x9C, 'addsi32', 'u32', asm='addsi32\tL%s1', comment='\t; "%tc1"', qks='message("%t1")')
row(0x1D, 'pushs', 'u16', push=1, asm='pushs\tL%s1', comment='\t; "%tc1"', qks='"%t1"')
row(0x9D, 'pushs32', 'u32', push=1, asm='pushs32\tL%s1', comment='\t; "%tc1"', qks='"%t1"')
row(0x1E, 'arrc', 'u16', 0xFF, 1, asm='arrc\t%s1', qks='[%p,]')
row(0x1F, 'pushi', 'u16', push=1, asm='pushi\t%s1', comment='\t; %d1', qks='%d1')
row(0x9F, 'pushi32', 'u32', push=1, asm='pushi32\t%n1', comment='\t; %d1', qks='(long)0x%n1')
row(0x44, 'pushb', 'u8', push=1, asm='pushb\t%b1', comment='\t; %d1', qks='(byte)%d1')
row(0x21, 'push', 'u16', push=1, asm='push\t[%s1]', qks='%v1')
row(0x24, 'call', 'u16', flags=['call_effect'], asm='call\textern:[%s1]', comment='\t; %f1', qks='%f1(%p,)')
row(0xA4, 'call32', 'u32', flags=['function_effect'], asm='call32\t%n1', comment='\t; %f#1', qks='%f#1(%p,)')
row(0x47, 'calle', 'u16', 1, flags=['function_effect'], asm='calle\t%s1', comment='\t; %f#1',
    qks='%p1->%f#1(%p+2)')
row(0xC7, 'calle32', 'u32', 1, flags=['function_effect'], asm='calle32\t%n1', comment='\t; %f#1',
    qks='%p1->%f#1(%p+2)')
row(0x52, 'callo', 'u16', 1, flags=['function_effect'], asm='callo\t%s1', comment='\t; %f#1',
    qks='%p1->%f#1.original(%p+2)')
row(0x25, 'ret', asm='ret', qks='return')
row(0x2C, 'ret2', asm='ret2', qks='return /* ret2 */')
row(0x2D, 'retv', pop=1, flags=['return'], asm='retv', qks='return %p1')
row(0x32, 'retz', flags=['return'], asm='retz', qks='return 0')
row(0x26, 'aidx', 'u16', 1, 1, asm='aidx\t[%s1]', qks='%v1[%p1]')
row(0x5A, 'aidxs', 'u16', 1, 1, flags=['staticref'], asm='aidxs\t[%s1]', qks='%vs1[%p1]')
row(0x5D, 'aidxclsvar', 'u16', 1, 1, asm='aidxclsvar\t[%s1]', qks='%vc1[%p1]')
row(0x46, 'setarrayelem', 'u16', 2, asm='setarrayelem\t%s1', qks='%v1[%p1] = %p2')
row(0x5B, 'setstaticarrayelem', 'u16', 2, flags=['staticref'], asm='setstaticarrayelem\t%s1',
    qks='%vs1[%p1] = %p2')
row(0x5E, 'setclsvararrayelem', 'u16', 2, asm='setclsvararrayelem\t%s1', qks='%vc1[%p1] = %p2')
row(0x2F, 'addsv', 'u16', asm='addsv\t[%s1]', qks='message(%v1)')
row(0x33, 'say', asm='say', qks='say()')
row(0x38, 'callis', 'u16,u8', 0xFE, 1, asm='callis\t_@%d2 (%s1)', comment='\t; %i1', qks='%i1(%p,)')
row(0x39, 'calli', 'u16,u8', 0xFE, 0, asm='calli\t_@%d2 (%s1)', comment='\t; %i1', qks='%i1(%p,)')
row(0x3E, 'push itemref', push=1, asm='push\titemref', qks='item')
row(0x3F, 'abrt', flags=['abort'], asm='abrt', qks='abort')
row(0xBF, 'throw', pop=1, flags=['abort'], asm='throw', qks='throw %p1')
row(0x42, 'pushf', 'u16', push=1, asm='pushf\tflag:[%s1]', qks='gflags[%g1]')
row(0x43, 'popf', 'u16', 1, asm='popf\tflag:[%s1]', qks='gflags[%g1] = %p1')
row(0xC2, 'pushfvar', pop=1, push=1, asm='pushfvar', qks='gflags[%p1]')
row(0xC3, 'popfvar', pop=2, asm='popfvar', qks='gflags[%p1] = %p2')
row(0x48, 'push eventid', push=1, asm='push\teventid', qks='event')
row(0x4B, 'pop eventid', pop=1, asm='pop\teventid', qks='event = %p1')
row(0x60, 'push choice', push=1, asm='push\tchoice', qks='user_choice')
row(0x4C, 'dbgline', 'u16', asm='dbgline\t%s1', qks='/* line %d1 */', flags=['nosemicolon', 'not_param'])
row(0x4D, 'dbgfunc', 'u16,u16', flags=['debug', 'nosemicolon', 'not_param'], asm='dbgfunc\tL%s1 L%s2',
    qks='/* debug information: "%t1" */')
row(0xCD, 'dbgfunc32', 'u32,u32', flags=['debug', 'nosemicolon', 'not_param'], asm='dbgfunc32\tL%s1 L%s2',
    qks='/* debug information: "%t1" */')
row(0x50, 'push static', 'u16', push=1, flags=['staticref'], asm='push\tstatic [%s1]', qks='%vs1')
row(0x51, 'pop static', 'u16', 1, flags=['staticref'], asm='pop\tstatic [%s1]', qks='%vs1 = %p1')
row(0x54, 'push clsvar', 'u16', push=1, asm='push\tclsvar [%s1]', qks='%vc1')
row(0x55, 'pop clsvar', 'u16', 1, asm='pop\tclsvar [%s1]', qks='%vc1 = %p1')
row(0x53, 'callind', pop=2, asm='callind', qks='%p2->(*%p1)()')
# Two values (callee and item) plus parameter 1 arguments: 0x100 - (2 << 5 | 1).
row(0xD4, 'callindex', 'u8', 0xBF, asm='callindex\t%b1', qks='%p2->(*%p1)(%p+3)')
row(0x56, 'callm', 'u16', flags=['method_effect'], asm='callm\t%s1', qks='%p1->/*method %d1*/(%p+2)')
row(0x57, 'callms', 'u16,u16', flags=['method_effect'], asm='callms\t%s1 %s2', comment='\t; %fm21',
    qks='%p1->%fm21(%p+2)')
row(0x58, 'clscreate', 'u16', flags=['new_effect'], push=1, asm='clscreate\t%s1', comment='\t; %c1',
    qks='new %c1(%p,)')
row(0x59, 'classdel', pop=1, asm='classdel', qks='delete %p1')
row(0x61, 'starttry', 'rel16', asm='starttry\t%s1', qks='/* try: on an exception goto label%f*_%s1 */',
    flags=['nosemicolon', 'not_param'])
row(0xE1, 'starttry32', 'rel32', asm='starttry32\t%s1', qks='/* try: on an exception goto label%f*_%s1 */',
    flags=['nosemicolon', 'not_param'])
row(0x62, 'endtry', asm='endtry', qks='/* end of try */', flags=['nosemicolon', 'not_param'])


def escape(text):
    text = text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')
    return '`' + text + '`'


def main():
    out = sys.stdout
    out.write('<opcodes>\n')
    out.write('  <!-- qkdump opcode table: written by make_opcodes.py -->\n')
    for op, name, params, pop, push, flags, asm, comment, qks in sorted(ROWS):
        tag = '0x%02X' % op
        out.write('  <%s>\n' % tag)
        out.write('    <name>%s</name>\n' % escape(name))
        out.write('    <asm_nmo>%s</asm_nmo>\n' % escape(asm))
        if comment:
            out.write('    <asm_comment>%s</asm_comment>\n' % escape(comment))
        if qks:
            out.write('    <qks_nmo>%s</qks_nmo>\n' % escape(qks))
        size = sum({'u8': 1, 'u16': 2, 'u32': 4, 'rel16': 2, 'rel32': 4}[p] for p in params.split(',') if p)
        out.write('    <num_bytes>%d</num_bytes>\n' % size)
        out.write('    <num_pop>0x%02X</num_pop>\n' % pop)
        out.write('    <num_push>%d</num_push>\n' % push)
        out.write('    <param_types>{%s}</param_types>\n' % params)
        for flag in flags:
            out.write('    <%s/>\n' % flag)
        out.write('  </%s>\n' % tag)
    out.write('</opcodes>\n')


if __name__ == '__main__':
    main()
