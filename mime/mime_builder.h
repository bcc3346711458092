#pragma once

// Turns one item into an Internet message file in the working folder: its
// own headers, subject, body, attachments and date, and afterwards its
// recipients. All of it goes through MimeKit.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mime/mime_kit.h"
#include "mime/recipient_model.h"
#include "store/property_list.h"
#include "store/table_context.h"
#include "store/types.h"

namespace store {
class PstStore;
}

namespace mime {

// Bytes held in memory, shared by the lists that name them.
using SharedBytes = std::shared_ptr<const std::string>;

// Where a built message or an attachment's content is: in a file, or in
// memory (then `file` holds only the name the content would have had).
struct ContentSource {
    ContentSource() = default;
    ContentSource(std::filesystem::path path) : file(std::move(path)) {}  // NOLINT: a file is a source
    ContentSource(std::filesystem::path name, SharedBytes held) : file(std::move(name)), bytes(std::move(held)) {}
    std::filesystem::path file;
    SharedBytes bytes;
    bool InMemory() const { return bytes != nullptr; }
    bool empty() const { return file.empty() && bytes == nullptr; }
};

// The attachments of one item, index i of each list belonging together, in
// the order of the item's subnodes.
struct AttachmentTable {
    std::vector<std::wstring> mimeTypes;
    std::vector<std::wstring> displayNames;
    std::vector<std::wstring> contentIds;
    std::vector<std::filesystem::path> filePaths;
    // The content of entries held in memory; null for those in files.
    std::vector<SharedBytes> contents;
    // Bytes the entries hold in memory, all together.
    uint64_t memoryBytes = 0;

    size_t size() const { return filePaths.size(); }
    void Append(const std::wstring& mimeType, const std::wstring& displayName, const ContentSource& source,
                const std::wstring& contentId) {
        mimeTypes.push_back(mimeType);
        displayNames.push_back(displayName);
        filePaths.push_back(source.file);
        contents.push_back(source.bytes);
        if (source.bytes) memoryBytes += source.bytes->size();
        contentIds.push_back(contentId);
    }
};

// Largest value a message is built from in memory (the EML save's
// PstStore::memoryValueBytes); larger ones stay in files, and so do an
// item's attachments once together they pass it.
constexpr uint64_t kMemoryValueBytes = 8u << 20;

// A contact, task, appointment or journal entry saved for a mail client:
// its type, rendered text and delivery time (see ApplyNonMailRewrite).
struct NonMailRewrite {
    std::wstring typeName;
    std::wstring itemText;
    uint64_t deliveryTime = 0;
};

struct BuildRequest {
    std::filesystem::path workFolder;
    // Gives the work folder, made if need be, for a file only some builds
    // write (a non-mail rewrite's); unset: workFolder as it is.
    std::function<std::filesystem::path()> workFolderOnDemand;
    std::filesystem::path bodyFile;
    // The body's bytes when they are held in memory; bodyFile is then not read.
    SharedBytes bodyBytes;
    // When set the message is built in memory: its bytes go here and no
    // file is written, unless an attachment lives in a file (too large for
    // memory), in which case the file is written as usual and this is left
    // empty.
    std::string* output = nullptr;
    const AttachmentTable* attachments = nullptr;
    std::wstring deliveryTimeText;  // "%a %m/%d/%Y %H:%M %p", local time, or empty
    // The item's own times as FILETIMEs (0 when absent). The Date comes from
    // the submit time, else the delivery time, to the second; only a request
    // without either falls back to the delivery time text.
    uint64_t submitTime = 0;
    uint64_t deliveryTime = 0;
    std::wstring to;                // not used by the build
    std::wstring sender;            // "Name<address>" or "Name": the From when the headers give none
    std::wstring subject;
    std::wstring headers;  // the item's transport headers, or empty
    uint8_t textBodyMode = 0;       // 1: the body file is plain text; 0: HTML
    uint8_t noTextAlternative = 0;  // with text: the text is the only body, not an alternative
    // Who the item is from and to. Its sender gives the From when the
    // headers give none; with `writeRecipients` its recipients go into the
    // message before it is first written, as RewriteRecipients would do to
    // the file after.
    const RecipientModel* model = nullptr;
    bool writeRecipients = false;
    // When set, the non-mail rewrite is applied before the file is written.
    const NonMailRewrite* nonMail = nullptr;
    // Attachments unencoded where their bytes allow (MimeKit::SetBinaryParts):
    // for a message only our own engine reads.
    bool binaryParts = false;
};

// One build. Keeps the delivery time it parsed.
class CPelkoMimeHandler {
public:
    virtual ~CPelkoMimeHandler() = default;
    std::filesystem::path BuildItemMime(const BuildRequest& request);

