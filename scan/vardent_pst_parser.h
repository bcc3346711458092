#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "sinks/status_sink.h"
#include "platform/stop.h"
#include "scan/block_rebuild.h"
#include "scan/folder_table.h"
#include "scan/folder_tree_model.h"
#include "scan/vardent_pst_parse_slow.h"
#include "store/message_reader.h"
#include "store/pst_store.h"

namespace scan {

// The one parser of a scan. It owns the open store and everything derived
// from it: the folder table and tree, the page scanner and its records.
// Listings, previews and saves use it after the scan.
class CVardentPstParser {
public:
    explicit CVardentPstParser(std::filesystem::path workFolder = store::NewParserWorkFolder());
    ~CVardentPstParser();
    CVardentPstParser(const CVardentPstParser&) = delete;
    CVardentPstParser& operator=(const CVardentPstParser&) = delete;

    bool OpenStore(const std::filesystem::path& path);
    const std::wstring& lastError() const { return store.lastError(); }

    // The stop check and status windows, for the parser and its page scanner.
    void SetStopCallback(StopCallback callback, void* userData);
    void SetStatusSink(IStatusSink* sink);

    // The scan entry: Step 1 always, Steps 2 to 6 in advanced mode.
    bool ScanStore(FolderTreeModel* treeControl, bool advanced);

    void BuildFolderTree();
    std::vector<size_t> CollectRootFolders() const;
    void InsertChildFolders(uint64_t parentNid, TreeItem parentItem, std::vector<bool>& visited);
    // Inserts the given root rows under the root item, each with its
    // children, then the tree is expanded by ExpandAll.
    void InsertRoots(const std::vector<size_t>& roots);
    void ExpandAll();
    store::FolderProperties ReadLostFolder(uint64_t dataBid);
    void AssembleLostFolders();

    // After an advanced scan: the messages the page scan's records give
    // folder `folderNid` that the live index does not give it, in the order
    // of their first records. Stale index pages keep older versions of a
    // node beside its current one, so each node is handed out once, as its
    // newest record whose data block still reads as a heap (else its newest),
    // and only to the folder that record names; a node the live index holds,
    // here or anywhere, or that a rebuilt item stands for, is left out.
    // `indexed` holds the nodes the live index gave this folder.
    void ForEachLostMessage(uint64_t folderNid, const std::unordered_set<uint64_t>& indexed,
                            const std::function<void(const NodeRecord&)>& step);
    // Whether the block reads as a heap once decoded and joined.
    bool ReadsAsHeap(uint64_t bid);

    store::PstStore store;
    CVardentPstParseSlow slow;
    FolderTable folderTable;
    std::vector<TreeItem> expandList;
    FolderTreeModel* tree = nullptr;
    TreeItem rootItem = kTreeRoot;
    IStatusSink* status = nullptr;
    // File offsets of folder blocks already tried while naming lost folders.
    std::unordered_set<uint64_t> triedLostOffsets;
    // Folders and messages rebuilt from blocks when the node records fell
    // short (empty otherwise).
    BlockRebuild rebuild;
    // The data block ids of the items the last advanced walk of a folder
    // handed out (ForEachFolderItem), index items first.
    std::vector<uint64_t> savedMessageBids;

private:
    bool Stop() { return store.Stopped(); }
    void SetStep(const std::wstring& t) {
        if (status) status->SetStepText(t);
    }
    void SetDetail(const std::wstring& t) {
        if (status) status->SetDetailText(t);
    }
    void SetActivity(const std::wstring& t) {
        if (status) status->SetActivityText(t);
    }
    void InsertRow(size_t row, TreeItem parent);
    void AddWellKnownRows();
};

}  // namespace scan
