#!/usr/bin/env bash
# qkc against luac5.4 on generated programs of 1,000 to 100,000 lines.
#   bench/qkc/run.sh [BUILD_DIR] [--sizes 1000,10000] [--runs N] [--no-loops]
# Needs Debian's lua5.4 (apt-get install -y lua5.4).
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/run.py" "$@"
