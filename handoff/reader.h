#pragma once

// The engine's side of the hand-off: one item's raw property records
// ("11comtextjj.tProp"), its header facts ("11comtextjj.t") and its built
// Internet message ("EmlFile.Eml") become one Message.
//
// What ReadHandoff gives a writer:
//
// - props: every entry of "11comtextjj.tProp" in file order, value bytes
//   exactly as written (no terminator added, no conversion, fixed-size
//   values of whatever length the store gave), as ParsePropertyEntries
//   reads them (property_file.h).
//   Then, only where the entries have no property of that id:
//     0x0E06 PidTagMessageDeliveryTime (PtypTime) from the text file when
//            not 0 (the property file never carries it);
//     0x001A PidTagMessageClass (PtypString) from the text file;
//     0x0E07 PidTagMessageFlags (PtypInteger32) from the text file;
//     0x1080 PidTagIconIndex, 0x0017 PidTagImportance (PtypInteger32) from
//            the text file when not 0 (0 there means "none", not "low");
//     0x1009 PidTagRtfCompressed (PtypBinary) from the RTF body file the
//            text file names, which holds decompressed RTF: it is stored in
//            the uncompressed "MELA" form of the compressed-RTF format;
//   and from the Internet message, each only when the id is absent:
//     0x0037 subject; sender group 0x0C1A/0x0C1F/0x0C1E/0x5D01 and sent-
//     representing group 0x0042/0x0065/0x0064/0x5D02 from From (a group is
//     filled only when none of its name/address/type ids is present);
//     0x0039 PidTagClientSubmitTime from Date; 0x1035 Message-ID; bodies
//     when none of 0x1000, 0x1013, 0x1009 is present: text/plain as
//     0x1000 PtypString, text/html as 0x1013 PtypBinary (UTF-8, with
//     0x3FDE PidTagInternetCodepage 65001), an RTF document carried as the
//     HTML body as 0x1009. Whitespace-only bodies (the builder's blank
//     body) give nothing.
//   String properties this reader makes are PtypString (UTF-16LE).
// - recipients: from the message's To (1), Cc (2) and Bcc (3) headers, in
//   that order, groups flattened, an empty group ("Lee, Ann": ;, the
//   builder's form for a person without an address) read as a recipient
//   by name alone (an entry GMime cannot read, such as a
//   Notes address with blanks, is read as the builder wrote it: "name"
//   <address>): 0x0C15 PidTagRecipientType, 0x3001
//   PidTagDisplayName and 0x5FF6 PidTagRecipientDisplayName (the name, or
//   the address when the header gives no name), 0x0FFE PidTagObjectType
//   (6, a mail user), 0x3900 PidTagDisplayType (0). An address with an "@"
//   adds 0x3003 PidTagEmailAddress, 0x3002 PidTagAddressType "SMTP" and
//   0x39FE PidTagSmtpAddress; an Exchange path (starting with "/") adds
//   0x3003 and 0x3002 "EX". Anything else in the address slot is a word the
//   builder took from a display name, not an address, and is left out.
// - attachments: every part that is not the message's first text/plain or
//   text/html body, in MIME order (inline parts of a related body too).
//   By value: 0x3705 PidTagAttachMethod 1, 0x3701 PidTagAttachDataBinary
//   (the decoded bytes), 0x0E20 PidTagAttachSize (the data's size),
//   0x370B PidTagRenderingPosition 0xFFFFFFFF, 0x370E PidTagAttachMimeTag;
//   when the part has a name: 0x3001, 0x3704, 0x3707 (the name) and 0x3703
//   PidTagAttachExtension (".ext", when the name has one); 0x3712
//   PidTagAttachContentId from the part's Content-ID (for a source
//   attachment without one the builder wrote its name there; that cannot
//   be told from a real id equal to the name, so it is kept). Names are kept as written, whatever
//   characters they hold ("../../x" stays a name): they are names, never
//   paths. A message/rfc822 part is an embedded message: 0x3705 5, 0x370B,
//   0x3001 (its name without the ".eml" the builder appends), and
//   `embedded` built from the inner message as above (subject, sender,
//   recipients, bodies, attachments; 0x001A "IPM.Note"; 0x0E06 and 0x0039
//   from its Date) down to kMaxEmbeddedDepth levels; a message nested
//   deeper is kept by value as its Internet message bytes. A by-value
//   attachment that was itself an Internet message (".eml") is carried as
//   a message part by the builder and so comes back embedded.
//
// Not used from the text file: the type name (the message class says the
// kind) and the rendered text of a non-mail item (its properties carry the
// same facts).
//
// workFolder is the folder record 1126 names (the saving program's working
// folder); tempFolder holds the property and text files. The engine passes
// the work folder for both: it is the saving process's own, so two saves
// running at once never read each other's files.
//
// All values are copied into memory (ValueSource::bytes): the Message stays
// valid after the hand-off files are deleted or replaced by the next item.
// Only the fixed file names inside the two folders are read (a symbolic
// link among them must stay inside its folder), and no path read from the
// files is followed except the RTF body file, and that only inside
// workFolder.
//
// Failures (return false with `error` set, `out` left empty): a missing
// "EmlFile.Eml" or one GMime cannot read; a property file that is
// truncated, names an entry oddly, or claims more bytes than it holds; a
// text file that is not a readable property text; any file over its size
// limit. A missing property file or text file is not an error: the item
// then has what the other files give (the producing side skips a file it
// cannot create and hands the item on).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "handoff/item.h"

namespace handoff {

// How deep embedded messages inside embedded messages become Messages.
inline constexpr int kMaxEmbeddedDepth = 8;

// Largest files read: the property file and the message may carry large
// attachment data and bodies; the text file and the RTF body are small.
inline constexpr uint64_t kMaxPropertyFileBytes = uint64_t{1} << 30;
inline constexpr uint64_t kMaxEmlBytes = uint64_t{2} << 30;
inline constexpr uint64_t kMaxTextFileBytes = uint64_t{64} << 20;
inline constexpr uint64_t kMaxRtfBodyBytes = uint64_t{256} << 20;

bool ReadHandoff(const std::filesystem::path& workFolder, const std::filesystem::path& tempFolder, Message& out,
                 std::wstring& error);

// A decompressed RTF document as a PidTagRtfCompressed value in the
// uncompressed ("MELA") form.
std::vector<uint8_t> RtfCompressedFromRtf(const std::vector<uint8_t>& rtf);

}  // namespace handoff
