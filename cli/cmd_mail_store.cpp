// morvane-cli mail-store-folders: the mail store's folders as the folder
// picker shows them.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>

#include "cli/cli_common.h"
#include "export/imap_writer.h"
#include "export/oe_writer.h"
#include "platform/process.h"
#include "platform/text.h"

namespace cli {

namespace {
std::string& PasswordFromEnvironment() {
    static std::string password;
    return password;
}
}  // namespace

void TakeImapPasswordFromEnvironment() { PasswordFromEnvironment() = platform::TakeEnvironmentSecret("MORVANE_IMAP_PASSWORD"); }

int ImapAccountFromArgs(const Args& args, export_::ImapAccountSettings& settings, std::string& password) {
    const auto url = args.Value("imap");
    if (!url) {
        std::cerr << "--imap needs an address: imaps://user@host[:port]/[folder]\n";
        return 2;
    }
    std::wstring why;
    if (!export_::ParseImapUrl(*url, settings, why)) {
        std::cerr << platform::WideToUtf8(why) << "\n";
        return 2;
    }
    if (const auto security = args.Value("imap-security")) {
        // Plain text only when asked for in so many words, and never under
        // an imaps:// address, which promises TLS.
        if (*security == "tls") {
            settings.security = export_::ImapSecurity::Tls;
        } else if (*security == "starttls") {
            settings.security = export_::ImapSecurity::StartTls;
        } else if (*security == "plain-text" && url->rfind("imap://", 0) == 0) {
            settings.security = export_::ImapSecurity::PlainText;
        } else {
            std::cerr << "--imap-security takes tls, starttls or plain-text (plain-text with an imap:// address only)\n";
            return 2;
        }
    }
    if (const auto ca = args.Value("ca-file")) settings.caFile = std::filesystem::absolute(ArgPath(*ca));
    if (settings.user.empty()) {
        std::cerr << "The address names no user: imaps://user@host/\n";
        return 2;
    }
    password = PasswordFromEnvironment();
    std::fill(PasswordFromEnvironment().begin(), PasswordFromEnvironment().end(), '\0');
    PasswordFromEnvironment().clear();
    if (password.empty() &&
        !platform::ReadSecretFromTerminal("Password for " + settings.user + " at " + settings.host + ": ", password)) {
        std::cerr << "No password: set MORVANE_IMAP_PASSWORD, or run this at a terminal to be asked for it.\n";
        return 2;
    }
    return 0;
}

namespace {

// The folders in the picker's order, as JSON rows or as an indented list;
// `extra` adds a writer's own fields to each JSON row.
int PrintFolders(const Args& args, scan::FolderTreeModel& tree, uint64_t rootId,
                 const std::function<void(Json&, uint64_t)>& extra = {}) {
    const std::vector<scan::TreeItem> items = tree.DisplayOrder();
    auto parentId = [&](scan::TreeItem t) {
        const scan::TreeItem p = tree.GetParent(t);
        return p == scan::kTreeRoot ? rootId : uint64_t{tree.GetItemData(p)};
    };
    if (args.Has("json")) {
        Json list = Json::array();
        for (scan::TreeItem t : items) {
            Json row{{"id", tree.GetItemData(t)}, {"name", platform::WideToUtf8(tree.GetText(t))}, {"parent", parentId(t)}};
            if (extra) extra(row, tree.GetItemData(t));
            list.push_back(std::move(row));
        }
        std::cout << Json{{"folders", list}}.dump(1) << "\n";
        return 0;
    }
    for (scan::TreeItem t : items)
        std::printf("%*s%s  [id %llu, parent %llu]\n", 2 * tree.Depth(t), "", platform::WideToUtf8(tree.GetText(t)).c_str(),
                    static_cast<unsigned long long>(tree.GetItemData(t)), static_cast<unsigned long long>(parentId(t)));
    std::printf("%zu folder(s)\n", items.size());
    return 0;
}

int ImapFolders(const Args& args) {
    export_::ImapFolderHandler handler;
    std::string password;
    if (const int r = ImapAccountFromArgs(args, handler.settings, password); r != 0) return r;
    handler.SetPassword(password);
    std::fill(password.begin(), password.end(), '\0');
    scan::FolderTreeModel tree;
    if (!handler.Connect(tree)) {
        std::cerr << platform::WideToUtf8(handler.errorText) << "\n";
        return 1;
    }
    handler.FillTree(0, scan::kTreeRoot);
    return PrintFolders(args, tree, 0, [&](Json& row, uint64_t id) {
        row["imapName"] = handler.FolderWire(static_cast<uint32_t>(id));
    });
}

}  // namespace

int CmdMailStoreFolders(const Args& args) {
    if (args.Has("imap")) return ImapFolders(args);
    export_::COEHandler handler;
    if (const auto store = args.Value("mail-store"))
        handler.storePath = std::filesystem::absolute(*store).lexically_normal();
    scan::FolderTreeModel tree;
    if (!handler.Connect(tree)) {
        std::cerr << platform::WideToUtf8(handler.errorText) << "\n" << platform::WideToUtf8(handler.detailText) << "\n";
        return 1;
    }
    handler.FillTree(export_::kOeRootFolder, scan::kTreeRoot);
    return PrintFolders(args, tree, export_::kOeRootFolder);
}

}  // namespace cli
