#!/usr/bin/env bash
# Reads every entry of an Info-ZIP archive of 2,000 deflated files (about
# 50 MB uncompressed) with the zip reader and with `unzip -p ARCHIVE >
# /dev/null`, side by side in the same run; then the zip reader on an
# archive four times smaller, to show that its memory does not grow with
# the archive.
#   bench/zip/run.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
bench="$build/bench/bench_zip_read_all"
work=${WORK:-/tmp/vorel_bench_zip}
if [ ! -f "$work/large.zip" ]; then
    rm -rf "$work" && mkdir -p "$work"
    /usr/bin/python3 "$here/gen.py" "$work/large" 2000 25000
    /usr/bin/python3 "$here/gen.py" "$work/small" 500 25000
    (cd "$work/large" && /usr/bin/zip -q -r ../large.zip .)
    (cd "$work/small" && /usr/bin/zip -q -r ../small.zip .)
fi
ls -l "$work/large.zip" "$work/small.zip"
cat "$work/large.zip" "$work/small.zip" >/dev/null   # page cache
best=""
for _ in 1 2 3 4 5; do
    start=$(date +%s.%N)
    /usr/bin/unzip -p "$work/large.zip" >/dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
done
echo "unzip -p, best of 5: $best s"
/usr/bin/time -f "unzip -p peak RSS: %M KiB" /usr/bin/unzip -p "$work/large.zip" >/dev/null
"$bench" "$work/large.zip" --runs 5
echo "smaller archive:"
"$bench" "$work/small.zip" --runs 1
