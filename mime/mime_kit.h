#pragma once

// The email kit the MIME builder works through: one Internet message held in
// memory, loaded from and saved to files, with the few operations the
// builder needs. GMime does the parsing, encoding and writing; texts cross
// this class as wide strings and become UTF-8 at the GMime edge.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "handoff/mail_address.h"

typedef struct _GMimeMessage GMimeMessage;
typedef struct _GMimeObject GMimeObject;
typedef struct _GMimeStream GMimeStream;
typedef struct _GMimeMultipart GMimeMultipart;
typedef struct _GDateTime GDateTime;

namespace mime {

// A calendar time as the date operations take it, fields as in SYSTEMTIME.
struct SystemTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

// One mailbox of an address header.
using handoff::MailAddress;

enum class RecipientKind { To, Cc, Bcc };

class MimeKit {
public:
    MimeKit();
    ~MimeKit();
    MimeKit(const MimeKit&) = delete;
    MimeKit& operator=(const MimeKit&) = delete;

    // Parses a MIME file; false (and an empty message) when it cannot be read.
    bool LoadEml(const std::filesystem::path& path);
    // The same over bytes in memory.
    bool LoadEmlBytes(const std::string& bytes);
    // Writes the message, creating or replacing the file.
    bool SaveEml(const std::filesystem::path& path);
    // The message as the file would hold it.
    std::string ToBytes();
    // The same, appended to `out` (whose buffer a caller may keep for the
    // next message); false when writing failed.
    bool AppendBytesTo(std::string& out);

    // Charset of the loaded message's body, empty when it names none.
    std::wstring GetCharset() const;
    // The charset text bodies are written in (where the text fits it).
    void SetCharset(const std::wstring& charset);

    void DropAttachments();
    void KeepFirstRelatedPart();
    void RemoveHeaderField(const std::wstring& name);

    // "Display Name" <address>, or the bare address; empty without a From.
    std::wstring GetFrom() const;
    void put_From(const std::wstring& from);
    std::wstring GetSubject() const;
    void SetSubject(const std::wstring& subject);

    // From now on narrow text handed to the kit is UTF-8 rather than the ANSI
    // code page.
    void SetUtf8Mode(bool on) { utf8Mode_ = on; }
    bool Utf8Mode() const { return utf8Mode_; }

    void AddPlainTextAlternativeBody(const std::wstring& text);
    void SetTextBody(const std::wstring& text, const std::wstring& contentType);
    // The HTML body from bytes in `charset`.
    bool SetMbHtmlBody(const std::wstring& charset, const uint8_t* bytes, size_t length);

    // Adds a file as an attachment part; `contentType` receives the type
    // derived from its name. False when the file cannot be read.
    bool AddFileAttachment(const std::filesystem::path& path, std::wstring& contentType);
    // The same with the path as narrow text (UTF-8 in UTF-8 mode, else the
    // ANSI code page).
    bool AddFileAttachment(const std::string& narrowPath, std::wstring& contentType);
    // The same for content held in memory under the file name `fileName`
    // (UTF-8): the part gets what AddFileAttachment gives a file of that name.
    bool AddMemoryAttachment(const std::string& fileName, const std::string& bytes, std::wstring& contentType);
    // The same for bytes held elsewhere: GMime reads and encodes them where
    // they are, without a copy, and keeps them alive while it needs them.
    bool AddMemoryAttachment(const std::string& fileName, std::shared_ptr<const std::string> bytes,
                             std::wstring& contentType);
    // Sets one header field of attachment part `index`. "Content-Type",
    // "Content-ID" and "Content-Disposition" are understood and written in
    // their proper forms; any other field is set as given.
    bool AddAttachmentHeader(size_t index, const std::wstring& name, const std::wstring& value);

    // Each takes entries "name"<address> separated by commas.
    void AddMultipleTo(const std::wstring& list);
    void AddMultipleCC(const std::wstring& list);
    void AddMultipleBcc(const std::wstring& list);

    void put_EmailDate(const SystemTime& utc);
    void put_LocalDate(const SystemTime& local);
    // The Date header from seconds since 1970, in the local zone, to the
    // second.
    void SetDateFromUnixTime(int64_t seconds);

