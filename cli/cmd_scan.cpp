// morvane-cli scan: runs the scan job and prints the folder tree it built.
#include <cstdio>
#include <iostream>

#include "cli/cli_common.h"
#include "export/output_naming.h"
#include "platform/text.h"
#include "scan/scan_job.h"

namespace cli {

namespace {

// Keeps what the status lines showed, for the report at the end. The
// activity line changes per folder record and per 1.25 MB scanned, so only
// its last texts are kept: memory must not grow with the file.
class TextStatus final : public IStatusSink {
public:
    // The number of latest activity texts the report holds; the list may grow to twice this
    // between cuts.
    static constexpr size_t kActivityKept = 20;
    void SetActivityText(const std::wstring& t) override {
        Add(activity, t);
        // Cuts only past twice the limit: the 41st text triggers the erasure of 21 and leaves the
        // last 20. The next cut is then 21 texts away, so elements are not shifted on every
        // update.
        if (activity.size() > 2 * kActivityKept)
            activity.erase(activity.begin(), activity.end() - static_cast<std::ptrdiff_t>(kActivityKept));
    }
    void SetStepText(const std::wstring& t) override { Add(step, t); }
    void SetDetailText(const std::wstring& t) override { Add(detail, t); }
    void SetProgressPos(int) override {}
    void StepProgress() override {}
    std::vector<std::wstring> activity, step, detail;

private:
    // Empty texts are dropped, so the report contains only lines that said something.
    static void Add(std::vector<std::wstring>& v, const std::wstring& t) {
        if (!t.empty()) v.push_back(t);
    }
};

// Prompt for a run without a user. Questions are stored in messages next to the notices and
// answered No at once, so the scan never waits.
class TextPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring& text) override {
        messages.push_back(text);
        std::cerr << platform::WideToUtf8(text) << "\n";
    }
    bool AskYesNo(const std::wstring& text) override {
        messages.push_back(text);
        std::cerr << platform::WideToUtf8(text) << " [answered No]\n";
        return false;
    }
    std::vector<std::wstring> messages;
};

// Starts from Json::array(), so a list without texts prints as [] and not as null.
Json Texts(const std::vector<std::wstring>& v) {
    Json a = Json::array();
    for (const auto& t : v) a.push_back(platform::WideToUtf8(t));
    return a;
}

}  // namespace

// Turns the tree into a flat array in display order; nesting survives only in depth and parentNid.
// Declared outside the unnamed namespace, so other source files can link to it.
Json FolderTreeJson(const scan::CVardentPstParser& parser, const scan::FolderTreeModel& tree) {
    Json folders = Json::array();
    for (scan::TreeItem item : tree.DisplayOrder()) {
        const long row = parser.folderTable.FindTreeItem(item);
        if (row < 0) continue;  // the store's own root item
        // The folder table is a set of columns sharing this row index, while image, bold, depth
        // and expanded come from the tree item. Each output object joins the two.
        const size_t r = static_cast<size_t>(row);
        Json f;
        f["row"] = r;
        f["name"] = platform::WideToUtf8(parser.folderTable.name[r]);
        f["containerClass"] = platform::WideToUtf8(parser.folderTable.containerClass[r]);
        f["nid"] = parser.folderTable.nid[r];
        f["parentNid"] = parser.folderTable.parentNid[r];
        f["contentCount"] = parser.folderTable.contentCount[r];
        f["image"] = tree.GetImage(item);
        f["bold"] = tree.IsBold(item);
        f["depth"] = tree.Depth(item);
        f["expanded"] = tree.IsExpanded(item);
        folders.push_back(std::move(f));
    }
    return folders;
}

int CmdScan(const Args& args) {
    if (args.positional.empty()) {
        std::cerr << "usage: morvane-cli scan STORE [--advanced] [--json]\n";
        return 2;
    }
    scan::FolderTreeModel tree;
    TextStatus status;
    TextPrompt prompt;
    scan::ScanJob job(tree, status, prompt);
    const StopCheck stop = CtrlCStop();
    job.SetStopCallback(stop.callback, stop.userData);
    if (!job.RunScan(ArgPath(args.positional[0]), args.Has("advanced"))) return 1;

    Json out;
    out["folders"] = FolderTreeJson(*job.parser(), tree);
    if (status.activity.size() > TextStatus::kActivityKept)
        status.activity.erase(status.activity.begin(),
                              status.activity.end() - static_cast<std::ptrdiff_t>(TextStatus::kActivityKept));
    out["status"] = Json{{"activity", Texts(status.activity)}, {"step", Texts(status.step)},
                         {"detail", Texts(status.detail)}};
    out["switchedToAdvanced"] = job.switchedToAdvanced();
    // The folder a save for Outlook maps onto the new store's top.
    out["ipmSubtree"] = export_::FindIpmSubtree(job.parser()->store, job.parser()->folderTable);
    if (args.Has("json")) {
        std::cout << out.dump(1) << "\n";
    } else {
        for (const auto& f : out["folders"]) {
            const int depth = f["depth"].get<int>();
            std::printf("%*s%s%s  [row %zu, nid 0x%llx, %u item(s), %s]\n", 2 * depth, "",
                        f["name"].get<std::string>().c_str(), f["bold"].get<bool>() ? " *" : "",
                        f["row"].get<size_t>(), static_cast<unsigned long long>(f["nid"].get<uint64_t>()),
                        f["contentCount"].get<unsigned>(), f["containerClass"].get<std::string>().c_str());
        }
        std::printf("%zu folder(s)%s\n", out["folders"].size(),
                    job.switchedToAdvanced() ? ", after switching to the advanced scan" : "");
    }
    return job.parser()->store.Stopped() ? 130 : 0;
}

}  // namespace cli
