#include "handoff/reader.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>

#include "handoff/conventions.h"
#include "handoff/files.h"
#include "handoff/property_file.h"
#include "handoff/records.h"
#include "handoff/text_file.h"
#include "platform/text.h"
#include "store/property_ids.h"

namespace fs = std::filesystem;

namespace handoff {

namespace {

using namespace store::tag;
using store::kPtypBinary;
using store::kPtypInteger32;
using store::kPtypString;
using store::kPtypTime;

constexpr uint32_t kAttachByValue = 1;
constexpr uint32_t kAttachEmbeddedMessage = 5;
constexpr uint32_t kMapiMailUser = 6;
constexpr uint32_t kDtMailUser = 0;
constexpr uint32_t kCodepageUtf8 = 65001;
constexpr uint64_t kUnixEpochAsFiletime = 116444736000000000ull;

std::wstring W(const char* utf8) { return utf8 ? platform::Utf8ToWide(utf8) : std::wstring(); }
std::wstring W(const std::string& utf8) { return platform::Utf8ToWide(utf8); }

std::wstring N(uint64_t v) { return std::to_wstring(v); }

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::vector<uint8_t> StringValue(const std::wstring& s) { return Bytes(platform::WideToUtf16Le(s)); }
std::vector<uint8_t> Int32Value(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
std::vector<uint8_t> Int64Value(uint64_t v) {
    std::vector<uint8_t> out(8);
    for (int i = 0; i < 8; ++i) out[i] = uint8_t(v >> (8 * i));
    return out;
}

bool Has(const Message& m, uint16_t id) { return m.Find(id) != nullptr; }

void SetIfAbsent(Message& m, uint16_t id, uint16_t type, std::vector<uint8_t> bytes) {
    if (!Has(m, id)) m.Set(id, type, std::move(bytes));
}

void Add(std::vector<Property>& props, uint16_t id, uint16_t type, std::vector<uint8_t> bytes) {
    Property p;
    p.id = id;
    p.type = type;
    p.value.bytes = std::move(bytes);
    props.push_back(std::move(p));
}

bool Blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Messages up to this size are read whole before parsing.
constexpr uint64_t kEmlReadWholeBytes = uint64_t{64} << 20;

// ------------------------------------------------------ Internet message

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<uint8_t> DecodedContent(GMimePart* part) {
    std::vector<uint8_t> out;
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (content == nullptr) return out;
    // Sized for the encoded content, which the decoded never exceeds: the
    // array then never grows (a copy at each doubling) while it is filled.
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    const gint64 rawLength = raw != nullptr ? g_mime_stream_length(raw) : -1;
    GByteArray* array = g_byte_array_sized_new(
        rawLength > 0 && rawLength < (gint64{1} << 31) ? static_cast<guint>(rawLength) : 0u);
    GMimeStream* mem = g_mime_stream_mem_new_with_byte_array(array);
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(mem), TRUE);
    g_mime_data_wrapper_write_to_stream(content, mem);
    if (array->len != 0) out.assign(array->data, array->data + array->len);
    // The stream frees the array with itself.
    g_object_unref(mem);
    return out;
}

std::vector<uint8_t> ObjectBytes(GMimeObject* object) {
    GMimeFormatOptions* opts = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(opts, GMIME_NEWLINE_FORMAT_DOS);
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(object, opts, mem);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    std::vector<uint8_t> out;
    if (array != nullptr && array->len != 0) out.assign(array->data, array->data + array->len);
    g_object_unref(mem);
    g_mime_format_options_free(opts);
    return out;
}

std::string TextOf(GMimeObject* part) {
    if (!GMIME_IS_TEXT_PART(part)) {
        if (!GMIME_IS_PART(part)) return {};
        const std::vector<uint8_t> b = DecodedContent(GMIME_PART(part));
        return std::string(b.begin(), b.end());
    }
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::string PartName(GMimeObject* part) {
    const char* name = g_mime_object_get_content_disposition_parameter(part, "filename");
    if (name == nullptr || *name == '\0') name = g_mime_object_get_content_type_parameter(part, "name");
    return name ? name : "";
}

using Mailbox = MailAddress;

// The raw text of every header field `name` of the message, unfolded and
// joined by commas.
std::string RawHeader(GMimeMessage* message, const char* name) {
    std::string out;
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    const int n = g_mime_header_list_get_count(headers);
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
        const char* field = g_mime_header_get_name(h);
        const char* raw = g_mime_header_get_raw_value(h);
        if (field == nullptr || raw == nullptr || Lower(field) != Lower(name)) continue;
        if (!out.empty()) out += ',';
        for (const char* c = raw; *c; ++c)
            if (*c != '\r' && *c != '\n') out += *c;
    }
    return out;
}

// Splits an address header at the commas that are outside quotes, angle
// brackets and comments. `group` tells whether a group (a colon at the top
// level) was seen.
std::vector<std::string> SplitEntries(const std::string& text, bool& group) {
    std::vector<std::string> out;
    group = false;
    std::string current;
    bool quoted = false;
    int angle = 0, comment = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\' && i + 1 < text.size()) {
                current += c;
                current += text[++i];
                continue;
            }
            if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            ++angle;
        } else if (c == '>' && angle > 0) {
            --angle;
        } else if (c == '(') {
            ++comment;
        } else if (c == ')' && comment > 0) {
            --comment;
        } else if (angle == 0 && comment == 0) {
            if (c == ':') group = true;
            if (c == ',') {
                out.push_back(current);
                current.clear();
                continue;
            }
        }
        current += c;
    }
    out.push_back(current);
    std::erase_if(out, Blank);
    return out;
}

