#!/usr/bin/env python3
# Usage: make_dictionaries.py
# Writes the fuzz dictionaries fuzz/seeds/stl.dict (the STL producer
# signatures, the other texts producer identification compares with and the
# ASCII STL words) and fuzz/seeds/vrml2.dict (the VRML 2.0
# keywords, node types, field names, field types and producer signatures),
# taken from the readers' own tables so that they stay in step.
import os, re

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)

def literal_text(literal):
    return bytes(literal, 'ascii').decode('unicode_escape').encode('latin-1')

def string_literals(line):
    return [literal_text(m) for m in re.findall(r'"((?:[^"\\]|\\.)*)"', line)]

def entry(data):
    out = ''
    for b in data:
        if b in (0x22, 0x5C): out += '\\' + chr(b)
        elif 32 <= b < 127: out += chr(b)
        else: out += '\\x%02X' % b
    return '"' + out + '"'

def write(name, heading, words):
    seen, lines = set(), ['# ' + heading + ' (written by make_dictionaries.py).']
    for w in words:
        w = w[:64]  # the fuzzer's longest dictionary word; the rest comes by mutation
        if w and w not in seen:
            seen.add(w)
            lines.append(entry(w))
    with open(os.path.join(here, 'seeds', name), 'w') as f:
        f.write('\n'.join(lines) + '\n')

def first_of_table_rows(path):
    words = []
    for line in open(path, encoding='utf-8'):
        if line.lstrip().startswith('{"'):
            words.append(string_literals(line)[0])
    return words

def compared_literals(path):
    # The texts the identification compares file bytes with, outside the table.
    words = []
    for line in open(path, encoding='utf-8'):
        if re.search(r'\b(BytesAre|BytesEqual|startsWith|CompareBytes)\(|constexpr char', line):
            words += string_literals(line)
    return words

stl_producer = os.path.join(root, 'mesh', 'stl_producer.cpp')
stl = first_of_table_rows(stl_producer) + compared_literals(stl_producer)
stl += [w.encode() for w in ['solid ', 'facet normal ', 'outer loop', 'vertex ', 'endloop', 'endfacet',
                              'endsolid', 'COLOR=', 'MATERIAL=', ' 1e+38', '-0.0']]
write('stl.dict', 'STL producer signatures and texts, ASCII STL words', stl)

vrml2 = []
# The node table and the field names of each node type (its own header).
for name in ['vrml2_nodes.cpp', 'vrml2_node_fields.h']:
    for line in open(os.path.join(root, 'mesh', name), encoding='utf-8'):
        if 'static_assert' in line or '#include' in line: continue
        for literal in re.findall(r'"((?:[^"\\]|\\.)*)"', line):
            vrml2 += [w for w in literal_text(literal).split(b'\0') if w]
tokens = open(os.path.join(root, 'mesh', 'vrml2_tokens.cpp'), encoding='utf-8').read()
vrml2 += [w.encode() for w in re.findall(r'Matches\(word, "([A-Za-z]+)"', tokens)]
vrml2 += first_of_table_rows(os.path.join(root, 'mesh', 'vrml2_producer.cpp'))
vrml2 += [w.encode() for w in ['#VRML V2.0 utf8\n', '{', '}', '[', ']', ' url "', '.wrl', '.png', '.bmp']]
write('vrml2.dict', 'VRML 2.0 keywords, node types, field names and types, producer signatures', vrml2)
