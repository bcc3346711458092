#pragma once

// The passes of the block rebuild, each with its own inputs and outputs:
//
//   ReadRecordReach        what the page scan's node records already reach
//   ReadInternalBlocks     data trees and subnode trees; the blocks inside them
//   DescribeTrees          each tree's recipients and whether it holds attachments
//   ReadHeads              the first blocks of nodes: folder and message
//                          contexts, hierarchy and contents tables
//   IdentifyFolders        each folder context's node id and parent
//   LatestFolders          each folder's newest context
//   NameOrphanRows         rows the scan could not name, named by proven contexts
//   OwnContentsTables      the folder each contents table belongs to, and the
//                          groups of tables no folder owns
//   RowMatcher             the contents-table rows that list a message
//   FindOlderVersions      contexts that are older versions of another
//   FindRecordedNodes      contexts that are versions of a node the records name
//   PlaceMessages          each message's folder and node id
//   ChooseTreesByLikeness  the one subnode tree alike in everything a context tells
//   ProveTreesByMessageId  trees that a message's own Message-ID proves
//   AppendRowsAndItems     the folder rows and the rebuilt items
//
// BlockRebuild::Run calls them in this order. The passes that read blocks
// take the store; the others work on what earlier passes found.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "scan/block_rebuild.h"
#include "scan/folder_table.h"
#include "store/pst_store.h"

namespace scan {
class CVardentPstParseSlow;
}