std::string TrimText(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

// One entry as the builder writes it, "name" <address>, read without the
// rules an address must follow (a Notes address has blanks in it).
Mailbox LooseMailbox(const std::string& entry) {
    Mailbox box;
    const std::string e = TrimText(entry);
    const size_t open = e.rfind('<');
    const size_t close = open == std::string::npos ? std::string::npos : e.find('>', open);
    if (open == std::string::npos || close == std::string::npos) {
        box.address = W(e);
        return box;
    }
    box.address = W(TrimText(e.substr(open + 1, close - open - 1)));
    std::string name = TrimText(e.substr(0, open));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        std::string unquoted;
        for (size_t i = 1; i + 1 < name.size(); ++i) {
            if (name[i] == '\\' && i + 2 < name.size()) ++i;
            unquoted += name[i];
        }
        name = unquoted;
    }
    char* decoded = g_mime_utils_header_decode_phrase(nullptr, name.c_str());
    box.name = W(decoded ? decoded : name.c_str());
    g_free(decoded);
    return box;
}

// The mailboxes of an address header: GMime's reading, unless it lost
// entries that the builder wrote (addresses with blanks, which GMime does
// not take); then each entry on its own.
std::vector<Mailbox> AddressHeader(GMimeMessage* message, InternetAddressList* parsed, const char* name) {
    std::vector<Mailbox> boxes;
    CollectMailboxes(parsed, boxes, true);
    bool group = false;
    const std::vector<std::string> entries = SplitEntries(RawHeader(message, name), group);
    if (group || boxes.size() == entries.size()) return boxes;
    boxes.clear();
    for (const std::string& entry : entries) {
        std::vector<Mailbox> one;
        InternetAddressList* list = internet_address_list_parse(nullptr, entry.c_str());
        CollectMailboxes(list, one, true);
        if (list) g_object_unref(list);
        if (one.size() == 1 && !one.front().address.empty())
            boxes.push_back(one.front());
        else
            boxes.push_back(LooseMailbox(entry));
    }
    return boxes;
}

enum class AddressKind { Smtp, Exchange, None };

