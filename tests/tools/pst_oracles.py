#!/usr/bin/env python3
"""Reads a source store and a PST written from it with two independent
readers, python3-pypff (libpff) and the npm package
@hiraokahypertools/pst-extractor, and compares what each finds in both.

Usage: pst_oracles.py SOURCE PST [EXTRACTOR_ENTRY]

For every reader that can open the source, the PST must open without error
and hold the same messages: the same multiset of (subject, sender, class, recipients
counted by kind, attachment names and sizes) as far as that reader sees
them.
A reader that cannot open the source (old libpff and 4 KB-page stores)
still has to open the PST. Exit 0 when all agree, 1 on a difference,
77 when neither reader is available.
"""
import collections
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def name_key(name):
    return " ".join((name or "").replace('"', " ").split()).lower()


def pypff_messages(path):
    import pypff
    f = pypff.file()
    f.open(path)
    out = []

    def walk(folder, depth):
        if depth > 64:
            return
        for i in range(folder.get_number_of_sub_messages()):
            m = folder.get_sub_message(i)
            # Sizes are left out: libpff gives an embedded message's size as
            # stored, and a written PST stores the message anew.
            out.append((m.subject or "", m.sender_name or "", m.get_number_of_attachments()))
        for i in range(folder.get_number_of_sub_folders()):
            walk(folder.get_sub_folder(i), depth + 1)

    walk(f.get_root_folder(), 0)
    f.close()
    return out


def extractor_messages(path, entry):
    r = subprocess.run(["node", os.path.join(HERE, "pst_extractor_dump.mjs"), path, entry],
                       capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        raise OSError(r.stderr.strip().splitlines()[-1] if r.stderr.strip() else "exit %d" % r.returncode)
    out = []
    for line in r.stdout.splitlines():
        o = json.loads(line)
        # Recipients counted by kind: a written PST gives the SMTP address
        # where the source kept an Exchange one, and the name the message's
        # own header gives where the recipient table had another.
        recipients = tuple(sorted(x["type"] for x in o["recipients"]))
        attachments = tuple(sorted(json.dumps(a, sort_keys=True) for a in o["attachments"]))
        out.append((o["subject"] or "", o["sender"] or "", o["class"] or "", recipients, attachments))
    return out


def compare(name, read, source, pst):
    try:
        theirs = read(source)
    except Exception as e:  # the reader cannot take the source: only the PST must open
        theirs = None
        print("%s: source not readable (%s)" % (name, e))
    try:
        ours = read(pst)
    except Exception as e:
        print("%s: PST NOT READABLE: %s" % (name, e))
        return False
    if theirs is None:
        print("%s: PST opens, %d messages" % (name, len(ours)))
        return True
    a, b = collections.Counter(theirs), collections.Counter(ours)
    if a == b:
        print("%s: %d messages, all equal" % (name, len(ours)))
        return True
    print("%s: %d source messages, %d PST messages" % (name, len(theirs), len(ours)))
    for k in list((a - b).elements())[:5]:
        print("  only in source: %r" % (k,))
    for k in list((b - a).elements())[:5]:
        print("  only in PST:    %r" % (k,))
    return False


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        return 2
    source, pst = sys.argv[1], sys.argv[2]
    entry = sys.argv[3] if len(sys.argv) == 4 else ""
    ran, ok = 0, True
    try:
        import pypff  # noqa: F401
        ran += 1
        ok = compare("pypff", pypff_messages, source, pst) and ok
    except ImportError:
        print("pypff: not installed")
    if entry and os.path.exists(entry):
        ran += 1
        ok = compare("pst-extractor", lambda p: extractor_messages(p, entry), source, pst) and ok
    else:
        print("pst-extractor: not available")
    if ran == 0:
        return 77
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
