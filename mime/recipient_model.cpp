#include "mime/recipient_model.h"

#include <cwctype>
#include <set>

#include "platform/trim.h"
#include "store/property_ids.h"

namespace mime {

namespace {

using namespace store::tag;

std::wstring Trimmed(const std::wstring& s) {
    return platform::TrimmedBy(s, [](wchar_t c) { return std::iswspace(c) != 0; });
}

bool SameText(const std::wstring& a, const std::wstring& b) { return FoldedName(a) == FoldedName(b); }

bool IsExchangePath(const std::wstring& address) { return !address.empty() && address.front() == L'/'; }

// The address a row stands for: its SMTP address, else its e-mail address
// when that is an Internet or an Exchange address. A word that is neither
// (some stores type a bare name as SMTP) is no address.
std::wstring RowAddress(const store::RecipientRow& row) {
    if (IsInternetAddress(Trimmed(row.smtpAddress))) return Trimmed(row.smtpAddress);
    const std::wstring email = Trimmed(row.emailAddress);
    if (IsInternetAddress(email) || IsExchangePath(email)) return email;
    return {};
}

// True when `needle` stands in `haystack` as whole words.
bool HasWords(const std::wstring& haystack, const std::wstring& needle) {
    if (needle.empty()) return false;
    for (size_t at = haystack.find(needle); at != std::wstring::npos; at = haystack.find(needle, at + 1)) {
        const bool startOk = at == 0 || !std::iswalnum(haystack[at - 1]);
        const size_t end = at + needle.size();
        const bool endOk = end >= haystack.size() || !std::iswalnum(haystack[end]);
        if (startOk && endOk) return true;
    }
    return false;
}

// The address a display name is, when it is nothing but one: "ann@x.com",
// 'ann@x.com' or "Ann <ann@x.com>"; empty otherwise.
std::wstring AddressInName(const std::wstring& name) {
    std::wstring n = Trimmed(name);
    if (n.size() >= 2 && (n.front() == L'"' || n.front() == L'\'') && n.back() == n.front()) n = Trimmed(n.substr(1, n.size() - 2));
    if (IsInternetAddress(n)) return n;
    const size_t open = n.rfind(L'<');
    if (open != std::wstring::npos && n.back() == L'>') {
        const std::wstring inner = Trimmed(n.substr(open + 1, n.size() - open - 2));
        if (IsInternetAddress(inner) && n.find(L'<') == open) return inner;
    }
    return {};
}

void AddRows(RecipientModel& m, const std::vector<store::RecipientRow>& rows) {
    std::set<std::wstring> addresses, names;
    for (const store::RecipientRow& row : rows) {
        ModelRecipient r;
        r.fromTable = true;
        r.type = row.recipientType & 0x0F;
        if (r.type < 1 || r.type > 3) r.type = 1;
        r.address = RowAddress(row);
        r.name = Trimmed(row.displayName);
        // A name that is itself an address, with no other address given,
        // is that address (never a name-only entry).
        if (r.address.empty()) r.address = AddressInName(r.name);
        if (r.name.empty()) r.name = r.address;
        if (r.name.empty()) continue;  // a row that names nobody
        // Each person once: by address, or by name when there is none.
        if (!r.address.empty() ? !addresses.insert(FoldedName(r.address)).second
                               : names.count(FoldedName(r.name)) != 0)
            continue;
        names.insert(FoldedName(r.name));
        m.recipients.push_back(std::move(r));
    }
}

// The display lists' names, when the table gives no rows: the only record
// of the recipients then.
void AddDisplayNames(RecipientModel& m) {
    if (!m.recipients.empty()) return;
    std::set<std::wstring> seen;
    const std::pair<uint32_t, const std::wstring*> lists[] = {
        {1, &m.displayTo}, {2, &m.displayCc}, {3, &m.displayBcc}};
    for (const auto& [type, list] : lists) {
        for (const std::wstring& name : SplitDisplayList(*list)) {
            if (!seen.insert(FoldedName(name)).second) continue;
            ModelRecipient r;
            r.type = type;
            r.name = name;
            if (IsInternetAddress(name)) r.address = name;
            m.recipients.push_back(std::move(r));
        }
    }
}

// A mailbox entry; the name is left out when it only repeats the address.
MailAddress EntryOf(const ModelRecipient& r) {
    MailAddress a;
    a.address = r.address;
    a.name = SameText(r.name, r.address) ? std::wstring() : r.name;
    if (a.address.empty()) a.name = r.name;
    return a;
}

}  // namespace

std::wstring FoldedName(const std::wstring& text) {
    std::wstring out;
    bool blank = false;
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\'') continue;
        if (std::iswspace(c)) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += L' ';
        blank = false;
        out += static_cast<wchar_t>(std::towlower(c));
    }
    return out;
}

std::vector<std::wstring> SplitDisplayList(const std::wstring& text) {
    std::vector<std::wstring> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L';', start);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring entry = Trimmed(text.substr(start, end - start));
        if (!entry.empty()) out.push_back(entry);
        start = end + 1;
    }
    return out;
}

bool IsInternetAddress(const std::wstring& address) {
    const size_t at = address.find(L'@');
    if (at == std::wstring::npos || at == 0 || at + 1 >= address.size()) return false;
    if (address.find(L'@', at + 1) != std::wstring::npos) return false;
    for (wchar_t c : address)
        if (std::iswspace(c) || c == L'<' || c == L'>' || c == L',' || c == L';') return false;
    return true;
}

