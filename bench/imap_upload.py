#!/usr/bin/python3
"""Times the upload of a store into an IMAP account against a plain imaplib loop.

  bench/imap_upload.py [STORE] [ROUNDS]

Starts a throw-away Dovecot on loopback with TLS (a certificate made here)
and a password login, then, ROUNDS times (default 3), each into a fresh
folder:
  - `morvane-cli save STORE --format oe --imap imaps://...` (the whole
    process: scan, build, upload), wall and CPU time;
  - the same messages (fetched back from the account beforehand, with their
    flags and internal dates) appended one by one with Python's imaplib over
    TLS, as a plain client would, wall and CPU time.
Prints the medians as messages per second and the ratio. STORE defaults to
the largest sample store. MORVANE_CLI names another build's morvane-cli.
"""
import imaplib
import os
import re
import resource
import secrets
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import base64
import hashlib

LIST_RE = re.compile(rb'\((?P<flags>[^)]*)\) (?P<sep>"[^"]*"|NIL) (?P<name>.*)$')
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def free_port():
    import socket
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def self_cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


class Dovecot:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix='morvane-imap-bench-', dir='/tmp')
        os.chmod(self.dir, 0o755)
        self.password = 'Pw' + secrets.token_urlsafe(18)
        self.port = free_port()
        for d in ('run', 'state', 'home', 'Maildir', 'tls'):
            os.makedirs(os.path.join(self.dir, d), exist_ok=True)
        tls = os.path.join(self.dir, 'tls')
        with open(os.path.join(tls, 'server.ext'), 'w') as f:
            f.write('subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n')
        ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes']
        quiet = dict(cwd=tls, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        subprocess.run(['openssl', 'req', '-x509'] + ec + ['-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2',
                                                           '-subj', '/CN=Morvane bench CA'], **quiet)
        subprocess.run(['openssl', 'req'] + ec + ['-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=localhost'],
                       **quiet)
        subprocess.run(['openssl', 'x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
                        '-CAcreateserial', '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext'], **quiet)
        self.ca = os.path.join(tls, 'ca.pem')
        root = os.geteuid() == 0
        if root:
            uid, gid, internal, login = 65534, 65534, 'dovecot', 'dovenull'
            for d in ('Maildir', 'home'):
                os.chown(os.path.join(self.dir, d), uid, gid)
        else:
            import pwd
            uid, gid = os.getuid(), os.getgid()
            internal = login = pwd.getpwuid(uid).pw_name
        digest = base64.b64encode(hashlib.sha256(self.password.encode()).digest()).decode()
        d = self.dir
        conf = f"""base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = required
ssl_cert = <{tls}/server.pem
ssl_key = <{tls}/server.key
auth_mechanisms = plain login
default_internal_user = {internal}
default_login_user = {login}
{'' if root else f'default_internal_group = {gid}'}
mail_plugins = listescape
namespace inbox {{
  inbox = yes
  separator = /
}}
passdb {{
  driver = static
  args = password={{SHA256.b64}}{digest}
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={d}/home mail=maildir:{d}/Maildir
}}
service imap-login {{
  chroot =
  inet_listener imap {{
    port = 0
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {self.port}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
}}
"""
        with open(os.path.join(d, 'dovecot.conf'), 'w') as f:
            f.write(conf)
        subprocess.run(['/usr/sbin/dovecot', '-c', os.path.join(d, 'dovecot.conf')], check=True)
        for _ in range(200):
            try:
                self.client().logout()
                return
            except Exception:
                time.sleep(0.05)
        raise SystemExit('Dovecot did not answer: ' + open(os.path.join(d, 'dovecot.log')).read())

    def client(self):
        m = imaplib.IMAP4_SSL('localhost', self.port, ssl_context=ssl.create_default_context(cafile=self.ca))
        m.login('tester', self.password)
        return m

    def stop(self):
        try:
            pid = int(open(os.path.join(self.dir, 'run', 'master.pid')).read())
            os.kill(pid, 15)
            for _ in range(200):
                os.kill(pid, 0)
                time.sleep(0.05)
        except (OSError, ValueError):
            pass
        shutil.rmtree(self.dir, ignore_errors=True)


def fetch_all(m, top):
    """Every message under `top`: (flags, internal date, bytes)."""
    out = []
    typ, lines = m.list('""', '"' + top + '*"')
    names = []
    for line in lines:
        match = LIST_RE.match(line) if isinstance(line, bytes) else None
        if match and b'\\Noselect' not in match.group('flags'):
            raw = match.group('name')
            if raw.startswith(b'"'):
                raw = raw[1:-1].replace(b'\\"', b'"').replace(b'\\\\', b'\\')
            names.append(raw.decode())
    for name in names:
        typ, data = m.select('"' + name.replace('\\', '\\\\').replace('"', '\\"') + '"', readonly=True)
        if int(data[0]) == 0:
            continue
        typ, data = m.fetch('1:*', '(FLAGS INTERNALDATE BODY.PEEK[])')
        for item in data:
            if not isinstance(item, tuple):
                continue
            head, body = item
            flags = ' '.join(f.decode() for f in imaplib.ParseFlags(head) if f in (b'\\Seen', b'\\Flagged'))
            when = imaplib.Internaldate2tuple(head)
            out.append(('(' + flags + ')', imaplib.Time2Internaldate(time.mktime(when)), body))
        m.close()
    return out


def main():
    stores = os.path.join(ROOT, '..', 'shared', 'fixtures', 'stores')
    stores = os.environ.get('STORES', stores)
    if len(sys.argv) > 1:
        store = sys.argv[1]
    else:
        files = [os.path.join(stores, f) for f in os.listdir(stores) if f.lower().endswith(('.pst', '.ost'))]
        store = max(files, key=lambda f: (os.path.getsize(f), f))
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    cli = os.environ.get('MORVANE_CLI', os.path.join(ROOT, 'build', 'morvane-cli'))
    server = Dovecot()
    try:
        ours, theirs, ours_cpu, theirs_cpu, scans = [], [], [], [], []
        count = 0
        for r in range(rounds):
            env = dict(os.environ, MORVANE_IMAP_PASSWORD=server.password)
            url = f'imaps://tester@localhost:{server.port}/morvane-{r}'
            cpu0, t0 = children_cpu(), time.perf_counter()
            p = subprocess.run([cli, 'save', store, '--format', 'oe', '--imap', url, '--ca-file', server.ca, '--quiet'],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            wall, cpu = time.perf_counter() - t0, children_cpu() - cpu0
            if p.returncode != 0:
                raise SystemExit('morvane-cli failed: ' + p.stderr)
            m = server.client()
            messages = fetch_all(m, f'morvane-{r}')
            count = len(messages)
            m.create(f'imaplib-{r}')
            cpu0, t0 = self_cpu(), time.perf_counter()
            for flags, when, body in messages:
                typ, _ = m.append(f'imaplib-{r}', flags, when, body)
                if typ != 'OK':
                    raise SystemExit('imaplib APPEND failed')
            theirs.append(time.perf_counter() - t0)
            theirs_cpu.append(self_cpu() - cpu0)
            m.logout()
            ours.append(wall)
            ours_cpu.append(cpu)
            # The part of it before the first message goes out.
            t0 = time.perf_counter()
            subprocess.run([cli, 'scan', store], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            scans.append(time.perf_counter() - t0)
        w_ours, w_theirs = statistics.median(ours), statistics.median(theirs)
        print(f'store: {os.path.basename(store)}, {count} message(s), median of {rounds}')
        print(f'{"":24}{"wall s":>9}{"msg/s":>9}{"CPU s":>9}')
        print(f'{"morvane-cli save --imap":24}{w_ours:9.2f}{count / w_ours:9.0f}{statistics.median(ours_cpu):9.2f}')
        print(f'{"  of which the scan":24}{statistics.median(scans):9.2f}')
        print(f'{"imaplib APPEND loop":24}{w_theirs:9.2f}{count / w_theirs:9.0f}{statistics.median(theirs_cpu):9.2f}')
        print(f'ratio of messages per second (morvane / imaplib): {w_theirs / w_ours:.2f}')
        print('morvane-cli\'s time is the whole process (start, scan, building the messages, TLS, upload);'
              ' imaplib only sends messages already built.')
    finally:
        server.stop()


if __name__ == '__main__':
    main()
