#!/usr/bin/env python3
"""An independent walk of a store's node index, for cross-checking the reader.

Prints JSON: the header facts and every folder node (nid type 2) with the
message nodes (nid type 4) whose parent it is, all in index order. Written
from the public file format description, separately from the C++ reader.
"""
import json
import struct
import sys


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    ver = struct.unpack_from("<H", data, 10)[0]
    if ver in (21, 23):
        variant = "unicode"
    elif ver >= 35:
        variant = "4k"
    else:
        variant = "ansi"
    ansi = variant == "ansi"
    if ansi:
        crypt = data[461]
        nbt_root, bbt_root = struct.unpack_from("<I", data, 188)[0], struct.unpack_from("<I", data, 196)[0]
    else:
        crypt = data[513]
        nbt_root, bbt_root = struct.unpack_from("<Q", data, 224)[0], struct.unpack_from("<Q", data, 240)[0]

    page_size = 4096 if variant == "4k" else 512
    entries_nodes = []
    seen = set()

    def page(off):
        if off in seen or off + page_size > len(data):
            return
        seen.add(off)
        p = data[off:off + page_size]
        if variant == "4k":
            c_ent, _, cb_ent, level = struct.unpack_from("<HHBB", p, 4056)
            ptype = p[4072]
        elif ansi:
            c_ent, _, cb_ent, level = p[496], p[497], p[498], p[499]
            ptype = p[500]
        else:
            c_ent, _, cb_ent, level = p[488], p[489], p[490], p[491]
            ptype = p[496]
        if ptype != 0x81 or cb_ent == 0:
            return
        for i in range(c_ent):
            e = p[i * cb_ent:(i + 1) * cb_ent]
            if level == 0:
                if ansi:
                    nid, bdata, bsub, parent = struct.unpack_from("<IIII", e, 0)
                else:
                    nid = struct.unpack_from("<Q", e, 0)[0] & 0xFFFFFFFF
                    bdata, bsub = struct.unpack_from("<QQ", e, 8)
                    parent = struct.unpack_from("<I", e, 24)[0]
                entries_nodes.append((nid, bdata, bsub, parent))
            else:
                child = struct.unpack_from("<I", e, 8)[0] if ansi else struct.unpack_from("<Q", e, 16)[0]
                page(child)

    page(nbt_root)
    folders = []
    for nid, bdata, bsub, parent in entries_nodes:
        if nid & 0x1F != 2:
            continue
        msgs = [{"nid": n, "dataBid": d, "subBid": s}
                for (n, d, s, p) in entries_nodes if p == nid and n & 0x1F == 4]
        folders.append({"nid": nid, "dataBid": bdata, "subBid": bsub, "parentNid": parent, "messages": msgs})
    json.dump({"wVer": ver, "variant": variant, "cryptMethod": crypt, "nbtRoot": nbt_root,
               "bbtRoot": bbt_root, "folders": folders}, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
