#include "scan/vardent_pst_parser.h"

#include <algorithm>
#include <cwchar>
#include <unordered_map>
#include <cwctype>
#include <set>
#include <utility>

#include "render/class_mapping.h"
#include "scan/name_map_search.h"
#include "store/layout.h"
#include "store/named_props.h"
#include "store/node_ids.h"

namespace scan {

namespace {
using store::kNidDeletedItems;
using store::kNidIpmSubtree;
using store::kNidRootFolder;
// Its low five bits are 1, while the page scan records only types 2 and 4, so no scanned folder or
// message has this id.
constexpr uint64_t kNidOrphans = 1;

std::wstring Upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return s;
}
}  // namespace

CVardentPstParser::CVardentPstParser(std::filesystem::path workFolder) : store(std::move(workFolder)) {}

CVardentPstParser::~CVardentPstParser() = default;

bool CVardentPstParser::OpenStore(const std::filesystem::path& path) {
    const bool ok = store.OpenStore(path);
    slow.SetStore(&store.storeFile(), store.isAnsi(), store.isFourK());
    // The header's next block id bounds the scanned ids only when no fact had to be inferred.
    slow.trustHeaderNextBid = store.inferredFacts() == 0;
    store.SetScannedBlockIndex(&slow);
    return ok;
}

void CVardentPstParser::SetStopCallback(StopCallback callback, void* userData) {
    store.SetStopCheck(StopCheck{callback, userData});
    // The scanner holds its own stop check, so both are set here together.
    slow.stop = store.stopCheck();
}

void CVardentPstParser::SetStatusSink(IStatusSink* sink) {
    status = sink;
    store.SetStatusSink(sink);
    slow.status = sink;
}

// Returns true on every path, stopped or failed ones too; the caller learns of lost records from
// slow.failed().
bool CVardentPstParser::ScanStore(FolderTreeModel* treeControl, bool advanced) {
    SetStep(L"Step 1 of 6...");
    tree = treeControl;
    // The index's folders are read with the index alone.
    store.SetAdvancedMode(false);
    store.CollectFolders();
    store::LoadNamedPropertyMap(store);
    BuildFolderTree();
    store.SetAdvancedMode(advanced);

    if (Stop()) {
        SetStep(L"");
        SetDetail(L"");
        return true;
    }
    if (!advanced) return true;

    SetStep(L"Step 2 of 6...");
    store.SetAdvancedMode(true);
    SetDetail(L"Searching lost Folder(s) and Item(s)...");
    slow.ScanPages();
    store::LoadNamedPropertyMap(store);
    // The index walk finds no map when its pages are gone; the scan's
    // record of the map node still leads to it.
    if (store.namedProps().lid.empty()) store::LoadNamedPropertyMap(store, slow.nameMapData, slow.nameMapSub);
    // With no node record of the map left at all, its blocks still prove it.
    if (store.namedProps().lid.empty() && slow.nameMapData == 0 && !Stop()) {
        // The index may still list the map's node even though its map did not load; the search by
        // blocks runs only when the node is missing there too.
        uint64_t bidData = 0, bidSub = 0;
        store.FindNode(store::kNidNameToIdMap, bidData, bidSub);
        if (bidData == 0) {
            const NameMapBlocks found = FindNameMapByBlocks(store, slow);
            store::LoadNamedPropertyMap(store, found.bidData, found.bidSub);
        }
    }

    // No lost folders are assembled from a partial set of records, so the tree of step 1 stays as
    // it is.
    if (Stop() || slow.failed()) {
        SetStep(L"");
        SetDetail(L"");
        return true;
    }
    SetStep(L"Step 3 of 6...");
    AssembleLostFolders();
    SetStep(L"");
    SetDetail(L"");
    return true;
}