AddressKind KindOf(const std::wstring& address) {
    if (address.empty()) return AddressKind::None;
    if (address.front() == L'/') return AddressKind::Exchange;
    const size_t at = address.find(L'@');
    if (at != std::wstring::npos && at > 0 && at + 1 < address.size()) return AddressKind::Smtp;
    return AddressKind::None;
}

uint64_t FiletimeOf(GDateTime* dt) {
    if (dt == nullptr) return 0;
    // GDateTime spans years 1 to 9999: the product cannot overflow.
    const int64_t unix = g_date_time_to_unix(dt);
    const int64_t filetime = unix * 10000000 + static_cast<int64_t>(kUnixEpochAsFiletime);
    return filetime > 0 ? static_cast<uint64_t>(filetime) : 0;
}

// An embedded message's delivery time: the message builder keeps it, to
// the second, in a header of ours; else its Date stands in.
uint64_t DeliveryTimeOf(GMimeMessage* message, uint64_t date) {
    const char* text = g_mime_object_get_header(GMIME_OBJECT(message), kDeliveryTimeField);
    if (text == nullptr || *text == '\0') return date;
    GDateTime* dt = g_mime_utils_header_decode_date(text);
    if (dt == nullptr) return date;
    const uint64_t t = FiletimeOf(dt);
    g_date_time_unref(dt);
    return t != 0 ? t : date;
}

// What of the item one Internet message gives: its header fields only, the
// recipients of its To, Cc and Bcc, and its parts (bodies and attachments).
struct EmlParts {
    bool recipients = true;
    bool parts = true;
    bool attachments = true;
};

class EmlReader {
public:
    // Fills `m` from `message`; `depth` 0 for the item itself.
    void Read(GMimeMessage* message, Message& m, int depth, EmlParts take = {}) {
        takeAttachments_ = take.attachments;
        ReadHeaders(message, m, depth);
        if (take.recipients) ReadRecipients(message, m);
        if (!take.parts) return;
        Bodies bodies;
        Walk(g_mime_message_get_mime_part(message), m, bodies, depth, 0);
        ApplyBodies(bodies, m);
    }

private:
    struct Bodies {
        bool plainSeen = false, htmlSeen = false;
        std::string plain, html;
    };

    static void ReadHeaders(GMimeMessage* message, Message& m, int depth) {
        if (const char* subject = g_mime_message_get_subject(message)) {
            SetIfAbsent(m, kSubject, kPtypString, StringValue(W(subject)));
        }
        const std::vector<Mailbox> from = AddressHeader(message, g_mime_message_get_from(message), "From");
        if (!from.empty()) {
            const Mailbox& f = from.front();
            const AddressKind kind = KindOf(f.address);
            const std::wstring name = f.name.empty() ? f.address : f.name;
            auto group = [&](uint16_t nameId, uint16_t emailId, uint16_t typeId, uint16_t smtpId) {
                if (Has(m, nameId) || Has(m, emailId) || Has(m, typeId)) return;
                if (!name.empty()) m.Set(nameId, kPtypString, StringValue(name));
                if (kind == AddressKind::None) return;
                m.Set(emailId, kPtypString, StringValue(f.address));
                m.Set(typeId, kPtypString, StringValue(kind == AddressKind::Smtp ? L"SMTP" : L"EX"));
                if (kind == AddressKind::Smtp) SetIfAbsent(m, smtpId, kPtypString, StringValue(f.address));
            };
            group(kSenderName, kSenderEmailAddress, kSenderAddrType, kSenderSmtpAddress);
            group(kSentRepresentingName, kSentRepresentingEmailAddress, kSentRepresentingAddrType, kSentRepresentingSmtpAddress);
        }
        const uint64_t date = FiletimeOf(g_mime_message_get_date(message));
        if (date != 0) SetIfAbsent(m, kClientSubmitTime, kPtypTime, Int64Value(date));
        // The item's own delivery time comes from its text file; an embedded
        // message's from the builder's header, else its Date.
        if (depth > 0) {
            if (const uint64_t delivered = DeliveryTimeOf(message, date); delivered != 0)
                SetIfAbsent(m, kDeliveryTime, kPtypTime, Int64Value(delivered));
        }
        if (const char* id = g_mime_message_get_message_id(message); id != nullptr && *id != '\0') {
            SetIfAbsent(m, kInternetMessageId, kPtypString, StringValue(L"<" + W(id) + L">"));
        }
        if (depth > 0) {
            SetIfAbsent(m, kMessageClass, kPtypString, StringValue(L"IPM.Note"));
            // An embedded message has no text file of its own: its header
            // block is what it travelled with (Received, Message-ID, thread
            // fields), and a reader shows it as the item's Internet headers.
            if (!Has(m, kTransportHeaders)) {
                char* text = g_mime_object_get_headers(GMIME_OBJECT(message), nullptr);
                if (text != nullptr && *text != '\0') m.Set(kTransportHeaders, kPtypString, StringValue(W(text)));
                g_free(text);
            }
        }
    }

