#!/bin/bash
# Benchmarks of arcbundle and msgbundle against the floor of what each job
# must do (see README.md). Usage: run.sh [BIN_DIR] [WORK_DIR]
# BIN_DIR holds the built programs (a Release build; the benchmark programs
# bench_tools_crc and bench_tools_msg_floor in BIN_DIR/../bench). WORK_DIR
# gets about 1 GB of workloads and is removed afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../build-release/bin}
work=${2:-/tmp/vorel-bench-tools.$$}
py=/usr/bin/python3
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

# best of 3 wall-clock seconds of a command (page cache warm after the first)
best() {
    local best=999999 t0 t1 t
    for _ in 1 2 3; do
        eval "$PREP" >/dev/null 2>&1 || true
        t0=$(date +%s.%N); eval "$1" >/dev/null 2>&1; t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc -l)
        if (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
    done
    printf '%.3f' "$best"
}
row() { printf '%-46s %8s s   floor %8s s   ratio %5.2f\n' "$1" "$2" "$3" "$(echo "$2 / $3" | bc -l)"; }

$py "$here/gen.py" flex list.flx 100000 1024
PREP=: ; row "arcbundle -l  100,000 x 1 KB" "$(best "$bin/arcbundle -l list.flx")" \
    "$(best "cat list.flx > /dev/null; seq 100000 | sed 's/$/\t1024/'")"

$py "$here/gen.py" files x20k 20000 4096
(cd x20k && "$bin/arcbundle" -c ../x.flx f*.bin >/dev/null)
tar -cf x.tar -C x20k .
mkdir -p xout tout
PREP="rm -rf xout tout; mkdir xout tout"
row "arcbundle -x  20,000 x 4 KB (floor: tar -x)" "$(best "cd xout && $bin/arcbundle -x ../x.flx; cd ..")" \
    "$(best "tar -xf x.tar -C tout")"

$py "$here/gen.py" files c10k 10000 20971
PREP="rm -f c10k/big.flx c10k/big_flx.h"
# floor: read every file, write the archive once, read it back once and
# checksum it at zlib's speed
crc="import sys, zlib; zlib.crc32(open(sys.argv[1], 'rb').read())"
row "arcbundle -c  10,000 files / 200 MB" "$(best "cd c10k && $bin/arcbundle -c big.flx f*.bin; cd ..")" \
    "$(best "cd c10k && cat f*.bin > big.flx && $py -c \"$crc\" big.flx; cd ..")"
(cd c10k && "$bin/arcbundle" -c big.flx f*.bin >/dev/null)
if [ -x "$bin/../bench/bench_tools_crc" ]; then "$bin/../bench/bench_tools_crc" c10k/big.flx; fi

$py "$here/gen.py" texts texts.txt 65536 200
"$bin/msgbundle" -c texts.flx texts.txt
# floor of msgbundle: the least work that writes the same bytes (msg_floor.cpp);
# a bare cat is shown beside it. The floor's output must match msgbundle's.
floor="$bin/../bench/bench_tools_msg_floor"
"$bin/msgbundle" -x texts.flx m.txt && "$floor" -x texts.flx f.txt && cmp m.txt f.txt
"$floor" -c f.flx texts.txt && cmp texts.flx f.flx
PREP="rm -f out.txt out.flx"
x=$(best "$bin/msgbundle -x texts.flx out.txt")
row "msgbundle -x  65,536 texts (floor: msg_floor)" "$x" "$(best "$floor -x texts.flx out.txt")"
row "msgbundle -x  65,536 texts (against cat)" "$x" "$(best "cat texts.flx > out.txt")"
c=$(best "$bin/msgbundle -c out.flx texts.txt")
row "msgbundle -c  65,536 texts (floor: msg_floor)" "$c" "$(best "$floor -c out.flx texts.txt")"
row "msgbundle -c  65,536 texts (against cat)" "$c" "$(best "cat texts.txt > out.flx")"
