#!/usr/bin/env bash
# Whole-store EML export against readpst (Debian's pst-utils) in its
# fastest mode (`readpst -q -e -j 0`: one process, no forked jobs) on the
# same stores in the same run: three runs each, median wall time and median
# peak memory, and per store the ratio of the wall times (ours / readpst).
# With strace installed it also counts the system calls of one run each,
# per file written. The load average is printed first: on a shared machine
# it says how far to trust the times.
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

# System calls of one run per file written ("-" without strace).
calls_per_file() {
  local out=$1; shift
  command -v strace >/dev/null || { echo "-"; return; }
  rm -rf "$out"; mkdir -p "$out"
  strace -f -c -o "$work/calls" "$@" >/dev/null 2>&1 || true
  local total files
  total=$(awk '$NF == "total" { print $4 }' "$work/calls")
  files=$(count_files "$out")
  awk -v t="${total:-0}" -v f="$files" 'BEGIN { if (f > 0) printf "%.0f", t / f; else print "-" }'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || uptime)"
printf '%-22s %9s %9s %7s %10s %10s %7s %7s %9s %9s\n' store ours_s readpst_s ratio ours_MB readpst_MB ours_n readpst_n \
  ours_sc/f rp_sc/f
for store in "$@"; do
  name=$(basename "$store")
  cat "$store" > /dev/null  # same cache state for both
  ot=(); om=(); rt=(); rm_=()
  for _ in 1 2 3; do
    read -r t m < <(measure "$work/ours" "$cli" save "$store" --format eml --dest "$work/ours" --all --quiet)
    ot+=("$t"); om+=("$m")
    read -r t m < <(measure "$work/readpst" readpst -q -e -j 0 -o "$work/readpst" "$store")
    rt+=("$t"); rm_+=("$m")
  done
  o=$(printf '%s\n' "${ot[@]}" | median); r=$(printf '%s\n' "${rt[@]}" | median)
  omm=$(printf '%s\n' "${om[@]}" | median); rmm=$(printf '%s\n' "${rm_[@]}" | median)
  ratio=$(awk -v a="$o" -v b="$r" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
  on=$(count_files "$work/ours"); rn=$(count_files "$work/readpst")
  osc=$(calls_per_file "$work/ours" "$cli" save "$store" --format eml --dest "$work/ours" --all --quiet)
  rsc=$(calls_per_file "$work/readpst" readpst -q -e -j 0 -o "$work/readpst" "$store")
  printf '%-22s %9s %9s %7s %10.1f %10.1f %7s %7s %9s %9s\n' "$name" "$o" "$r" "$ratio" \
    "$(awk -v k="$omm" 'BEGIN{print k/1024}')" "$(awk -v k="$rmm" 'BEGIN{print k/1024}')" "$on" "$rn" "$osc" "$rsc"
done
echo "ratio = our wall time / readpst -j 0's (median of 3; below 1 is faster); _n = files written;"
echo "sc/f = system calls of one whole run per file written"
