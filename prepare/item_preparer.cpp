#include "prepare/item_preparer.h"

#include <fstream>
#include <iterator>

#include "mime/mime_builder.h"
#include "mime/mime_kit.h"
#include "platform/temp_paths.h"
#include "platform/text.h"
#include "render/class_mapping.h"
#include "render/contact_render.h"
#include "render/item_render.h"
#include "render/item_text.h"
#include "render/rtf_decompress.h"
#include "store/message_reader.h"
#include "store/property_ids.h"
#include "store/recipients.h"
#include "store/table_context.h"

namespace fs = std::filesystem;

namespace prepare {

// The renderings and class mapping this layer builds on.
using namespace render;

const wchar_t* const kBlankBodyText = L"\t\t\t\t   ";

namespace {

using namespace store::tag;

uint32_t Int32IfFour(const store::PropertyList& p, uint16_t id) {
    const store::PropertyRecord* r = p.FindProperty(id);
    return (r != nullptr && r->length == 4) ? p.GetInt32(id) : 0;
}

fs::path NewBodyPath(store::PstStore& st, const wchar_t* extension) {
    const fs::path folder = st.GetWorkFolder();
    if (folder.empty()) return {};
    return folder / platform::PathFromWide(platform::NewGuidText() + extension);
}

}  // namespace

std::wstring SenderText(const store::PropertyList& props) {
    const std::wstring name = props.GetString(kSenderName);
    // The sender's Internet address, wherever the store keeps it, before
    // anything else.
    const mime::ModelRecipient best = mime::SenderOf(props);
    // (0x8235 alone keeps its own rule below.)
    if (mime::IsInternetAddress(best.address) && best.address != props.GetString(kSenderSmtpNamed)) return name.empty() ? best.address : name + L"<" + best.address + L">";
    const std::wstring address = props.GetString(kSenderEmailAddress);
    std::wstring sender = name;
    if (!address.empty()) sender = name + L"<" + address + L">";
    if (sender.find(L'/') != std::wstring::npos) {
        const std::wstring headers = props.GetString(kTransportHeaders);
        if (!headers.empty()) sender = mime::SenderFromTransportHeaders(headers);
        std::erase(sender, L'"');
        const std::wstring smtp = props.GetString(kSenderSmtpNamed);
        const size_t at = smtp.find(L'@');
        if (!smtp.empty() && at != std::wstring::npos && at > 0) sender = smtp;
    }
    if (sender.find(L'/') != std::wstring::npos) sender = name;
    return sender;
}

namespace {

// A body value as a build in memory takes it: its bytes, or its value file
// when it is too large to be held. Present exactly when GetValueFile would
// give a file.
void HeldBody(const store::PropertyList& props, uint16_t id, mime::SharedBytes& bytes, fs::path& file, bool& utf16) {
    const store::PropertyRecord* r = props.FindProperty(id);
    if (r == nullptr) return;
    utf16 = (r->type == store::kPtypString);
    if (!r->valueFile.empty()) {
        file = r->valueFile;
        return;
    }
    if (r->length == 0) return;
    bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(r->data.data()), r->length);
}

// The decoded RTF body as WriteRtfBody would write it; null when it writes none.
mime::SharedBytes HeldRtfBody(const store::PropertyList& props) {
    const store::PropertyRecord* record = props.FindProperty(kRtfCompressed);
    if (record == nullptr || record->type != store::kPtypBinary) return nullptr;
    const auto value = props.GetBytes(kRtfCompressed);
    if (!value || value->empty()) return nullptr;
    std::vector<uint8_t> out;
    if (!DecompressRtf(value->data(), value->size(), out)) return nullptr;
    return std::make_shared<const std::string>(out.begin(), out.end());
}

}  // namespace

