// Reads a PST with the npm package @hiraokahypertools/pst-extractor and
// prints every message it finds as JSON lines: the folder path, subject,
// sender name, recipients and attachment names and sizes.
// The package lives in a cache folder outside the repository: its entry
// point comes as the second argument.
import { pathToFileURL } from 'node:url';
const { openPstFile, PSTAttachment } = await import(pathToFileURL(process.argv[3]).href);

const out = [];
async function walk(folder, path) {
  for (const m of await folder.getEmails()) {
    const recipients = [];
    for (const r of await m.getRecipients())
      recipients.push({ type: r.recipientType, name: r.displayName, email: r.emailAddress });
    const attachments = [];
    for (const a of await m.getAttachments()) {
      if (a.attachMethod === PSTAttachment.ATTACHMENT_METHOD_EMBEDDED) {
        const inner = await a.getEmbeddedPSTMessage();
        attachments.push({ embedded: inner ? inner.subject : null });
      } else {
        attachments.push({ name: a.longFilename || a.filename || a.displayName, size: a.fileData ? a.fileData.byteLength : -1 });
      }
    }
    out.push({ folder: path, subject: m.subject, sender: m.senderName, class: m.messageClass, recipients, attachments });
  }
  for (const sub of await folder.getSubFolders()) await walk(sub, path.concat([sub.displayName]));
}

const pst = await openPstFile(process.argv[2]);
await walk(await pst.getRootFolder(), []);
for (const o of out) process.stdout.write(JSON.stringify(o) + '\n');
