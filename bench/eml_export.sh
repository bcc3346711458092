#!/usr/bin/env bash
# Whole-store EML export against readpst (Debian's pst-utils) on the same
# stores in the same run: three runs each, median wall time and median peak
# memory, and per store the ratio of the wall times (ours / readpst).
#
#   bench/eml_export.sh [STORE...]
#   MORVANE_CLI=path/to/morvane-cli bench/eml_export.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cli=${MORVANE_CLI:-$here/build/morvane-cli}
fixtures=$here/../shared/fixtures/stores
[ -x "$cli" ] || { echo "build first: make (or set MORVANE_CLI)" >&2; exit 1; }
command -v readpst >/dev/null || { echo "readpst not found: apt-get install pst-utils" >&2; exit 1; }
if [ $# -eq 0 ]; then
  set -- "$fixtures/enron.pst" "$fixtures/ost4k-calendar.ost" "$fixtures/ost4k-pdf.ost"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-eml-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Runs a command with a fresh, empty output folder; prints "seconds kilobytes".
measure() {
  local out=$1; shift
  rm -rf "$out"; mkdir -p "$out"
  # time's own wall clock has 10 ms steps, too coarse for these stores.
  local start end
  start=$(date +%s%N)
  if ! /usr/bin/time -f "%M" -o "$work/t" "$@" >"$work/log" 2>&1; then
    echo "failed ($(tail -1 "$work/t")): $*" >&2
  fi
  end=$(date +%s%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }') $(grep -E '^[0-9]+$' "$work/t" | tail -1)"
}
count_files() { find "$1" -type f | wc -l; }

printf '%-22s %9s %9s %7s %10s %10s %7s %7s\n' store ours_s readpst_s ratio ours_MB readpst_MB ours_n readpst_n
for store in "$@"; do
  name=$(basename "$store")
  cat "$store" > /dev/null  # same cache state for both
  ot=(); om=(); rt=(); rm_=()
  for _ in 1 2 3; do
    read -r t m < <(measure "$work/ours" "$cli" save "$store" --format eml --dest "$work/ours" --all --quiet)
    ot+=("$t"); om+=("$m")
    read -r t m < <(measure "$work/readpst" readpst -e -o "$work/readpst" "$store")
    rt+=("$t"); rm_+=("$m")
  done
  o=$(printf '%s\n' "${ot[@]}" | median); r=$(printf '%s\n' "${rt[@]}" | median)
  omm=$(printf '%s\n' "${om[@]}" | median); rmm=$(printf '%s\n' "${rm_[@]}" | median)
  ratio=$(awk -v a="$o" -v b="$r" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
  printf '%-22s %9s %9s %7s %10.1f %10.1f %7s %7s\n' "$name" "$o" "$r" "$ratio" \
    "$(awk -v k="$omm" 'BEGIN{print k/1024}')" "$(awk -v k="$rmm" 'BEGIN{print k/1024}')" \
    "$(count_files "$work/ours")" "$(count_files "$work/readpst")"
done
echo "ratio = our wall time / readpst's (median of 3; below 1 is faster); _n = files written"