MessageSummary SummarizeMessage(store::PstStore& st, const store::PropertyList& props, bool inMemory) {
    MessageSummary s;
    s.subject = props.GetString(kSubject, true);
    s.to = props.GetString(kDisplayTo);
    s.cc = props.GetString(kDisplayCc);
    s.bcc = props.GetString(kDisplayBcc);
    s.headers = props.GetString(kTransportHeaders);
    s.deliveryTimeText = props.GetTimeText(kDeliveryTime);
    s.sender = SenderText(props);

    s.deliveryTime = props.GetInt64(kDeliveryTime);
    if (const store::PropertyRecord* r = props.FindProperty(kClientSubmitTime); r != nullptr && r->length == 8)
        s.submitTime = props.GetInt64(kClientSubmitTime);
    s.messageClass = props.GetString(kMessageClass);
    s.messageFlags = Int32IfFour(props, kMessageFlags);
    s.flagStatus = Int32IfFour(props, kFlagStatus);
    s.iconIndex = Int32IfFour(props, kIconIndex);
    s.importance = Int32IfFour(props, kImportance);

    // The plain-text body: the longest of three candidates, a later one
    // winning a tie. Only the winner is written to a file; the others'
    // files would be written for nothing.
    uint64_t best = 0;
    uint16_t winner = kBody;
    for (uint16_t id : {uint16_t{0x6619}, uint16_t{0x0002}, uint16_t{kBody}}) {
        const store::PropertyRecord* r = props.FindProperty(id);
        const uint64_t length = r != nullptr ? props.ValueSize(*r) : 0;
        if (length >= best) {
            best = length;
            winner = id;
        }
    }
    if (inMemory) {
        bool utf16 = false, ignored = false;
        if (best != 0) HeldBody(props, winner, s.textBody, s.textBodyFile, utf16);
        else if (const store::PropertyRecord* r = props.FindProperty(winner))
            utf16 = (r->type == store::kPtypString);
        s.textIsUtf16 = utf16;
        HeldBody(props, kHtml, s.htmlBody, s.htmlBodyFile, ignored);
        return s;
    }
    uint64_t length = 0;
    bool utf16 = false;
    s.textBodyFile = props.GetValueFile(winner, best == 0 ? fs::path() : NewBodyPath(st, L".txt"), length, utf16);
    s.textIsUtf16 = utf16;
    s.htmlBodyFile = props.GetValueFile(kHtml, NewBodyPath(st, L".html"), length, utf16);
    const fs::path rtf = NewBodyPath(st, L".Rtf");
    if (!rtf.empty() && WriteRtfBody(props, kRtfCompressed, rtf)) s.rtfBodyFile = rtf;
    return s;
}

std::wstring LoadTextBody(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::wstring text = platform::Utf16LeToWide(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::wstring out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        const bool last = end == std::wstring::npos;
        if (last) end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        out += line + L"\r\n";
        start = end + 1;
    }
    return out;
}

fs::path ItemPreparer::BuildItemMessage(store::PropertyList& props, store::SubnodeList& subnodes, bool topLevel,
                                        int depth) {
    // The item's own message is built straight into builtMessage.
    const mime::ContentSource built = BuildMessage(props, subnodes, topLevel, depth);
    return built.InMemory() ? fs::path() : built.file;
}

