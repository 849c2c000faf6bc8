#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build and reports, per target, the inputs
# executed and the findings (crash, leak, timeout and out-of-memory inputs).
#
#   fuzz/run.sh BUILD_DIR [TARGET...]
#
# FUZZ_SECONDS  time per target (default 600)
# FUZZ_JOBS     targets run at once (default 1)
# FUZZ_NICE     niceness of the runs (default 10)
#
# Each target starts from its seeds (fuzz/corpus/<name>/, every seed run
# first) and a working corpus in BUILD_DIR/fuzz-corpus/<name>/ that keeps
# what earlier runs found; findings go to BUILD_DIR/fuzz-findings/<name>/.
# The status is 1 when any target had a finding or failed to run.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: fuzz/run.sh BUILD_DIR [TARGET...]}"
shift
build="$(cd "$build" && pwd)"
seconds="${FUZZ_SECONDS:-600}"
jobs="${FUZZ_JOBS:-1}"
niceness="${FUZZ_NICE:-10}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in "$here"/*_fuzz.cpp; do
        [ -e "$source" ] || continue
        name="$(basename "$source" .cpp)"
        targets+=("${name%_fuzz}")
    done
fi
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no targets" >&2
    exit 1
fi

logs="$build/fuzz-logs"
mkdir -p "$logs"

run_one() {
    local name="$1"
    local binary="$build/bin/${name}_fuzz"
    local seeds="$here/corpus/$name"
    local corpus="$build/fuzz-corpus/$name"
    local findings="$build/fuzz-findings/$name"
    local log="$logs/$name.log"
    mkdir -p "$corpus" "$findings" "$seeds"
    if [ ! -x "$binary" ]; then
        echo "missing" > "$logs/$name.result"
        return
    fi
    local options=()
    local line
    while IFS= read -r line; do
        # shellcheck disable=SC2206
        options+=(${line#// fuzz-options:})
    done < <(grep -E '^// fuzz-options:' "$here/${name}_fuzz.cpp" 2>/dev/null || true)
    local before
    before="$(find "$findings" -type f | wc -l)"
    (cd "$findings" && nice -n "$niceness" "$binary" -max_total_time="$seconds" -timeout=25 \
        -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$findings/" \
        "${options[@]}" "$corpus" "$seeds" > "$log" 2>&1)
    local status=$?
    local after
    after="$(find "$findings" -type f | wc -l)"
    local execs
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    echo "${execs:-0} $((after - before)) $status" > "$logs/$name.result"
}

running=0
for name in "${targets[@]}"; do
    run_one "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

failed=0
printf '%-16s %14s %9s\n' target executions findings
for name in "${targets[@]}"; do
    read -r execs found status < "$logs/$name.result" || true
    if [ "${execs:-}" = "missing" ]; then
        printf '%-16s %14s %9s  (not built)\n' "$name" - -
        failed=1
        continue
    fi
    note=""
    if [ "${found:-0}" -ne 0 ] || [ "${status:-1}" -ne 0 ]; then
        failed=1
        note="  see $logs/$name.log and $build/fuzz-findings/$name/"
    fi
    printf '%-16s %14s %9s%s\n' "$name" "$execs" "$found" "$note"
done
exit "$failed"
