#include "mime/mime_kit.h"

#include "platform/native_file.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string_view>
#include <mutex>
#include <random>

#include "platform/text.h"
#include "handoff/conventions.h"
#include "platform/trim.h"
#include "platform/whole_file.h"
#include "store/property_list.h"

namespace fs = std::filesystem;

// A stream that appends what is written to it to a std::string: a message
// is serialised once, straight into the buffer that is then written out,
// not into a growing stream buffer that is copied after.
struct MorvaneStringStream {
    // Has to stay the first member: GObject treats a pointer to this struct as a pointer to its
    // parent, and the casts below rely on both having the same address.
    GMimeStream parent;
    // Borrowed, not owned. It is null from creation until NewStringStream sets it, and the string
    // must outlive all writing to the stream.
    std::string* out;
};
// Adds no virtual functions of its own; GObject still wants a class struct that begins with the
// parent's.
struct MorvaneStringStreamClass {
    GMimeStreamClass parent_class;
};

// Generates morvane_string_stream_get_type and registers the type on first use. The macro finds
// morvane_string_stream_class_init and morvane_string_stream_init by name, so those two functions
// further down must keep exactly these names.
G_DEFINE_TYPE(MorvaneStringStream, morvane_string_stream, GMIME_TYPE_STREAM)

namespace {

// The stream can only be appended to. Reading, resetting and seeking report failure and a
// substream is null, so code that tries to go back gets an error instead of wrong bytes.
ssize_t StringStreamRead(GMimeStream*, char*, size_t) { return -1; }
// Takes the whole block every time, so there are no short writes to handle. The position is moved
// by hand because tell and length have nothing else to report from.
ssize_t StringStreamWrite(GMimeStream* stream, const char* buf, size_t len) {
    reinterpret_cast<MorvaneStringStream*>(stream)->out->append(buf, len);
    stream->position += static_cast<gint64>(len);
    return static_cast<ssize_t>(len);
}
int StringStreamFlush(GMimeStream*) { return 0; }
int StringStreamClose(GMimeStream*) { return 0; }
gboolean StringStreamEos(GMimeStream*) { return TRUE; }
int StringStreamReset(GMimeStream*) { return -1; }
gint64 StringStreamSeek(GMimeStream*, gint64, GMimeSeekWhence) { return -1; }
gint64 StringStreamTell(GMimeStream* stream) { return stream->position; }
// With appending as the only operation, the end of the stream is also its current position, so
// length and tell give the same number.
gint64 StringStreamLength(GMimeStream* stream) { return stream->position; }
GMimeStream* StringStreamSubstream(GMimeStream*, gint64, gint64) { return nullptr; }

}  // namespace

static void morvane_string_stream_class_init(MorvaneStringStreamClass* klass) {
    // Each operation is replaced here, so none of the base class's defaults run on a stream that
    // has no real storage behind it.
    GMimeStreamClass* c = GMIME_STREAM_CLASS(klass);
    c->read = StringStreamRead;
    c->write = StringStreamWrite;
    c->flush = StringStreamFlush;
    c->close = StringStreamClose;
    c->eos = StringStreamEos;
    c->reset = StringStreamReset;
    c->seek = StringStreamSeek;
    c->tell = StringStreamTell;
    c->length = StringStreamLength;
    c->substream = StringStreamSubstream;
}

static void morvane_string_stream_init(MorvaneStringStream* stream) { stream->out = nullptr; }

namespace mime {

namespace {

// Returns a new reference the caller must release. Text already in `out` is kept and written
// after.
GMimeStream* NewStringStream(std::string& out) {
    auto* stream = static_cast<MorvaneStringStream*>(g_object_new(morvane_string_stream_get_type(), nullptr));
    stream->out = &out;
    // Start 0 and end -1 mean a stream without an upper bound. The position counts from 0 even
    // when the string already holds text, so it gives the bytes written through this stream, not
    // the string's size.
    g_mime_stream_construct(GMIME_STREAM(stream), 0, -1);
    return GMIME_STREAM(stream);
}

using handoff::InitGmime;

std::string U8(const std::wstring& s) { return platform::WideToUtf8(s); }
// GMime's getters return null for a field or name that is absent; here that becomes an empty
// string, so callers need no check of their own.
std::wstring W(const char* s) { return s ? platform::Utf8ToWide(s) : std::wstring(); }

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 0x7F are where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    return platform::TrimmedBy(s, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

bool IsAscii(const char* data, size_t length) {
    // Eight bytes at a time: a body is often megabytes of text.
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        // A memcpy rather than a pointer cast, since the data need not be aligned to eight bytes.
        std::memcpy(&word, data + i, 8);
        any |= word;
    }
    // The last zero to seven bytes land in the lowest byte of the word, which the mask covers too.
    // A trailing 0xC3 leaves bit 0x80 set there, so the text is not ASCII. Empty input leaves zero
    // and counts as ASCII.
    for (; i < length; ++i) any |= static_cast<unsigned char>(data[i]);
    return (any & 0x8080808080808080ull) == 0;
}

// Text bodies are kept with LF line ends; the writer puts CR LF back.
std::string ToLf(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    // The runs between CRs go over whole.
    size_t from = 0;
    while (from < s.size()) {
        const void* cr = std::memchr(s.data() + from, '\r', s.size() - from);
        const size_t at = cr ? static_cast<size_t>(static_cast<const char*>(cr) - s.data()) : s.size();
        out.append(s, from, at - from);
        if (at == s.size()) break;
        // A CR becomes one LF whether or not an LF follows, and the LF of a pair is skipped below.
        // "a\r\nb\rc" comes out as "a\nb\nc", while "\r\r\n" stays two line ends.
        out += '\n';
        from = at + 1;
        if (from < s.size() && s[from] == '\n') ++from;
    }
    return out;
}

// Bytes of a stream, read from its start.
std::vector<uint8_t> StreamBytes(GMimeStream* stream) {
    std::vector<uint8_t> out;
    if (stream == nullptr) return out;
    // A stream that was just written stands at its end; without going back the first read would
    // return nothing.
    g_mime_stream_reset(stream);
    char buf[65536];
    for (;;) {
        const ssize_t n = g_mime_stream_read(stream, buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// Gives the content with its transfer encoding undone, so a base64 part yields the original bytes.
// A part without content gives an empty vector, the same as a part with empty content.
std::vector<uint8_t> DecodedContent(GMimePart* part) {
    std::vector<uint8_t> out;
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (content == nullptr) return out;
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, mem);
    out = StreamBytes(mem);
    g_object_unref(mem);
    return out;
}

std::string ObjectBytes(GMimeObject* object) {
    GMimeFormatOptions* opts = g_mime_format_options_new();
    // CR LF line ends are asked for, as in WriteTo, so an embedded message read back has the same
    // line ends as a saved one.
    g_mime_format_options_set_newline_format(opts, GMIME_NEWLINE_FORMAT_DOS);
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(object, opts, mem);
    // Taken straight from the stream's own buffer: a whole message with its
    // attachments is too big to copy through a read buffer and a vector.
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    std::string bytes;
    if (array != nullptr && array->len != 0) bytes.assign(reinterpret_cast<const char*>(array->data), array->len);
    g_object_unref(mem);
    g_mime_format_options_free(opts);
    return bytes;
}

// Returns a new reference the caller must release, or null when GMime cannot make a message of the
// bytes. The parser and the stream are released here; what the message still needs of them it
// holds itself.
GMimeMessage* ParseMessage(const char* data, size_t length) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(data, length);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* m = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    return m;
}

// Text in `charset` to UTF-8; false when the charset is unknown or the
// bytes do not convert.
bool ConvertToUtf8(const std::string& bytes, const std::string& charset, std::string& out) {
    const char* name = g_mime_charset_iconv_name(charset.c_str());
    if (name == nullptr) return false;
    gsize written = 0;
    GError* error = nullptr;
    // The conversion is strict: one byte sequence that is invalid in the charset fails the whole
    // text. Callers count on that to try their next guess instead of keeping half-converted text.
    gchar* converted = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", name, nullptr, &written,
                                 &error);
    if (converted == nullptr) {
        if (error) g_error_free(error);
        return false;
    }
    out.assign(converted, written);
    g_free(converted);
    return true;
}

// The charset an HTML document names for itself, if any.
std::string HtmlMetaCharset(const uint8_t* bytes, size_t length) {
    // Only the first 4096 bytes are searched, which is where a document head normally is, and they
    // are lowercased so that "CHARSET=" matches as well.
    const std::string head = Lower(std::string(reinterpret_cast<const char*>(bytes), std::min<size_t>(length, 4096)));
    const size_t at = head.find("charset=");
    if (at == std::string::npos) return {};
    // Eight is the length of "charset=". For <meta charset="Windows-1252"> the quote is skipped
    // next and the name runs up to the closing quote, giving "windows-1252".
    size_t b = at + 8;
    while (b < head.size() && (head[b] == '"' || head[b] == '\'' || head[b] == ' ')) ++b;
    size_t e = b;
    while (e < head.size() && (std::isalnum(static_cast<unsigned char>(head[e])) || head[e] == '-' || head[e] == '_'))
        ++e;
    return head.substr(b, e - b);
}

bool LooksUtf16Le(const uint8_t* b, size_t n) {
    // FF FE is the UTF-16 little-endian byte order mark.
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) return true;
    // Without a mark, two characters in a row with a zero high byte decide it: "<h" is stored as
    // 3C 00 68 00. Fewer than four bytes are not enough to tell.
    return n >= 4 && b[0] != 0 && b[1] == 0 && b[2] != 0 && b[3] == 0;
}


GMimeAddressType AddressType(RecipientKind kind) {
    switch (kind) {
        case RecipientKind::To: return GMIME_ADDRESS_TYPE_TO;
        case RecipientKind::Cc: return GMIME_ADDRESS_TYPE_CC;
        case RecipientKind::Bcc: return GMIME_ADDRESS_TYPE_BCC;
    }
    // Reached only for a value outside the three kinds; it is then treated as To.
    return GMIME_ADDRESS_TYPE_TO;
}


// Entries "name"<address> separated by commas, as the builder writes them.
// Anything else in an entry is left to GMime's own address parser, and
// what that cannot read is kept as a bare address.
void ParseEntryList(const std::string& text, InternetAddressList* into) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ',' || std::isspace(static_cast<unsigned char>(text[i])))) ++i;
        if (i >= n) break;
        if (text[i] == '"') {
            std::string name;
            ++i;
            while (i < n && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < n) ++i;
                name += text[i++];
            }
            if (i < n) ++i;
            while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            if (i < n && text[i] == ':') {
                // "name": ; names a recipient without an address: an empty group.
                const size_t end = text.find(';', i);
                i = end == std::string::npos ? n : end + 1;
                InternetAddress* group = handoff::NameOnlyRecipient(name);
                internet_address_list_add(into, group);
                g_object_unref(group);
                continue;
            }
            std::string address;
            if (i < n && text[i] == '<') {
                ++i;
                for (int depth = 1; i < n; ++i) {
                    if (text[i] == '<') ++depth;
                    if (text[i] == '>' && --depth == 0) break;
                    address += text[i];
                }
                if (i < n) ++i;
            }
            // "<Ann<ann@x.com>>": the innermost pair holds the address.
            if (const size_t open = address.rfind('<'); open != std::string::npos) {
                const size_t close = address.find('>', open);
                address = address.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
            }
            address = Trim(address);
            // A name is not an address: without one the entry is a group,
            // unless the name is an address itself.
            if (address.empty() && Trim(name).find('@') != std::string::npos) address = Trim(name);
            if (address.empty()) {
                InternetAddress* group = handoff::NameOnlyRecipient(name);
                internet_address_list_add(into, group);
                g_object_unref(group);
                continue;
            }
            InternetAddress* mb = internet_address_mailbox_new(name.c_str(), address.c_str());
            internet_address_list_add(into, mb);
            g_object_unref(mb);
            continue;
        }
        size_t e = text.find(',', i);
        if (e == std::string::npos) e = n;
        const std::string entry = Trim(text.substr(i, e - i));
        i = e;
        if (entry.empty()) continue;
        InternetAddressList* parsed = internet_address_list_parse(nullptr, entry.c_str());
        if (parsed != nullptr && internet_address_list_length(parsed) > 0) {
            internet_address_list_append(into, parsed);
        } else {
            InternetAddress* mb = internet_address_mailbox_new("", entry.c_str());
            internet_address_list_add(into, mb);
            g_object_unref(mb);
        }
        if (parsed) g_object_unref(parsed);
    }
}

