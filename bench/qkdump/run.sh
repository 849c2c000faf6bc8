#!/usr/bin/env bash
# qkdump -fs of a compiled file of 10,000 functions against qkc compiling it.
#   bench/qkdump/run.sh [BUILD_DIR] [--functions N] [--runs R]
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/run.py" "$@"
