// morvane-cli show: prepares one item as the preview does and prints what
// the preview would show, optionally keeping the built message file.
#include <cstdio>
#include <iostream>

#include "cli/cli_common.h"
#include "platform/native_file.h"
#include "platform/text.h"
#include "prepare/item_preparer.h"
#include "render/class_mapping.h"
#include "store/named_props.h"

namespace cli {

namespace {

// Takes the place of the preview pane while an item is prepared. ShowPage, ShowRtfFile and
// ShowNotice each overwrite shown, so it reflects the last of these calls; the other calls are
// ignored.
class RecordingPreview final : public IPreviewSink {
public:
    void ShowPage(const std::filesystem::path& p) override { shown = "page " + platform::PathToUtf8(p); }
    void ShowRtfFile(const std::filesystem::path& p) override { shown = "rtf " + platform::PathToUtf8(p); }
    void ShowNotice(const std::wstring&) override { shown = "text"; }
    void SetAttachments(const std::vector<std::wstring>&) override {}
    void SetTo(const std::wstring&) override {}
    void ShowItemText(const std::wstring&) override {}
    void MovePlanner(uint64_t) override {}
    std::string shown;
};

std::string U8(const std::wstring& s) { return platform::WideToUtf8(s); }

}  // namespace

// Looks the node up, prepares the item and prints its fields. Returns 2 for bad arguments and 1
// when the store does not open, the node is unknown, the copy fails or no message file was built.
int CmdShow(const Args& args) {
    const auto nodeText = args.Value("node");
    const auto nid = nodeText ? ParseId(*nodeText) : std::nullopt;
    if (args.positional.empty() || !nid) {
        std::cerr << "usage: morvane-cli show STORE --node NID [--out DIR] [--json]\n";
        return 2;
    }
    store::PstStore st(store::NewParserWorkFolder());
    st.SetStopCheck(CtrlCStop());
    if (!st.OpenStore(ArgPath(args.positional[0]))) {
        std::cerr << U8(st.lastError()) << "\n";
        return 1;
    }
    uint64_t bidData = 0, bidSub = 0;
    // Both ids start at 0 and are filled in by reference. A data id still 0 after the lookup is
    // taken as "not found".
    st.FindNode(*nid, bidData, bidSub);
    if (bidData == 0) {
        std::cerr << "No node " << *nodeText << " in the store's node index.\n";
        return 1;
    }
    // Runs before PrepareItem, so the named properties are mapped by the time the item is read.
    store::LoadNamedPropertyMap(st);

    RecordingPreview preview;
    prepare::ItemPreparer item(st);
    // The preparer gets a plain pointer to a local object. preview is declared before item, so it
    // is destroyed after it and the pointer stays valid throughout.
    item.preview = &preview;
    // An empty path means no message file was built. The fields are printed all the same, and the
    // exit code becomes 1.
    const std::filesystem::path file = item.PrepareItem(bidData, bidSub);

    std::string messageFile;
    if (const auto out = args.Value("out"); out && !file.empty()) {
        std::error_code ec;
        // The result of this call is not tested by itself: copy_file sets ec anew, and a directory
        // that could not be made shows up as a failed copy.
        std::filesystem::create_directories(ArgPath(*out), ec);
        // The name uses the id in decimal even when it was typed in hexadecimal: 0x200024 gives
        // 2097188.eml. An existing file of that name is overwritten.
        const std::filesystem::path target = ArgPath(*out) / (std::to_string(*nid) + ".eml");
        std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            std::cerr << "Could not write " << platform::PathToUtf8(target) << ": " << ec.message() << "\n";
            return 1;
        }
        messageFile = platform::PathToUtf8(target);
    }

    Json j;
    j["kind"] = render::ImageIndexOf(item.itemKind);
    j["typeName"] = U8(item.currentItem.typeName);
    j["subject"] = U8(item.currentItem.subject);
    j["sender"] = U8(item.currentItem.sender);
    j["to"] = U8(item.displayTo);
    j["cc"] = U8(item.displayCc);
    j["bcc"] = U8(item.displayBcc);
    j["date"] = U8(store::FileTimeText(item.currentItem.deliveryTime, false));
    j["body"] = U8(item.bodyKind);
    Json names = Json::array();
    for (const auto& n : item.attachmentNames) names.push_back(U8(n));
    j["attachments"] = names;
    j["renderedText"] = U8(item.currentItem.renderedText);
    // Stays an empty string without --out, so the key is present in every Json report.
    j["messageFile"] = messageFile;
    if (args.Has("json")) {
        std::cout << j.dump(1) << "\n";
        return file.empty() ? 1 : 0;
    }
    // The loop reads each value as a string, which Json refuses for a number. That is why the
    // numeric kind has a line of its own below.
    for (const char* k : {"typeName", "subject", "sender", "to", "cc", "bcc", "date", "body"})
        std::printf("%-12s %s\n", k, j[k].get<std::string>().c_str());
    std::printf("%-12s %d\n", "kind", render::ImageIndexOf(item.itemKind));
    for (const auto& n : j["attachments"]) std::printf("%-12s %s\n", "attachment", n.get<std::string>().c_str());
    if (!messageFile.empty()) std::printf("%-12s %s\n", "messageFile", messageFile.c_str());
    if (!item.currentItem.renderedText.empty()) std::printf("\n%s", j["renderedText"].get<std::string>().c_str());
    return file.empty() ? 1 : 0;
}

}  // namespace cli
