#pragma once

// What the two sides of the hand-off agree on, named once: the files one
// item travels in, and the conventions the program's message builder writes
// into the Internet message that the engine reads back.
//
// The Part's three files of an item:
//   "EmlFile.Eml"        the item's built Internet message (RFC 5322, MIME);
//   "11comtextjj.tProp"  the item's raw property records (property_file.h);
//   "11comtextjj.t"      the item's header facts, UTF-16LE text (text_file.h).
// Our own, beside them (records.h):
//   "ItemRecords.mrec"   every property of the item, of each recipient row,
//                        attachment and embedded message;
//   "value-N.bin"        a value too large for the records file, N its index;
//   "FolderRecords.mrec" a folder's own properties and place (folder record).
//
// Conventions inside the Internet message:
// - a recipient known by name alone is an empty group, "Lee, Ann": ;
//   (NameOnlyRecipient, IsNameOnlyRecipient);
// - the delivery time travels beside the Date in X-Morvane-Delivery-Time;
// - a Content-ID holds printable ASCII only, every other byte (and '%'
//   itself) as %XX (ContentIdHeaderValue, ContentIdFromHeaderValue);
// - an RTF body is carried as the message's HTML body: a text/html part
//   whose text is an RTF document (IsRtfDocument).

#include <gmime/gmime.h>

#include "handoff/mail_address.h"

#include <string>
#include <string_view>
#include <vector>

namespace handoff {

inline constexpr const char* kEmlFileName = "EmlFile.Eml";
inline constexpr const char* kPropertyFileName = "11comtextjj.tProp";
inline constexpr const char* kTextFileName = "11comtextjj.t";

inline constexpr const char* kDeliveryTimeField = "X-Morvane-Delivery-Time";
inline constexpr const wchar_t* kDeliveryTimeFieldWide = L"X-Morvane-Delivery-Time";

// GMime's one-time set-up, for whichever side uses it first.
void InitGmime();

// The mailboxes of an address list, groups flattened (a few levels deep at
// most); with `nameOnlyToo` a recipient known by name alone is one with no
// address, else it is passed over.
void CollectMailboxes(InternetAddressList* list, std::vector<MailAddress>& out, bool nameOnlyToo);

// A new address-list entry for a recipient known by name alone (the caller
// unrefs it), and whether an entry read back is one.
InternetAddress* NameOnlyRecipient(const std::string& utf8Name);
bool IsNameOnlyRecipient(InternetAddress* address);

// The Content-ID header value for an attachment's content id: between angle
// brackets, printable ASCII only.
std::string ContentIdHeaderValue(const std::string& id);
// The content id behind a Content-ID value GMime gives (angle brackets
// already gone): the %XX escapes undone.
std::string ContentIdFromHeaderValue(const char* value);

// Whether a body text is an RTF document carried as the HTML body (leading
// white space allowed); `start` receives where the document begins.
bool IsRtfDocument(std::string_view text, size_t* start = nullptr);

}  // namespace handoff
