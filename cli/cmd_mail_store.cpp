// morvane-cli mail-store-folders: the mail store's folders as the folder
// picker shows them.
#include <cstdio>
#include <iostream>

#include "cli/cli_common.h"
#include "export/oe_writer.h"
#include "platform/text.h"

namespace cli {

// Connects to the mail store, lets the handler fill a tree model and prints that model. Returns 1
// when the connection fails, with both the error and its detail on stderr.
int CmdMailStoreFolders(const Args& args) {
    export_::COEHandler handler;
    if (const auto store = args.Value("mail-store"))
        handler.storePath = std::filesystem::absolute(*store).lexically_normal();
    scan::FolderTreeModel tree;
    if (!handler.Connect(tree)) {
        std::cerr << platform::WideToUtf8(handler.errorText) << "\n" << platform::WideToUtf8(handler.detailText) << "\n";
        return 1;
    }
    // Pairs the store's root folder id with the root of the tree, so the store's top folders
    // become top-level items.
    handler.FillTree(export_::kOeRootFolder, scan::kTreeRoot);
    const std::vector<scan::TreeItem> items = tree.DisplayOrder();
    // A top-level item has kTreeRoot as parent, which is a tree position and not a folder id, so
    // kOeRootFolder is reported for it instead.
    auto parentId = [&](scan::TreeItem t) {
        const scan::TreeItem p = tree.GetParent(t);
        return p == scan::kTreeRoot ? uint64_t{export_::kOeRootFolder} : tree.GetItemData(p);
    };
    if (args.Has("json")) {
        Json list = Json::array();
        for (scan::TreeItem t : items)
            list.push_back(Json{{"id", tree.GetItemData(t)}, {"name", platform::WideToUtf8(tree.GetText(t))},
                                {"parent", parentId(t)}});
        std::cout << Json{{"folders", list}}.dump(1) << "\n";
        return 0;
    }
    // "%*s" with an empty string prints only padding: an item at depth 2 gets 4 spaces.
    for (scan::TreeItem t : items)
        std::printf("%*s%s  [id %llu, parent %llu]\n", 2 * tree.Depth(t), "", platform::WideToUtf8(tree.GetText(t)).c_str(),
                    static_cast<unsigned long long>(tree.GetItemData(t)), static_cast<unsigned long long>(parentId(t)));
    std::printf("%zu folder(s)\n", items.size());
    return 0;
}

}  // namespace cli