// Names the fields that describe how a root part is encoded and typed. They are made anew when the
// body is composed and so must not be carried over from a loaded message. The caller passes the
// name already in lower case.
bool IsStructuralField(const std::string& lowerName) {
    return lowerName == "content-type" || lowerName == "content-transfer-encoding" ||
           lowerName == "content-disposition" || lowerName == "content-id" || lowerName == "content-description" ||
           lowerName == "content-md5" || lowerName == "mime-version";
}

// A data part that holds a whole message file, or null when the bytes do
// not read as one.
GMimeObject* MessagePartFrom(const std::string& bytes) {
    GMimeMessage* inner = ParseMessage(bytes.data(), bytes.size());
    if (inner == nullptr) return nullptr;
    GMimeMessagePart* mp = g_mime_message_part_new_with_message("rfc822", inner);
    // The message part holds its own reference to the inner message, so the one from parsing is
    // given back here.
    g_object_unref(inner);
    return GMIME_OBJECT(mp);
}

// A part of `type` whose content is `stream`, base64 whatever the type: the
// bytes come back exactly as they went in. Takes over the stream.
GMimeObject* PartOverStream(GMimeStream* stream, const std::string& type) {
    GMimeContentType* ct = g_mime_content_type_parse(nullptr, type.c_str());
    GMimePart* part = g_mime_part_new_with_type(g_mime_content_type_get_media_type(ct),
                                                g_mime_content_type_get_media_subtype(ct));
    g_object_unref(ct);
    // DEFAULT says the stream's bytes are not encoded yet. The base64 set further down is applied
    // only while the part is written.
    GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
    g_mime_part_set_content(part, wrapper);
    g_object_unref(wrapper);
    g_object_unref(stream);
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    return GMIME_OBJECT(part);
}

GMimeObject* DataPartFrom(const std::string& bytes, const std::string& type) {
    // The memory stream copies the bytes, so the caller's string may go away right after the call.
    return PartOverStream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()), type);
}

// A memory stream over bytes it does not own: attachments of several
// megabytes are read and base64-encoded where the store reader left them.
// The stream is only ever read, so its array never grows or moves; the
// bytes and the array's wrapper go when the last reference to the stream
// does.
GMimeStream* StreamOverHeld(std::shared_ptr<const std::string> held) {
    // A null pointer gives an empty stream, and an empty string has no bytes worth sharing, so
    // neither needs the bookkeeping below.
    if (!held || held->empty() || held->size() > G_MAXUINT) {
        return held ? g_mime_stream_mem_new_with_buffer(held->data(), held->size()) : g_mime_stream_mem_new();
    }
    // Ties the shared bytes and the array wrapper to the stream's lifetime. It is allocated on the
    // heap because it has to live until the stream's last user lets go, long after this function
    // has returned.
    struct Keep {
        std::shared_ptr<const std::string> bytes;
        GByteArray* array;
    };
    auto* keep = new Keep{std::move(held), nullptr};
    keep->array = g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(keep->bytes->data())),
                                        static_cast<gsize>(keep->bytes->size()));
    GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(keep->array);
    // By default the stream frees its array when it is finalised, and that would pass the string's
    // memory to g_free. With ownership off, the callback below does the cleaning up.
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
    g_object_weak_ref(
        G_OBJECT(stream),
        [](gpointer data, GObject*) {
            auto* k = static_cast<Keep*>(data);
            // Frees the wrapper only: the bytes belong to the string.
            g_byte_array_free(k->array, FALSE);
            delete k;
        },
        keep);
    return stream;
}

