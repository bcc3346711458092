#pragma once

// Who a message is from and to, gathered once per message from everything
// the store knows: the recipient table's rows, the sender properties, the
// message's own transport headers and the display lists. The message file's
// address fields, the preview's To line and the listing's sender column are
// all made from it, so none of them invents an address or lists a person
// twice.
#include <cstdint>
#include <string>
#include <vector>

#include "mime/mime_kit.h"
#include "store/property_list.h"
#include "store/table_context.h"

namespace mime {

// One person. `address` is the SMTP address when the store has one, else
// the address the store gives (an Exchange path, say), else empty: a person
// known by name only.
struct ModelRecipient {
    uint32_t type = 1;  // 1 To, 2 Cc, 3 Bcc
    std::wstring name;
    std::wstring address;
    bool fromTable = false;  // a recipient table row; else a display-list name
};

struct RecipientModel {
    // The table's rows in order, each person once, then the display-list
    // names no row accounts for.
    std::vector<ModelRecipient> recipients;
    ModelRecipient sender;  // type unused; empty name and address when unknown
    std::wstring headers;   // the transport headers, as stored
    std::wstring displayTo, displayCc, displayBcc;

    // The recipients of one type as the display text shows them:
    // name<address> or name, separated by ";". Empty when there are none.
    std::wstring DisplayList(uint32_t type) const;
};

// The entries of a display list: split on ";" only (a "Last, First" name
// stays whole), trimmed, blank entries dropped.
std::vector<std::wstring> SplitDisplayList(const std::wstring& text);

// A name or address as compared with another: case, quotes and runs of
// blanks do not count.
std::wstring FoldedName(const std::wstring& text);

// The sender's best address: PR_SENDER_SMTP_ADDRESS, then
// PR_SENT_REPRESENTING_SMTP_ADDRESS, an SMTP-typed PR_SENDER_EMAIL_ADDRESS
// or PR_SENT_REPRESENTING_EMAIL_ADDRESS, the SMTP address 0x8235; only
// then any other address the store gives. Empty when there is none.
ModelRecipient SenderOf(const store::PropertyList& props);
// True when `address` has the form of an Internet address (local@domain).
bool IsInternetAddress(const std::wstring& address);

RecipientModel BuildRecipientModel(const store::PropertyList& props, const std::vector<store::RecipientRow>& rows);
// The same from display lists and rows alone (no sender, no headers).
RecipientModel BuildRecipientModel(const std::wstring& to, const std::wstring& cc, const std::wstring& bcc,
                                   const std::vector<store::RecipientRow>& rows);

// Puts the model's recipients into a message whose own headers the kit
// holds (if any). Address fields the headers carry stay as written; a table
// row they do not name is added to its field with its address, quoted
// properly. A display-list name that no row accounts for is added only to a
// field the headers do not carry, as an empty group ("Lee, Ann": ;), which
// names the person without making up an address.
void ApplyRecipients(MimeKit& kit, const RecipientModel& model);

// Sets From from the model when the message's own headers give none: the
// name with its address, or the name as an empty group when the store has
// no address for the sender.
void ApplySender(MimeKit& kit, const RecipientModel& model);

}  // namespace mime