    static void ReadRecipients(GMimeMessage* message, Message& m) {
        struct Kind {
            GMimeAddressType type;
            const char* header;
            uint32_t recipientType;
        };
        const Kind kinds[] = {
            {GMIME_ADDRESS_TYPE_TO, "To", 1}, {GMIME_ADDRESS_TYPE_CC, "Cc", 2}, {GMIME_ADDRESS_TYPE_BCC, "Bcc", 3}};
        for (const auto& [type, header, recipientType] : kinds) {
            const std::vector<Mailbox> boxes = AddressHeader(message, g_mime_message_get_addresses(message, type), header);
            for (const Mailbox& b : boxes) {
                const AddressKind kind = KindOf(b.address);
                const std::wstring name = !b.name.empty() ? b.name : b.address;
                if (name.empty()) continue;
                Recipient r;
                Add(r.props, kRecipientType, kPtypInteger32, Int32Value(recipientType));
                Add(r.props, kDisplayName, kPtypString, StringValue(name));
                Add(r.props, kRecipientDisplayName, kPtypString, StringValue(name));
                Add(r.props, kObjectType, kPtypInteger32, Int32Value(kMapiMailUser));
                Add(r.props, kDisplayType, kPtypInteger32, Int32Value(kDtMailUser));
                if (kind != AddressKind::None) {
                    Add(r.props, kEmailAddress, kPtypString, StringValue(b.address));
                    Add(r.props, kAddressType, kPtypString,
                        StringValue(kind == AddressKind::Smtp ? L"SMTP" : L"EX"));
                    if (kind == AddressKind::Smtp) Add(r.props, kSmtpAddress, kPtypString, StringValue(b.address));
                }
                m.recipients.push_back(std::move(r));
            }
        }
    }

    void Walk(GMimeObject* part, Message& m, Bodies& bodies, int depth, int level) {
        if (part == nullptr || level > 64) return;
        if (GMIME_IS_MULTIPART(part)) {
            GMimeMultipart* mp = GMIME_MULTIPART(part);
            const int n = g_mime_multipart_get_count(mp);
            for (int i = 0; i < n; ++i) Walk(g_mime_multipart_get_part(mp, i), m, bodies, depth, level + 1);
            return;
        }
        if (GMIME_IS_MESSAGE_PART(part)) {
            AddEmbedded(GMIME_MESSAGE_PART(part), m, depth);
            return;
        }
        if (!GMIME_IS_PART(part)) return;
        GMimeContentType* ct = g_mime_object_get_content_type(part);
        const char* disposition = g_mime_object_get_disposition(part);
        const bool attachment = disposition && Lower(disposition) == "attachment";
        const bool plain = ct && g_mime_content_type_is_type(ct, "text", "plain");
        const bool html = ct && g_mime_content_type_is_type(ct, "text", "html");
        if (!attachment && (plain || html)) {
            bool& seen = plain ? bodies.plainSeen : bodies.htmlSeen;
            std::string text = TextOf(part);
            // A text part without content is no body and no attachment.
            if (text.empty()) return;
            if (!seen) {
                seen = true;
                (plain ? bodies.plain : bodies.html) = std::move(text);
                return;
            }
        }
        AddByValue(GMIME_PART(part), m);
    }

