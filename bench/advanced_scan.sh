#!/usr/bin/env bash
# Advanced scan against a plain sequential read of the same large file, for
# every variant: an ANSI and a Unicode store (512-byte pages) and a 4 KB-page
# store. Each sample store is padded with copies of itself to at least
# SIZE_MB, then `morvane-cli scan --advanced` and `cat FILE > /dev/null` are
# timed in the same run, five times each, alternating; the script prints
# the median wall times, their ratio and the scan's peak memory.
#
#   bench/advanced_scan.sh [SIZE_MB] [STORE...]
#
# SIZE_MB defaults to 1024; the stores default to one sample of each variant.
# Needs SIZE_MB of free space in $TMPDIR per store (one at a time).
# MORVANE_CLI names another build of the command line to time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cli="${MORVANE_CLI:-$here/build/morvane-cli}"
stores="$here/../shared/fixtures/stores"
size_mb=${1:-1024}
shift || true
if [ $# -gt 0 ]; then
  sources=("$@")
else
  sources=("$stores/pstsdk-sample2-ansi.pst" "$stores/enron.pst" "$stores/ost4k-calendar.ost")
fi
[ -x "$cli" ] || { echo "build first: make" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
measure() {  # prints "seconds kilobytes"
  # time's own wall clock has 10 ms steps, too coarse for a read of 1 GB
  # from the cache.
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/t" "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }') $(grep -E '^[0-9]+$' "$work/t" | tail -1)"
}

printf '%-28s %-8s %7s %9s %7s %7s %9s\n' store variant MB scan_s cat_s ratio peak_MB
for src in "${sources[@]}"; do
  big="$work/large.$(basename "$src")"
  cp "$src" "$big"
  chmod u+w "$big"
  while [ "$(stat -c %s "$big")" -lt $((size_mb * 1024 * 1024)) ]; do
    cat "$src" >> "$big"
  done
  variant=$("$cli" info "$src" | sed -n 's/.*variant \([a-z0-9]*\).*/\1/p')
  cat "$big" > /dev/null  # same cache state for both
  scan_t=(); scan_m=(); cat_t=()
  for _ in 1 2 3 4 5; do
    read -r t m < <(measure "$cli" scan "$big" --advanced --json)
    scan_t+=("$t"); scan_m+=("$m")
    read -r t _ < <(measure sh -c "cat '$big' > /dev/null")
    cat_t+=("$t")
  done
  st=$(printf '%s\n' "${scan_t[@]}" | median)
  ct=$(printf '%s\n' "${cat_t[@]}" | median)
  sm=$(printf '%s\n' "${scan_m[@]}" | sort -n | tail -1)
  ratio=$(awk -v a="$st" -v b="$ct" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
  printf '%-28s %-8s %7d %9s %7s %7s %9d\n' "$(basename "$src")" "$variant" \
    $(( $(stat -c %s "$big") / 1024 / 1024 )) "$st" "$ct" "$ratio" $((sm / 1024))
  rm -f "$big"
done
