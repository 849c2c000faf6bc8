#!/usr/bin/env bash
# Runs the archive benchmark and times `cat` on the same file for comparison.
#   bench/archives/run.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
bench="$build/bench/bench_archives_read_all"
archive=${ARCHIVE:-/tmp/vorel_bench_archive.flx}
"$bench" "$archive" --generate --runs 1 >/dev/null
cat "$archive" >/dev/null   # warm the page cache for both
best=""
for _ in 1 2 3; do
    start=$(date +%s.%N)
    cat "$archive" >/dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
done
echo "cat, best of 3: $best s"
"$bench" "$archive" --runs 3