// The parent's item must already be in the tree. The new item is kept in treeItem, where
// InsertChildFolders picks it up as the parent of the next level.
void CVardentPstParser::InsertRow(size_t row, TreeItem parent) {
    if (tree == nullptr) return;
    const int image = render::FolderImageFromClass(folderTable.containerClass[row]);
    const TreeItem item = tree->InsertItem(parent, folderTable.name[row], image, image);
    SetActivity(folderTable.name[row]);
    tree->Expand(parent);
    folderTable.treeItem[row] = item;
    const std::wstring upper = Upper(folderTable.name[row]);
    if (upper == L"IPM_SUBTREE" || upper == L"TOP OF PERSONAL FOLDERS") expandList.push_back(item);
    if (folderTable.contentCount[row] > 0) tree->SetBold(item, true);
}

// An empty table stays empty, so the tree gets no folder and ScanJob can tell that a Standard scan
// found nothing. Running this again adds no duplicates.
void CVardentPstParser::AddWellKnownRows() {
    if (folderTable.size() == 0) return;
    if (folderTable.FindNid(kNidIpmSubtree) < 0) folderTable.Append(L"IPM_SUBTREE", L"IPF.NOTE", kNidIpmSubtree, 0, 0);
    if (folderTable.FindNid(kNidDeletedItems) < 0)
        folderTable.Append(L"Deleted Items", L"IPF.NOTE", kNidDeletedItems, kNidIpmSubtree, 0);
}

void CVardentPstParser::ExpandAll() {
    if (tree == nullptr) return;
    tree->Expand(rootItem);
    for (TreeItem item : expandList) {
        // Expanding a folder does not open those above it, so each ancestor is expanded as well.
        for (TreeItem t = item; t != kTreeRoot && tree->Exists(t); t = tree->GetParent(t)) tree->Expand(t);
    }
}

// A row is a root when its parent is 0 or has no row, so a folder whose parent could not be read
// still shows, directly under the store.
std::vector<size_t> CVardentPstParser::CollectRootFolders() const {
    std::vector<size_t> roots;
    for (size_t i = 0; i < folderTable.size(); ++i) {
        const uint64_t parent = folderTable.parentNid[i];
        if (parent == 0 || folderTable.FindNid(parent) < 0) roots.push_back(i);
    }
    return roots;
}

// With rows A, B (in A), C (in B) and D (in A), a call for A inserts B, descends and inserts C,
// then resumes A's frame after B and inserts D. The visited marks keep folders that name each
// other as parents from looping.
void CVardentPstParser::InsertChildFolders(uint64_t parentNid, TreeItem parentItem, std::vector<bool>& visited) {
    // Depth first with an explicit stack, in row order at every level, so
    // that a deep chain of folders cannot exhaust the call stack.
    struct Frame {
        uint64_t nid;
        TreeItem item;
        size_t next;
    };
    if (Stop()) return;
    std::vector<Frame> stack{{parentNid, parentItem, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        bool descended = false;
        while (f.next < folderTable.size()) {
            const size_t row = f.next++;
            if (Stop()) return;
            if (visited[row] || folderTable.parentNid[row] != f.nid) continue;
            InsertRow(row, f.item);
            visited[row] = true;
            // The push may move the stack's frames and leave f dangling, so the loop is left
            // before f is used again.
            stack.push_back({folderTable.nid[row], folderTable.treeItem[row], 0});
            descended = true;
            break;
        }
        if (!descended) stack.pop_back();
    }
}

void CVardentPstParser::BuildFolderTree() {
    const store::FolderNodes& nodes = store.folderNodes();
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (Stop()) break;
        store::NodeLocation loc;
        loc.dataBid = nodes.dataBid[i];
        // A folder skipped here, or below for want of a name, gets no row, and its children become
        // roots.
        if (!store.FindBlock(nodes.dataBid[i], loc.offset, loc.size)) continue;
        const store::FolderProperties f = store::ReadFolderProperties(store, loc);
        if (!f.hasName) continue;
        folderTable.Append(f.displayName, f.containerClass, nodes.nid[i], nodes.parentNid[i], f.contentCount);
    }
    AddWellKnownRows();
    InsertRoots(CollectRootFolders());
    ExpandAll();
}

void CVardentPstParser::InsertRoots(const std::vector<size_t>& roots) {
    // Shared by all roots, so a row is not inserted again under a second folder with the same id.
    // It is sized once, so the table must not grow during the walk.
    std::vector<bool> visited(folderTable.size(), false);
    for (size_t row : roots) {
        if (Stop()) break;
        InsertRow(row, rootItem);
        visited[row] = true;
        InsertChildFolders(folderTable.nid[row], folderTable.treeItem[row], visited);
    }
}

