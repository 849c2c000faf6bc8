#!/usr/bin/env bash
# The main job on the bundled example.
set -euo pipefail
build="${1:-build}"
bin="$build/bin"
if [ -x "$bin/qkc" ] && [ -f examples/example.qk ]; then
    out="$(mktemp -d)"
    trap 'rm -rf "$out"' EXIT
    "$bin/qkc" -o "$out/example.qko" examples/example.qk
    od -A x -t x1z -v "$out/example.qko"
else
    echo "Built programs:"
    for p in "$bin"/*; do
        [ -x "$p" ] && [ -f "$p" ] && echo "  $(basename "$p")"
    done
fi