    // True when the message has a header field of this name.
    bool HasHeaderField(const std::wstring& name) const;
    // Sets one top-level header field (replacing any of the same name).
    void SetHeaderField(const std::wstring& name, const std::wstring& value);
    // Adds recipients to one address field. An entry without an address is
    // written as an empty group, its name followed by ": ;". When the field
    // came with the message's own headers, its text stays as written and
    // the entries are appended to it.
    void AddAddressEntries(RecipientKind kind, const std::vector<MailAddress>& entries);
    // Sets From to one entry, written as AddAddressEntries writes it.
    void SetFromEntry(const MailAddress& entry);

    // --- reading back, for the preview and the recipient rewrite ---
    size_t GetNumAttachments() const { return attachments_.size(); }
    std::wstring GetAttachmentFilename(size_t index) const;
    std::vector<uint8_t> GetAttachmentData(size_t index) const;
    std::wstring GetAttachmentContentType(size_t index) const;
    std::vector<MailAddress> GetRecipients(RecipientKind kind) const;
    // The decoded bytes and type of the part whose Content-ID is
    // `contentId` (without brackets): an inline image of the HTML body or an
    // attachment. False when there is none.
    bool FindContentId(const std::string& contentId, std::vector<uint8_t>& data, std::string& contentType) const;
    std::wstring GetHeaderField(const std::wstring& name) const;
    // The plain and HTML bodies as text; empty when there is none.
    std::wstring GetPlainTextBody() const;
    std::wstring GetHtmlBody() const;
    bool HasHtmlBody() const { return html_ != nullptr; }
    bool HasPlainTextBody() const { return plain_ != nullptr; }

    // Attachments held in memory go into the message unencoded (binary)
    // wherever their bytes allow it, instead of base64: for a message read
    // back by our own engine, which then has nothing to decode. Not for
    // files a mail client reads.
    void SetBinaryParts(bool on) { binaryParts_ = on; }
    // The boundary the attachments' part tries first when some go in
    // unencoded (one that any of them holds is replaced); empty: GMime's own.
    void SetAttachmentsBoundary(const std::string& boundary) { boundary_ = boundary; }

private:
    void Reset();
    void KeepBinary(GMimeObject* part) const;
    void KeepBoundaryOutOfUnencoded(GMimeMultipart* mixed);
    // Writes the whole message to a stream; false when the write failed.
    bool WriteTo(GMimeStream* stream);
    void ReleaseParts();
    void Decompose(GMimeObject* part, int depth);
    GMimeObject* ComposeBody();
    void AddRecipients(RecipientKind kind, const std::wstring& list);
    void SetDate(const SystemTime& t, long offsetSeconds);
    void AppendAttachmentPart(GMimeObject* part, const std::string& fileName, const std::string& type,
                              std::wstring& contentType);
    GMimeObject* NewTextPart(const char* subtype, const std::string& utf8, bool honourCharset);

    GMimeMessage* message_ = nullptr;
    // The body, taken apart: the two text bodies, the other parts of a
    // related body (inline images), the attachments, and the root part's
    // own fields that say nothing about its structure.
    GMimeObject* plain_ = nullptr;
    GMimeObject* html_ = nullptr;
    std::vector<GMimeObject*> related_;
    std::vector<GMimeObject*> attachments_;
    std::vector<std::pair<std::string, std::string>> rootFields_;
    std::string charset_;
    bool utf8Mode_ = false;
    bool binaryParts_ = false;
    std::string boundary_;
};

// Base64 in lines of 76 digits, each ended by CR LF (a last, shorter line
// too), as GMime writes a part's content into a message: Base64LinesSize
// gives how many characters `bytes` bytes take, EncodeBase64Lines writes
// them at `out` and returns where they end.
size_t Base64LinesSize(size_t bytes);
char* EncodeBase64Lines(char* out, std::string_view bytes);

// 8-bit text in `charset` as a wide string: "ansi", an empty or an unknown
// name mean the ANSI code page. Ends at the first zero byte.
std::wstring DecodeCharsetText(const std::string& bytes, const std::wstring& charset);

// Seconds since 1970 as a time in the local zone; null when out of range.
// The zone is looked up once, not for every message. Free with
// g_date_time_unref.
GDateTime* NewLocalDateTime(int64_t seconds);

// The content type a file's name suggests, "application/octet-stream" when
// it suggests none.
std::string ContentTypeForName(const std::string& fileName);

}  // namespace mime