    void AddByValue(GMimePart* part, Message& m) {
        if (!takeAttachments_) return;
        GMimeObject* object = GMIME_OBJECT(part);
        Attachment a;
        std::vector<uint8_t> data = DecodedContent(part);
        const std::string name = PartName(object);
        Add(a.props, kAttachMethod, kPtypInteger32, Int32Value(kAttachByValue));
        if (!name.empty()) {
            const std::wstring wide = W(name);
            Add(a.props, kDisplayName, kPtypString, StringValue(wide));
            Add(a.props, kAttachFilename, kPtypString, StringValue(wide));
            Add(a.props, kAttachLongFilename, kPtypString, StringValue(wide));
            const size_t dot = wide.rfind(L'.');
            const size_t sep = wide.find_last_of(L"/\\");
            if (dot != std::wstring::npos && (sep == std::wstring::npos || dot > sep) && dot + 1 < wide.size())
                Add(a.props, kAttachExtension, kPtypString, StringValue(wide.substr(dot)));
        }
        if (GMimeContentType* ct = g_mime_object_get_content_type(object)) {
            char* type = g_mime_content_type_get_mime_type(ct);
            if (type != nullptr && *type != '\0') Add(a.props, kAttachMimeTag, kPtypString, StringValue(W(type)));
            g_free(type);
        }
        // Kept even when it is only the name the builder stands in for a
        // missing id: a real id may equal the name, and an HTML body may
        // refer to it.
        if (const char* cid = g_mime_object_get_content_id(object); cid != nullptr && *cid != '\0')
            Add(a.props, kAttachContentId, kPtypString, StringValue(W(ContentIdFromHeaderValue(cid))));
        Add(a.props, kAttachSize, kPtypInteger32,
            Int32Value(static_cast<uint32_t>(std::min<size_t>(data.size(), 0xFFFFFFFFu))));
        Add(a.props, kRenderingPosition, kPtypInteger32, Int32Value(0xFFFFFFFFu));
        Add(a.props, kAttachDataBinary, kPtypBinary, std::move(data));
        m.attachments.push_back(std::move(a));
    }

    void AddEmbedded(GMimeMessagePart* part, Message& m, int depth) {
        if (!takeAttachments_) return;
        GMimeObject* object = GMIME_OBJECT(part);
        GMimeMessage* inner = g_mime_message_part_get_message(part);
        std::string name = PartName(object);
        if (inner == nullptr || depth + 1 > kMaxEmbeddedDepth) {
            // Too deep to take apart: the message's bytes, by value.
            Attachment a;
            std::vector<uint8_t> data = inner ? ObjectBytes(GMIME_OBJECT(inner)) : std::vector<uint8_t>();
            Add(a.props, kAttachMethod, kPtypInteger32, Int32Value(kAttachByValue));
            if (!name.empty()) {
                Add(a.props, kDisplayName, kPtypString, StringValue(W(name)));
                Add(a.props, kAttachLongFilename, kPtypString, StringValue(W(name)));
                Add(a.props, kAttachFilename, kPtypString, StringValue(W(name)));
            }
            Add(a.props, kAttachMimeTag, kPtypString, StringValue(L"message/rfc822"));
            Add(a.props, kAttachSize, kPtypInteger32,
                Int32Value(static_cast<uint32_t>(std::min<size_t>(data.size(), 0xFFFFFFFFu))));
            Add(a.props, kRenderingPosition, kPtypInteger32, Int32Value(0xFFFFFFFFu));
            Add(a.props, kAttachDataBinary, kPtypBinary, std::move(data));
            m.attachments.push_back(std::move(a));
            return;
        }
        // The builder names an embedded message after its attachment with
        // ".eml" added.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0) name.resize(name.size() - 4);
        Attachment a;
        Add(a.props, kAttachMethod, kPtypInteger32, Int32Value(kAttachEmbeddedMessage));
        if (!name.empty()) Add(a.props, kDisplayName, kPtypString, StringValue(W(name)));
        Add(a.props, kRenderingPosition, kPtypInteger32, Int32Value(0xFFFFFFFFu));
        a.embedded = std::make_unique<Message>();
        Read(inner, *a.embedded, depth + 1);
        m.attachments.push_back(std::move(a));
    }

