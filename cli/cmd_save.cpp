// morvane-cli list and save: a folder's rows as the listing makes them, and
// the save driver over the folders chosen on the command line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>

#include "cli/cli_common.h"
#include "export/folder_listing.h"
#include "export/engine_link.h"
#include "export/save_driver.h"
#include "platform/text.h"
#include "scan/scan_job.h"

namespace cli {

namespace {

std::string U8(const std::wstring& s) { return platform::WideToUtf8(s); }

// The --format word: eml, msg, pst, or oe for the mail store.
std::optional<export_::OutputFormat> ParseOutputFormat(const std::string& word) {
    // The words are matched exactly, so "PST" yields nullopt, which CmdSave answers with its usage
    // text and exit code 2.
    if (word == "pst") return export_::OutputFormat::Pst;
    if (word == "msg") return export_::OutputFormat::Msg;
    if (word == "eml") return export_::OutputFormat::Eml;
    if (word == "oe") return export_::OutputFormat::MailStore;
    return std::nullopt;
}

// Status sink for list and save. Activity texts can reach stderr, the latest step text is
// remembered, and details and progress are dropped.
class QuietStatus final : public IStatusSink {
public:
    explicit QuietStatus(bool echo) : echo_(echo) {}
    void SetActivityText(const std::wstring& t) override { Show(t); }
    void SetStepText(const std::wstring& t) override { last = t; }
    void SetDetailText(const std::wstring&) override {}
    void SetProgressPos(int) override {}
    void StepProgress() override {}
    std::wstring last;

private:
    void Show(const std::wstring& t) {
        // rfind with start position 0 can match only at the beginning, so this is a "starts with"
        // test. Other activity texts stay silent even when echo is on.
        if (echo_ && t.rfind(L"Saving Folder : ", 0) == 0) std::cerr << U8(t) << "\n";
    }
    bool echo_;
};

// Prompt for runs with nobody to ask: notices go to stderr and are kept, and a question is
// answered No at once, so a batch run never waits for input.
class PrintPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring& t) override {
        std::cerr << U8(t) << "\n";
        messages.push_back(t);
    }
    bool AskYesNo(const std::wstring& t) override {
        std::cerr << U8(t) << " [answered No]\n";
        return false;
    }
    std::vector<std::wstring> messages;
};

// Receives what FolderListing produces and keeps it as three Json arrays, which CmdList either
// dumps whole or prints line by line.
class JsonList final : public IItemListSink {
public:
    // Assigns Json::array() and not a plain Json{}, because a default Json value is null and would
    // be dumped as null instead of [].
    void Clear() override {
        rows = Json::array();
        cards = Json::array();
        appointments = Json::array();
    }
    void AddRow(const ItemRow& r) override {
        rows.push_back(Json{{"importanceImage", r.importanceImage}, {"kindImage", r.kindImage},
                            {"attachmentImage", r.attachmentImage}, {"from", U8(r.from)}, {"subject", U8(r.subject)},
                            {"date", U8(r.date)}, {"lost", r.lost}, {"nid", r.nid}, {"dataBid", r.dataBid},
                            {"subBid", r.subBid}, {"unread", r.unread}});
    }
    void AddContactCard(const std::wstring& text) override { cards.push_back(U8(text)); }
    void AddAppointment(const PlannerAppointment& a) override {
        Json j{{"start", a.startFileTime}, {"end", a.endFileTime}, {"description", U8(a.description)},
               {"location", U8(a.location)}, {"colour", a.colour}};
        // The allDay key is present only for all-day events, so a reader of the output tests for
        // the key and not for a flag.
        if (a.allDayEvent) j["allDay"] = Json{{"firstDay", a.firstDay}, {"endDay", a.endDay}};
        appointments.push_back(std::move(j));
    }
    void RecalculateLayout() override {}
    size_t RowCount() const override { return rows.size(); }
    Json rows = Json::array(), cards = Json::array(), appointments = Json::array();
};