namespace scan::rebuild {

// The row of rows made for what nothing places, and the parent of folders
// whose own parent is not proven.
constexpr uint64_t kNidOrphans = 1;
constexpr uint32_t kFlagHasAttach = 0x10;
constexpr uint32_t kFlagAssociated = 0x40;

// Made-up node ids count down from the top of the index range, far from
// any a store hands out.
class MadeUpIds {
public:
    uint64_t Folder() { return (next_-- << 5) | 0x02; }
    uint64_t Message() { return (next_-- << 5) | 0x04; }

private:
    uint64_t next_ = 0x3FFFFFF;
};

// What the node records already reach: their data and subnode blocks, the
// parent of every message node they name, and the data blocks of each such
// node's records (its versions, stale index pages keeping older ones).
struct RecordReach {
    std::unordered_set<uint64_t> data, sub;
    std::unordered_map<uint64_t, uint64_t> parentOf;
    std::unordered_map<uint64_t, std::vector<uint64_t>> versionsOf;
    std::unordered_map<uint64_t, uint64_t> nodeOfData;  // a message record's data block -> its node
    // A message node's subnode tree as its newest record names it (0: none).
    std::unordered_map<uint64_t, uint64_t> treeOf;
};
RecordReach ReadRecordReach(CVardentPstParseSlow& slow, const store::FolderNodes& folderNodes);

struct SubTree {
    uint64_t bid = 0;
    store::SubnodeList list;
    std::unordered_set<uint64_t> nids;
    std::wstring to, cc, bcc;  // from its recipient table, when it has one
    bool known = false;        // a node record names it: some other node's
    // Whether it holds attachments: its attachment table lists a row. Many
    // stores keep an empty table on every message, so the table's presence
    // says nothing; a table that cannot be read counts as holding some.
    bool attach = false;
};

struct InternalBlocks {
    // Blocks that are no node's first block: the leaves of data trees, the
    // data and trees of subnodes.
    std::unordered_set<uint64_t> notHeads;
    // Whole subnode trees of nodes (a tree inside another is a subnode's own).
    std::vector<SubTree> trees;
    bool stopped = false;
};
InternalBlocks ReadInternalBlocks(store::PstStore& st, const std::vector<uint64_t>& bids,
                                  const std::unordered_set<uint64_t>& knownSub);
void DescribeTrees(store::PstStore& st, std::vector<SubTree>& trees);

struct FolderPc {
    uint64_t bid = 0;
    std::wstring name, containerClass;
    uint32_t count = 0, unread = 0;
    bool hasUnread = false;
    uint64_t nid = 0;
    uint64_t parent = kNidOrphans;
    bool known = false;   // its node id is a row already
    bool proven = false;  // its parent's hierarchy row names it
};

struct MessagePc {
    uint64_t bid = 0;
    std::wstring subject, messageClass, to, cc, bcc;
    bool hasDisplay = false;
    uint64_t time = 0;
    uint32_t flags = 0, size = 0;
    bool hasSize = false;
    std::vector<uint64_t> subnodeNids;  // values its heap keeps in subnodes
    // Its Internet message id, and the subnode its transport headers are
    // kept in (0 when the heap keeps them, or has none).
    std::wstring messageId;
    uint64_t headersNid = 0;
    bool headersWide = true;
};

struct TableRow {
    uint64_t nid = 0;
    std::wstring text, messageClass;  // display name (hierarchy) or subject (contents)
    std::wstring containerClass;      // hierarchy rows: the folder's class
    uint64_t time = 0;
    bool hasTime = false;
    uint32_t count = 0, unread = 0, flags = 0, size = 0;
    bool hasUnread = false, hasFlags = false, hasSize = false;
};

struct Table {
    uint64_t bid = 0;  // its first block: later versions get higher ids
    bool hierarchy = false;
    std::vector<TableRow> rows;
    uint64_t owner = 0;  // folder node id; 0 while unknown
};

struct Heads {
    std::vector<FolderPc> folders;
    std::vector<MessagePc> messages;
    // Messages the records reach are read too, though not rebuilt: they
    // compete for subnode trees, so that no tree goes to a message that
    // merely looks like its owner.
    std::vector<MessagePc> reachable;
    std::vector<Table> tables;
    bool stopped = false;
};
Heads ReadHeads(store::PstStore& st, const std::vector<uint64_t>& bids, const InternalBlocks& internal,
                const std::unordered_set<uint64_t>& knownData);

// Folders: a hierarchy table's row with the same name and counts gives a
// context its node id; a row of the same table that is a folder row already
// gives its parent. Contexts no row names are versions of a folder one does
// name (same name and class), else of a folder of their own. Folders whose
// context is gone are told by their parent's hierarchy rows.
void IdentifyFolders(std::vector<FolderPc>& folders, const std::vector<Table>& tables, const FolderTable& table,
                     MadeUpIds& ids);
// Each folder's latest context (block ids only grow): node id -> index.
std::map<uint64_t, size_t> LatestFolders(const std::vector<FolderPc>& folders);

// The rows the scan made for folders it could not name ("Orphan
// Folder_%d", under the orphan row) take the name, class, count and parent
// of the folder's latest context when its parent's hierarchy row proves it
// that node's; the folder then counts as one of the rebuild's own. Another
// folder's context is never taken: the row names the node.
void NameOrphanRows(std::vector<FolderPc>& folders, const std::map<uint64_t, size_t>& latest, FolderTable& table);

// Sets the owner of each contents table: the folder that node records name
// as the parent of its rows, else the one folder whose counts are its (a
// table superseded by a later one yields). Returns, per table, the group of
// the tables no folder owns that share rows with it (stale versions of one
// folder's table).
std::vector<size_t> OwnContentsTables(std::vector<Table>& tables, const std::vector<FolderPc>& folders,
                                      const std::map<uint64_t, size_t>& latest,
                                      const std::unordered_map<uint64_t, uint64_t>& recordParent,
                                      const FolderTable& table);

// The contents-table rows with a message's subject, delivery time, class and
// size, as (table, row) pairs.
class RowMatcher {
public:
    explicit RowMatcher(const std::vector<Table>& tables);
    std::vector<std::pair<size_t, size_t>> Match(const MessagePc& m) const;

private:
    const std::vector<Table>& tables_;
    std::map<uint64_t, std::vector<std::pair<size_t, size_t>>> rowsByTime_;
};

// Contexts whose rows all name one node, the same node, are versions of it:
// the newest stands for it. An older context no row lists is still a
// version of the one node whose newer context has its subject, delivery
// time and class. Distinct messages alike in every column have rows of their
// own and are never merged.
std::vector<bool> FindOlderVersions(const std::vector<MessagePc>& messages, const std::vector<Table>& tables,
                                    const RowMatcher& rows);

// Contexts no contents table lists that have the subject, delivery time and
// class (and the Message-ID, when both have one) of the contexts the records
// of exactly one node lead to: per message, that node, or 0. One older than
// every such recorded context is marked an older version; one newer is the
// node's newest version, which the rebuild then stands for. A context with
// neither a delivery time nor a Message-ID is told by nothing.
std::vector<uint64_t> FindRecordedNodes(const std::vector<MessagePc>& messages, std::vector<bool>& olderVersion,
                                        const std::vector<MessagePc>& reachable,
                                        const std::unordered_map<uint64_t, uint64_t>& nodeOfData,
                                        const RowMatcher& rows);

struct Placed {
    size_t message;
    uint64_t nid;
    uint64_t owner;  // the owning folder's node id, or 0
    long group;      // else the unowned table group, or -1 when nothing places it
};
// Every message the records do not reach, but older versions: the folder
// whose tables list it (or one group of unowned tables), and the node id
// its row gives (a made-up one when none). A node's records reach the
// message when one of them leads to a version that still reads and is no
// older than it: `newestRecord(nid)` gives the data block of node nid's
// newest record whose block reads (0 when none does; the highest id for a
// node the store's own index holds). A record that leads nowhere, or only
// to an older version, leaves the message to the rebuild, which then stands
// for the node.
// A message no row lists but that is a recorded node's newest version
// (`recordedNode`) takes that node's id and its records' folder.
std::vector<Placed> PlaceMessages(const std::vector<MessagePc>& messages, const std::vector<bool>& olderVersion,
                                  const std::vector<Table>& tables, const std::vector<size_t>& groups,
                                  const RowMatcher& rows, const std::function<uint64_t(uint64_t nid)>& newestRecord,
                                  const std::vector<uint64_t>& recordedNode,
                                  const std::unordered_map<uint64_t, uint64_t>& recordParent, MadeUpIds& ids);

// Which subnode tree each message takes.
struct TreeChoice {
    std::vector<long> treeOf;           // per message: a tree index, or -1
    std::map<size_t, int> takers;       // per tree: messages that could take it
    // Per tree, how many of those have no Message-ID: a counter, not a
    // list, since in a store of look-alikes every message may match every tree.
    std::vector<uint32_t> unnamedTakers;
    // Whether message `mi` holds a tree nobody else could take.
    bool Owns(size_t mi) {
        return treeOf[mi] >= 0 && takers[static_cast<size_t>(treeOf[mi])] == 1;
    }
};
// A message's tree is the one tree that holds an attachment table just
// when the message says it has attachments, a recipient table whose names
// are the message's display To, Cc and Bcc, and as value subnodes exactly
// those its heap names. A tree that two messages could take (reachable ones
// too), or that a node record names, goes to neither.
TreeChoice ChooseTreesByLikeness(const std::vector<SubTree>& trees, const std::vector<MessagePc>& messages,
                                 const std::vector<MessagePc>& reachable, const std::vector<bool>& olderVersion);

// What the Message-ID proof reads from the store: the Message-ID in the
// transport headers subnode `nid` of tree `tree` (UTF-16 when `wide`), and
// a block's reference count.
struct HeaderSource {
    std::function<std::wstring(size_t tree, uint64_t nid, bool wide)> messageId;
    std::function<uint16_t(uint64_t bid)> referenceCount;
    std::function<bool()> stopped;
};
HeaderSource StoreHeaderSource(store::PstStore& st, const std::vector<SubTree>& trees);
// A message whose tree likeness could not tell is given the one tree whose
// transport headers carry its own Message-ID; copies of one message share
// the tree with their headers when the block index counts a reference from
// each.
void ProveTreesByMessageId(const std::vector<SubTree>& trees, const std::vector<MessagePc>& messages,
                           const std::vector<MessagePc>& reachable, const std::vector<bool>& olderVersion,
                           const HeaderSource& source, TreeChoice& choice);

// Rows: each folder that received messages (a proven one under its parent,
// else under the orphan row), one per group of unowned contents tables, one
// for the messages nothing places; and the items. An item standing for a
// node the records name takes the subnode tree they name (`recordedTree`:
// node -> tree), which is that node's own; else the tree proven its own.
// Returns the rows appended under the orphan row.
size_t AppendRowsAndItems(const std::vector<Placed>& placed, const std::vector<MessagePc>& messages,
                          const std::vector<SubTree>& trees, TreeChoice& choice, const std::vector<FolderPc>& folders,
                          const std::map<uint64_t, size_t>& latest,
                          const std::unordered_map<uint64_t, uint64_t>& recordedTree, FolderTable& table,
                          int& orphanNumber, MadeUpIds& ids, std::vector<RebuiltItem>& items);

}  // namespace scan::rebuild
