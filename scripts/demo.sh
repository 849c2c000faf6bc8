#!/usr/bin/env bash
# The main job on the bundled example: compile it with qkc, then turn the
# compiled file back into Quirkscript source and assembler text with qkdump.
set -euo pipefail
build="${1:-build}"
bin="$(cd "$build/bin" && pwd)"
example="$(pwd)/examples/example.qk"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cd "$out"
"$bin/qkc" -o example.qko "$example"
# Without an installed engine qkdump reads its data files from the working
# folder (-nc).
cp "$bin"/qkdump-data/*.data .
echo
echo "== qkdump -nc -iexample.qko -fs -a (Quirkscript source)"
"$bin/qkdump" -nc -iexample.qko -fs -a
echo
echo "== qkdump -nc -iexample.qko -fl -a (function list)"
"$bin/qkdump" -nc -iexample.qko -fl -a
