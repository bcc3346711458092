#!/usr/bin/env python3
"""Converts every MSG file under a folder with Debian's msgconvert
(libemail-outlook-message-perl) and accounts for each warning it prints.

Usage: msgconvert_all.py MSG_DIR

Each file must convert (exit 0, a non-empty message written). Every line
msgconvert writes on stderr must be one of these, none of which is a fault
of the file:
- "Unknown FILE entry __substg1 0_XXXX1102 ..." or "..._XXXX101F ...": it
  knows no multiple-value properties (a real item's categories give the
  same);
- "... header with wide characters ..." and "Wide character in print":
  its MIME library's word on text above Latin-1, which it still writes;
- a line naming Bcc: it has no place for Bcc recipients;
- "Use of uninitialized value in string eq ... AddressInfo.pm": only for a
  file with a recipient that has a name and no address type, as the source
  item's own recipient had (a sync log addressed to a name alone, say).
Prints a count per kind; exit 0 when every line is accounted for, 1
otherwise, 77 when msgconvert is not installed.
"""
import collections
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

try:
    import olefile
except ImportError:  # pragma: no cover
    olefile = None

KNOWN = [
    ("multi-valued stream", re.compile(r"^Unknown FILE entry __substg1 0_[0-9A-F]{4}1(102|01F|01E|003|014|040|048) ")),
    ("wide characters", re.compile(r"header with wide characters at |^Wide character in print at ")),
    ("Bcc", re.compile(r"Bcc")),
]
NO_ADDRESS_TYPE = re.compile(r"^Use of uninitialized value in string eq at .*AddressInfo\.pm line \d+")


def recipient_without_address_type(path):
    """True when some recipient storage has no PR_ADDRTYPE stream."""
    if olefile is None:
        return False
    ole = olefile.OleFileIO(path)
    try:
        streams = {"/".join(e) for e in ole.listdir(streams=True, storages=False)}
        storages = {"/".join(e) for e in ole.listdir(streams=False, storages=True)}
    finally:
        ole.close()
    for s in storages:
        if "/" in s or not s.startswith("__recip_version1.0_"):
            continue
        if not any(t.startswith(s + "/__substg1.0_3002") for t in streams):
            return True
    return False


def convert(path, scratch):
    out = os.path.join(scratch, "%d.eml" % abs(hash(path)))
    r = subprocess.run(["msgconvert", "--outfile", out, path], capture_output=True, text=True, errors="replace")
    size = os.path.getsize(out) if os.path.exists(out) else 0
    if os.path.exists(out):
        os.remove(out)
    return path, r.returncode, size, [l for l in r.stderr.splitlines() if l.strip()]


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if shutil.which("msgconvert") is None:
        print("msgconvert is not installed")
        return 77
    files = []
    for root, _, names in os.walk(sys.argv[1]):
        files += [os.path.join(root, n) for n in names if n.endswith(".msg")]
    counts = collections.Counter()
    faults = []
    with tempfile.TemporaryDirectory() as scratch:
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for path, rc, size, lines in pool.map(lambda p: convert(p, scratch), sorted(files)):
                if rc != 0 or size == 0:
                    faults.append("%s: msgconvert exit %d, %d bytes written" % (path, rc, size))
                for line in lines:
                    kind = next((k for k, pattern in KNOWN if pattern.search(line)), None)
                    if kind is None and NO_ADDRESS_TYPE.search(line) and recipient_without_address_type(path):
                        kind = "recipient without address type"
                    if kind is None:
                        faults.append("%s: %s" % (path, line))
                    else:
                        counts[kind] += 1
    print("%d files converted" % (len(files) - sum(1 for f in faults if "msgconvert exit" in f)))
    for kind, n in sorted(counts.items()):
        print("  %d warning(s): %s" % (n, kind))
    for f in faults:
        print("UNEXPLAINED " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
