#!/usr/bin/env bash
# Writes a large store of distinct mail-like items with our own PST writer,
# for the export and scan benchmarks (their figures on the small samples
# are mostly start-up):
#
#   bench/large_store.sh OUT.pst [SIZE_MB]     (default 1024)
#   bench/eml_export.sh OUT.pst                (then, for example)
#   bench/advanced_scan.sh 0 OUT.pst
#
# The items differ in subject, sender, date and body (300 B to 20 KB, an HTML
# body on every third, a 4-300 KB attachment on every fifth), a thousand to
# a folder. The store is checked with the independent checker.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: bench/large_store.sh OUT.pst [SIZE_MB]}
size_mb=${2:-1024}
ninja -C "$here/build" -j2 pst_writer_bench >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-large-store.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$here/build/pst_writer_bench" "$work" "$(awk -v m="$size_mb" 'BEGIN {print m / 1024}')" --mail
/usr/bin/python3 "$here/../shared/validators/pst_lint.py" "$work/large.pst" | tail -1
mv "$work/large.pst" "$out"
echo "$out"