const char* EndWord(export_::SaveEnd e) {
    switch (e) {
        case export_::SaveEnd::Finished: return "finished";
        case export_::SaveEnd::Stopped: return "stopped";
        case export_::SaveEnd::Cancelled: return "cancelled";
        case export_::SaveEnd::Failed: return "failed";
    }
    return "failed";
}

// Everything the account holds, for --json.
Json AccountJson(const export_::SaveAccount& a) {
    const char* verdict = a.end() == export_::SaveEnd::Stopped ? "stopped"
                          : a.verdict() == export_::SaveAccount::Verdict::Complete ? "complete"
                          : a.verdict() == export_::SaveAccount::Verdict::Partial  ? "partial"
                                                                                   : "nothing";
    Json folders = Json::array();
    for (const export_::FolderAccount& f : a.folders()) {
        Json refusals = Json::array();
        for (const export_::RefusedItem& r : f.refusals)
            refusals.push_back(Json{{"number", r.number}, {"subject", U8(r.subject)}, {"reason", U8(r.reason)}});
        folders.push_back(Json{{"path", U8(f.path)}, {"output", U8(f.output)}, {"saved", f.saved},
                               {"notSaved", f.refused}, {"alreadyThere", f.alreadyThere}, {"problem", U8(f.problem)},
                               {"notice", U8(f.notice)}, {"refusals", refusals}});
    }
    Json notes = Json::array();
    for (const std::wstring& n : a.notes()) notes.push_back(U8(n));
    return Json{{"outcome", verdict}, {"end", EndWord(a.end())}, {"endReason", U8(a.endReason())},
                {"saved", a.saved()}, {"notSaved", a.refused()}, {"alreadyThere", a.alreadyThere()},
                {"summary", U8(a.Summary())}, {"notes", notes}, {"folders", folders}};
}

// The short account: nothing more after a complete save; otherwise what
// was not saved, folder by folder, with the first reasons.
void PrintAccount(const export_::SaveAccount& a) {
    for (const export_::FolderAccount& f : a.folders())
        if (!f.notice.empty()) std::cerr << "Note: " << U8(f.path) << ": " << U8(f.notice) << "\n";
    if (a.verdict() == export_::SaveAccount::Verdict::Complete) {
        if (a.alreadyThere() != 0) std::cout << U8(a.Summary()) << "\n";
        return;
    }
    std::cerr << (a.verdict() == export_::SaveAccount::Verdict::Partial ? "Saved in part: " : "Nothing saved: ")
              << U8(a.Summary()) << "\n";
    for (const std::wstring& n : a.notes()) std::cerr << "  " << U8(n) << "\n";
    constexpr size_t kFoldersShown = 20;
    size_t shown = 0, more = 0;
    for (const export_::FolderAccount& f : a.folders()) {
        if (f.refused == 0 && f.problem.empty()) continue;
        if (shown == kFoldersShown) {
            ++more;
            continue;
        }
        ++shown;
        std::cerr << "  " << U8(f.path) << ": " << f.saved << " saved, " << f.refused << " not saved";
        const std::wstring& why = !f.problem.empty() ? f.problem : f.refusals.empty() ? L"" : f.refusals[0].reason;
        if (!why.empty()) std::cerr << ": " << U8(why);
        std::cerr << "\n";
        // Each item refused on its own, by name (the first few the account keeps).
        for (const export_::RefusedItem& r : f.refusals)
            if (r.number != 0)
                std::cerr << "    not saved: \"" << U8(r.subject) << "\" (item " << r.number << "): " << U8(r.reason)
                          << "\n";
    }
    if (more != 0) std::cerr << "  ... and " << more << " more folder(s) (--json lists them all)\n";
}

// Scans the store as the scan job does; false (with the message printed)
// when it cannot be opened.
bool Scan(scan::ScanJob& job, const std::string& path, bool advanced) {
    // The stop callback is handed over before RunScan starts, since the scan is the long part that
    // Ctrl+C has to reach.
    const StopCheck stop = CtrlCStop();
    job.SetStopCallback(stop.callback, stop.userData);
    return job.RunScan(ArgPath(path), advanced);
}

}  // namespace

