#!/usr/bin/env python3
"""Writes cmake/vantro-code-order.txt, the functions a headless phone runs, which the link places
together at the front of the program's text (cmake/VantroCodeOrder.cmake says why).

    code-order.py [build-dir]        (default: build/default, built with VANTRO_BENCH=ON)

It runs the bench's G.711 call (VantroCallProcesses: two headless phones through kamailio,
registration, the call, hang-up and quit) with both phones under valgrind's callgrind, which
names every function that ran, and keeps the names the program defines. While the bench runs,
the build's `vantro` is a small script that starts the real program under callgrind; the
program is put back however the run ends. Prefix with taskset to keep it to your cores. Run it
again after a change that renames or adds much of what a call runs: a stale list only costs
locality."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(ROOT, 'cmake', 'vantro-code-order.txt')
HEADER = """# The functions a headless phone runs in a call (mangled, sorted), placed first in the program's
# text by the link. Written by scripts/code-order.py; do not edit by hand.
"""


def defined_functions(binary):
    """The names of the functions (local or global) the program itself defines."""
    out = subprocess.run(['nm', '--defined-only', binary], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in 'tTwWi':
            names.add(fields[2])
    return names


def run_functions(profile):
    """Every function a callgrind profile names; a name is written out once, beside its number,
    on its first use as `fn=(id) name` or `cfn=(id) name`, and as `(id)` after that."""
    names = set()
    with open(profile, errors='replace') as f:
        for line in f:
            if line.startswith(('fn=(', 'cfn=(')):
                close = line.find(') ')
                if close > 0:
                    names.add(line[close + 2:].rstrip('\n'))
    return names


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'build', 'default'))
    program = os.path.join(build, 'vantro')
    bench = os.path.join(build, 'bench', 'vantro_bench')
    for needed in (program, bench):
        if not os.path.isfile(needed):
            sys.exit(f'{needed} is missing: build the program and the benchmarks first')
    if shutil.which('valgrind') is None:
        sys.exit('valgrind is missing')
    real = program + '.profiled'
    profiles = tempfile.mkdtemp(prefix='vantro-code-order-')
    os.rename(program, real)
    try:
        with open(program, 'w') as wrapper:
            wrapper.write('#!/bin/sh\nexec valgrind --tool=callgrind --demangle=no --dump-instr=no '
                          f'--callgrind-out-file={profiles}/callgrind.%p {real} "$@"\n')
        os.chmod(program, 0o755)
        run = subprocess.run([bench, '--benchmark_filter=^VantroCallProcesses'], capture_output=True, text=True)
    finally:
        os.replace(real, program)
    if run.returncode != 0 or 'error_occurred' in run.stdout or 'ERROR OCCURRED' in run.stdout:
        sys.exit('the profiled call did not run:\n' + run.stdout + run.stderr)
    found = glob.glob(os.path.join(profiles, 'callgrind.*'))
    if len(found) < 2:
        sys.exit(f'expected a profile of each phone in {profiles}, found {len(found)}')
    ran = set()
    for profile in found:
        ran |= run_functions(profile)
    ours = sorted(ran & defined_functions(program))
    with open(OUTPUT, 'w') as f:
        f.write(HEADER)
        f.writelines(name + '\n' for name in ours)
    shutil.rmtree(profiles)
    print(f'{len(ours)} functions written to {os.path.relpath(OUTPUT, ROOT)}')


if __name__ == '__main__':
    main()