// A part whose content is the file at `path`, read when the part is
// written; null when the file cannot be opened.
GMimeObject* FilePartFrom(const fs::path& path, const std::string& type) {
    GError* error = nullptr;
    // Opened now, so a missing or unreadable file shows up while the attachment is being added.
    // The stream stays open as long as the part lives.
    GMimeStream* stream = g_mime_stream_fs_open(platform::PathToUtf8(path).c_str(), platform::ReadOnlyBinaryFlags(), 0, &error);
    if (stream == nullptr) {
        if (error != nullptr) g_error_free(error);
        return nullptr;
    }
    return PartOverStream(stream, type);
}

}  // namespace

GDateTime* NewLocalDateTime(int64_t seconds) {
    // Looked up again only when TZ names another zone.
    thread_local GTimeZone* local = nullptr;
    thread_local std::string localFor;
    const char* tz = std::getenv("TZ");
    const std::string now = tz != nullptr ? std::string("=") + tz : std::string();
    if (local == nullptr || now != localFor) {
        if (local != nullptr) g_time_zone_unref(local);
        local = g_time_zone_new_local();
        localFor = now;
    }
    GDateTime* utc = g_date_time_new_from_unix_utc(seconds);
    if (utc == nullptr) return nullptr;
    GDateTime* dt = g_date_time_to_timezone(utc, local);
    g_date_time_unref(utc);
    return dt;
}

// Goes by the text after the last dot, in any case: "Report.PDF" gives application/pdf and
// "a.tar.gz" gives application/gzip. An unknown or absent extension gives
// application/octet-stream. The message/rfc822 result matters beyond the label: the attachment
// methods then try to parse the content as a message.
std::string ContentTypeForName(const std::string& fileName) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {"txt", "text/plain"},          {"htm", "text/html"},
        {"html", "text/html"},          {"css", "text/css"},
        {"csv", "text/csv"},            {"xml", "text/xml"},
        {"ics", "text/calendar"},       {"vcs", "text/calendar"},
        {"vcf", "text/x-vcard"},        {"rtf", "application/rtf"},
        {"eml", "message/rfc822"},      {"mht", "message/rfc822"},
        {"mhtml", "message/rfc822"},    {"msg", "application/vnd.ms-outlook"},
        {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},           {"png", "image/png"},
        {"bmp", "image/bmp"},           {"tif", "image/tiff"},
        {"tiff", "image/tiff"},         {"ico", "image/x-icon"},
        {"svg", "image/svg+xml"},       {"wmf", "image/x-wmf"},
        {"emf", "image/x-emf"},         {"pdf", "application/pdf"},
        {"doc", "application/msword"},  {"dot", "application/msword"},
        {"xls", "application/vnd.ms-excel"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"zip", "application/zip"},     {"gz", "application/gzip"},
        {"js", "application/javascript"},
        {"json", "application/json"},   {"wav", "audio/wav"},
        {"mp3", "audio/mpeg"},          {"mp4", "video/mp4"},
        {"avi", "video/x-msvideo"},     {"exe", "application/octet-stream"},
    };
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return "application/octet-stream";
    const std::string ext = Lower(fileName.substr(dot + 1));
    for (const auto& t : kTypes)
        if (ext == t.first) return t.second;
    return "application/octet-stream";
}

// Works through fallbacks and so gives some text for any input: the named charset when the bytes
// are valid in it, otherwise the ANSI code page. An empty charset or "ansi" goes to the code page
// directly.
std::wstring DecodeCharsetText(const std::string& bytes, const std::wstring& charset) {
    InitGmime();
    // The text ends at its first NUL. When there is none, find returns npos, the largest size_t,
    // and min picks the full size.
    const std::string raw = bytes.substr(0, std::min(bytes.size(), bytes.find('\0')));
    const std::string cs = Lower(Trim(U8(charset)));
    if (cs == "utf-8" || cs == "utf8") {
        if (g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) return platform::Utf8ToWide(raw);
    } else if (!cs.empty() && cs != "ansi") {
        std::string utf8;
        if (ConvertToUtf8(raw, cs, utf8)) return platform::Utf8ToWide(utf8);
    }
    return platform::AnsiToWide(raw);
}

MimeKit::MimeKit() {
    InitGmime();
    Reset();
}

MimeKit::~MimeKit() {
    ReleaseParts();
    if (message_) g_object_unref(message_);
}

void MimeKit::Reset() {
    // The parts go before the message is replaced, and with them the remembered charset and root
    // fields. A charset set before a load therefore does not survive it.
    ReleaseParts();
    if (message_) g_object_unref(message_);
    message_ = g_mime_message_new(FALSE);
}

void MimeKit::ReleaseParts() {
    if (plain_) g_object_unref(plain_);
    if (html_) g_object_unref(html_);
    plain_ = html_ = nullptr;
    // Each entry in the two lists carries one reference of the kit's own, so every entry is
    // released before the lists are cleared.
    for (GMimeObject* o : related_) g_object_unref(o);
    for (GMimeObject* o : attachments_) g_object_unref(o);
    related_.clear();
    attachments_.clear();
    rootFields_.clear();
    charset_.clear();
}

// A file that cannot be read, or that the reader refuses under the size limit, leaves an empty
// message and not the previous one.
bool MimeKit::LoadEml(const fs::path& path) {
    std::string bytes;
    if (!platform::ReadWholeFile(path, store::kMaxValueBytes, bytes)) {
        Reset();
        return false;
    }
    return LoadEmlBytes(bytes);
}

bool MimeKit::LoadEmlBytes(const std::string& bytes) {
    // Comes first so that a failed parse also leaves the kit empty but usable, with a valid
    // message object.
    Reset();
    GMimeMessage* m = ParseMessage(bytes.data(), bytes.size());
    if (m == nullptr) return false;
    g_object_unref(message_);
    message_ = m;
    GMimeObject* root = g_mime_message_get_mime_part(message_);
    if (root != nullptr) {
        GMimeHeaderList* fields = g_mime_object_get_header_list(root);
        const int n = g_mime_header_list_get_count(fields);
        for (int i = 0; i < n; ++i) {
            GMimeHeader* h = g_mime_header_list_get_header_at(fields, i);
            const char* name = g_mime_header_get_name(h);
            const char* value = g_mime_header_get_value(h);
            // The names are only collected in this loop and removed in the next one, since
            // removing a field while walking by index would shift the ones after it.
            if (name && value && !IsStructuralField(Lower(name))) rootFields_.emplace_back(name, value);
        }
        // They belong to whatever root the next save makes, not to this
        // part, which may become a part of that root.
        for (const auto& f : rootFields_) g_mime_object_remove_header(root, f.first.c_str());
        // The root's own charset wins. A multipart root normally has none, and then the first text
        // body that names one supplies it, plain before HTML.
        if (const char* cs = g_mime_object_get_content_type_parameter(root, "charset")) charset_ = cs;
        Decompose(root, 0);
        if (charset_.empty()) {
            for (GMimeObject* text : {plain_, html_}) {
                if (text == nullptr) continue;
                if (const char* cs = g_mime_object_get_content_type_parameter(text, "charset")) {
                    charset_ = cs;
                    break;
                }
            }
        }
    }
    return true;
}