mime::ContentSource ItemPreparer::BuildMessage(store::PropertyList& props, store::SubnodeList& subnodes,
                                               bool topLevel, int depth) {
    MessageSummary s = SummarizeMessage(st_, props, inMemory);
    // Only the item itself sets the parser's state: an embedded message is
    // built in the middle of its parent's build and must not replace the
    // bodies the parent's preview shows.
    if (topLevel) {
        textBodyFile = s.textBodyFile;
        htmlBodyFile = s.htmlBodyFile;
        textIsUtf16 = s.textIsUtf16;
        if (hasHtmlRequest) {
            hasHtmlRequest = false;
            hasHtml = s.HasHtml();
        }
    }

    mime::AttachmentTable attachments;
    mime::CollectAttachments(st_, props, subnodes, attachments,
                                [this, depth](store::PropertyList& p, store::SubnodeList& sl) -> mime::ContentSource {
                                    if (depth + 1 >= mime::kMaxEmbeddedDepth) return {};
                                    return BuildMessage(p, sl, false, depth + 1);
                                },
                                inMemory);
    // Who the item is from and to, once, for the message file and the
    // display texts alike.
    std::vector<store::RecipientRow> rows;
    try {
        rows = store::ReadRecipientRows(st_, subnodes);
    } catch (const std::exception&) {
        rows.clear();
    }
    const mime::RecipientModel model = mime::BuildRecipientModel(props, rows);
    // The display texts name each person as the model does, when the
    // recipient table gives them; else the store's own display lists, or
    // the addresses a search of the table's raw bytes finds when those say
    // more (a table too damaged to read as rows).
    std::wstring to = s.to, cc = s.cc, bcc = s.bcc;
    if (!rows.empty()) {
        to = model.DisplayList(1);
        cc = model.DisplayList(2);
        bcc = model.DisplayList(3);
    } else if (std::wstring found = store::ReadRecipients(st_, subnodes); found.size() > to.size()) {
        to = std::move(found);
    }

    if (topLevel) {
        displayTo = to;
        displayCc = cc;
        displayBcc = bcc;
        rtfPreviewPath.clear();
        currentItem.deliveryTime = s.deliveryTime;
        currentItem.messageClass = s.messageClass;
        currentItem.messageFlags = s.messageFlags;
        currentItem.flagStatus = s.flagStatus;
        currentItem.subject = s.subject;
        currentItem.sender = s.sender;
        currentItem.iconIndex = s.iconIndex;
        currentItem.importance = s.importance;
        currentItem.to = to;
        currentItem.cc = cc;
        currentItem.bcc = bcc;
    }
    const bool oeSave = preview == nullptr && outlookExpressSave;

    mime::BuildRequest req;
    // A build in memory writes nothing there unless content too large for
    // memory sent it to files already (which made the folder); a non-mail
    // rewrite may leave a file of its own, and asks for the folder then.
    const bool needsFolder = !inMemory || st_.workFolder().empty();
    req.workFolder = needsFolder ? st_.GetWorkFolder() : st_.workFolder();
    if (!needsFolder) req.workFolderOnDemand = [this] { return st_.GetWorkFolder(); };
    req.attachments = &attachments;
    req.deliveryTimeText = s.deliveryTimeText;
    req.to = to;
    req.sender = s.sender;
    req.subject = s.subject;
    req.headers = s.headers;
    req.submitTime = s.submitTime;
    req.deliveryTime = s.deliveryTime;
    req.model = &model;
    // A save puts the recipients into the message as it is built (the
    // preview shows them apart).
    req.writeRecipients = topLevel && preview == nullptr;
    mime::NonMailRewrite nonMail;
    if (topLevel && preview == nullptr && outlookExpressSave && !renderedType_.empty()) {
        nonMail.typeName = renderedType_;
        nonMail.itemText = renderedText_;
        nonMail.deliveryTime = s.deliveryTime;
        req.nonMail = &nonMail;
    }
    std::wstring kind;
    auto useText = [&] {
        req.bodyFile = s.textBodyFile;
        req.bodyBytes = s.textBody;
        req.textBodyMode = 1;
        req.noTextAlternative = s.textIsUtf16 ? 1 : 0;
        kind = L"text";
    };
    auto useRtf = [&] {
        req.bodyFile = s.rtfBodyFile;
        req.bodyBytes = s.rtfBody;
        kind = L"rtf";
    };
    // A build in memory decodes the RTF body only where it can be used.
    if (inMemory && !s.HasHtml() && !(topLevel && oeSave) && !(!topLevel && s.HasText()))
        s.rtfBody = HeldRtfBody(props);
    const bool hasRtf = !s.rtfBodyFile.empty() || s.rtfBody != nullptr;
    if (s.HasHtml()) {
        req.bodyFile = s.htmlBodyFile;
        req.bodyBytes = s.htmlBody;
        kind = L"html";
    } else if (topLevel) {
        if (hasRtf && !oeSave) {
            rtfPreviewPath = s.rtfBodyFile;
            currentItem.rtfBodyFile = s.rtfBodyFile;
            currentItem.rtfBody = s.rtfBody;
            useRtf();
        } else if (s.HasText()) {
            useText();
        }
    } else if (s.HasText()) {
        useText();
    } else if (hasRtf) {
        useRtf();
    }
    if (req.bodyFile.empty() && !req.bodyBytes) {
        if (inMemory) {
            req.bodyBytes = std::make_shared<const std::string>(platform::WideToUtf16Le(kBlankBodyText));
        } else {
            const fs::path blank = NewBodyPath(st_, L".txt");
            if (blank.empty() || !platform::WriteUtf16File(blank, kBlankBodyText)) return {};
            req.bodyFile = blank;
        }
        req.textBodyMode = 0;
        req.noTextAlternative = 0;
        kind = L"blank";
    }
    if (topLevel) bodyKind = kind;
    std::string nested;
    std::string& bytes = topLevel ? builtMessage : nested;
    bytes.clear();
    if (inMemory) req.output = &bytes;
    req.binaryParts = binaryParts;
    const fs::path built = mime::BuildItemMime(req);
    const bool inMemoryBuilt = built.empty() && !bytes.empty();
    if (topLevel && req.nonMail != nullptr && (!built.empty() || inMemoryBuilt)) nonMailRewritten = true;
    if (!inMemoryBuilt || topLevel) return built;
    // An embedded message is attached under a name that says what it is.
    return mime::ContentSource("message.mht", std::make_shared<const std::string>(std::move(nested)));
}