    SystemTime deliveryTime;
    bool hasDeliveryTime = false;
};

// Builds the message file in the work folder; returns its path (".mht"
// name), empty on failure.
std::filesystem::path BuildItemMime(const BuildRequest& request);

// Finishes the body of a built file.
struct MimeBodyApplier {
    std::wstring charset;
    std::filesystem::path bodyFile;
    SharedBytes bodyBytes;  // used in place of bodyFile when set
    bool applyTextBody = false;
    bool applyHtmlBody = false;
    std::wstring subject;
    // Applies the body to a message in memory; false when nothing changed.
    bool ApplyTo(MimeKit& kit) const;
};

// The header field that keeps the delivery time beside the Date.
extern const wchar_t* const kDeliveryTimeField;

// Reads the delivery time text the property list writes ("Fri 07/08/2011
// 12:08 PM"); the weekday is optional. False when it is not such a time.
bool ParseDeliveryTimeText(const std::wstring& text, SystemTime& out);

// Embedded messages are built by the caller's function.
using EmbeddedBuilder = std::function<ContentSource(store::PropertyList&, store::SubnodeList&)>;

// How deep embedded messages inside embedded messages are built.
constexpr int kMaxEmbeddedDepth = 8;

// With `inMemory` the content stays in memory while the table's bytes stay
// within the store's memoryValueBytes; the rest goes to files.
void CollectAttachments(store::PstStore& st, const store::PropertyList& item, const store::SubnodeList& subnodes,
                        AttachmentTable& table, const EmbeddedBuilder& buildEmbedded, bool inMemory = false);
// Writes attachment subnode `subnodeId` of a message into a file of its own
// in the working folder; empty path when it yields none. With
// `memoryBudget` above 0 content of at most that many bytes stays in memory
// instead.
ContentSource ExtractAttachment(store::PstStore& st, uint64_t subnodeId, const store::SubnodeList& subnodes,
                                std::wstring& mimeType, std::wstring& displayName, std::wstring& contentId,
                                const EmbeddedBuilder& buildEmbedded, uint64_t memoryBudget);
std::filesystem::path ExtractAttachment(store::PstStore& st, uint64_t subnodeId, const store::SubnodeList& subnodes,
                                        std::wstring& mimeType, std::wstring& displayName, std::wstring& contentId,
                                        const EmbeddedBuilder& buildEmbedded);

// A new file for an attachment's content inside `workFolder`, named after
// `displayName` made harmless, never one that exists already. Created empty;
// empty path when none can be made.
std::filesystem::path NewAttachmentFile(const std::filesystem::path& workFolder, const std::wstring& displayName);
// The plain file name NewAttachmentFile starts from.
std::wstring AttachmentFileName(const std::wstring& displayName);

struct RecipientEntry {
    std::wstring name;
    std::wstring address;
};
// The entries of a display list ("Lee, Ann; Bob" or "Ann<ann@x.com>;...").
// An entry gets an address only when it carries one or is one; a name
// alone has none.
std::vector<RecipientEntry> RecipientEntries(const std::wstring& text);
// The same as the kit's list: "Ann Lee"<ann@x.com>, and a name without an
// address as an empty group, "Lee, Ann": ;
std::wstring FormatRecipientList(const std::wstring& text);

// Adds the item's To, Cc and Bcc lists to a message, through the recipient
// model (see ApplyRecipients): the rows of the recipient table with their
// addresses where the message's headers lack them, the display lists' names
// only when there are no rows.
void RewriteRecipients(MimeKit& kit, const std::wstring& to, const std::wstring& cc, const std::wstring& bcc,
                       const std::vector<store::RecipientRow>& recipientTable);

// The From of an item's transport headers as the kit gives it, or empty.
std::wstring SenderFromTransportHeaders(const std::wstring& headers);

}  // namespace mime
