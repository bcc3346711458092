#!/usr/bin/env bash
# Whole-store saves for Outlook against our own EML save of the same store,
# same run: MSG files and a PST through the engine, three runs each, median
# wall time and peak memory (the largest of morvane-cli and the engine it
# waits for), and the ratios MSG/EML and PST/EML. The CPU seconds (user and
# system, the engine's included) and their ratios are printed too: on a
# shared machine they say more than wall times do.
#
#   bench/outlook_save.sh [STORE...]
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

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# One save into a fresh folder; prints "seconds kilobytes cpu-seconds".
measure() {
  local format=$1 store=$2 out=$work/$1
  rm -rf "$out"
  local start end
  start=$(date +%s%N)
  if ! /usr/bin/time -f "%M %U %S" -o "$work/t" "$cli" save "$store" --format "$format" --dest "$out" --all --quiet \
      >"$work/log" 2>&1; then
    echo "failed: $format $store: $(tail -3 "$work/log" | tr '\n' ' ')" >&2
  fi
  end=$(date +%s%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')" \
    "$(grep -E '^[0-9]+ [0-9.]+ [0-9.]+$' "$work/t" | tail -1 | awk '{ printf "%s %.2f", $1, $2 + $3 }')"
}

printf '%-22s %8s %8s %8s %9s %9s %8s %8s %8s %8s %8s %8s %9s %9s\n' store eml_s msg_s pst_s msg/eml pst/eml \
  eml_MB msg_MB pst_MB eml_cpu msg_cpu pst_cpu cpu_m/e cpu_p/e
for store in "$@"; do
  name=$(basename "$store")
  cat "$store" > /dev/null
  declare -A t=() m=() c=()
  for format in eml msg pst; do
    ts=(); ms=(); cs=()
    for _ in 1 2 3; do
      read -r a b u < <(measure "$format" "$store")
      ts+=("$a"); ms+=("$b"); cs+=("$u")
    done
    t[$format]=$(printf '%s\n' "${ts[@]}" | median)
    m[$format]=$(printf '%s\n' "${ms[@]}" | median)
    c[$format]=$(printf '%s\n' "${cs[@]}" | median)
  done
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
  mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
  printf '%-22s %8s %8s %8s %9s %9s %8s %8s %8s %8s %8s %8s %9s %9s\n' "$name" "${t[eml]}" "${t[msg]}" "${t[pst]}" \
    "$(ratio "${t[msg]}" "${t[eml]}")" "$(ratio "${t[pst]}" "${t[eml]}")" \
    "$(mb "${m[eml]}")" "$(mb "${m[msg]}")" "$(mb "${m[pst]}")" "${c[eml]}" "${c[msg]}" "${c[pst]}" \
    "$(ratio "${c[msg]}" "${c[eml]}")" "$(ratio "${c[pst]}" "${c[eml]}")"
done
