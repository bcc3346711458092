#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mime/mime_builder.h"
#include "prepare/current_item.h"
#include "render/class_mapping.h"
#include "sinks/preview_sink.h"
#include "store/property_list.h"
#include "store/pst_store.h"
#include "store/types.h"

namespace prepare {

// One message condensed for preview and MIME building.
struct MessageSummary {
    std::wstring sender;
    std::wstring to, cc, bcc;
    std::filesystem::path textBodyFile;
    std::filesystem::path htmlBodyFile;
    std::filesystem::path rtfBodyFile;
    std::wstring headers;
    std::wstring subject;
    std::wstring deliveryTimeText;
    bool textIsUtf16 = false;
    uint64_t deliveryTime = 0;
    uint64_t submitTime = 0;  // PR_CLIENT_SUBMIT_TIME, 0 when absent
    std::wstring messageClass;
    uint32_t messageFlags = 0;
    uint32_t flagStatus = 0;
    uint32_t iconIndex = 0;
    uint32_t importance = 0;
    // A summary made for a build in memory holds its bodies here, unless a
    // body is so large that it stays in its value file (then in the paths
    // above). The RTF body is only decoded when a build asks for it.
    mime::SharedBytes textBody, htmlBody, rtfBody;
    bool HasText() const { return textBody != nullptr || !textBodyFile.empty(); }
    bool HasHtml() const { return htmlBody != nullptr || !htmlBodyFile.empty(); }
};

// The sender text of an item: "Name<address>" with the sender's Internet
// address when the store has one anywhere (see mime::SenderOf); else
// "Name<address>" with the address it gives, or the From of its transport
// headers (quotes removed) or property 0x8235 when that address is an
// Exchange X.500 path, else the name alone.
std::wstring SenderText(const store::PropertyList& props);

MessageSummary SummarizeMessage(store::PstStore& st, const store::PropertyList& props, bool inMemory = false);

// A UTF-16 text file read line by line, each line followed by CR LF; empty
// when the file cannot be opened.
std::wstring LoadTextBody(const std::filesystem::path& path);

extern const wchar_t* const kBlankBodyText;

// The item side of preparing one item for preview or saving: the body
// choice, the message file, what the preview pane shows, and the text
// rendering of non-mail items.
class ItemPreparer {
public:
    explicit ItemPreparer(store::PstStore& st) : st_(st) {}

    // The preview pane while a user browses; null while a save runs.
    IPreviewSink* preview = nullptr;
    // Set by the save driver when the save goes to the mail store or EML:
    // the body choice then skips RTF, and a non-mail item is rewritten for
    // a mail client as its file is built (nonMailRewritten tells).
    bool outlookExpressSave = false;
    bool nonMailRewritten = false;
    // Set by the save driver when the built message is wanted in memory (the
    // EML save): bodies, attachments and embedded messages stay in memory
    // too, and PrepareItem leaves the bytes in builtMessage and returns an
    // empty path. A message with content too large for memory is still
    // built as a file, whose path PrepareItem returns.
    bool inMemory = false;
    std::string builtMessage;
    // Set by the save driver when the message is for our own engine alone:
    // attachments held in memory then go in unencoded where they can.
    bool binaryParts = false;

    // Builds the item's message file and returns its path (empty when none
    // was built). Top level: the item itself, whose facts go into the
    // parser's state; otherwise an embedded message.
    std::filesystem::path BuildItemMessage(store::PropertyList& props, store::SubnodeList& subnodes, bool topLevel,
                                           int depth = 0);

    // Called with the item's properties and subnodes as soon as they are
    // read, before anything is built (the save hands them to the engine
    // this way).
    using PropertiesHook = std::function<void(const store::PropertyList&, const store::SubnodeList&)>;

    // Clears the working folder, reads the item and builds it; with a
    // preview attached drives the pane, else puts the recipients into the
    // file; then renders a non-mail item.
    std::filesystem::path PrepareItem(uint64_t bidData, uint64_t bidSub, const PropertiesHook& onProperties = {});

    // Why a work file of the item could not be written (a value or a body
    // that did not fit a full work folder); empty when all were. The
    // message built without it would be missing a part.
    std::wstring workFileError;
    // Where the item's work files go, for messages about them.
    std::filesystem::path WorkFolder() const { return st_.workFolder(); }

    // State of the item in hand.
    CurrentItem currentItem;
    std::filesystem::path textBodyFile, htmlBodyFile, rtfPreviewPath;
    bool textIsUtf16 = false;
    bool hasHtml = false;
    bool hasHtmlRequest = false;
    std::wstring displayTo, displayCc, displayBcc;
    render::ItemKind itemKind = render::ItemKind::Mail;
    uint64_t appointmentStart = 0;
    // Which body the message file got: "html", "rtf", "text" or "blank".
    std::wstring bodyKind;
    // The attachment names of the built file, as the preview lists them
    // (read only when a preview is attached).
    std::vector<std::wstring> attachmentNames;

private:
    mime::ContentSource BuildMessage(store::PropertyList& props, store::SubnodeList& subnodes, bool topLevel,
                                     int depth);
    // The kind of the item and, for non-mail kinds, its text and type name.
    void RenderItem(const store::PropertyList& props, uint64_t bidSub);

    store::PstStore& st_;
    std::wstring renderedType_, renderedText_;
};

}  // namespace prepare