fs::path ItemPreparer::PrepareItem(uint64_t bidData, uint64_t bidSub, const PropertiesHook& onProperties) {
    const uint64_t failuresBefore = store::ThreadWorkFileFailures().count;
    workFileError.clear();
    st_.ClearWorkFolder();
    currentItem.Reset();
    textBodyFile.clear();
    htmlBodyFile.clear();
    rtfPreviewPath.clear();
    textIsUtf16 = false;
    hasHtml = false;
    displayTo.clear();
    displayCc.clear();
    displayBcc.clear();
    itemKind = ItemKind::Mail;
    appointmentStart = 0;
    bodyKind.clear();
    attachmentNames.clear();
    builtMessage.clear();

    store::MessageRecord m = store::ReadMessage(st_, bidData, bidSub);
    if (onProperties) onProperties(m.props, m.subnodes);

    // The item's text is rendered first, so that a save for a mail client
    // can put it into the message as the file is built.
    renderedType_.clear();
    renderedText_.clear();
    nonMailRewritten = false;
    RenderItem(m.props, bidSub);

    hasHtmlRequest = true;
    const fs::path file = BuildItemMessage(m.props, m.subnodes, true);
    if (!renderedType_.empty()) {
        currentItem.typeName = renderedType_;
        currentItem.renderedText = renderedText_;
    }

    if (preview != nullptr) {
        if (!rtfPreviewPath.empty()) {
            preview->ShowRtfFile(rtfPreviewPath);
        } else if (!hasHtml && !textBodyFile.empty() && textIsUtf16) {
            preview->ShowNotice(LoadTextBody(textBodyFile));
        } else {
            preview->ShowPage(file);
        }
    }
    // The attachment names are for the preview pane; a save does not need
    // the file read back.
    if (preview != nullptr && !file.empty()) {
        mime::MimeKit kit;
        if (kit.LoadEml(file)) {
            for (size_t i = 0; i < kit.GetNumAttachments(); ++i) {
                const std::wstring name = kit.GetAttachmentFilename(i);
                if (!name.empty()) attachmentNames.push_back(name);
            }
        }
    }
    if (preview != nullptr) {
        preview->SetAttachments(attachmentNames);
        preview->SetTo(displayTo);
    }

    if (preview != nullptr && !currentItem.renderedText.empty()) {
        preview->ShowItemText(currentItem.renderedText);
        if (itemKind == ItemKind::Appointment) preview->MovePlanner(appointmentStart);
    }
    if (const store::WorkFileFailures& f = store::ThreadWorkFileFailures(); f.count != failuresBefore)
        workFileError = f.lastError;
    return file;
}

void ItemPreparer::RenderItem(const store::PropertyList& props, uint64_t bidSub) {
    itemKind = ItemKindFromClass(props.GetString(kMessageClass));
    RenderContext ctx{st_, preview != nullptr ? TextForm::Display : TextForm::Saving};
    std::wstring text;
    std::wstring typeName;
    switch (itemKind) {
        case ItemKind::Journal:
            text = RenderJournal(ctx, props);
            typeName = L"JOURNAL";
            break;
        case ItemKind::Task:
            text = RenderTask(ctx, props);
            typeName = L"TASK";
            break;
        case ItemKind::Appointment:
            text = RenderAppointment(ctx, props);
            appointmentStart = ctx.appointmentStart;
            typeName = L"CALENDER";
            break;
        case ItemKind::Contact:
        case ItemKind::DistList:
            text = RenderContact(ctx, props, bidSub);
            typeName = L"CONTACT";
            break;
        default:
            return;  // mail and sticky notes stay "EMAIL", with no text
    }
    renderedType_ = typeName;
    renderedText_ = text;
}

}  // namespace prepare