// Sorts a part tree into the slots and lists, taking a reference on whatever is kept. A mixed part
// holding a related part (HTML and a PNG) and a PDF ends up as the HTML body, one related part and
// one attachment. The multiparts themselves are not kept; ComposeBody makes new ones. Nesting
// beyond 32 levels is not followed.
void MimeKit::Decompose(GMimeObject* part, int depth) {
    if (part == nullptr || depth > 32) return;
    if (GMIME_IS_MULTIPART(part)) {
        GMimeMultipart* mp = GMIME_MULTIPART(part);
        const int n = g_mime_multipart_get_count(mp);
        const char* sub = g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(part));
        const bool related = sub && Lower(sub) == "related";
        for (int i = 0; i < n; ++i) {
            GMimeObject* child = g_mime_multipart_get_part(mp, i);
            // The first child of a related part is taken as the document and goes through the
            // normal sorting; the later ones are what it refers to, such as inline images.
            if (related && i > 0) {
                g_object_ref(child);
                related_.push_back(child);
            } else {
                Decompose(child, depth + 1);
            }
        }
        return;
    }
    if (GMIME_IS_PART(part)) {
        const char* disposition = g_mime_object_get_disposition(part);
        GMimeContentType* ct = g_mime_object_get_content_type(part);
        const bool attachment = disposition && Lower(disposition) == "attachment";
        const bool textPlain = g_mime_content_type_is_type(ct, "text", "plain");
        const bool textHtml = g_mime_content_type_is_type(ct, "text", "html");
        if (!attachment && (textPlain || textHtml)) {
            // A header-only file leaves a text part without content: no body.
            GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
            GMimeStream* stream = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
            if (stream == nullptr || g_mime_stream_length(stream) == 0) return;
            // Only the first text part of each kind becomes a body. A second one finds the slot
            // taken and falls through to the attachments, so its text is not lost.
            GMimeObject*& slot = textPlain ? plain_ : html_;
            if (slot == nullptr) {
                g_object_ref(part);
                slot = part;
                return;
            }
        }
    }
    // Everything that did not become a body ends here: files, embedded messages, text marked as an
    // attachment and surplus text parts.
    g_object_ref(part);
    attachments_.push_back(part);
}

namespace {

// A boundary for a multipart made here, as GMime makes them ("=-" and 22
// base64 characters) but from a generator seeded once: GMime opens
// /dev/urandom for every boundary.
void SetNewBoundary(GMimeMultipart* multipart) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string boundary = "=-";
    for (int word = 0; word < 2; ++word) {
        uint64_t bits = generator();
        for (int i = 0; i < 11; ++i, bits >>= 6) boundary += kAlphabet[bits & 63];
    }
    g_mime_multipart_set_boundary(multipart, boundary.c_str());
}

// What g_mime_multipart_new_with_subtype makes, less the boundary it draws
// from /dev/urandom.
GMimeMultipart* NewMultipart(const char* subtype) {
    auto* multipart = static_cast<GMimeMultipart*>(g_object_new(GMIME_TYPE_MULTIPART, nullptr));
    GMimeContentType* type = g_mime_content_type_new("multipart", subtype);
    g_mime_object_set_content_type(GMIME_OBJECT(multipart), type);
    g_object_unref(type);
    // Must follow the setting of the content type: the boundary is stored as a parameter of that
    // type and would be lost if the type were replaced afterwards.
    SetNewBoundary(multipart);
    return multipart;
}

}  // namespace

// Builds from the inside out: HTML with its related parts, then plain text beside it, then
// attachments around both. A level that would have a single purposeless child is left out. The
// caller gets one reference to the result, while the slots and lists keep theirs, so the pieces
// can be composed again.
GMimeObject* MimeKit::ComposeBody() {
    GMimeObject* htmlish = nullptr;
    if (html_ != nullptr) {
        if (related_.empty()) {
            htmlish = html_;
            g_object_ref(htmlish);
        } else {
            GMimeMultipart* rel = NewMultipart("related");
            // A related part names the type of its root document in this parameter, and the HTML
            // is added first because the first part is taken as the root.
            g_mime_object_set_content_type_parameter(GMIME_OBJECT(rel), "type", "text/html");
            g_mime_multipart_add(rel, html_);
            for (GMimeObject* o : related_) g_mime_multipart_add(rel, o);
            htmlish = GMIME_OBJECT(rel);
        }
    }
    GMimeObject* body = nullptr;
    if (plain_ != nullptr && htmlish != nullptr) {
        GMimeMultipart* alt = NewMultipart("alternative");
        // Order matters in an alternative part: readers show the last form they support, so the
        // plain text goes first and the HTML after it.
        g_mime_multipart_add(alt, plain_);
        g_mime_multipart_add(alt, htmlish);
        g_object_unref(htmlish);
        body = GMIME_OBJECT(alt);
    } else if (htmlish != nullptr) {
        body = htmlish;
    } else if (plain_ != nullptr) {
        body = plain_;
        g_object_ref(body);
    }
    std::vector<GMimeObject*> extras;
    // Without HTML there is no document for the related parts to belong to, so they are carried as
    // ordinary parts ahead of the attachments.
    if (html_ == nullptr) extras = related_;
    extras.insert(extras.end(), attachments_.begin(), attachments_.end());
    // A message with nothing in it still gets an empty text/plain part, so WriteTo always has a
    // root to work with.
    if (extras.empty()) return body ? body : NewTextPart("plain", "", false);
    GMimeMultipart* mixed = NewMultipart("mixed");
    if (body != nullptr) {
        g_mime_multipart_add(mixed, body);
        g_object_unref(body);
    }
    for (GMimeObject* o : extras) g_mime_multipart_add(mixed, o);
    return GMIME_OBJECT(mixed);
}

bool MimeKit::WriteTo(GMimeStream* stream) {
    GMimeObject* root = ComposeBody();
    if (binaryParts_ && GMIME_IS_MULTIPART(root)) KeepBoundaryOutOfUnencoded(GMIME_MULTIPART(root));
    for (const auto& f : rootFields_) g_mime_object_append_header(root, f.first.c_str(), f.second.c_str(), "utf-8");
    g_mime_message_set_mime_part(message_, root);
    if (g_mime_object_get_header(GMIME_OBJECT(message_), "MIME-Version") == nullptr)
        g_mime_object_set_header(GMIME_OBJECT(message_), "MIME-Version", "1.0", nullptr);
    GMimeFormatOptions* opts = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(opts, GMIME_NEWLINE_FORMAT_DOS);
    const ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(message_), opts, stream);
    g_mime_format_options_free(opts);
    // The root may be a body part the next save uses again.
    for (const auto& f : rootFields_) g_mime_object_remove_header(root, f.first.c_str());
    g_object_unref(root);
    return written >= 0;
}

// Does not tell success from failure. A caller that needs to know uses AppendBytesTo and its
// result.
std::string MimeKit::ToBytes() {
    std::string bytes;
    AppendBytesTo(bytes);
    return bytes;
}

size_t Base64LinesSize(size_t bytes) { return (bytes + 2) / 3 * 4 + (bytes + 56) / 57 * 2; }

char* EncodeBase64Lines(char* o, std::string_view bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Twelve bits at a time, two digits each: half the lookups and stores of
    // a digit at a time.
    static const auto kPairs = [] {
        std::array<uint16_t, 4096> t{};
        for (unsigned v = 0; v < 4096; ++v) {
            const char pair[2] = {kDigits[v >> 6], kDigits[v & 63]};
            std::memcpy(&t[v], pair, 2);
        }
        return t;
    }();
    constexpr size_t kLineBytes = 57;  // 76 digits
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t left = bytes.size();
    while (left > 0) {
        const size_t take = std::min(left, kLineBytes);
        const size_t whole = take / 3 * 3;
        for (size_t i = 0; i < whole; i += 3) {
            const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
            std::memcpy(o, &kPairs[v >> 12], 2);
            std::memcpy(o + 2, &kPairs[v & 0xfff], 2);
            o += 4;
        }
        if (take > whole) {
            const uint32_t a = in[whole], b = take - whole > 1 ? in[whole + 1] : 0;
            o[0] = kDigits[a >> 2];
            o[1] = kDigits[((a & 3) << 4) | (b >> 4)];
            o[2] = take - whole > 1 ? kDigits[(b & 15) << 2] : '=';
            o[3] = '=';
            o += 4;
        }
        *o++ = '\r';
        *o++ = '\n';
        in += take;
        left -= take;
    }
    return o;
}

namespace {

// The bytes of a part's content held in memory as they stand, or false
// (content read from a file, say).
bool HeldContent(GMimePart* part, std::string_view& out) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* stream = content != nullptr ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (stream == nullptr || !GMIME_IS_STREAM_MEM(stream)) return false;
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    if (array == nullptr) return false;
    const gint64 start = std::clamp<gint64>(stream->bound_start, 0, array->len);
    const gint64 end = stream->bound_end < 0 ? array->len : std::clamp<gint64>(stream->bound_end, start, array->len);
    out = std::string_view(reinterpret_cast<const char*>(array->data) + start, static_cast<size_t>(end - start));
    return true;
}