// Scans the store, finds the folder's row by its id and runs the same listing over it. Returns 2
// for bad arguments, 1 when the scan fails or the folder is not in the tree, and 130 after a stop.
int CmdList(const Args& args) {
    const auto folderText = args.Value("folder");
    // A missing --folder and one that does not parse both end as nullopt, so the one check below
    // covers both.
    const auto folder = folderText ? ParseId(*folderText) : std::nullopt;
    if (args.positional.empty() || !folder) {
        std::cerr << "usage: morvane-cli list STORE --folder NID [--advanced] [--json]\n";
        return 2;
    }
    scan::FolderTreeModel tree;
    QuietStatus status(false);
    PrintPrompt prompt;
    scan::ScanJob job(tree, status, prompt);
    if (!Scan(job, args.positional[0], args.Has("advanced"))) return 1;
    // The parser is dereferenced only after RunScan has reported success. The job owns the access
    // to it, so the job has to stay alive as long as this reference is used.
    scan::CVardentPstParser& parser = *job.parser();
    const long row = parser.folderTable.FindNid(*folder);
    // Two cases are refused: a negative row means the id is unknown, and a row whose item is
    // kTreeRoot has no item of its own in the tree to list.
    if (row < 0 || parser.folderTable.treeItem[static_cast<size_t>(row)] == scan::kTreeRoot) {
        std::cerr << "No folder " << *folderText << " in the folder tree.\n";
        return 1;
    }
    const scan::TreeItem item = parser.folderTable.treeItem[static_cast<size_t>(row)];
    export_::FolderListing listing(parser);
    JsonList list;
    listing.ListFolderItems(item, &list, tree.GetImage(item), false, L"");
    if (args.Has("json")) {
        std::cout << Json{{"rows", list.rows}, {"cards", list.cards}, {"appointments", list.appointments}}.dump(1)
                  << "\n";
    } else {
        // In "%-30.30s" the first number pads a short sender and the second cuts a long one at 30
        // bytes. The Json form carries the texts uncut.
        for (const auto& r : list.rows)
            std::printf("%-14s %-30.30s %-40.40s %s\n", r["date"].get<std::string>().c_str(),
                        r["from"].get<std::string>().c_str(), r["subject"].get<std::string>().c_str(),
                        r["lost"].get<bool>() ? "Lost/Deleted" : "");
        for (const auto& c : list.cards) std::printf("---\n%s", c.get<std::string>().c_str());
        std::printf("%zu row(s), %zu card(s), %zu appointment(s)\n", list.rows.size(), list.cards.size(),
                    list.appointments.size());
    }
    // A stopped run still prints the rows gathered so far. The exit code 130 is the shell
    // convention for an interrupt, 128 plus signal 2.
    return parser.store.Stopped() ? 130 : 0;
}

int SaveExitCode(const export_::SaveAccount& a) {
    if (a.end() == export_::SaveEnd::Stopped) return kExitStopped;
    switch (a.verdict()) {
        case export_::SaveAccount::Verdict::Complete: return kExitSaved;
        case export_::SaveAccount::Verdict::Partial: return kExitSavedInPart;
        case export_::SaveAccount::Verdict::Nothing: return kExitNothingSaved;
    }
    return kExitNothingSaved;
}