    static void ApplyBodies(const Bodies& b, Message& m) {
        if (Has(m, kBody) || Has(m, kHtml) || Has(m, kRtfCompressed)) return;
        if (!b.plain.empty() && !Blank(b.plain)) m.Set(kBody, kPtypString, StringValue(W(b.plain)));
        if (!b.html.empty() && !Blank(b.html)) {
            size_t lead = 0;
            if (IsRtfDocument(b.html, &lead)) {
                // An RTF body travels as the message's HTML body.
                m.Set(kRtfCompressed, kPtypBinary, RtfCompressedFromRtf(Bytes(b.html.substr(lead))));
            } else {
                m.Set(kHtml, kPtypBinary, Bytes(b.html));
                SetIfAbsent(m, kInternetCodepage, kPtypInteger32, Int32Value(kCodepageUtf8));
            }
        }
    }

    bool takeAttachments_ = true;
};

}  // namespace

std::vector<uint8_t> RtfCompressedFromRtf(const std::vector<uint8_t>& rtf) {
    const uint32_t raw = static_cast<uint32_t>(rtf.size());
    std::vector<uint8_t> out;
    out.reserve(rtf.size() + 16);
    auto put = [&](uint32_t v) {
        const std::vector<uint8_t> b = Int32Value(v);
        out.insert(out.end(), b.begin(), b.end());
    };
    put(raw + 12);       // COMPSIZE: everything after this field
    put(raw);            // RAWSIZE
    put(0x414C454Du);    // "MELA": not compressed
    put(0);              // CRC: 0 for this form
    out.insert(out.end(), rtf.begin(), rtf.end());
    return out;
}

namespace {

enum class EmlNeed { Nothing, Headers, Whole };

// The header block of a message of `size` bytes, read from its start, with
// the blank line that ends it; empty when it does not end within the first
// kHeaderBlockBytes (the message is then parsed whole).
constexpr uint64_t kHeaderBlockBytes = uint64_t{1} << 20;
bool ReadHeaderBlock(int fd, uint64_t size, std::string& out) {
    out.clear();
    const uint64_t limit = std::min(size, kHeaderBlockBytes);
    size_t searched = 0;
    while (out.size() < limit) {
        // A piece at a time: most header blocks are a few kilobytes long,
        // the messages behind them much longer.
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(limit - out.size(), 16384));
        const size_t before = out.size();
        out.resize(before + piece);
        if (!ReadExact(fd, reinterpret_cast<uint8_t*>(out.data()) + before, piece)) return false;
        for (size_t i = searched; i < out.size(); ++i) {
            if (out[i] != '\n') continue;
            const size_t next = i + 1;
            if (next < out.size() && out[next] == '\n') {
                out.resize(next + 1);
                return true;
            }
            if (next + 1 < out.size() && out[next] == '\r' && out[next + 1] == '\n') {
                out.resize(next + 2);
                return true;
            }
        }
        // A line end at the piece's edge is looked at again with the next.
        searched = out.size() >= 2 ? out.size() - 2 : 0;
    }
    out.clear();
    return true;
}

