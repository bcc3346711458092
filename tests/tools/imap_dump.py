#!/usr/bin/env python3
"""Reads a mail store back the way a mail client does, for the mail-store tests.

  imap_dump.py imap PORT USER PASSWORD   every mailbox of the IMAP server on
                                         127.0.0.1:PORT with its messages
  imap_dump.py imaps PORT USER CAFILE    the same over TLS (port of implicit
                                         TLS, the server's certificate checked
                                         against CAFILE), the password read
                                         from IMAP_DUMP_PASSWORD
  imap_dump.py files                     the message files named on stdin
                                         (one path a line)

Prints JSON. A message is {"subject", "seen", "parsed", "parts", "digests",
"source", "delivery"}: its decoded subject, whether it carries \\Seen,
whether it parses as a message with headers, how many MIME parts it has, the
SHA-256 of each leaf part's decoded content (bodies and attachments), its
X-Morvane-Source-Item and its X-Morvane-Delivery-Time as seconds since 1970.
Over IMAP a message also has "flagged" and "internaldate" (seconds). Mailbox names are decoded from
modified UTF-7; the hierarchy separator is reported as it is.
"""
import base64
import email
import email.utils
import hashlib
import os
import ssl
import email.policy
import imaplib
import json
import re
import sys


def mutf7_decode(name):
    out = []
    i = 0
    while i < len(name):
        c = name[i]
        if c != '&':
            out.append(c)
            i += 1
            continue
        end = name.index('-', i)
        chunk = name[i + 1:end]
        if not chunk:
            out.append('&')
        else:
            b64 = chunk.replace(',', '/')
            b64 += '=' * (-len(b64) % 4)
            out.append(base64.b64decode(b64).decode('utf-16-be'))
        i = end + 1
    return ''.join(out)


def describe(data, seen):
    info = {"subject": None, "seen": seen, "parsed": False, "parts": 0, "digests": [],
            "source": None, "delivery": None}
    try:
        msg = email.message_from_bytes(data, policy=email.policy.compat32)
        info["parsed"] = len(msg.keys()) > 0
        decoded = email.message_from_bytes(data, policy=email.policy.default)
        subject = decoded.get("Subject")
        info["subject"] = None if subject is None else str(subject)
        info["parts"] = sum(1 for _ in msg.walk())
        for part in msg.walk():
            if part.is_multipart():
                continue
            payload = part.get_payload(decode=True)
            info["digests"].append(hashlib.sha256(payload or b"").hexdigest())
        source = msg.get("X-Morvane-Source-Item")
        info["source"] = None if source is None else str(source).strip()
        delivery = msg.get("X-Morvane-Delivery-Time")
        if delivery is not None:
            parsed = email.utils.parsedate_to_datetime(str(delivery))
            info["delivery"] = int(parsed.timestamp())
    except Exception as e:  # a message that does not parse is reported, not fatal
        info["error"] = repr(e)
    return info


LIST_RE = re.compile(rb'\((?P<flags>[^)]*)\) (?P<sep>"[^"]*"|NIL) (?P<name>.*)$')


def unquote(raw):
    if raw.startswith(b'"') and raw.endswith(b'"'):
        raw = raw[1:-1].replace(b'\\"', b'"').replace(b'\\\\', b'\\')
    return raw.decode('ascii')


def quote(name):
    return '"' + name.replace('\\', '\\\\').replace('"', '\\"') + '"'


def dump_imap(port, user, password, cafile=None):
    if cafile is None:
        m = imaplib.IMAP4('127.0.0.1', int(port))
    else:
        context = ssl.create_default_context(cafile=cafile)
        m = imaplib.IMAP4_SSL('localhost', int(port), ssl_context=context)
    m.login(user, password)
    typ, lines = m.list()
    boxes = {}
    separator = None
    pending = list(lines)
    while pending:
        line = pending.pop(0)
        if isinstance(line, tuple):  # a literal name
            head, literal = line
            mm = LIST_RE.match(head.rstrip() + b' ""')
            raw = literal
            flags = mm.group('flags') if mm else b''
            sep = mm.group('sep') if mm else b'NIL'
        else:
            mm = LIST_RE.match(line)
            if not mm:
                continue
            raw, flags, sep = unquote(mm.group('name')).encode('ascii'), mm.group('flags'), mm.group('sep')
        separator = unquote(sep) if sep != b'NIL' else None
        wire = raw.decode('ascii')
        name = mutf7_decode(wire)
        entry = {"wire": wire, "selectable": b'\\Noselect' not in flags, "messages": []}
        if entry["selectable"]:
            typ, _ = m.select(quote(wire), readonly=True)
            if typ != 'OK':
                entry["selectError"] = True
            else:
                typ, data = m.fetch('1:*', '(FLAGS INTERNALDATE BODY.PEEK[])') if int(_[0]) > 0 else ('OK', [])
                for item in data:
                    if not isinstance(item, tuple):
                        continue
                    head, body = item
                    seen = b'\\Seen' in head
                    info = describe(body, seen)
                    info["flagged"] = b'\\Flagged' in head
                    when = imaplib.Internaldate2tuple(head)
                    info["internaldate"] = None if when is None else int(__import__('time').mktime(when))
                    entry["messages"].append(info)
                m.close()
        boxes[name] = entry
    m.logout()
    return {"separator": separator, "mailboxes": boxes}


def dump_files():
    files = [line.rstrip('\n') for line in sys.stdin if line.strip()]
    out = []
    for f in files:
        with open(f, 'rb') as fh:
            out.append(describe(fh.read(), False))
    return out


def main():
    if len(sys.argv) == 5 and sys.argv[1] == 'imap':
        result = dump_imap(*sys.argv[2:5])
    elif len(sys.argv) == 5 and sys.argv[1] == 'imaps':
        result = dump_imap(sys.argv[2], sys.argv[3], os.environ.get('IMAP_DUMP_PASSWORD', ''), sys.argv[4])
    elif len(sys.argv) == 2 and sys.argv[1] == 'files':
        result = dump_files()
    else:
        print(__doc__, file=sys.stderr)
        return 2
    json.dump(result, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == '__main__':
    sys.exit(main())
