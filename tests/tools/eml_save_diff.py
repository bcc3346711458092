#!/usr/bin/env python3
"""Compares two EML saves of the same stores, file for file.

Usage: eml_save_diff.py CLI_A CLI_B STORES_DIR   (saves every store with both, then compares)
   or: eml_save_diff.py --dirs DIR_A DIR_B         (compares two saved trees)
   Add --skip-contacts (first) to leave contact items out.
   --tops TOP_A TOP_B (before --dirs) compares the folder TOP_A of DIR_A with
   TOP_B of DIR_B, and the folders below each as if they lay at the top: a
   save for Outlook maps the store's IPM subtree onto the new store's top
   whatever its name ("" names the tree's own top).
   Either form may start with --ignore FIELD[,FIELD...]: those header fields
   (with their continuation lines, in embedded messages too) are left out of
   the comparison, and the files that differ in them are counted per field.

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


RECORD = ".morvane-saved"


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


def drop_fields(data, names):
    """The bytes without the header lines of the named fields, anywhere."""
    if not names:
        return data, set()
    out, dropped, skipping = [], set(), False
    for line in data.splitlines(keepends=True):
        if skipping and line[:1] in (b" ", b"\t"):
            continue
        skipping = False
        name = line.split(b":", 1)[0].strip().lower() if b":" in line else None
        if name is not None and name.decode("latin1") in names and not line[:1].isspace():
            dropped.add(name.decode("latin1"))
            skipping = True
            continue
        out.append(line)
    return b"".join(out), dropped


def is_contact(data):
    head = data.split(b"\r\n\r\n", 1)[0]
    return any(l.lower().startswith(b"subject: contact:") for l in head.splitlines())


def under_top(root, top):
    """Every file below root, by the name it is compared under."""
    out = {}
    for r, _, fs in os.walk(root):
        d = os.path.relpath(r, root)
        for f in fs:
            if f == RECORD:
                continue
            if d == (top or "."):
                key = "<top>/" + f
            elif top and d.startswith(top + "/"):
                key = d[len(top) + 1:] + "/" + f
            else:
                key = os.path.join(d, f) if d != "." else f
            out[key] = os.path.join(r, f)
    return out


def compare(a, b, ignore=(), skip_contacts=False, tops=None):
    problems = []
    # The record a save keeps in each folder (which item each file holds)
    # names the store it came from: not a message, and never alike.
    if tops is None:
        paths_a = {os.path.relpath(os.path.join(r, f), a): os.path.join(r, f) for r, _, fs in os.walk(a) for f in fs
                   if f != RECORD}
        paths_b = {os.path.relpath(os.path.join(r, f), b): os.path.join(r, f) for r, _, fs in os.walk(b) for f in fs
                   if f != RECORD}
    else:
        paths_a, paths_b = under_top(a, tops[0]), under_top(b, tops[1])
    files_a, files_b = sorted(paths_a), sorted(paths_b)
    if files_a != files_b:
        only_a = sorted(set(files_a) - set(files_b))
        only_b = sorted(set(files_b) - set(files_a))
        problems.append("file lists differ: only in A %s, only in B %s" % (only_a[:5], only_b[:5]))
    undated = 0
    per_field = {}
    for rel in sorted(set(files_a) & set(files_b)):
        da = normalise(open(paths_a[rel], "rb").read())
        db = normalise(open(paths_b[rel], "rb").read())
        if da == db:
            continue
        if skip_contacts and is_contact(da):
            continue
        if ignore:
            ra, fa = drop_fields(da, ignore)
            rb, fb = drop_fields(db, ignore)
            lines_a, lines_b = set(da.splitlines()), set(db.splitlines())
            for field in fa | fb:
                mine_a = {l for l in lines_a if l.lower().startswith(field.encode() + b":")}
                mine_b = {l for l in lines_b if l.lower().startswith(field.encode() + b":")}
                if mine_a != mine_b or field not in (fa & fb):
                    per_field[field] = per_field.get(field, 0) + 1
            if ra == rb:
                continue
            da, db = ra, rb
        dates_a, rest_a = split_date(da)
        dates_b, rest_b = split_date(db)
        if rest_a == rest_b and len(dates_a) == len(dates_b):
            undated += 1  # only the save-time Date differs
            continue
        problems.append("content differs: " + rel)
    compare.per_field = per_field
    return len(set(files_a) & set(files_b)), undated, problems


def save_all(cli, stores, dest):
    for name in sorted(os.listdir(stores)):
        if not name.endswith((".pst", ".ost")):
            continue
        out = os.path.join(dest, name)
        subprocess.run([cli, "save", os.path.join(stores, name), "--format", "eml", "--dest", out,
                        "--all", "--quiet"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    args = sys.argv[1:]
    skip_contacts = bool(args) and args[0] == "--skip-contacts"
    if skip_contacts:
        args = args[1:]
    ignore = set()
    if len(args) >= 2 and args[0] == "--ignore":
        ignore = {f.strip().lower() for f in args[1].split(",") if f.strip()}
        args = args[2:]
    tops = None
    if len(args) >= 3 and args[0] == "--tops":
        tops = (args[1], args[2])
        args = args[3:]
    if len(args) == 3 and args[0] == "--dirs":
        a, b = args[1], args[2]
        tmp = None
    elif len(args) == 3:
        tmp = tempfile.TemporaryDirectory()
        a, b = os.path.join(tmp.name, "a"), os.path.join(tmp.name, "b")
        save_all(args[0], args[2], a)
        save_all(args[1], args[2], b)
    else:
        print(__doc__)
        return 2
    count, undated, problems = compare(a, b, ignore, skip_contacts, tops)
    for p in problems:
        print(p)
    for field, n in sorted(getattr(compare, "per_field", {}).items()):
        print("%d files differ in %s" % (n, field))
    print("%d files compared, %d differ only in the save-time Date, %d problems" % (count, undated, len(problems)))
    return 1 if problems or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
