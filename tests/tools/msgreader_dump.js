// Reads .msg files with the npm package @kenjiuno/msgreader and prints
// what it found as JSON: subject, sender, recipients, attachments (names,
// sizes, CRC-free byte counts) and embedded messages, recursively.
'use strict';
const fs = require('fs');
const MsgReader = require('@kenjiuno/msgreader').default;

function describe(reader, data) {
  const out = {
    subject: data.subject,
    senderName: data.senderName,
    senderEmail: data.senderEmail,
    messageClass: data.messageClass,
    body: data.body,
    recipients: (data.recipients || []).map(r => ({ name: r.name, email: r.email, type: r.recipType })),
    attachments: [],
    error: data.error,
  };
  for (const a of data.attachments || []) {
    if (a.innerMsgContent) {
      const inner = reader.getAttachment(a);
      out.attachments.push({ embedded: describe(reader, a.innerMsgContentFields || inner) });
    } else {
      const got = reader.getAttachment(a);
      out.attachments.push({ fileName: got.fileName, size: got.content ? got.content.length : -1,
                             sum: got.content ? Array.from(got.content).reduce((s, b) => (s * 31 + b) >>> 0, 0) : 0 });
    }
  }
  return out;
}

// One file: its description, indented. Several (--lines FILE...): one JSON
// line per file with its path, so a whole save costs one start of node.
if (process.argv[2] === '--lines') {
  for (const path of process.argv.slice(3)) {
    let o;
    try {
      const reader = new MsgReader(fs.readFileSync(path));
      o = describe(reader, reader.getFileData());
    } catch (e) {
      o = { error: String(e) };
    }
    o.path = path;
    process.stdout.write(JSON.stringify(o) + '\n');
  }
} else {
  const reader = new MsgReader(fs.readFileSync(process.argv[2]));
  process.stdout.write(JSON.stringify(describe(reader, reader.getFileData()), null, 1) + '\n');
}
