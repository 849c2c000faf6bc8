#!/usr/bin/env bash
# qkc against luac5.4 on generated programs of 1,000 to 321,000 lines: wall
# time, peak memory and executed instructions (callgrind), side by side.
#   bench/qkc/run.sh [BUILD_DIR] [--sizes 1000,10000] [--runs N] [--no-loops]
#                    [--no-callgrind] [--qkc PATH] [--ref PATH]
# Needs Debian's lua5.4, valgrind and GNU time (apt-get install -y lua5.4 valgrind time).
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/run.py" "$@"
