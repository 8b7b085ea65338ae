#!/usr/bin/env python3
"""The files of one folder, test or library, are compiled together (a unity build), so a name
defined at file scope in two of them either breaks the build or, worse, lets a call in one file
pick the other file's overload without a word. This lists every name defined at the top level
(column 0: types, functions, constants, g_/s_ variables, macros) in more than one file of a
folder that builds as a unity, and fails when there is one.

    unity-names.py <folder>...

Folders whose CMakeLists.txt says NO_UNITY, and files it marks SKIP_UNITY_BUILD_INCLUSION, are
compiled alone and not checked. A type alias repeated with the same right-hand side is allowed
(C++ accepts the repetition), and so is a function the folder's own headers declare: that is
the folder's interface, where overloads are meant."""
import collections
import os
import re
import sys

# A definition: the parameter list runs on to the next line, or a body follows on this one.
FUNCTION = re.compile(r'^(?:static\s+|inline\s+|constexpr\s+)*[\w:<>,\*&\s]+?[\s\*&]+(\w+)\s*\((?:[^;]*$|.*\{)')
TYPE = re.compile(r'^(?:class|struct|enum(?: class)?|union)\s+(\w+)')
CONSTANT = re.compile(r'^(?:static\s+)?(?:inline\s+)?(?:constexpr|const)\b[^=(]*?\b(\w+)\s*(?:\[[^\]]*\])?\s*(?:=|\{|\()')
VARIABLE = re.compile(r'^(?:static\s+)?[\w:<>,\s\*&]+?\s(g_\w+|s_\w+)\b')
ALIAS = re.compile(r'^using\s+(\w+)\s*=\s*(.*?);')
MACRO = re.compile(r'^#define\s+(\w+)')
NOT_NAMES = {'TEST', 'TEST_F', 'TEST_P', 'TYPED_TEST', 'INSTANTIATE_TEST_SUITE_P', 'main', 'operator',
             'if', 'for', 'while', 'return', 'switch', 'namespace', 'new', 'delete',
             # GoogleTest's printer hook, overloaded per printed type by design.
             'PrintTo'}


def top_level_names(path):
    names, aliases = set(), {}
    with open(path, errors='replace') as f:
        for line in f:
            m = ALIAS.match(line)
            if m:
                aliases[m.group(1)] = m.group(2)
                continue
            for pattern in (TYPE, CONSTANT, VARIABLE, MACRO):
                m = pattern.match(line)
                if m:
                    names.add(m.group(1))
            if line[:1].isalpha() and '(' in line and not line.startswith(('TEST', 'INSTANTIATE')):
                m = FUNCTION.match(line)
                if m and m.group(1) not in NOT_NAMES:
                    names.add(m.group(1))
    return names, aliases


def main(roots):
    clashes = []
    for folder, _, files in sorted(w for root in roots for w in os.walk(root)):
        cmake = os.path.join(folder, 'CMakeLists.txt')
        if not os.path.exists(cmake):
            continue
        text = open(cmake).read()
        if not ('vantro_test(' in text or 'vantro_library(' in text) or 'NO_UNITY' in text:
            continue
        declared = set()
        for h in (f for f in files if f.endswith('.h')):
            declared |= set(re.findall(r'\b(\w+)\s*\(', open(os.path.join(folder, h), errors='replace').read()))
        alone = set(re.findall(r'([\w.]+\.cpp)[^\n]*SKIP_UNITY_BUILD_INCLUSION', text))
        where = collections.defaultdict(set)
        alias_sides = collections.defaultdict(set)
        for name in sorted(f for f in files if f.endswith('.cpp') and f not in alone):
            names, aliases = top_level_names(os.path.join(folder, name))
            for n in names:
                where[n].add(name)
            for n, side in aliases.items():
                where[n].add(name)
                alias_sides[n].add(side)
        for n, fs in sorted(where.items()):
            if len(fs) > 1 and not (n in alias_sides and len(alias_sides[n]) == 1) and n not in declared:
                clashes.append(f'{folder}: {n}: {" ".join(sorted(fs))}')
    for c in clashes:
        print(c)
    if clashes:
        print(f'unity-names: {len(clashes)} name(s) defined in more than one file of a folder', file=sys.stderr)
        return 1
    print('unity-names: every file-scope name is unique within its folder')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:] or ['Lb', 'SIPClient', 'codecs', 'platform', 'tests']))
