# Shared by the benchmarks: whole-process timing with wall and CPU seconds,
# paired rounds, medians, the load beside every figure, and a pinned mode.
#
#   ROUNDS=N     rounds of each pair (default 7)
#   PIN=CPUS     run every timed command, ours and the reference alike,
#                under `taskset -c CPUS` (for example PIN=0,1: a two-core
#                laptop on a larger machine)
# Source it; it needs $work (a private scratch folder) set first.

ROUNDS=${ROUNDS:-7}
PIN=${PIN:-}
pin=()
if [ -n "$PIN" ]; then
  command -v taskset >/dev/null || { echo "PIN needs taskset (util-linux)" >&2; exit 1; }
  pin=(taskset -c "$PIN")
fi

median() { sort -g | awk '{a[NR]=$1} END { if (NR) print a[int((NR+1)/2)]; else print "n/a" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
load1() { cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo "?"; }

# Runs one command (pinned when PIN is set); prints "wall cpu kilobytes":
# wall seconds, user plus system seconds of the command and every child it
# waited for (to the microsecond: time's own figures have 10 ms steps, too
# coarse for the small stores), and the largest resident size among them.
# A failing command is reported on stderr.
measure() {
  /usr/bin/python3 - "$work/run.log" "${pin[@]}" "$@" <<'PY'
import os, sys, time
log = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
argv = sys.argv[2:]
start = time.perf_counter()
pid = os.fork()
if pid == 0:
    os.dup2(log, 1); os.dup2(log, 2)
    try:
        os.execvp(argv[0], argv)
    finally:
        os._exit(127)
_, status, use = os.wait4(pid, 0)
wall = time.perf_counter() - start
if os.waitstatus_to_exitcode(status) != 0:
    tail = open(sys.argv[1], errors="replace").read().splitlines()[-2:]
    print("failed:", " ".join(argv), "(" + " ".join(tail) + ")", file=sys.stderr)
print("%.4f %.4f %d" % (wall, use.ru_utime + use.ru_stime, use.ru_maxrss))
PY
}

# The pairwise ratio of column COL (1 wall, 2 cpu) of two files of
# measure lines, round by round, then the median: a pair ran under the same
# load, so its ratio holds when the machine's speed drifts between rounds.
paired_ratio() {
  local a=$1 b=$2 col=$3
  paste -d' ' "$a" "$b" | awk -v c="$col" -v n=3 '{ x = $c; y = $(c + n); if (y > 0) print x / y }' | median |
    awk '{ if ($1 == "n/a") print; else printf "%.2f", $1 }'
}
col_median() { awk -v c="$2" '{ print $c }' "$1" | median; }
