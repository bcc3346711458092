#!/usr/bin/python3
"""Prints every property of one .msg file as python3-olefile reads it, in
the shape of the engine's message model, one line per property:

  <object> <tag> <name> <value hex>

<object> is the path of the message object: '/' for the message, then 'R<n>'
for a recipient, 'A<n>' for an attachment and 'E' for an attachment's
embedded message (e.g. /A1/E/R0). <tag> is the 8-hex-digit property tag;
for a named property its id part is 0000 and <name> is '<GUID>:<LID hex>' or
'<GUID>#<UTF-16LE name hex>' ('?' when the mapping lacks it); '-' otherwise.
Values as the model holds them: fixed-size values at their type's size
(Booleans as one byte 00 or 01), strings without terminator, multiple
strings and binaries as count, offsets and data; objects are left out.
Exit 2 when the file does not open."""
import struct
import sys
import uuid

import olefile

PS_MAPI = uuid.UUID('00020328-0000-0000-c000-000000000046')
PS_PUBLIC = uuid.UUID('00020329-0000-0000-c000-000000000046')
FIXED = {0x02: 2, 0x03: 4, 0x04: 4, 0x05: 8, 0x06: 8, 0x07: 8, 0x0A: 4, 0x0B: 1, 0x14: 8, 0x40: 8}
FIXED_MV = {0x02: 2, 0x03: 4, 0x04: 4, 0x05: 8, 0x06: 8, 0x07: 8, 0x14: 8, 0x40: 8, 0x48: 16}


def names_of(ole):
    if not ole.exists('__nameid_version1.0'):
        return {}
    rd = lambda t: ole.openstream('__nameid_version1.0/__substg1.0_%08X' % t).read() \
        if ole.exists('__nameid_version1.0/__substg1.0_%08X' % t) else b''
    guids, ents, strs = rd(0x00020102), rd(0x00030102), rd(0x00040102)
    out = {}
    for i in range(0, len(ents) - len(ents) % 8, 8):
        nid, ik, idx = struct.unpack_from('<IHH', ents, i)
        gi = ik >> 1
        if gi == 1:
            g = PS_MAPI
        elif gi == 2:
            g = PS_PUBLIC
        elif 16 * (gi - 2) <= len(guids):
            g = uuid.UUID(bytes_le=guids[16 * (gi - 3):16 * (gi - 2)])
        else:
            continue
        if ik & 1:
            n = struct.unpack_from('<I', strs, nid)[0]
            out[0x8000 + idx] = '%s#%s' % (str(g).upper(), strs[nid + 4:nid + 4 + n].hex())
        else:
            out[0x8000 + idx] = '%s:%04X' % (str(g).upper(), nid)
    return out


def multi(ole, path, tag, base):
    lens = ole.openstream(path + ['__substg1.0_%08X' % tag]).read()
    step = 8 if base == 0x102 else 4
    values = []
    for i in range(len(lens) // step):
        sub = path + ['__substg1.0_%08X-%08X' % (tag, i)]
        v = ole.openstream(sub).read() if ole.exists(sub) else b''
        if base == 0x1F and v.endswith(b'\0\0') and len(v) % 2 == 0:
            v = v[:-2]
        elif base == 0x1E and v.endswith(b'\0'):
            v = v[:-1]
        values.append(v)
    out = struct.pack('<I', len(values))
    at = 4 + 4 * len(values)
    for v in values:
        out += struct.pack('<I', at)
        at += len(v)
    return out + b''.join(values)


def dump(ole, names, path, obj, hdr, lines):
    data = ole.openstream(path + ['__properties_version1.0']).read()
    for off in range(hdr, len(data) - 15, 16):
        tag, = struct.unpack_from('<I', data, off)
        typ, pid = tag & 0xFFFF, tag >> 16
        sub = path + ['__substg1.0_%08X' % tag]
        if typ in FIXED:
            raw = data[off + 8:off + 16]
            value = bytes([1 if raw[0] else 0]) if typ == 0x0B else raw[:FIXED[typ]]
        elif typ in (0x1E, 0x1F, 0x102, 0x48, 0xFB, 0xFD, 0xFE):
            if not ole.exists(sub) or ole.get_type(sub) != olefile.STGTY_STREAM:
                continue
            value = ole.openstream(sub).read()
            if typ == 0x1E and value.endswith(b'\0'):
                value = value[:-1]
            elif typ == 0x1F and value.endswith(b'\0\0') and len(value) % 2 == 0:
                value = value[:-2]
        elif typ & 0x1000 and (typ & 0xFFF) in FIXED_MV:
            if not ole.exists(sub):
                continue
            value = ole.openstream(sub).read()
        elif typ & 0x1000 and (typ & 0xFFF) in (0x1E, 0x1F, 0x102):
            if not ole.exists(sub):
                continue
            value = multi(ole, path, tag, typ & 0xFFF)
        else:
            continue  # objects and types the model does not carry
        if pid >= 0x8000:
            name = names.get(pid, '?')
            tag &= 0xFFFF
        else:
            name = '-'
        lines.append('%s %08X %s %s' % (obj, tag, name, value.hex()))


def message(ole, names, path, obj, hdr, lines):
    dump(ole, names, path, obj, hdr, lines)
    kids = {e[len(path)] for e in ole.listdir(streams=True, storages=True) if e[:len(path)] == path and len(e) > len(path)}
    prefix = obj.rstrip('/')
    for k in sorted(k for k in kids if k.startswith('__recip_version1.0_#')):
        dump(ole, names, path + [k], '%s/R%d' % (prefix, int(k[20:], 16)), 8, lines)
    for k in sorted(k for k in kids if k.startswith('__attach_version1.0_#')):
        a = '%s/A%d' % (prefix, int(k[21:], 16))
        dump(ole, names, path + [k], a, 8, lines)
        emb = path + [k, '__substg1.0_3701000D']
        if ole.exists(emb) and ole.get_type(emb) == olefile.STGTY_STORAGE:
            message(ole, names, emb, a + '/E', 24, lines)


def main(fn):
    try:
        ole = olefile.OleFileIO(fn)
    except Exception as e:  # noqa: BLE001
        print('REFUSED %s' % e)
        return 2
    lines = []
    message(ole, names_of(ole), [], '/', 32, lines)
    sys.stdout.write(''.join(l + '\n' for l in lines))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
