#!/usr/bin/env bash
# Times imgbundle -x of 8,000 frames against a libpng-only floor that writes
# the same frames with the same chunks, in turns, and then imgbundle -c of
# the 8,000 PNG files back into an archive. Wall and processor (user +
# system) seconds; on a shared machine the processor time is the steadier.
#   bench/imgbundle/run.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-3}
work=${WORK:-/tmp/vorel_bench_imgbundle}
rm -rf "$work"
mkdir -p "$work/out" "$work/floor"
"$build/bench/bench_imgbundle_png_floor" gen "$work"
frames=8000
timed() {  # prints "wall cpu" of the command
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time"
}
rate() { echo "$frames / $1" | bc -l | xargs printf '%.0f'; }
for r in $(seq 1 "$rounds"); do
    rm -rf "$work/floor" && mkdir "$work/floor"
    read -r fw fc < <("$build/bench/bench_imgbundle_png_floor" floor "$work/floor")
    rm -rf "$work/out" && mkdir "$work/out"
    read -r xw xc < <(cd "$work" && timed "$build/bin/imgbundle" -x x.txt)
    printf 'round %d: floor %.2f s wall, %.2f s cpu (%s frames/s cpu); imgbundle -x %.2f s wall, %.2f s cpu (%s frames/s cpu); %.0f%% of the floor rate (cpu), %.0f%% (wall)\n' \
        "$r" "$fw" "$fc" "$(rate "$fc")" "$xw" "$xc" "$(rate "$xc")" \
        "$(echo "100 * $fc / $xc" | bc -l)" "$(echo "100 * $fw / $xw" | bc -l)"
done
for r in $(seq 1 "$rounds"); do
    rm -f "$work/new.vga"
    read -r cw cc < <(cd "$work" && timed "$build/bin/imgbundle" -c c.txt)
    same=$(cmp -s <(tail -c +129 "$work/new.vga") <(tail -c +129 "$work/shapes.vga") && echo "same objects" || echo "OBJECTS DIFFER")
    printf 'round %d: imgbundle -c %.2f s wall, %.2f s cpu (%s frames/s wall), %s\n' "$r" "$cw" "$cc" "$(rate "$cw")" "$same"
done