// The parts whose content is held in memory and written in base64: these
// the in-memory writer encodes itself (see AppendBytesTo).
struct HeldPart {
    GMimePart* part;
    GMimeDataWrapper* content;  // its own, held while a stand-in takes its place
    std::string_view bytes;
    std::string token;
};

// Smaller parts are left to GMime: they cost little, and their base64 is
// then always longer than the stand-in it replaces, so the text after a
// stand-in only ever moves up.
constexpr size_t kSelfEncodedBytes = 1024;

// A word no store's text can hold: drawn once per process, after every
// store it reads was written.
const std::string& PartTokenStem() {
    static const std::string stem = [] {
        std::random_device rd;
        char text[48];
        std::snprintf(text, sizeof text, "=morvane-part-%08x%08x%08x-", rd(), rd(), rd());
        return std::string(text);
    }();
    return stem;
}

}  // namespace

bool MimeKit::AppendBytesTo(std::string& out) {
    // GMime encodes base64 a digit at a time and then passes every byte it
    // wrote once more through its line-end filter; for attachments, most of
    // a message's bytes, that is most of the time a save spends building
    // the file. Each attachment held in memory is written as a one-line
    // stand-in, already "encoded", and its base64 put in the stand-in's
    // place afterwards, as GMime would have written it: lines of 76 digits,
    // each ended by CR LF.
    std::vector<HeldPart> held;
    auto take = [&](GMimeObject* o) {
        if (o == nullptr || !GMIME_IS_PART(o) ||
            g_mime_part_get_content_encoding(GMIME_PART(o)) != GMIME_CONTENT_ENCODING_BASE64)
            return;
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(o));
        std::string_view bytes;
        if (content == nullptr || g_mime_data_wrapper_get_encoding(content) != GMIME_CONTENT_ENCODING_DEFAULT ||
            !HeldContent(GMIME_PART(o), bytes) || bytes.size() < kSelfEncodedBytes)
            return;
        held.push_back({GMIME_PART(o), content, bytes, PartTokenStem() + std::to_string(held.size()) + "=\n"});
    };
    for (GMimeObject* o : related_) take(o);
    for (GMimeObject* o : attachments_) take(o);
    for (HeldPart& h : held) {
        g_object_ref(h.content);
        GMimeStream* stub = g_mime_stream_mem_new_with_buffer(h.token.data(), h.token.size());
        GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stub, GMIME_CONTENT_ENCODING_BASE64);
        g_mime_part_set_content(h.part, wrapper);
        g_object_unref(wrapper);
        g_object_unref(stub);
    }
    const size_t start = out.size();
    GMimeStream* stream = NewStringStream(out);
    bool ok = WriteTo(stream);
    g_object_unref(stream);
    for (HeldPart& h : held) {
        g_mime_part_set_content(h.part, h.content);
        g_object_unref(h.content);
    }
    if (!ok || held.empty()) return ok;
    // The stand-ins, in the order written, each at its own line's start;
    // then the text between them moved up, from the last, and each
    // attachment's base64 written where it goes.
    std::vector<size_t> at;
    size_t from = start, grow = 0;
    for (HeldPart& h : held) {
        h.token.back() = '\r';
        h.token += '\n';
        const size_t found = out.find(h.token, from);
        if (found == std::string::npos || (found > 0 && out[found - 1] != '\n')) break;
        at.push_back(found);
        from = found + h.token.size();
        grow += Base64LinesSize(h.bytes.size()) - h.token.size();
    }
    if (at.size() != held.size()) {
        // Not where they were put: the message as GMime writes it, whole.
        out.resize(start);
        stream = NewStringStream(out);
        ok = WriteTo(stream);
        g_object_unref(stream);
        return ok;
    }
    size_t end = out.size();
    out.resize(end + grow);
    for (size_t i = held.size(); i-- > 0;) {
        const size_t tail = at[i] + held[i].token.size();
        std::memmove(out.data() + tail + grow, out.data() + tail, end - tail);
        grow -= Base64LinesSize(held[i].bytes.size()) - held[i].token.size();
        EncodeBase64Lines(out.data() + at[i] + grow, held[i].bytes);
        end = at[i];
    }
    return true;
}

bool MimeKit::SaveEml(const fs::path& path) {
    // A file that already exists is removed, not truncated: on ext4 a
    // truncated file is flushed to disk when it is closed. The message is
    // written straight to the new file, not gathered in memory first.
    std::error_code ec;
    fs::remove(path, ec);
    // Created new, in the usual mode. Written through its descriptor in
    // blocks: GMime's stdio and descriptor streams seek before every write
    // (and the stdio one then flushes), and the descriptor stream's flush
    // syncs the disk; the pipe stream does neither.
    std::FILE* file = platform::CreateNewStdioFile(path);
    if (file == nullptr) return false;
    GMimeStream* fd = g_mime_stream_pipe_new(platform::StdioDescriptor(file));
    // The descriptor belongs to the FILE, which closes it in fclose. An owning stream would close
    // it a second time.
    g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(fd), FALSE);
    GMimeStream* out = g_mime_stream_buffer_new(fd, GMIME_STREAM_BUFFER_BLOCK_WRITE);
    // The buffer must be emptied into the descriptor before the streams are released and the file
    // is closed, and a failure at this point counts as a failed save.
    bool ok = WriteTo(out) && g_mime_stream_flush(out) == 0;
    g_object_unref(out);
    g_object_unref(fd);
    // The fclose stands on the left so that it runs even when writing has already failed. Some
    // write errors are only reported on closing, so its result counts too.
    ok = std::fclose(file) == 0 && ok;
    // No partial file is left under the target name.
    if (!ok) fs::remove(path, ec);
    return ok;
}

std::wstring MimeKit::GetCharset() const { return W(charset_.c_str()); }

// Affects text bodies set after this call. A body already in its slot keeps the charset it was
// made with.
void MimeKit::SetCharset(const std::wstring& charset) { charset_ = U8(charset); }

void MimeKit::DropAttachments() {
    for (GMimeObject* o : attachments_) g_object_unref(o);
    attachments_.clear();
}

// The first part of a related group is the HTML, which lives in its own slot, so emptying the list
// leaves just that one.
void MimeKit::KeepFirstRelatedPart() {
    for (GMimeObject* o : related_) g_object_unref(o);
    related_.clear();
}

void MimeKit::RemoveHeaderField(const std::wstring& name) {
    const std::string n = U8(name);
    // One call removes one field, so it is repeated until none of that name is left.
    while (g_mime_object_remove_header(GMIME_OBJECT(message_), n.c_str())) {
    }
    const std::string lower = Lower(n);
    // The copies kept for the root go as well; otherwise the next save would put the field back.
    std::erase_if(rootFields_, [&](const auto& f) { return Lower(f.first) == lower; });
}

std::wstring MimeKit::GetFrom() const {
    std::vector<MailAddress> from;
    handoff::CollectMailboxes(g_mime_message_get_from(message_), from, false);
    if (from.empty()) return {};
    const MailAddress& a = from.front();
    if (a.name.empty()) return a.address;
    return L"\"" + a.name + L"\" <" + a.address + L">";
}

void MimeKit::put_From(const std::wstring& from) {
    InternetAddressList* list = g_mime_message_get_from(message_);
    // Cleared first, so the new sender replaces the old one instead of joining it.
    internet_address_list_clear(list);
    ParseEntryList(U8(from), list);
}

std::wstring MimeKit::GetSubject() const { return W(g_mime_message_get_subject(message_)); }

void MimeKit::SetSubject(const std::wstring& subject) {
    g_mime_message_set_subject(message_, U8(subject).c_str(), "utf-8");
}

