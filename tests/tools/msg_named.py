#!/usr/bin/python3
"""Prints the named properties of one .msg file's top-level message as
python3-olefile reads them through __nameid_version1.0, one per line:
'<GUID> <lid as 4 hex digits | name> <type as 4 hex digits> <value hex>'
(the 8 entry bytes for fixed-size values, the stream for the others),
sorted. With a storage path and a tag in hex after the file, prints the
value bytes of that one entry of that storage's property stream instead.
Exit 2 when the file does not open."""
import struct
import sys
import uuid

import olefile

PS_MAPI = uuid.UUID('00020328-0000-0000-c000-000000000046')
PS_PUBLIC = uuid.UUID('00020329-0000-0000-c000-000000000046')


def main(fn):
    try:
        ole = olefile.OleFileIO(fn)
    except Exception as e:  # noqa: BLE001
        print('REFUSED %s' % e)
        return 2
    if len(sys.argv) > 3:
        path = [p for p in sys.argv[2].split('/') if p]
        hdr = 32 if not path else 24 if path[-1] == '__substg1.0_3701000D' else 8
        props = ole.openstream(path + ['__properties_version1.0']).read()
        for off in range(hdr, len(props) - 15, 16):
            if struct.unpack_from('<I', props, off)[0] == int(sys.argv[3], 16):
                print(props[off + 8:off + 16].hex())
        return 0
    rd = lambda t: ole.openstream('__nameid_version1.0/__substg1.0_%08X' % t).read()
    guids, ents, strs = rd(0x00020102), rd(0x00030102), rd(0x00040102)
    names = {}
    for i in range(0, len(ents) - len(ents) % 8, 8):
        nid, ik, idx = struct.unpack_from('<IHH', ents, i)
        gi = ik >> 1
        g = PS_MAPI if gi == 1 else PS_PUBLIC if gi == 2 else uuid.UUID(bytes_le=guids[16 * (gi - 3):16 * (gi - 2)])
        if ik & 1:
            n = struct.unpack_from('<I', strs, nid)[0]
            key = strs[nid + 4:nid + 4 + n].decode('utf-16-le')
        else:
            key = '%04X' % nid
        names[0x8000 + idx] = (str(g).upper(), key)
    props = ole.openstream('__properties_version1.0').read()
    out = []
    for off in range(32, len(props) - 15, 16):
        tag, = struct.unpack_from('<I', props, off)
        pid, typ = tag >> 16, tag & 0xFFFF
        if pid < 0x8000:
            continue
        g, key = names.get(pid, ('?', '?'))
        sub = '__substg1.0_%08X' % tag
        value = ole.openstream(sub).read() if ole.exists(sub) else props[off + 8:off + 16]
        out.append('%s %s %04X %s' % (g, key, typ, value.hex()))
    sys.stdout.write(''.join(l + '\n' for l in sorted(out)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
