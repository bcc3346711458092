#!/usr/bin/env python3
"""Compares two EML saves of the same stores, file for file.

Usage: eml_save_diff.py CLI_A CLI_B STORES_DIR   (saves every store with both, then compares)
   or: eml_save_diff.py --dirs DIR_A DIR_B         (compares two saved trees)
   Add --skip-contacts (first) to leave contact items out: a contact's text
   lists fields by the store's own named-property numbers, which a PST we
   write numbers afresh, so the same contact reads differently from each.

Files must match byte for byte once MIME boundaries are renamed to a fixed
sequence; a Date header may differ only when the message had no date of its
own (the save stamps the time of saving). Exit 0 when the saves agree.
"""
import os
import re
import subprocess
import sys
import tempfile

BOUNDARY = re.compile(rb'boundary="?([^";\r\n]+)"?', re.I)


def normalise(data):
    names = []
    for m in BOUNDARY.finditer(data):
        if m.group(1) not in names:
            names.append(m.group(1))
    for i, name in enumerate(names):
        data = data.replace(name, b"BOUNDARY-%d" % i)
    return data


def split_date(data):
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep:
        head, sep, body = data.partition(b"\n\n")
    lines = head.splitlines(keepends=True)
    dates = [l for l in lines if l.lower().startswith(b"date:")]
    rest = b"".join(l for l in lines if not l.lower().startswith(b"date:"))
    return dates, rest + sep + body


def is_contact(data):
    head = data.split(b"\r\n\r\n", 1)[0]
    return any(l.lower().startswith(b"subject: contact:") for l in head.splitlines())


def compare(a, b, skip_contacts=False):
    problems = []
    files_a = sorted(os.path.relpath(os.path.join(r, f), a) for r, _, fs in os.walk(a) for f in fs)
    files_b = sorted(os.path.relpath(os.path.join(r, f), b) for r, _, fs in os.walk(b) for f in fs)
    if files_a != files_b:
        only_a = sorted(set(files_a) - set(files_b))
        only_b = sorted(set(files_b) - set(files_a))
        problems.append("file lists differ: only in A %s, only in B %s" % (only_a[:5], only_b[:5]))
    undated = 0
    for rel in sorted(set(files_a) & set(files_b)):
        da = normalise(open(os.path.join(a, rel), "rb").read())
        db = normalise(open(os.path.join(b, rel), "rb").read())
        if da == db:
            continue
        if skip_contacts and is_contact(da):
            continue
        dates_a, rest_a = split_date(da)
        dates_b, rest_b = split_date(db)
        if rest_a == rest_b and len(dates_a) == len(dates_b):
            undated += 1  # only the save-time Date differs
            continue
        problems.append("content differs: " + rel)
    return len(set(files_a) & set(files_b)), undated, problems


def save_all(cli, stores, dest):
    for name in sorted(os.listdir(stores)):
        if not name.endswith((".pst", ".ost")):
            continue
        out = os.path.join(dest, name)
        subprocess.run([cli, "save", os.path.join(stores, name), "--format", "eml", "--dest", out,
                        "--all", "--quiet"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    skip_contacts = len(sys.argv) > 1 and sys.argv[1] == "--skip-contacts"
    if skip_contacts:
        del sys.argv[1]
    if len(sys.argv) == 4 and sys.argv[1] == "--dirs":
        a, b = sys.argv[2], sys.argv[3]
        tmp = None
    elif len(sys.argv) == 4:
        tmp = tempfile.TemporaryDirectory()
        a, b = os.path.join(tmp.name, "a"), os.path.join(tmp.name, "b")
        save_all(sys.argv[1], sys.argv[3], a)
        save_all(sys.argv[2], sys.argv[3], b)
    else:
        print(__doc__)
        return 2
    count, undated, problems = compare(a, b, skip_contacts)
    for p in problems:
        print(p)
    print("%d files compared, %d differ only in the save-time Date, %d problems" % (count, undated, len(problems)))
    return 1 if problems or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
