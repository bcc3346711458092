#!/usr/bin/env bash
# Whole-store saves for Outlook against our own EML save of the same store
# and against the floor of any PST save, a copy of the store made durable
# (`cp` then `sync` of the copy), in the same run, in rounds: each round runs
# the four in turn (the order turns round by round), each into a fresh
# folder. Per store it prints the median wall and CPU seconds (user plus
# system, the engine's included) of each, the medians of the round-by-round
# ratios MSG/EML, PST/EML, PST/floor and MSG/floor, the peak memory of the
# command line and of the engine apart, and the load average before and
# after the store's rounds.
#
#   bench/outlook_save.sh [STORE...]
#   ROUNDS=5 PIN=0,1 bench/outlook_save.sh STORE   (pinned to two cores)
#   MORVANE_CLI=path/to/morvane-cli bench/outlook_save.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cli=${MORVANE_CLI:-$here/build/morvane-cli}
fixtures=$here/../shared/fixtures/stores
[ -x "$cli" ] || { echo "build first: make (or set MORVANE_CLI)" >&2; exit 1; }
if [ $# -eq 0 ]; then
  set -- "$fixtures/enron.pst" "$fixtures/ost4k-calendar.ost" "$fixtures/ost4k-pdf.ost"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-outlook-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/bench_lib.sh
. "$here/bench/bench_lib.sh"

# The engine's own peak: its VmHWM, read while it runs (it is the command
# line's child, and time reports the larger of the two only).
engine_peak() {
  local top=$1 peak=0 kb pid kids
  while kill -0 "$top" 2>/dev/null; do
    kids=$(pgrep -P "$top" || true)
    kids="$kids $(for pid in $kids; do pgrep -P "$pid" || true; done)"
    for pid in $kids; do
      [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = morvane-engine ] || continue
      kb=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
      [ "${kb:-0}" -gt "$peak" ] && peak=$kb
    done
    sleep 0.05
  done
  # "-" when the save was over before a look could catch the engine.
  if [ "$peak" -gt 0 ]; then echo "$peak"; else echo "-"; fi
}

run() {  # run FORMAT STORE: one timed run into a fresh folder
  local format=$1 store=$2 out=$work/out
  rm -rf "$out"; mkdir -p "$out"
  case $format in
    floor) measure sh -c 'cp "$1" "$2" && sync "$2"' sh "$store" "$out/copy.pst" ;;
    *) measure "$cli" save "$store" --format "$format" --dest "$out" --all --quiet ;;
  esac
}

echo "rounds: $ROUNDS${PIN:+, pinned to cores $PIN}; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %11s\n' store eml_s msg_s pst_s floor_s \
  msg/eml pst/eml pst/flr msg/flr eml_cpu msg_cpu pst_cpu flr_cpu peak_MB eng_MB load
formats=(eml msg pst floor)
for store in "$@"; do
  name=$(basename "$store")
  cat "$store" > /dev/null
  for f in "${formats[@]}"; do : >"$work/$f"; done
  before=$(load1)
  for ((r = 0; r < ROUNDS; r++)); do
    for ((i = 0; i < ${#formats[@]}; i++)); do
      f=${formats[$(((i + r) % ${#formats[@]}))]}
      run "$f" "$store" >>"$work/$f"
    done
  done
  # One more PST save for the engine's own peak memory (time gives the
  # larger of the command line's and the engine's).
  rm -rf "$work/out"; mkdir -p "$work/out"
  "${pin[@]}" "$cli" save "$store" --format pst --dest "$work/out" --all \
    --quiet >/dev/null 2>&1 &
  eng=$(engine_peak $!)
  wait || true
  after=$(load1)
  printf '%-22s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %11s\n' "$name" \
    "$(col_median "$work/eml" 1)" "$(col_median "$work/msg" 1)" "$(col_median "$work/pst" 1)" \
    "$(col_median "$work/floor" 1)" \
    "$(paired_ratio "$work/msg" "$work/eml" 1)" "$(paired_ratio "$work/pst" "$work/eml" 1)" \
    "$(paired_ratio "$work/pst" "$work/floor" 1)" "$(paired_ratio "$work/msg" "$work/floor" 1)" \
    "$(col_median "$work/eml" 2)" "$(col_median "$work/msg" 2)" "$(col_median "$work/pst" 2)" \
    "$(col_median "$work/floor" 2)" \
    "$(mb "$(col_median "$work/pst" 3)")" "$([ "$eng" = - ] && echo - || mb "$eng")" "$before→$after"
done
echo "_s = median wall seconds, _cpu = median user+system seconds (the engine's included);"
echo "ratios = medians of the round-by-round ratios; floor (flr) = cp of the store plus sync of the copy;"
echo "peak_MB = the larger of the command line's and the engine's peaks in the PST saves, eng_MB = the"
echo "engine's own peak (sampled while it runs); load = 1-minute load before→after"