// Makes a text part from UTF-8, in three tiers: the message's charset when asked for and able to
// hold the text, us-ascii when the text is plain ASCII, else whatever GMime picks. Only
// SetTextBody asks for the message's charset. The caller owns the returned reference.
GMimeObject* MimeKit::NewTextPart(const char* subtype, const std::string& utf8, bool honourCharset) {
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    const std::string text = ToLf(utf8);
    const std::string cs = Lower(charset_);
    bool done = false;
    if (honourCharset && !cs.empty() && cs != "utf-8" && cs != "utf8" && cs != "ansi") {
        // Written in the message's own charset when every character fits;
        // otherwise UTF-8, so that nothing is lost.
        const char* name = g_mime_charset_iconv_name(cs.c_str());
        gsize written = 0;
        GError* error = nullptr;
        // Both an unknown charset name and a character the charset lacks leave this null, and the
        // code below then takes the second way.
        gchar* converted =
            name ? g_convert(text.data(), static_cast<gssize>(text.size()), name, "UTF-8", nullptr, &written, &error)
                 : nullptr;
        if (error) g_error_free(error);
        if (converted != nullptr) {
            GMimeStream* stream = g_mime_stream_mem_new_with_buffer(converted, written);
            GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
            g_mime_part_set_content(GMIME_PART(part), wrapper);
            g_object_unref(wrapper);
            g_object_unref(stream);
            g_mime_text_part_set_charset(part, charset_.c_str());
            g_free(converted);
            done = true;
        }
    }
    if (!done) {
        // GMime's own text setter takes the text to its first NUL and names
        // the narrowest charset that holds it, testing every character
        // against each charset it knows. Plain ASCII, most of what is saved,
        // is told by one pass over the bytes and gets what the setter would
        // give it: the same bytes under "us-ascii".
        const size_t length = std::strlen(text.c_str());
        if (IsAscii(text.data(), length)) {
            GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.data(), length);
            GMimeDataWrapper* wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
            g_mime_part_set_content(GMIME_PART(part), wrapper);
            g_object_unref(wrapper);
            g_object_unref(stream);
            g_mime_text_part_set_charset(part, "us-ascii");
        } else {
            g_mime_text_part_set_text(part, text.c_str());
        }
    }
    // Has to come after the content is set, because GMime scans the content to choose. The 7-bit
    // constraint means text with bytes above 0x7F gets quoted-printable or base64, so it also
    // passes servers that carry only 7-bit mail.
    g_mime_part_set_content_encoding(
        GMIME_PART(part), g_mime_part_get_best_content_encoding(GMIME_PART(part), GMIME_ENCODING_CONSTRAINT_7BIT));
    return GMIME_OBJECT(part);
}

void MimeKit::AddPlainTextAlternativeBody(const std::wstring& text) {
    if (plain_) g_object_unref(plain_);
    plain_ = NewTextPart("plain", U8(text), false);
}

// The subtype picks the slot: "text/html" replaces the HTML body, any other goes to the plain slot
// under its own subtype, so "text/calendar" is stored there as calendar. A type that is not text,
// or "text/" alone, counts as plain.
void MimeKit::SetTextBody(const std::wstring& text, const std::wstring& contentType) {
    std::string sub = "plain";
    const std::string ct = Lower(U8(contentType));
    if (ct.rfind("text/", 0) == 0 && ct.size() > 5) sub = ct.substr(5);
    GMimeObject* part = NewTextPart(sub.c_str(), U8(text), true);
    GMimeObject*& slot = sub == "html" ? html_ : plain_;
    if (slot) g_object_unref(slot);
    slot = part;
}

// The given charset serves only to read the bytes; the stored part gets its charset from
// NewTextPart. UTF-16 is recognised from the bytes themselves before the charset is looked at,
// because its zero bytes would otherwise end the text after one character.
bool MimeKit::SetMbHtmlBody(const std::wstring& charset, const uint8_t* bytes, size_t length) {
    if (bytes == nullptr) length = 0;
    std::string utf8;
    if (length > 0 && LooksUtf16Le(bytes, length)) {
        // A UTF-16 file handed over as bytes: read it as what it is.
        std::wstring w = platform::Utf16LeToWide(bytes, length & ~size_t{1});
        // The byte order mark is not part of the document and would otherwise become an invisible
        // first character.
        if (!w.empty() && w.front() == 0xFEFF) w.erase(0, 1);
        if (const size_t z = w.find(L'\0'); z != std::wstring::npos) w.resize(z);
        utf8 = U8(w);
    } else {
        // The document ends at its first zero byte, or at `length` when there is none.
        const size_t z = length > 0 ? std::find(bytes, bytes + length, 0) - bytes : 0;
        const std::string raw(reinterpret_cast<const char*>(bytes), z);
        const std::string cs = Lower(U8(charset));
        bool ok = false;
        if (cs == "utf-8" || cs == "utf8") {
            // Checked rather than assumed, so that text wrongly labelled as UTF-8 reaches the
            // fallback below.
            ok = g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr);
            if (ok) utf8 = raw;
        } else if (!cs.empty() && cs != "ansi") {
            ok = ConvertToUtf8(raw, cs, utf8);
        }
        // Bytes that are not in the named charset: the document's own
        // declaration, else the ANSI code page, rather than mangled text.
        if (!ok) {
            const std::string meta = HtmlMetaCharset(bytes, z);
            // Say the caller names utf-8, but the text holds a lone byte E9 and declares
            // windows-1252: validation fails, the declared charset is tried, and E9 becomes é. If
            // that fails as well, the ANSI code page is used.
            if (meta.empty() || !ConvertToUtf8(raw, meta, utf8)) utf8 = U8(platform::AnsiToWide(raw));
        }
    }
    if (html_) g_object_unref(html_);
    html_ = NewTextPart("html", utf8, false);
    return true;
}

// `contentType` is an output: it receives the type chosen from the file name. The new attachment
// is the last one, so its index for AddAttachmentHeader is the count before this call.
bool MimeKit::AddFileAttachment(const fs::path& path, std::wstring& contentType) {
    std::error_code ec;
    // Directories and paths that do not exist are turned down here, before anything is added.
    if (!fs::is_regular_file(path, ec)) return false;
    const std::string name = platform::PathToUtf8(path.filename());
    std::string type = ContentTypeForName(name);
    GMimeObject* part = nullptr;
    if (type == "message/rfc822") {
        std::string bytes;
        if (!platform::ReadWholeFile(path, store::kMaxValueBytes, bytes)) return false;
        part = MessagePartFrom(bytes);
        // A file named like a message that does not parse is still attached, as plain data. The
        // assignment inside the call also changes the type reported to the caller.
        if (part == nullptr) part = DataPartFrom(bytes, type = "application/octet-stream");
    } else {
        // The content is read from the file when the message is written,
        // not held in memory meanwhile.
        part = FilePartFrom(path, type);
        if (part == nullptr) return false;
    }
    AppendAttachmentPart(part, name, type, contentType);
    return true;
}

bool MimeKit::AddMemoryAttachment(const std::string& fileName, const std::string& bytes, std::wstring& contentType) {
    std::string type = ContentTypeForName(fileName);
    GMimeObject* part = nullptr;
    if (type == "message/rfc822") part = MessagePartFrom(bytes);
    if (part == nullptr) {
        if (type == "message/rfc822") type = "application/octet-stream";
        part = DataPartFrom(bytes, type);
        KeepBinary(part);
    }
    AppendAttachmentPart(part, fileName, type, contentType);
    return true;
}

bool MimeKit::AddMemoryAttachment(const std::string& fileName, std::shared_ptr<const std::string> bytes,
                                  std::wstring& contentType) {
    if (!bytes) return false;
    std::string type = ContentTypeForName(fileName);
    GMimeObject* part = nullptr;
    if (type == "message/rfc822") part = MessagePartFrom(*bytes);
    if (part == nullptr) {
        if (type == "message/rfc822") type = "application/octet-stream";
        part = PartOverStream(StreamOverHeld(std::move(bytes)), type);
        KeepBinary(part);
    }
    AppendAttachmentPart(part, fileName, type, contentType);
    return true;
}

