#!/usr/bin/env bash
# Advanced scan against a plain sequential read of the same large file.
# Builds a file of at least 1 GB from a sample store followed by copies of
# its own pages, then times `morvane-cli scan --advanced` and `cat FILE >
# /dev/null` in the same run, three times each, and prints the median wall
# times, their ratio and the scan's peak memory.
#
#   bench/advanced_scan.sh [SOURCE_STORE] [SIZE_MB]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cli="$here/build/morvane-cli"
src=${1:-$here/../shared/fixtures/stores/ost4k-calendar.ost}
size_mb=${2:-1024}
[ -x "$cli" ] || { echo "build first: make" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
big="$work/large.ost"
cp "$src" "$big"
chmod u+w "$big"
while [ "$(stat -c %s "$big")" -lt $((size_mb * 1024 * 1024)) ]; do
  cat "$src" >> "$big"
done
echo "input: $(basename "$src") padded to $(( $(stat -c %s "$big") / 1024 / 1024 )) MB"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
measure() {  # prints "seconds kilobytes"
  /usr/bin/time -f "%e %M" -o "$work/t" "$@" >/dev/null 2>&1 || true
  cat "$work/t"
}

cat "$big" > /dev/null  # same cache state for both
scan_t=(); scan_m=(); cat_t=()
for _ in 1 2 3; do
  read -r t m < <(measure "$cli" scan "$big" --advanced --json)
  scan_t+=("$t"); scan_m+=("$m")
  read -r t _ < <(measure sh -c "cat '$big' > /dev/null")
  cat_t+=("$t")
done
st=$(printf '%s\n' "${scan_t[@]}" | median)
ct=$(printf '%s\n' "${cat_t[@]}" | median)
sm=$(printf '%s\n' "${scan_m[@]}" | sort -n | tail -1)
echo "advanced scan: ${st}s (median of 3), peak memory $((sm / 1024)) MB"
echo "cat:           ${ct}s (median of 3)"
awk -v a="$st" -v b="$ct" 'BEGIN { if (b > 0) printf "ratio scan/cat: %.2f\n", a / b; else print "ratio: cat too fast to time" }'