// Parses the Internet message open on `fd` (which stays the caller's) and
// takes from it what `take` asks. `need` Headers parses the header block
// alone when it can be found.
bool ReadEml(int fd, uint64_t size, EmlNeed need, Message& m, const EmlParts& take, std::wstring& error) {
    InitGmime();
    GMimeStream* stream = nullptr;
    std::string header;
    if (need == EmlNeed::Headers) {
        if (!ReadHeaderBlock(fd, size, header)) {
            error = L"The item's message file \"" + W(kEmlFileName) + L"\" could not be read.";
            return false;
        }
        if (header.empty() && ::lseek(fd, 0, SEEK_SET) != 0) {
            error = L"The item's message file \"" + W(kEmlFileName) + L"\" could not be read.";
            return false;
        }
    }
    if (!header.empty()) {
        stream = g_mime_stream_mem_new_with_buffer(header.data(), header.size());
    } else if (size <= kEmlReadWholeBytes) {
        // A message of ordinary size is parsed from memory, read in one go:
        // the file stream would seek and read a few kilobytes at a time.
        // The parser keeps part contents as ranges of the stream rather
        // than copies.
        GByteArray* bytes = g_byte_array_sized_new(static_cast<guint>(size));
        g_byte_array_set_size(bytes, static_cast<guint>(size));
        if (size > 0 && !ReadExact(fd, bytes->data, static_cast<size_t>(size))) {
            g_byte_array_unref(bytes);
            error = L"The item's message file \"" + W(kEmlFileName) + L"\" could not be read.";
            return false;
        }
        stream = g_mime_stream_mem_new_with_byte_array(bytes);
        // The stream frees the bytes with itself.
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), TRUE);
    } else {
        // A large one is parsed from the file, through a descriptor of the
        // stream's own.
        const int own = ::dup(fd);
        if (own < 0) {
            error = L"The item's message file \"" + W(kEmlFileName) + L"\" could not be read.";
            return false;
        }
        stream = g_mime_stream_fs_new(own);
    }
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    if (message == nullptr) {
        g_object_unref(stream);
        error = L"The item's message file \"" + W(kEmlFileName) + L"\" is not an Internet message.";
        return false;
    }
    struct Release {
        GMimeMessage* m;
        GMimeStream* s;
        ~Release() {
            g_object_unref(m);
            g_object_unref(s);
        }
    } release{message, stream};
    EmlParts parts = take;
    if (!header.empty()) parts.parts = false;
    EmlReader().Read(message, m, 0, parts);
    return true;
}

}  // namespace

