// Reads one .msg file with the npm package @kenjiuno/msgreader and prints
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

const buf = fs.readFileSync(process.argv[2]);
const reader = new MsgReader(buf);
const data = reader.getFileData();
process.stdout.write(JSON.stringify(describe(reader, data), null, 1) + '\n');
