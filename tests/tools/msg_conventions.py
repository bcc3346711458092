#!/usr/bin/python3
"""A small MSG reader on python3-olefile that prints the layout conventions
one .msg file follows, one fact per line, each line once, sorted:

  clsid <root class id>
  header <top|embedded|recipient|attachment> <bytes before the first entry>
  entries <kind> aligned           every property stream is header + 16 * n
  flags <hex>                      the flags of the property entries
  size <type> stream+<d>           size field minus stream length, per type
  size object ffffffff             an embedded message's entry
  counts match                     header counts equal the storages present
  empty-stream-start <hex>         where a 0-byte stream starts
  nameid <stream> present          the three mapping streams
  nameid entries 8-byte            entry stream length is a multiple of 8
  nameid strings 4-aligned         string offsets are multiples of 4
  nameid buckets match             every bucket holds what the entries hash to
  named ids mapped                 every id >= 0x8000 has an entry

Lines starting with 'BAD ' name what breaks a convention. Exit 2 when the
file does not open."""
import struct
import sys
import zlib

import olefile


def main(fn):
    try:
        ole = olefile.OleFileIO(fn)
    except Exception as e:  # noqa: BLE001
        print('REFUSED %s' % e)
        return 2
    facts = set()
    facts.add('clsid %s' % ole.root.clsid)
    for e in ole.direntries:
        if e is not None and e.entry_type == olefile.STGTY_STREAM and e.size == 0:
            facts.add('empty-stream-start %x' % e.isectStart)

    names = {}
    if ole.exists('__nameid_version1.0'):
        rd = {}
        for t in (0x00020102, 0x00030102, 0x00040102):
            p = '__nameid_version1.0/__substg1.0_%08X' % t
            if ole.exists(p):
                facts.add('nameid %08X present' % t)
                rd[t] = ole.openstream(p).read()
            else:
                rd[t] = b''
        ents, strs = rd[0x00030102], rd[0x00040102]
        facts.add('nameid entries 8-byte' if len(ents) % 8 == 0 else 'BAD nameid entry stream length')
        want = {}
        aligned = True
        for i in range(0, len(ents) - len(ents) % 8, 8):
            nid, ik, idx = struct.unpack_from('<IHH', ents, i)
            if ik & 1:
                aligned &= nid % 4 == 0
                n = struct.unpack_from('<I', strs, nid)[0]
                key = zlib.crc32(strs[nid + 4:nid + 4 + n], 0xFFFFFFFF) ^ 0xFFFFFFFF
            else:
                key = nid
            names[0x8000 + idx] = (ik, nid)
            want.setdefault(0x1000 + (key ^ ik) % 0x1F, []).append(struct.pack('<IHH', key, ik, idx))
        if strs:
            facts.add('nameid strings 4-aligned' if aligned else 'BAD nameid string offsets')
        ok = True
        for b in range(0x1000, 0x101F):
            p = '__nameid_version1.0/__substg1.0_%04X0102' % b
            got = ole.openstream(p).read() if ole.exists(p) else b''
            ok &= sorted(got[i:i + 8] for i in range(0, len(got), 8)) == sorted(want.get(b, []))
        facts.add('nameid buckets match' if ok else 'BAD nameid buckets')

    typenames = {0x1E: 'string8', 0x1F: 'unicode', 0x102: 'binary', 0x48: 'guid'}
    unmapped = [False]

    def storage(path, kind, hdr):
        data = ole.openstream(path + ['__properties_version1.0']).read()
        facts.add('header %s %d' % (kind, hdr))
        facts.add('entries %s aligned' % kind if (len(data) - hdr) % 16 == 0 else 'BAD entries %s' % kind)
        for off in range(hdr, len(data) - 15, 16):
            tag, flags, size = struct.unpack_from('<III', data, off)
            typ, pid = tag & 0xFFFF, tag >> 16
            facts.add('flags %x' % flags)
            if pid >= 0x8000 and pid not in names:
                unmapped[0] = True
            sub = path + ['__substg1.0_%08X' % tag]
            if typ == 0x0D:
                facts.add('size object %08x' % size)
            elif typ in typenames and ole.exists(sub) and ole.get_type(sub) == olefile.STGTY_STREAM:
                n = ole.get_size('/'.join(sub))
                facts.add('size %s stream+%d' % (typenames[typ], size - n))
        return data

    def message(path, kind, hdr):
        data = storage(path, kind, hdr)
        nr, na = struct.unpack_from('<II', data, 16)
        kids = {e[len(path)] for e in ole.listdir(streams=True, storages=True) if e[:len(path)] == path and len(e) > len(path)}
        recips = sorted(k for k in kids if k.startswith('__recip_version1.0_#'))
        atts = sorted(k for k in kids if k.startswith('__attach_version1.0_#'))
        facts.add('counts match' if (nr, na) == (len(recips), len(atts)) else 'BAD counts %s' % kind)
        for r in recips:
            storage(path + [r], 'recipient', 8)
        for a in atts:
            storage(path + [a], 'attachment', 8)
            emb = path + [a, '__substg1.0_3701000D']
            if ole.exists(emb) and ole.get_type(emb) == olefile.STGTY_STORAGE:
                message(emb, 'embedded', 24)

    message([], 'top', 32)
    facts.add('BAD named id without entry' if unmapped[0] else 'named ids mapped')
    sys.stdout.write(''.join(f + '\n' for f in sorted(facts)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