bool CVardentPstParser::ReadsAsHeap(uint64_t bid) {
    std::vector<uint8_t> block;
    if (!store.ReadRawBlock(bid, block)) return false;
    store.NormalizeBlock(block, static_cast<uint32_t>(bid), static_cast<uint32_t>(bid >> 32), nullptr);
    return block.size() > 2 && block[store::layout::kHeapSignatureAt] == store::layout::kHeapSignature;
}

void CVardentPstParser::ForEachLostMessage(uint64_t folderNid, const std::unordered_set<uint64_t>& indexed,
                                           const std::function<void(const NodeRecord&)>& step) {
    // The nodes whose records name this folder, in the order first found.
    std::vector<uint64_t> order;
    std::unordered_map<uint64_t, std::vector<NodeRecord>> versions;
    NodeRecord r;
    const uint64_t count = slow.MessageCount();
    for (uint64_t i = 0; i < count && slow.MessageRecord(i, r); ++i) {
        if (r.parent != folderNid || indexed.count(r.nid) || rebuild.StandsFor(r.nid)) continue;
        if (versions.emplace(r.nid, std::vector<NodeRecord>{}).second) order.push_back(r.nid);
    }
    if (order.empty()) return;
    // Every record of those nodes, whichever folder it names.
    for (uint64_t i = 0; i < count && slow.MessageRecord(i, r); ++i) {
        if (Stop()) return;
        auto it = versions.find(r.nid);
        if (it == versions.end()) continue;
        bool seen = false;
        for (const NodeRecord& v : it->second)
            seen = seen || (v.bidData == r.bidData && v.bidSub == r.bidSub && v.parent == r.parent);
        if (!seen) it->second.push_back(r);
    }
    for (uint64_t nid : order) {
        if (Stop()) return;
        std::vector<NodeRecord>& v = versions[nid];
        // A record list that could not be read again gives nothing more.
        if (v.empty()) continue;
        // Block ids only grow: the highest is the newest version.
        std::stable_sort(v.begin(), v.end(), [](const NodeRecord& a, const NodeRecord& b) { return a.bidData > b.bidData; });
        if (v.size() > 1 || v.front().parent != folderNid) {
            uint64_t bidData = 0, bidSub = 0;
            // A node the live index still holds lives where it says.
            store.FindNode(nid, bidData, bidSub);
            if (bidData != 0) continue;
        }
        const NodeRecord* chosen = &v.front();
        if (v.size() > 1)
            for (const NodeRecord& c : v)
                if (ReadsAsHeap(c.bidData)) {
                    chosen = &c;
                    break;
                }
        if (chosen->parent != folderNid) continue;
        step(*chosen);
    }
}

// Takes the first copy of the block, in the order found, that yields a name. The result has an
// empty name when none does.
store::FolderProperties CVardentPstParser::ReadLostFolder(uint64_t dataBid) {
    for (const auto& [offset, size] : slow.FindScannedBlockCopies(dataBid)) {
        if (Stop()) return {};
        // Offsets are remembered across calls, so a copy that was read once is not read again.
        if (!triedLostOffsets.insert(offset).second) continue;
        store::NodeLocation loc{offset, size, dataBid, 0};
        store::FolderProperties f = store::ReadFolderProperties(store, loc);
        if (!f.hasName) continue;
        if (f.containerClass.empty()) f.containerClass = L"IPF.NOTE";
        return f;
    }
    return {};
}

