#!/bin/sh
# Code-generation cost against function size.
#   bench/compiler/run.sh <build-dir> [base-size]
# 1. Wall time of Qk_function::gen_code per shape at 1x, 10x and 100x.
# 2. With valgrind installed: instructions executed inside gen_code (one
#    run per size), which show the growth without the memory hierarchy.
set -e
bin="$1/bench/bench_compiler_codegen"
base="${2:-300}"
"$bin" "$base" || true
command -v valgrind >/dev/null || exit 0
echo
printf '%-20s %14s %14s %14s %7s %7s\n' shape "1x Ir" "10x Ir" "100x Ir" "10/1" "100/10"
for shape in tracked-variables temporaries concatenation-chain nested-if-else \
             else-if-ladder dead-blocks labels-and-gotos wide-jumps; do
    line="$shape"
    prev=""
    ratios=""
    for m in 1 10 100; do
        out=$(mktemp)
        QK_BENCH_RUNS=1 valgrind --tool=callgrind --callgrind-out-file="$out" \
            --toggle-collect='Qk_function::gen_code(std::ostream&)' \
            "$bin" "$base" "$shape" "$m" >/dev/null 2>&1
        ir=$(grep -E '^(summary|totals):' "$out" | head -1 | awk '{print $2}')
        rm -f "$out"
        line="$line $ir"
        if [ -n "$prev" ]; then ratios="$ratios $(awk -v a="$ir" -v b="$prev" 'BEGIN{printf "%.2f", a/b}')"; fi
        prev="$ir"
    done
    set -- $line
    printf '%-20s %14s %14s %14s %7s %7s\n' "$1" "$2" "$3" "$4" $ratios
done
