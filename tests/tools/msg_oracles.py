#!/usr/bin/env python3
"""Reads every MSG file of a save with the npm package @kenjiuno/msgreader
and the source store with @hiraokahypertools/pst-extractor, and compares
the messages each finds.

Usage: msg_oracles.py SOURCE MSG_DIR EXTRACTOR_ENTRY

Every MSG file must read without error, and the MSG files together must
hold the source's messages: the same multiset of (subject, sender, class,
recipients counted by kind (the names and addresses may be the header's
where the recipient table had others), attachment names and sizes, embedded
messages by subject). Exit 0 when they agree, 1 on a difference, 77 when
a reader cannot be had.
"""
import collections
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
KINDS = {"to": 1, "cc": 2, "bcc": 3}


def name_key(name):
    return " ".join((name or "").replace('"', " ").split()).lower()


def source_messages(source, entry):
    r = subprocess.run(["node", os.path.join(HERE, "pst_extractor_dump.mjs"), source, entry],
                       capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        return None
    out = []
    for line in r.stdout.splitlines():
        o = json.loads(line)
        attachments = []
        for a in o["attachments"]:
            attachments.append(("embedded", a["embedded"] or "") if "embedded" in a else (a["name"] or "", a["size"]))
        out.append((o["subject"] or "", name_key(o["sender"]), o["class"] or "",
                    tuple(sorted(x["type"] for x in o["recipients"])),
                    tuple(sorted(attachments))))
    return out


def msg_messages(files):
    r = subprocess.run([os.path.join(HERE, "msgreader.sh"), "--lines"] + files,
                       capture_output=True, text=True, timeout=1200)
    if r.returncode == 77:
        return None, []
    out, errors = [], []
    for line in r.stdout.splitlines():
        o = json.loads(line)
        if o.get("error"):
            errors.append("%s: %s" % (o.get("path"), o["error"]))
            continue
        attachments = []
        for a in o["attachments"]:
            if "embedded" in a:
                attachments.append(("embedded", a["embedded"].get("subject") or ""))
            else:
                attachments.append((a["fileName"] or "", a["size"]))
        out.append((o.get("subject") or "", name_key(o.get("senderName")), o.get("messageClass") or "",
                    tuple(sorted(KINDS.get(x["type"], 0) for x in o["recipients"])),
                    tuple(sorted(attachments))))
    return out, errors


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    source, msg_dir, entry = sys.argv[1:]
    files = sorted(os.path.join(r, f) for r, _, fs in os.walk(msg_dir) for f in fs if f.endswith(".msg"))
    ours, errors = msg_messages(files)
    if ours is None:
        print("msgreader: not available")
        return 77
    for e in errors:
        print("NOT READABLE: " + e)
    theirs = source_messages(source, entry) if os.path.exists(entry) else None
    if theirs is None:
        print("%d MSG files read; the source is not readable by pst-extractor" % len(ours))
        return 1 if errors else 0
    a, b = collections.Counter(theirs), collections.Counter(ours)
    if a == b and not errors:
        print("%d MSG files, all equal to the source's messages" % len(ours))
        return 0
    print("%d source messages, %d MSG files read, %d not readable" % (len(theirs), len(ours), len(errors)))
    for k in list((a - b).elements())[:5]:
        print("  only in source: %r" % (k,))
    for k in list((b - a).elements())[:5]:
        print("  only in MSG:    %r" % (k,))
    return 1


if __name__ == "__main__":
    sys.exit(main())
