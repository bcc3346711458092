#!/usr/bin/env python3
"""Records what pffexport exports for every message of every sample store.

Runs `pffexport -d -m items -f text` on each store and reads, for every item
it writes (not the embedded ones under Attachments/), the values it dumps in
ItemValues.txt: message class, subject, sender name, delivery time, message
flags, the size of the plain-text body, the names of the attachment files it
wrote with their sizes, and for appointments the start and end time from Appointment.txt.
8-bit strings are read as windows-1252, pffexport's own default.

Usage: record_pffexport_messages.py FIXTURES_DIR OUT_JSON
The output is tests/data/pffexport-messages.json; run again only when the
sample stores change.
"""
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

ITEM_DIR = re.compile(r"^(Message|Appointment|Contact|DistributionList|Meeting|Note|Task|Activity|Document|"
                      r"Item|Conflict|RSSFeed)\d{5}$")
ATTACHMENT_FILE = re.compile(r"^(\d+)_(.*)$")


def parse_item_values(path):
    """{entry type: (value type, bytes)} of the first set; the first entry of a type wins."""
    values = {}
    entry_type = value_type = None
    data = None
    with open(path, "r", encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    for line in lines + [""]:
        if line.startswith("Set:"):
            if int(line.split(":")[1]) != 0:
                break
        elif line.startswith("Entry type:"):
            entry_type = int(line.split(":")[1].strip(), 16)
        elif line.startswith("Value type:"):
            value_type = int(line.split(":")[1].strip(), 16)
        elif line.startswith("Value:"):
            data = bytearray()
        elif data is not None and line.startswith("0x") and ": " in line:
            hexpart = line[12:12 + 49]
            for tok in hexpart.split():
                data.append(int(tok, 16))
        elif line == "" and data is not None:
            if entry_type is not None and entry_type not in values:
                values[entry_type] = (value_type, bytes(data))
            entry_type = value_type = None
            data = None
    return values


def text_of(values, tag):
    if tag not in values:
        return None
    vtype, b = values[tag]
    if vtype == 0x1F:
        s = b.decode("utf-16-le", errors="replace")
    elif vtype == 0x1E:
        s = b.decode("cp1252", errors="replace")
    else:
        return None
    return s.split("\x00")[0]


MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
TIME_TEXT = re.compile(r"^(\w{3}) (\d{1,2}), (\d{4}) (\d{2}):(\d{2}):(\d{2})\.(\d{9}) UTC$")


def filetime_of(text):
    """pffexport's "Aug 13, 2021 22:00:00.000000000 UTC" as a FILETIME."""
    m = TIME_TEXT.match(text.strip())
    if not m:
        return None
    when = datetime.datetime(int(m.group(3)), MONTHS.index(m.group(1)) + 1, int(m.group(2)),
                             int(m.group(4)), int(m.group(5)), int(m.group(6)))
    seconds = (when - datetime.datetime(1601, 1, 1)) // datetime.timedelta(seconds=1)
    return seconds * 10000000 + int(m.group(7)) // 100


def appointment_times(dirpath):
    """Start and end time from the item's Appointment.txt or Meeting.txt, when it has them."""
    found = {}
    for name in ("Appointment.txt", "Meeting.txt"):
        path = os.path.join(dirpath, name)
        if not os.path.exists(path):
            continue
        with open(path, "r", encoding="utf-8", errors="replace") as f:
            for line in f:
                for key, label in (("start", "Start time:"), ("end", "End time:")):
                    if line.startswith(label) and key not in found:
                        found[key] = filetime_of(line[len(label):])
    return found


def record_store(store, tmp):
    base = os.path.join(tmp, os.path.basename(store))
    subprocess.run(["pffexport", "-q", "-d", "-m", "items", "-f", "text", "-t", base, store],
                   check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    root = base + ".export"
    items = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        rel = os.path.relpath(dirpath, root)
        parts = rel.split(os.sep)
        if "Attachments" in parts or not ITEM_DIR.match(parts[-1]):
            continue
        dirnames[:] = []  # nothing below an item is an item of the folder
        iv = os.path.join(dirpath, "ItemValues.txt")
        if not os.path.exists(iv):
            continue
        values = parse_item_values(iv)
        delivery = None
        if 0x0E06 in values and len(values[0x0E06][1]) == 8:
            delivery = int.from_bytes(values[0x0E06][1], "little")
        body = values.get(0x1000)
        flags = None
        if 0x0E07 in values and len(values[0x0E07][1]) == 4:
            flags = int.from_bytes(values[0x0E07][1], "little")
        attachments = []
        att_dir = os.path.join(dirpath, "Attachments")
        if os.path.isdir(att_dir):
            entries = []
            for name in os.listdir(att_dir):
                full = os.path.join(att_dir, name)
                m = ATTACHMENT_FILE.match(name)
                if os.path.isfile(full) and m:
                    entries.append((int(m.group(1)), m.group(2), False, os.path.getsize(full)))
                elif os.path.isdir(full) and name.startswith("Attachment"):
                    entries.append((int(name[len("Attachment"):]), None, True, None))
            entries.sort()
            attachments = [{"name": n, "embedded": e, "size": z} for _, n, e, z in entries]
        item = {
            "path": os.path.dirname(rel),
            "item": parts[-1],
            "class": text_of(values, 0x001A),
            "subject": text_of(values, 0x0037),
            "sender": text_of(values, 0x0C1A),
            "delivery": delivery,
            "bodySize": len(body[1]) if body else None,
            "flags": flags,
            "attachments": attachments,
        }
        item.update(appointment_times(dirpath))
        items.append(item)
    items.sort(key=lambda i: (i["path"], i["item"]))
    return items


def main(fixtures, out):
    stores = sorted(os.listdir(os.path.join(fixtures, "stores")))
    table = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name in stores:
            table[name] = record_store(os.path.join(fixtures, "stores", name), tmp)
    with open(out, "w", encoding="utf-8") as f:
        json.dump(table, f, indent=1, ensure_ascii=False, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
