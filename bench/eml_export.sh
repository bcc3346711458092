#!/usr/bin/env bash
# Whole-store EML export against readpst (Debian's pst-utils) in its
# fastest mode (`readpst -q -e -j 0`: one process, no forked jobs) on the
# same stores in the same run, in pairs: each round runs both, in turn
# (which goes first alternates), each into a fresh, empty folder. Per store
# it prints the median wall and CPU seconds (user plus system) of each, the
# median of the round-by-round ratios (ours / readpst; below 1 is faster),
# both peak memories, the files each wrote, and the load average before and
# after the store's rounds (on a shared machine it says how far to trust
# the times). With strace installed it also counts the system calls of one
# run each, per file written.
#
#   bench/eml_export.sh [STORE...]
#   ROUNDS=9 PIN=0,1 bench/eml_export.sh STORE    (pinned to two cores)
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
# shellcheck source=bench/bench_lib.sh
. "$here/bench/bench_lib.sh"

count_files() { find "$1" -type f ! -name .morvane-saved | wc -l; }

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

echo "rounds: $ROUNDS${PIN:+, pinned to cores $PIN}; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %9s %9s %7s %8s %8s %7s %8s %8s %7s %7s %9s %9s %11s\n' store ours_s rp_s wall× \
  ours_cpu rp_cpu cpu× ours_MB rp_MB ours_n rp_n ours_sc/f rp_sc/f load
for store in "$@"; do
  name=$(basename "$store")
  cat "$store" > /dev/null  # same cache state for both
  : >"$work/a"; : >"$work/b"
  before=$(load1)
  for ((r = 0; r < ROUNDS; r++)); do
    for side in 0 1; do
      if [ $(((r + side) % 2)) -eq 0 ]; then
        rm -rf "$work/ours"; mkdir -p "$work/ours"
        measure "$cli" save "$store" --format eml --dest "$work/ours" --all --quiet >>"$work/a"
      else
        rm -rf "$work/readpst"; mkdir -p "$work/readpst"
        measure readpst -q -e -j 0 -o "$work/readpst" "$store" >>"$work/b"
      fi
    done
  done
  after=$(load1)
  on=$(count_files "$work/ours"); rn=$(count_files "$work/readpst")
  osc=$(calls_per_file "$work/ours" "$cli" save "$store" --format eml --dest "$work/ours" --all --quiet)
  rsc=$(calls_per_file "$work/readpst" readpst -q -e -j 0 -o "$work/readpst" "$store")
  printf '%-22s %9s %9s %7s %8s %8s %7s %8s %8s %7s %7s %9s %9s %11s\n' "$name" \
    "$(col_median "$work/a" 1)" "$(col_median "$work/b" 1)" "$(paired_ratio "$work/a" "$work/b" 1)" \
    "$(col_median "$work/a" 2)" "$(col_median "$work/b" 2)" "$(paired_ratio "$work/a" "$work/b" 2)" \
    "$(mb "$(col_median "$work/a" 3)")" "$(mb "$(col_median "$work/b" 3)")" "$on" "$rn" "$osc" "$rsc" \
    "$before→$after"
done
echo "_s = median wall seconds, _cpu = median user+system seconds, × = median of the round-by-round"
echo "ratios ours / readpst -j 0 (below 1 is faster); _n = files written;"
echo "sc/f = system calls of one whole run per file written; load = 1-minute load before→after"
