#!/usr/bin/python3
"""Lists a compound file as python3-olefile reads it, opened strictly.

One line per entry: 'D <path>' for a storage, 'S <path> <size> <crc32>' for a
stream (path parts joined with '/', UTF-8), then 'CLSID <root clsid>'. Also
checks what olefile does not: each storage's children form a binary search
tree in the compound file name order (length first, then upper case) whose
colours make a valid red-black tree; a failure prints 'TREE ...' lines.
Exit 0 when it opened, 2 when olefile refused the file."""
import sys
import zlib

import olefile


def key(name):
    return (len(name), name.upper())


def check_tree(ole, sid, where, problems):
    """Returns (black height, names in order) of the subtree at sid."""
    if sid == olefile.NOSTREAM:
        return 1, []
    e = ole.direntries[sid]
    if e is None:
        problems.append('TREE %s: entry %d not loaded' % (where, sid))
        return 1, []
    lh, lnames = check_tree(ole, e.sid_left, where, problems)
    rh, rnames = check_tree(ole, e.sid_right, where, problems)
    if lh != rh:
        problems.append('TREE %s: black heights differ below %r' % (where, e.name))
    if e.color == 0:
        for c in (e.sid_left, e.sid_right):
            if c != olefile.NOSTREAM and ole.direntries[c].color == 0:
                problems.append('TREE %s: red %r has a red child' % (where, e.name))
    return lh + (1 if e.color == 1 else 0), lnames + [e.name] + rnames


def walk(ole, entry, path, problems, out):
    if entry.entry_type in (olefile.STGTY_STORAGE, olefile.STGTY_ROOT):
        _, names = check_tree(ole, entry.sid_child, '/'.join(path) or 'root', problems)
        keys = [key(n) for n in names]
        if keys != sorted(keys) or len(set(keys)) != len(keys):
            problems.append('TREE %s: children out of order: %r' % ('/'.join(path) or 'root', names))
        if entry.sid_child != olefile.NOSTREAM and ole.direntries[entry.sid_child].color != 1:
            problems.append('TREE %s: the tree root is red' % ('/'.join(path) or 'root'))
        for kid in entry.kids:
            walk(ole, kid, path + [kid.name], problems, out)
        if path:
            out.append('D %s' % '/'.join(path))
    else:
        data = ole.openstream(path).read()
        if len(data) != entry.size:
            problems.append('SHORT %s %d of %d' % ('/'.join(path), len(data), entry.size))
        out.append('S %s %d %d' % ('/'.join(path), len(data), zlib.crc32(data)))


def main(fn):
    try:
        ole = olefile.OleFileIO(fn, raise_defects=olefile.DEFECT_INCORRECT)
    except Exception as e:  # noqa: BLE001 - any refusal is the answer
        print('REFUSED %s' % e)
        return 2
    problems, out = [], []
    walk(ole, ole.root, [], problems, out)
    out.sort()
    out.append('CLSID %s' % ole.root.clsid)
    sys.stdout.buffer.write(('\n'.join(out + problems) + '\n').encode('utf-8'))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
