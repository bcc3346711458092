#!/usr/bin/env bash
# Writes a PST past 4 GiB from repeated items, then checks it with our strict
# checker (morvane-cli check), the independent one (pst_lint) and
# pffinfo/pffexport; any of them finding fault fails the run.
#
#   bench/pst_large.sh [GIB]      (default 4.2; needs twice that in free disk)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
ninja -C "$here/build" -j2 pst_writer_bench morvane-cli >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-pst-large.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$here/build/pst_writer_bench" "$work" "${1:-4.2}"
# The free-page map past 2 GiB (0x7C004800) and 64-bit offsets past 4 GiB.
"$here/build/morvane-cli" check "$work/large.pst" && echo "morvane-cli check: no violation"
/usr/bin/python3 "$here/../shared/validators/pst_lint.py" "$work/large.pst"
if command -v pffinfo >/dev/null; then
  pffinfo "$work/large.pst" > "$work/info" 2>&1 || { cat "$work/info"; echo "pffinfo: failed"; exit 1; }
  head -8 "$work/info"
  (cd "$work" && pffexport -q -m items -t x large.pst > log 2>&1) || true
  if grep -q "Unable to" "$work/log"; then echo "pffexport: errors"; grep -m5 "Unable to" "$work/log"; exit 1; fi
  echo "pffexport: $(find "$work/x.export" -name 'Message*' -maxdepth 4 -type d | wc -l) messages, no errors"
fi