int CmdSave(const Args& args) {
    const auto format = args.Value("format");
    const std::optional<export_::OutputFormat> outputFormat = format ? ParseOutputFormat(*format) : std::nullopt;
    const auto dest = args.Value("dest");
    if (args.positional.empty() || !outputFormat || (!dest && outputFormat != export_::OutputFormat::MailStore)) {
        std::cerr << "usage: morvane-cli save STORE --format eml|msg|pst --dest DIR [--advanced]\n"
                     "       [--folders NID,NID...|--all] [--remove-ipm-subtree|--keep-ipm-subtree]\n"
                     "       [--split 0-6] [--prefix TEXT] [--json] [--quiet]\n"
                     "       morvane-cli save STORE --format oe [--mail-store DIR] [--oe-folder PATH] ...\n";
        return 2;
    }
    // The account and its password come first: a wrong address is told
    // before the store is scanned, and the prompt does not wait behind it.
    const bool toImap = *outputFormat == export_::OutputFormat::MailStore && args.Has("imap");
    export_::ImapAccountSettings imapSettings;
    std::string password;
    if (toImap) {
        if (args.Has("oe-folder") || args.Has("mail-store")) {
            std::cerr << "With --imap the folder to save under is part of the address (imaps://user@host/folder).\n";
            return 2;
        }
        if (const int r = ImapAccountFromArgs(args, imapSettings, password); r != 0) return r;
    }
    const auto started = std::chrono::steady_clock::now();
    scan::FolderTreeModel tree;
    QuietStatus status(!args.Has("quiet"));
    PrintPrompt prompt;
    scan::ScanJob job(tree, status, prompt);
    // The engine starts while the store is scanned: its start-up and ours
    // overlap instead of following each other.
    export_::C1PelkoOutlookComunicator engineAhead;
    if (*outputFormat == export_::OutputFormat::Msg || *outputFormat == export_::OutputFormat::Pst)
        engineAhead.StartEngineAhead();
    if (!Scan(job, args.positional[0], args.Has("advanced"))) return 1;
    scan::CVardentPstParser& parser = *job.parser();

    // Tick the chosen folders, as a user does in the tree.
    size_t ticked = 0;
    if (const auto list = args.Value("folders"); list && !args.Has("all")) {
        std::stringstream ss(*list);
        std::string part;
        while (std::getline(ss, part, ',')) {
            const auto nid = ParseId(part);
            const long row = nid ? parser.folderTable.FindNid(*nid) : -1;
            if (row < 0 || parser.folderTable.treeItem[static_cast<size_t>(row)] == scan::kTreeRoot) {
                std::cerr << "No folder " << part << " in the folder tree.\n";
                return 2;
            }
            tree.SetCheck(parser.folderTable.treeItem[static_cast<size_t>(row)], true);
            ++ticked;
        }
    } else {
        for (scan::TreeItem t : parser.folderTable.treeItem)
            if (t != scan::kTreeRoot) {
                tree.SetCheck(t, true);
                ++ticked;
            }
    }
    export_::SaveDriver driver(parser, status, prompt);
    driver.listSavedFiles = false;
    driver.engine.TakeEngineAhead(engineAhead);
    if (!driver.AnyFolderChecked(job.rootItem())) {
        std::cerr << "Please select folder(s) to save.\n";
        return 1;
    }
    export_::SaveOptions o;
    o.format = *outputFormat;
    o.removeIpmSubtree = !args.Has("keep-ipm-subtree");
    if (toImap) {
        driver.toImapAccount = true;
        driver.imapAccount.settings = imapSettings;
        driver.imapAccount.SetPassword(password);
        std::fill(password.begin(), password.end(), '\0');
        o.destinationPath = imapSettings.folder;
    } else if (o.format == export_::OutputFormat::MailStore) {
        // The mail store's folder to save under, found or made as the
        // saving makes its folders; the store's top when none is given.
        if (const auto store = args.Value("mail-store"))
            driver.oeStore.storePath = std::filesystem::absolute(*store).lexically_normal();
        export_::OeWriter target;
        target.storePath = driver.oeStore.storePath;
        if (!target.OpenOeStore()) {
            std::cerr << U8(target.errorText) << "\nNothing was saved.\n";
            return 1;
        }
        if (const auto under = args.Value("oe-folder"); under && !under->empty()) {
            std::wstring path;
            std::stringstream ss(*under);
            std::string part;
            while (std::getline(ss, part, '/'))
                if (!part.empty()) path += platform::Utf8ToWide(part) + L"\\";
            target.PrepareOeFolder(path, export_::kOeRootFolder);
            if (!target.problems.empty() || target.openFolder() == nullptr) {
                for (const auto& p : target.problems) std::cerr << U8(p) << "\n";
                std::cerr << "No mail folder " << *under << ".\nNothing was saved.\n";
                return 1;
            }
            o.oeFolderId = static_cast<int32_t>(target.openFolder()->Id());
            o.destinationPath = platform::Utf8ToWide(*under);
        }
    } else {
        o.destinationPath = platform::PathToWide(std::filesystem::absolute(ArgPath(*dest)).lexically_normal());
    }
    // The desktop program's folder chooser hands over a folder that exists;
    // on the command line the destination is made here, for every format.
    if (o.format != export_::OutputFormat::MailStore) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::absolute(ArgPath(*dest)), ec);
        if (ec) {
            std::cerr << "Cannot create the destination folder " << *dest << ": " << ec.message() << "\n";
            return 1;
        }
    }
    if (const auto split = args.Value("split")) {
        const auto v = ParseId(*split);
        if (!v || *v > 6) {
            std::cerr << "--split takes 0 to 6\n";
            return 2;
        }
        o.splitIndex = static_cast<int32_t>(*v);
    }
    if (const auto prefix = args.Value("prefix")) o.storePrefix = platform::Utf8ToWide(*prefix);
    const export_::SaveOutcome outcome = driver.SaveSelectedFolders(o);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const export_::SaveAccount& account = driver.account;
    const int exitCode = SaveExitCode(account);
    const std::string where = toImap ? "the IMAP account " + driver.imapAccount.settings.Url()
                              : o.format == export_::OutputFormat::MailStore && driver.oeStore.store() != nullptr
                                  ? "the mail store " + driver.oeStore.store()->Root().string() +
                                        (o.destinationPath.empty() ? "" : " under " + U8(o.destinationPath))
                                  : U8(driver.options.destinationPath);
    if (args.Has("json")) {
        Json j = AccountJson(account);
        j["exitCode"] = exitCode;
        j["foldersTicked"] = ticked;
        j["destination"] = where;
        j["seconds"] = seconds;
        Json files = Json::array();
        for (size_t i = 0; i < driver.engine.savedPstFiles.size(); ++i)
            files.push_back(Json{{"file", U8(driver.engine.savedPstFiles[i])},
                                 {"store", U8(driver.engine.savedStoreNames[i])}});
        j["pstFiles"] = files;
        std::cout << j.dump(1) << "\n";
        return exitCode;
    }
    switch (outcome) {
        case export_::SaveOutcome::Stopped:
            std::cerr << "Saving process aborted by user.\n";
            break;
        case export_::SaveOutcome::Failed:
            // The engine's own words say why, where the message box cannot.
            if (o.toOutlook() && !driver.engine.errorText.empty())
                std::cerr << "Engine: " << U8(driver.engine.errorText) << "\n";
            if (toImap && !driver.imapAccount.errorText.empty())
                std::cerr << U8(driver.imapAccount.errorText) << "\n";
            else if (!o.toOutlook() && !driver.oeStore.errorText.empty())
                std::cerr << U8(driver.oeStore.errorText) << "\n";
            if (account.saved() == 0) std::cerr << "Nothing was saved.\n";
            break;
        case export_::SaveOutcome::Cancelled:
            std::cerr << "Saving ended: no shorter destination was chosen.\n";
            break;
        case export_::SaveOutcome::Done:
            break;
    }
    std::printf("%zu folder(s) ticked, %llu item(s) saved in %.2f s to %s\n", ticked,
                static_cast<unsigned long long>(account.saved()), seconds, where.c_str());
    for (size_t i = 0; i < driver.engine.savedPstFiles.size(); ++i)
        std::printf("PST file: %s (store %s)\n", U8(driver.engine.savedPstFiles[i]).c_str(),
                    U8(driver.engine.savedStoreNames[i]).c_str());
    PrintAccount(account);
    return exitCode;
}

}  // namespace cli