bool ReadHandoff(const fs::path& workFolder, const fs::path& tempFolder, Message& out, std::wstring& error) {
    out = Message{};
    error.clear();
    try {
        Message m;
        int fd = -1;
        uint64_t size = 0;
        std::wstring why;
        std::error_code ec;
        const fs::path realTemp = fs::canonical(tempFolder, ec);
        const fs::path realWork = workFolder == tempFolder ? realTemp : fs::canonical(workFolder, ec);

        // The whole item as the store holds it, when the program wrote it;
        // else the item's property records.
        ItemRecords records;
        const RecordsRead recordsRead = ReadItemRecords(tempFolder, realTemp, records, error);
        if (recordsRead == RecordsRead::Damaged) return false;
        const bool haveRecords = recordsRead == RecordsRead::Read;
        if (haveRecords) {
            m = std::move(records.message);
        } else {
            const OpenResult prop = OpenInside(tempFolder, realTemp, tempFolder / kPropertyFileName,
                                               kMaxPropertyFileBytes, fd, size, why);
            if (prop == OpenResult::Refused) {
                error = L"The item property file cannot be used: " + why + L".";
                return false;
            }
            if (prop == OpenResult::Opened) {
                FdCloser closer{fd};
                BufferedFile in(fd);
                if (!ParsePropertyEntries(
                        size, [&](uint8_t* into, size_t n) { return in.Read(into, n); }, m.props, error))
                    return false;
            }
        }

        // The header facts.
        ItemFacts facts;
        bool haveFacts = false;
        const OpenResult text =
            OpenInside(tempFolder, realTemp, tempFolder / kTextFileName, kMaxTextFileBytes, fd, size, why);
        if (text == OpenResult::Refused) {
            error = L"The item text file cannot be used: " + why + L".";
            return false;
        }
        if (text == OpenResult::Opened) {
            FdCloser closer{fd};
            std::vector<uint8_t> bytes;
            if (!ReadWholeFd(fd, size, bytes)) {
                error = L"The item text file \"" + W(kTextFileName) + L"\" could not be read.";
                return false;
            }
            if (!ParsePropertyText(bytes, facts, error)) return false;
            haveFacts = true;
        }
        if (haveFacts) {
            if (facts.deliveryTime > 0)
                SetIfAbsent(m, kDeliveryTime, kPtypTime, Int64Value(static_cast<uint64_t>(facts.deliveryTime)));
            if (!facts.messageClass.empty())
                SetIfAbsent(m, kMessageClass, kPtypString, StringValue(facts.messageClass));
            SetIfAbsent(m, kMessageFlags, kPtypInteger32, Int32Value(facts.messageFlags));
            if (facts.iconIndex != 0) SetIfAbsent(m, kIconIndex, kPtypInteger32, Int32Value(facts.iconIndex));
            if (facts.importance != 0) SetIfAbsent(m, kImportance, kPtypInteger32, Int32Value(facts.importance));
            if (!facts.rtfBodyFile.empty() && !Has(m, kRtfCompressed)) {
                // The one path the files name: used only inside the working
                // folder, and only as a file name there.
                const fs::path& rtf = facts.rtfBodyFile;
                if (rtf.is_absolute()) {
                    const OpenResult r = OpenInside(workFolder, realWork, rtf, kMaxRtfBodyBytes, fd, size, why);
                    if (r == OpenResult::Opened) {
                        FdCloser closer{fd};
                        std::vector<uint8_t> body;
                        if (size > 0 && ReadWholeFd(fd, size, body))
                            m.Set(kRtfCompressed, kPtypBinary, RtfCompressedFromRtf(body));
                    }
                }
            }
        }

        // The Internet message.
        const OpenResult eml = OpenInside(workFolder, realWork, workFolder / kEmlFileName, kMaxEmlBytes, fd, size, why);
        if (eml == OpenResult::Missing) {
            error = L"The item's message file \"" + W(kEmlFileName) + L"\" is missing from \"" +
                    platform::PathToWide(workFolder) + L"\".";
            return false;
        }
        if (eml == OpenResult::Refused) {
            error = L"The item's message file cannot be used: " + why + L".";
            return false;
        }
        // With the item's records the message only fills in what they lack:
        // bodies (a store item with none), recipients (no recipient table),
        // the header facts; attachments are the records' alone.
        EmlParts take;
        EmlNeed need = EmlNeed::Whole;
        if (haveRecords) {
            take.recipients = !records.recipientTable;
            take.attachments = false;
            take.parts = !Has(m, kBody) && !Has(m, kHtml) && !Has(m, kRtfCompressed);
            const bool headersLack = !Has(m, kSubject) || !Has(m, kSenderName) || !Has(m, kSentRepresentingName) ||
                                     !Has(m, kClientSubmitTime) || !Has(m, kInternetMessageId);
            need = take.parts ? EmlNeed::Whole : (take.recipients || headersLack) ? EmlNeed::Headers : EmlNeed::Nothing;
        }
        FdCloser closer{fd};
        if (need != EmlNeed::Nothing && !ReadEml(fd, size, need, m, take, error)) return false;
        out = std::move(m);
        return true;
    } catch (const std::bad_alloc&) {
        out = Message{};
        error = L"The item is too large to read into memory.";
        return false;
    } catch (const std::exception& e) {
        out = Message{};
        error = L"The item's hand-off files could not be read: " + W(e.what());
        return false;
    }
}

}  // namespace handoff