ModelRecipient SenderOf(const store::PropertyList& props) {
    ModelRecipient s;
    s.name = Trimmed(props.GetString(kSenderName));
    if (s.name.empty()) s.name = Trimmed(props.GetString(kSentRepresentingName));
    auto typed = [&](uint16_t addressId, uint16_t typeId, const wchar_t* type) {
        return SameText(props.GetString(typeId), type) ? Trimmed(props.GetString(addressId)) : std::wstring();
    };
    const std::wstring candidates[] = {
        Trimmed(props.GetString(kSenderSmtpAddress)),
        Trimmed(props.GetString(kSentRepresentingSmtpAddress)),
        typed(kSenderEmailAddress, kSenderAddrType, L"SMTP"),
        typed(kSentRepresentingEmailAddress, kSentRepresentingAddrType, L"SMTP"),
        Trimmed(props.GetString(kSenderSmtpNamed)),
        Trimmed(props.GetString(kSenderEmailAddress)),
        Trimmed(props.GetString(kSentRepresentingEmailAddress)),
    };
    for (const std::wstring& c : candidates) {
        if (IsInternetAddress(c)) {
            s.address = c;
            break;
        }
    }
    // No Internet address: the Exchange address the store gives.
    if (s.address.empty()) {
        for (const std::wstring& c :
             {Trimmed(props.GetString(kSenderEmailAddress)), Trimmed(props.GetString(kSentRepresentingEmailAddress))}) {
            if (IsExchangePath(c)) {
                s.address = c;
                break;
            }
        }
    }
    if (s.name.empty()) s.name = s.address;
    return s;
}

std::wstring RecipientModel::DisplayList(uint32_t type) const {
    std::wstring out;
    for (const ModelRecipient& r : recipients) {
        if (r.type != type) continue;
        if (!out.empty()) out += L";";
        out += r.name;
        if (!r.address.empty() && !SameText(r.name, r.address)) out += L"<" + r.address + L">";
    }
    return out;
}

RecipientModel BuildRecipientModel(const store::PropertyList& props, const std::vector<store::RecipientRow>& rows) {
    RecipientModel m;
    m.headers = props.GetString(kTransportHeaders);
    m.displayTo = props.GetString(kDisplayTo);
    m.displayCc = props.GetString(kDisplayCc);
    m.displayBcc = props.GetString(kDisplayBcc);
    m.sender = SenderOf(props);
    AddRows(m, rows);
    AddDisplayNames(m);
    return m;
}

RecipientModel BuildRecipientModel(const std::wstring& to, const std::wstring& cc, const std::wstring& bcc,
                                   const std::vector<store::RecipientRow>& rows) {
    RecipientModel m;
    m.displayTo = to;
    m.displayCc = cc;
    m.displayBcc = bcc;
    AddRows(m, rows);
    AddDisplayNames(m);
    return m;
}

void ApplyRecipients(MimeKit& kit, const RecipientModel& model) {
    const RecipientKind kinds[] = {RecipientKind::To, RecipientKind::Cc, RecipientKind::Bcc};
    const wchar_t* const fields[] = {L"To", L"Cc", L"Bcc"};
    // Whom the message's own headers name, by address, by name, and by the
    // words of the fields as written (a source may leave a "Last, First"
    // name unquoted, which no parser reads back whole).
    std::set<std::wstring> addresses, names;
    std::wstring written;
    bool carried[3] = {};
    for (int k = 0; k < 3; ++k) {
        carried[k] = kit.HasHeaderField(fields[k]);
        for (const MailAddress& a : kit.GetRecipients(kinds[k])) {
            if (!a.address.empty()) addresses.insert(FoldedName(a.address));
            if (!a.name.empty()) names.insert(FoldedName(a.name));
        }
        written += FoldedName(kit.GetHeaderField(fields[k])) + L" , ";
    }
    std::vector<MailAddress> added[3];
    for (const ModelRecipient& r : model.recipients) {
        const std::wstring name = FoldedName(r.name);
        const bool named = (!r.address.empty() && (addresses.count(FoldedName(r.address)) != 0 ||
                                                   HasWords(written, FoldedName(r.address)))) ||
                           names.count(name) != 0 || HasWords(written, name);
        if (named) continue;
        const int k = static_cast<int>(r.type) - 1;
        // A name the display list alone gives goes only where the headers
        // have no field of their own.
        if (!r.fromTable && carried[k]) continue;
        // Two rows of one name with two addresses are both written: the
        // model has each person once already.
        added[k].push_back(EntryOf(r));
    }
    kit.AddAddressEntries(RecipientKind::To, added[0]);
    kit.AddAddressEntries(RecipientKind::Bcc, added[2]);
    kit.AddAddressEntries(RecipientKind::Cc, added[1]);
}

void ApplySender(MimeKit& kit, const RecipientModel& model) {
    if (kit.HasHeaderField(L"From") || !kit.GetFrom().empty()) return;
    if (model.sender.name.empty() && model.sender.address.empty()) return;
    kit.SetFromEntry(EntryOf(model.sender));
}

}  // namespace mime