void CVardentPstParser::AssembleLostFolders() {
    // Step 3: folders the page scan found. Stale index pages keep older
    // records of a folder beside its current one; block ids only grow, so
    // a folder is named by its newest record whose block still reads.
    const uint64_t total = slow.FolderCount();
    std::unordered_map<uint64_t, std::vector<std::pair<uint64_t, uint64_t>>> versions;  // nid -> (data bid, parent)
    NodeRecord r;
    for (uint64_t i = 0; i < total && slow.FolderRecord(i, r); ++i) {
        auto& v = versions[r.nid];
        if (std::find(v.begin(), v.end(), std::make_pair(r.bidData, r.parent)) == v.end()) v.push_back({r.bidData, r.parent});
    }
    for (auto& [nid, v] : versions)
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::unordered_set<uint64_t> named, triedBids;
    uint64_t k = 1;
    for (uint64_t i = 0; i < total && slow.FolderRecord(i, r); ++i) {
        if (Stop()) break;
        const uint64_t nid = r.nid;
        wchar_t text[80];
        std::swprintf(text, 80, L"Processing : %d of %d", static_cast<int>(k), static_cast<int>(total));
        SetActivity(text);
        if (status) status->SetProgressPos(static_cast<int>(static_cast<unsigned>(k * 100 / total)));
        ++k;
        if (named.count(nid) || folderTable.FindNid(nid) >= 0) continue;
        store::FolderProperties f;
        uint64_t parent = 0;
        for (const auto& [dataBid, recordParent] : versions[nid]) {
            if (triedBids.count(dataBid)) continue;
            f = ReadLostFolder(dataBid);
            triedBids.insert(dataBid);
            parent = recordParent;
            if (!f.displayName.empty() || Stop()) break;
        }
        if (f.displayName.empty()) continue;
        named.insert(nid);
        if (f.contentCount == 0 && slow.AnyMessageUnder(nid)) f.contentCount = 1;
        SetActivity(f.displayName);
        if (nid == kNidRootFolder) {
            parent = 0;
        } else {
            if (parent == kNidRootFolder) parent = 0;
            if (nid == parent) continue;
        }
        folderTable.Append(f.displayName, f.containerClass, nid, parent, f.contentCount);
    }
    if (Stop()) return;
    AddWellKnownRows();

    // Step 4: orphan folders for messages whose folder is gone.
    SetStep(L"Step 4 of 6...");
    folderTable.Append(L"Orphan Folder(s)", L"IPF.NOTE", kNidOrphans, 0, 0);
    // Keyed by parent and block: messages of two lost folders may share one
    // reference-counted block, and each folder needs its own row.
    std::set<std::pair<uint64_t, uint64_t>> examined;
    int n = 1;
    const uint64_t messages = slow.MessageCount();
    uint64_t read = 0;
    for (uint64_t i = 0; i < messages && slow.MessageRecord(i, r); ++i) {
        if (Stop()) break;
        const uint64_t parent = r.parent, dataBid = r.bidData;
        ++read;
        if (status && messages > 0) status->SetProgressPos(static_cast<int>(read * 100 / messages));
        if (parent == 0 || folderTable.FindNid(parent) >= 0) continue;
        if (!examined.insert({parent, dataBid}).second) continue;
        if (ReadsAsHeap(dataBid)) {
            wchar_t name[64];
            std::swprintf(name, 64, L"Orphan Folder_%d", n);
            folderTable.Append(name, L"IPF.NOTE", parent, kNidOrphans, 10);
            ++n;
        }
    }
    if (n == 1) folderTable.PopBack();

    // When the node records do not lead to every message the folders hold,
    // rebuild what the blocks still prove; what cannot be placed goes under
    // the orphan row.
    if (!Stop() && BlockRebuild::Needed(*this)) {
        const bool orphanRowKept = n > 1;
        const size_t underOrphans = rebuild.Run(*this, n);
        if (underOrphans > 0 && !orphanRowKept) folderTable.Append(L"Orphan Folder(s)", L"IPF.NOTE", kNidOrphans, 0, 0);
    }

    // Step 5: the tree again, from the completed table.
    if (Stop()) return;
    if (tree != nullptr) {
        for (TreeItem child = tree->GetChild(rootItem); child != 0; child = tree->GetChild(rootItem))
            tree->DeleteItem(child);
    }
    expandList.clear();
    for (auto& item : folderTable.treeItem) item = kTreeRoot;
    const std::vector<size_t> roots = CollectRootFolders();
    SetStep(L"Step 5 of 6...");
    InsertRoots(roots);

    // Step 6.
    Stop();
    SetStep(L"Step 6 of 6...");
    ExpandAll();
}

}  // namespace scan