void MimeKit::KeepBinary(GMimeObject* part) const {
    if (binaryParts_ && part != nullptr && GMIME_IS_PART(part))
        g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_BINARY);
}

namespace {

}  // namespace

void MimeKit::KeepBoundaryOutOfUnencoded(GMimeMultipart* mixed) {
    // An unencoded attachment could hold a line that reads as the boundary
    // of the part around it, which would cut it short when read back. The
    // boundary is random and practically never there, but it is checked:
    // against each unencoded attachment, and against each embedded message
    // as written (its own attachments may be unencoded too).
    std::vector<std::string_view> unencoded;
    std::vector<std::string> messages;
    std::vector<GMimePart*> binary;
    for (GMimeObject* o : attachments_) {
        if (GMIME_IS_PART(o)) {
            if (g_mime_part_get_content_encoding(GMIME_PART(o)) != GMIME_CONTENT_ENCODING_BINARY) continue;
            std::string_view held;
            if (!HeldContent(GMIME_PART(o), held)) {
                g_mime_part_set_content_encoding(GMIME_PART(o), GMIME_CONTENT_ENCODING_BASE64);
                continue;
            }
            unencoded.push_back(held);
            binary.push_back(GMIME_PART(o));
        } else if (GMIME_IS_MESSAGE_PART(o)) {
            std::string bytes;
            GMimeStream* stream = NewStringStream(bytes);
            GMimeFormatOptions* opts = g_mime_format_options_new();
            g_mime_format_options_set_newline_format(opts, GMIME_NEWLINE_FORMAT_DOS);
            g_mime_object_write_to_stream(o, opts, stream);
            g_mime_format_options_free(opts);
            g_object_unref(stream);
            messages.push_back(std::move(bytes));
        }
    }
    for (const std::string& m : messages) unencoded.emplace_back(m);
    if (binary.empty() && messages.empty()) return;
    if (!boundary_.empty()) g_mime_multipart_set_boundary(mixed, boundary_.c_str());
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string delimiter = std::string("--") + g_mime_multipart_get_boundary(mixed);
        const bool clash = std::any_of(unencoded.begin(), unencoded.end(), [&](std::string_view bytes) {
            return bytes.find(delimiter) != std::string_view::npos;
        });
        if (!clash) return;
        g_mime_multipart_set_boundary(mixed, nullptr);
    }
    // Content that held every boundary tried: encoded after all.
    for (GMimePart* p : binary) g_mime_part_set_content_encoding(p, GMIME_CONTENT_ENCODING_BASE64);
}

// Takes over the caller's reference to `part`: it goes into the list as it is and must not be
// released by the caller.
void MimeKit::AppendAttachmentPart(GMimeObject* part, const std::string& fileName, const std::string& type,
                                   std::wstring& contentType) {
    GMimeContentDisposition* disp = g_mime_content_disposition_new();
    g_mime_content_disposition_set_disposition(disp, GMIME_DISPOSITION_ATTACHMENT);
    g_mime_content_disposition_set_parameter(disp, "filename", fileName.c_str());
    g_mime_object_set_content_disposition(part, disp);
    g_object_unref(disp);
    attachments_.push_back(part);
    contentType = W(type.c_str());
}

bool MimeKit::AddFileAttachment(const std::string& narrowPath, std::wstring& contentType) {
    // The mode decides how the bytes of a narrow path are read, which matters only for names
    // outside ASCII.
    const std::wstring wide = utf8Mode_ ? platform::Utf8ToWide(narrowPath) : platform::AnsiToWide(narrowPath);
    return AddFileAttachment(platform::PathFromWide(wide), contentType);
}

bool MimeKit::AddAttachmentHeader(size_t index, const std::wstring& name, const std::wstring& value) {
    if (index >= attachments_.size()) return false;
    GMimeObject*& part = attachments_[index];
    const std::string field = U8(name);
    const std::string lower = Lower(field);
    const std::string text = U8(value);
    if (lower == "content-type") {
        // An attachment the store gives no type keeps the one its name suggests.
        if (Trim(text).empty()) return true;
        GMimeContentType* ct = g_mime_content_type_parse(nullptr, text.c_str());
        if (ct == nullptr) return false;
        const bool wantMessage = g_mime_content_type_is_type(ct, "message", "rfc822");
        if (wantMessage && !GMIME_IS_MESSAGE_PART(part) && GMIME_IS_PART(part)) {
            // A message must be carried as one, not as encoded bytes.
            const std::vector<uint8_t> data = DecodedContent(GMIME_PART(part));
            GMimeObject* mp = MessagePartFrom(std::string(data.begin(), data.end()));
            if (mp == nullptr) {
                g_object_unref(ct);
                return true;
            }
            if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(part))
                g_mime_object_set_content_disposition(mp, d);
            g_object_unref(part);
            part = mp;
        } else if (!wantMessage && GMIME_IS_MESSAGE_PART(part)) {
            // Anything but a message type on a message: keep it a message.
            g_object_unref(ct);
            return true;
        }
        g_mime_object_set_content_type(part, ct);
        g_object_unref(ct);
        return true;
    }
    if (lower == "content-id") {
        if (Trim(text).empty()) return true;
        g_mime_object_set_header(part, field.c_str(), handoff::ContentIdHeaderValue(text).c_str(), nullptr);
        return true;
    }
    if (lower == "content-disposition") {
        // "type; filename=NAME": the name runs to the end of the text,
        // quoted or not, whatever characters it holds.
        const size_t semi = text.find(';');
        std::string type = Lower(Trim(text.substr(0, semi)));
        if (type.empty()) type = "attachment";
        GMimeContentDisposition* disp = g_mime_content_disposition_new();
        g_mime_content_disposition_set_disposition(disp, type.c_str());
        if (semi != std::string::npos) {
            std::string rest = Trim(text.substr(semi + 1));
            if (Lower(rest).rfind("filename=", 0) == 0) {
                std::string fileName = rest.substr(9);
                if (fileName.size() >= 2 && fileName.front() == '"' && fileName.back() == '"')
                    fileName = fileName.substr(1, fileName.size() - 2);
                if (!fileName.empty()) {
                    g_mime_content_disposition_set_parameter(disp, "filename", fileName.c_str());
                    g_mime_object_set_content_type_parameter(part, "name", fileName.c_str());
                }
            }
        }
        g_mime_object_set_content_disposition(part, disp);
        g_object_unref(disp);
        return true;
    }
    g_mime_object_set_header(part, field.c_str(), text.c_str(), "utf-8");
    return true;
}

void MimeKit::AddRecipients(RecipientKind kind, const std::wstring& list) {
    // Adds to the recipients already present; nothing is replaced and duplicates are not looked
    // for.
    ParseEntryList(U8(list), g_mime_message_get_addresses(message_, AddressType(kind)));
}

void MimeKit::AddMultipleTo(const std::wstring& list) { AddRecipients(RecipientKind::To, list); }
void MimeKit::AddMultipleCC(const std::wstring& list) { AddRecipients(RecipientKind::Cc, list); }
void MimeKit::AddMultipleBcc(const std::wstring& list) { AddRecipients(RecipientKind::Bcc, list); }

void MimeKit::SetDate(const SystemTime& t, long offsetSeconds) {
    GTimeZone* tz = g_time_zone_new_offset(static_cast<gint32>(offsetSeconds));
    // The fields are clock time at the given offset, not UTC. An impossible date such as month 13
    // gives null, and the message then keeps the date it had.
    GDateTime* dt = g_date_time_new(tz, t.year, t.month, t.day, t.hour, t.minute, t.second);
    if (dt != nullptr) {
        g_mime_message_set_date(message_, dt);
        g_date_time_unref(dt);
    }
    g_time_zone_unref(tz);
}

void MimeKit::put_EmailDate(const SystemTime& utc) { SetDate(utc, 0); }

