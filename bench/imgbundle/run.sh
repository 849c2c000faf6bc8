#!/usr/bin/env bash
# Times imgbundle -x of 8,000 frames against a libpng-only floor that writes
# the same frames with the same chunks, in turns, and then imgbundle -c of
# the 8,000 PNG files back into an archive.
#   bench/imgbundle/run.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-3}
work=${WORK:-/tmp/vorel_bench_imgbundle}
rm -rf "$work"
mkdir -p "$work/out" "$work/floor"
"$build/bench/bench_imgbundle_png_floor" gen "$work"
frames=8000
now() { date +%s.%N; }
for r in $(seq 1 "$rounds"); do
    rm -rf "$work/floor" && mkdir "$work/floor"
    floor=$("$build/bench/bench_imgbundle_png_floor" floor "$work/floor")
    rm -rf "$work/out" && mkdir "$work/out"
    start=$(now)
    (cd "$work" && "$build/bin/imgbundle" -x x.txt >/dev/null)
    end=$(now)
    t=$(echo "$end - $start" | bc)
    floor_t=${floor%% s,*}
    printf 'round %d: floor %s s (%.0f frames/s), imgbundle -x %.3f s (%.0f frames/s), %.1f%% of the floor rate\n' \
        "$r" "$floor_t" "$(echo "$frames / $floor_t" | bc -l)" "$t" "$(echo "$frames / $t" | bc -l)" \
        "$(echo "100 * $floor_t / $t" | bc -l)"
done
for r in $(seq 1 "$rounds"); do
    rm -f "$work/new.vga"
    start=$(now)
    (cd "$work" && "$build/bin/imgbundle" -c c.txt >/dev/null)
    end=$(now)
    t=$(echo "$end - $start" | bc)
    same=$(cmp -s <(tail -c +129 "$work/new.vga") <(tail -c +129 "$work/shapes.vga") && echo "same objects" || echo "OBJECTS DIFFER")
    printf 'round %d: imgbundle -c %.3f s (%.0f frames/s), %s\n' "$r" "$t" "$(echo "$frames / $t" | bc -l)" "$same"
done