void MimeKit::put_LocalDate(const SystemTime& local) {
    // struct tm counts years from 1900 and months from 0, so July 2011 is stored as 111 and 6; the
    // same shifts are undone further down.
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    // Minus one lets the system work out whether summer time applied on that day.
    tm.tm_isdst = -1;
    const time_t when = std::mktime(&tm);
    std::tm back{};
    // On failure the message keeps its earlier date.
    if (when == static_cast<time_t>(-1) || !platform::LocalTime(when, back)) return;
    const long offset = platform::UtcOffsetSeconds(when, back);
    // mktime moves a time that a clock change skips; the header says the
    // time that really was meant, with that moment's offset.
    SystemTime t = local;
    t.year = static_cast<uint16_t>(back.tm_year + 1900);
    t.month = static_cast<uint16_t>(back.tm_mon + 1);
    t.day = static_cast<uint16_t>(back.tm_mday);
    t.hour = static_cast<uint16_t>(back.tm_hour);
    t.minute = static_cast<uint16_t>(back.tm_min);
    t.second = static_cast<uint16_t>(back.tm_sec);
    SetDate(t, offset);
}

// For a moment known exactly. Unlike put_LocalDate it has no clock time to interpret, so the hour
// that repeats when summer time ends is not ambiguous here.
void MimeKit::SetDateFromUnixTime(int64_t seconds) {
    GDateTime* dt = NewLocalDateTime(seconds);
    if (dt == nullptr) return;
    g_mime_message_set_date(message_, dt);
    g_date_time_unref(dt);
}

bool MimeKit::HasHeaderField(const std::wstring& name) const {
    return g_mime_object_get_header(GMIME_OBJECT(message_), U8(name).c_str()) != nullptr;
}

void MimeKit::SetHeaderField(const std::wstring& name, const std::wstring& value) {
    g_mime_object_set_header(GMIME_OBJECT(message_), U8(name).c_str(), U8(value).c_str(), "utf-8");
}

namespace {

// Entries as address-list objects: a mailbox, or an empty group for a
// name without an address.
InternetAddressList* EntryList(const std::vector<MailAddress>& entries) {
    InternetAddressList* list = internet_address_list_new();
    for (const MailAddress& e : entries) {
        const std::string name = U8(e.name);
        const std::string address = U8(e.address);
        InternetAddress* a = address.empty() ? handoff::NameOnlyRecipient(name)
                                             : internet_address_mailbox_new(name.c_str(), address.c_str());
        internet_address_list_add(list, a);
        g_object_unref(a);
    }
    return list;
}

}  // namespace

// Works in two ways. When the message has no such field yet, the entries join GMime's address list
// and GMime writes the field. When it has one, the new entries are added to its raw text, so the
// spelling and folding of the existing ones stay untouched.
void MimeKit::AddAddressEntries(RecipientKind kind, const std::vector<MailAddress>& entries) {
    if (entries.empty()) return;
    const char* field = kind == RecipientKind::To ? "To" : kind == RecipientKind::Cc ? "Cc" : "Bcc";
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message_));
    GMimeHeader* own = nullptr;
    for (int i = 0; i < g_mime_header_list_get_count(headers) && own == nullptr; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
        const char* name = g_mime_header_get_name(h);
        if (name != nullptr && Lower(name) == Lower(field)) own = h;
    }
    const char* raw = own != nullptr ? g_mime_header_get_raw_value(own) : nullptr;
    if (raw == nullptr) {
        InternetAddressList* list = EntryList(entries);
        internet_address_list_append(g_mime_message_get_addresses(message_, AddressType(kind)), list);
        g_object_unref(list);
        return;
    }
    // The field as the source wrote it, with the new entries after it, one
    // to a line.
    std::string text = raw;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    for (const MailAddress& e : entries) {
        InternetAddressList* one = EntryList({e});
        // TRUE asks for encoded output: the raw value is written unchanged, so names outside ASCII
        // must already be encoded words.
        char* written = internet_address_list_to_string(one, nullptr, TRUE);
        if (written != nullptr && *written != '\0') text += std::string(Trim(text).empty() ? " " : ",\n\t") + written;
        g_free(written);
        g_object_unref(one);
    }
    // A raw value includes its own line end; the one it had was trimmed above.
    text += "\n";
    g_mime_header_set_raw_value(own, text.c_str());
}

// Takes name and address separately, so unlike put_From nothing in the name is read as syntax. An
// entry without an address becomes an empty group.
void MimeKit::SetFromEntry(const MailAddress& entry) {
    InternetAddressList* from = g_mime_message_get_from(message_);
    internet_address_list_clear(from);
    InternetAddressList* list = EntryList({entry});
    internet_address_list_append(from, list);
    g_object_unref(list);
}

std::wstring MimeKit::GetAttachmentFilename(size_t index) const {
    if (index >= attachments_.size()) return {};
    GMimeObject* part = attachments_[index];
    if (GMIME_IS_PART(part)) return W(g_mime_part_get_filename(GMIME_PART(part)));
    // A message part is not a GMimePart and has no file name getter, so its parameters are read
    // directly: the disposition first, then the content type.
    const char* name = g_mime_object_get_content_disposition_parameter(part, "filename");
    if (name == nullptr) name = g_mime_object_get_content_type_parameter(part, "name");
    return W(name);
}

std::vector<uint8_t> MimeKit::GetAttachmentData(size_t index) const {
    if (index >= attachments_.size()) return {};
    GMimeObject* part = attachments_[index];
    if (GMIME_IS_PART(part)) return DecodedContent(GMIME_PART(part));
    if (GMIME_IS_MESSAGE_PART(part)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        if (inner == nullptr) return {};
        // An embedded message is written out anew, so the bytes need not match the attached file
        // exactly, for instance in its line ends.
        const std::string b = ObjectBytes(GMIME_OBJECT(inner));
        return std::vector<uint8_t>(b.begin(), b.end());
    }
    return {};
}

// Looks through the related parts before the attachments and returns the first match. The id is
// compared exactly, including case, and is expected without angle brackets, as GMime returns it.
// `data` and `contentType` are changed only when a part is found.
bool MimeKit::FindContentId(const std::string& contentId, std::vector<uint8_t>& data,
                            std::string& contentType) const {
    for (const auto* list : {&related_, &attachments_}) {
        for (GMimeObject* part : *list) {
            if (!GMIME_IS_PART(part)) continue;
            const char* id = g_mime_object_get_content_id(part);
            if (id == nullptr || contentId != id) continue;
            data = DecodedContent(GMIME_PART(part));
            char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(part));
            contentType = type ? type : "";
            g_free(type);
            return true;
        }
    }
    return false;
}

std::wstring MimeKit::GetAttachmentContentType(size_t index) const {
    if (index >= attachments_.size()) return {};
    GMimeContentType* ct = g_mime_object_get_content_type(attachments_[index]);
    if (ct == nullptr) return {};
    // Gives type and subtype only, such as "text/plain", without the charset or name parameters.
    // The string is newly allocated and has to be freed.
    char* type = g_mime_content_type_get_mime_type(ct);
    std::wstring out = W(type);
    g_free(type);
    return out;
}

std::vector<MailAddress> MimeKit::GetRecipients(RecipientKind kind) const {
    std::vector<MailAddress> out;
    handoff::CollectMailboxes(g_mime_message_get_addresses(message_, AddressType(kind)), out, false);
    return out;
}

std::wstring MimeKit::GetHeaderField(const std::wstring& name) const {
    return W(g_mime_object_get_header(GMIME_OBJECT(message_), U8(name).c_str()));
}

std::wstring MimeKit::GetPlainTextBody() const {
    // A slot can hold a part that is not a GMime text part; its text cannot be asked for, so the
    // body counts as empty.
    if (plain_ == nullptr || !GMIME_IS_TEXT_PART(plain_)) return {};
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(plain_));
    std::wstring out = W(text);
    g_free(text);
    return out;
}

std::wstring MimeKit::GetHtmlBody() const {
    if (html_ == nullptr || !GMIME_IS_TEXT_PART(html_)) return {};
    // GMime undoes the transfer encoding and converts from the part's charset to UTF-8. The text
    // is a new allocation, freed after the wide copy is made.
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(html_));
    std::wstring out = W(text);
    g_free(text);
    return out;
}

}  // namespace mime
