#include "scan/block_rebuild_passes.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <set>
#include <tuple>

#include "platform/text.h"
#include "scan/vardent_pst_parse_slow.h"
#include "store/heap.h"
#include "store/layout.h"
#include "store/node_ids.h"
#include "store/property_context.h"
#include "store/property_list.h"
#include "store/table_context.h"
#include "store/types.h"

namespace scan::rebuild {

namespace {

namespace tag = store::tag;
using store::kNidAttachmentTable;
using store::kNidRecipientTable;
constexpr uint16_t kRowId = tag::kLtpRowId;
// The node type of the subnodes a heap keeps its large values in.
constexpr uint64_t kNidTypeValue = 0x1F;
// Tables whose rows live in a subnode are matched against at most this
// many subnode trees; past it the table is left unread.
constexpr size_t kMaxTreeCandidates = 256;

// Keeps each appended block's start, as the rows of a multi-block table
// need them.
class RecordingSink final : public store::ByteSink {
public:
    RecordingSink(std::vector<uint8_t>& data, store::BlockStartList& blocks) : data_(data), blocks_(blocks) {}
    bool Append(const uint8_t* p, size_t n) override {
        if (data_.size() + n > store::kMaxValueBytes) {
            overflow_ = true;
            return false;
        }
        blocks_.Append(static_cast<uint32_t>(data_.size()), static_cast<uint32_t>(n));
        data_.insert(data_.end(), p, p + n);
        return true;
    }
    uint64_t Size() const override { return data_.size(); }
    bool overflowed() const { return overflow_; }

private:
    std::vector<uint8_t>& data_;
    store::BlockStartList& blocks_;
    bool overflow_ = false;
};

std::optional<uint64_t> Cell64(const store::TableContext& t, size_t row, uint16_t id) {
    auto c = t.Cell(row, id);
    if (!c || c->size() < 8) return std::nullopt;
    return store::Le64(c->data());
}

// The keys of a table's row index (a BTH of row id -> row number): the
// node ids of the rows the table holds.
// Leaf records are the key and a row number of `cbEnt` bytes; the records
// above them, the key and the HID of the level below.
void RowIndexKeys(const uint8_t* heap, size_t size, const store::BlockStartList* starts, uint16_t ibHnpm,
                  uint32_t hid, int levels, size_t cbEnt, std::vector<uint32_t>& out, int depth = 0) {
    if (depth > 4) return;
    size_t b = 0, e = 0;
    if (!store::ResolveHid(heap, size, ibHnpm, hid, starts, b, e) || e <= b) return;
    const size_t stride = levels > 0 ? 8 : 4 + cbEnt;
    for (size_t at = b; at + stride <= e; at += stride) {
        if (levels > 0) {
            RowIndexKeys(heap, size, starts, ibHnpm, store::Le32(heap + at + 4), levels - 1, cbEnt, out, depth + 1);
        } else {
            out.push_back(store::Le32(heap + at));
        }
    }
}

// The row ids a table's row index lists, or nothing when the table's
// header cannot be read.
std::optional<std::vector<uint32_t>> TableRowIds(const std::vector<uint8_t>& heap, const store::BlockStartList& starts,
                                                 uint32_t& hnidRows) {
    const store::HeapInfo h = store::OpenHeap(heap.data(), heap.size());
    if (!h.valid || h.clientSig != store::layout::kHeapClientTable || heap.size() < 8) return std::nullopt;
    const store::BlockStartList* s = starts.start.size() > 1 ? &starts : nullptr;
    size_t b = 0, e = 0;
    if (!store::ResolveHid(heap.data(), heap.size(), h.ibHnpm, store::Le32(heap.data() + 4), s, b, e) || e < b + 22)
        return std::nullopt;
    const uint32_t hidRowIndex = store::Le32(heap.data() + b + 10);
    hnidRows = store::Le32(heap.data() + b + 14);
    size_t hb = 0, he = 0;
    if (!store::ResolveHid(heap.data(), heap.size(), h.ibHnpm, hidRowIndex, s, hb, he) || he < hb + 8)
        return std::nullopt;
    const uint8_t* bth = heap.data() + hb;
    // Row numbers take 4 bytes in Unicode stores and 2 in ANSI ones.
    if (bth[0] != 0xB5 || bth[1] != 4 || (bth[2] != 4 && bth[2] != 2)) return std::nullopt;
    std::vector<uint32_t> keys;
    const uint32_t root = store::Le32(bth + 4);
    if (root != 0) RowIndexKeys(heap.data(), heap.size(), s, h.ibHnpm, root, bth[3], bth[2], keys);
    return keys;
}

std::wstring JoinRecipients(const std::vector<store::RecipientRow>& rows, uint32_t type) {
    std::wstring out;
    for (const auto& r : rows) {
        if (r.recipientType != type) continue;
        if (!out.empty()) out += L"; ";
        out += r.displayName;
    }
    return out;
}

bool Inline(uint16_t type) {
    return type == store::kPtypInteger16 || type == store::kPtypInteger32 || type == store::kPtypFloating32 ||
           type == store::kPtypErrorCode || type == store::kPtypBoolean;
}


// Transport headers are read this far, at most, for their Message-ID.
constexpr uint64_t kMaxHeaderBytes = 256u << 10;

// The Message-ID a block of transport headers gives, or nothing. The
// headers are read up to a bound: the field is near their top.
std::wstring HeaderMessageId(store::PstStore& st, const SubTree& tree, uint64_t nid, bool wide) {
    store::MemorySink sink(kMaxHeaderBytes);
    st.ReadSubnodeData(nid, tree.list, sink);
    const std::vector<uint8_t>& raw = sink.data();
    std::wstring text;
    if (wide) {
        text = platform::Utf16LeToWide(raw.data(), raw.size() & ~size_t{1});
    } else {
        text.reserve(raw.size());
        for (uint8_t c : raw) text.push_back(static_cast<wchar_t>(c));
    }
    static const std::wstring kField = L"message-id:";
    size_t line = 0;
    while (line < text.size()) {
        const size_t end = text.find(L'\n', line);
        const size_t stop = end == std::wstring::npos ? text.size() : end;
        if (stop - line >= kField.size()) {
            bool same = true;
            for (size_t i = 0; i < kField.size() && same; ++i)
                same = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(text[line + i]))) == kField[i];
            if (same) {
                std::wstring value = text.substr(line + kField.size(), stop - line - kField.size());
                // Folded onto the next line when the name alone is on this one.
                if (value.find_first_not_of(L" \t\r") == std::wstring::npos && end != std::wstring::npos) {
                    const size_t next = text.find(L'\n', end + 1);
                    value = text.substr(end + 1, (next == std::wstring::npos ? text.size() : next) - end - 1);
                }
                const size_t a = value.find_first_not_of(L" \t\r");
                const size_t b = value.find_last_not_of(L" \t\r");
                return a == std::wstring::npos ? std::wstring() : value.substr(a, b - a + 1);
            }
        }
        if (end == std::wstring::npos) break;
        line = end + 1;
    }
    return {};
}

}  // namespace

RecordReach ReadRecordReach(CVardentPstParseSlow& slow, const store::FolderNodes& folderNodes) {
    RecordReach out;
    std::unordered_map<uint64_t, uint64_t> newestData;
    NodeRecord r;
    for (uint64_t i = 0; i < slow.MessageCount() && slow.MessageRecord(i, r); ++i) {
        out.data.insert(r.bidData);
        if (r.bidSub != 0) out.sub.insert(r.bidSub);
        out.parentOf.emplace(r.nid, r.parent);
        out.nodeOfData.emplace(r.bidData, r.nid);
        // Block ids only grow: the newest record names the newest tree.
        auto [tree, fresh] = out.treeOf.emplace(r.nid, r.bidSub);
        if (!fresh && r.bidData > newestData[r.nid]) tree->second = r.bidSub;
        if (fresh || r.bidData > newestData[r.nid]) newestData[r.nid] = r.bidData;
        std::vector<uint64_t>& v = out.versionsOf[r.nid];
        if (std::find(v.begin(), v.end(), r.bidData) == v.end()) v.push_back(r.bidData);
    }
    for (uint64_t i = 0; i < slow.FolderCount() && slow.FolderRecord(i, r); ++i) {
        out.data.insert(r.bidData);
        if (r.bidSub != 0) out.sub.insert(r.bidSub);
    }
    for (size_t i = 0; i < folderNodes.size(); ++i) out.data.insert(folderNodes.dataBid[i]);
    return out;
}

InternalBlocks ReadInternalBlocks(store::PstStore& st, const std::vector<uint64_t>& bids,
                                  const std::unordered_set<uint64_t>& knownSub) {
    InternalBlocks out;
    std::vector<SubTree> trees;
    std::vector<uint8_t> raw;
    for (uint64_t bid : bids) {
        if (st.Stopped()) {
            out.stopped = true;
            return out;
        }
        if ((bid & 2) == 0) continue;
        if (!st.ReadRawBlock(bid, raw) || raw.size() < 8) continue;
        if (raw[0] == store::layout::kBlockTypeDataTree && (raw[1] == 1 || raw[1] == 2)) {
            const size_t w = store::layout::IdWidth(st.variant());
            const uint32_t cEnt = store::Le16(raw.data() + 2);
            for (uint32_t i = 0; i < cEnt && 8 + (i + 1) * w <= raw.size(); ++i)
                out.notHeads.insert(w == 4 ? store::Le32(raw.data() + 8 + i * w) : store::Le64(raw.data() + 8 + i * w));
            continue;
        }
        SubTree t;
        t.bid = bid;
        st.ReadSubnodeList(bid, t.list);
        if (t.list.empty()) continue;
        for (size_t i = 0; i < t.list.size(); ++i) {
            out.notHeads.insert(t.list.dataBid[i]);
            if (t.list.subBid[i] != 0) out.notHeads.insert(t.list.subBid[i]);
            t.nids.insert(t.list.nid[i]);
        }
        trees.push_back(std::move(t));
    }
    // Only whole trees of a node count: a tree inside another is a
    // subnode's own; one a node record names is that node's.
    for (auto& t : trees)
        if (!out.notHeads.count(t.bid)) {
            t.known = knownSub.count(t.bid) != 0;
            out.trees.push_back(std::move(t));
        }
    return out;
}

void DescribeTrees(store::PstStore& st, std::vector<SubTree>& trees) {
    for (SubTree& t : trees) {
        if (st.Stopped()) return;
        if (t.nids.count(kNidAttachmentTable)) {
            store::TableContext at;
            t.attach = !at.Load(st, kNidAttachmentTable, t.list) || at.RowCount() > 0;
        }
        if (!t.nids.count(kNidRecipientTable)) continue;
        const auto rows = store::ReadRecipientRows(st, t.list);
        t.to = JoinRecipients(rows, 1);
        t.cc = JoinRecipients(rows, 2);
        t.bcc = JoinRecipients(rows, 3);
    }
}

namespace {

// A folder's or a message's property context, or nothing of either.
void ReadContext(store::PstStore& st, uint64_t bid, const std::vector<uint8_t>& data,
                 const store::BlockStartList& starts, bool known, Heads& out) {
    const std::vector<store::PcRecord> records = store::ReadPcRecords(data.data(), data.size(), &starts);
    if (records.empty()) return;
    store::PropertyList props;
    store::SubnodeList none;
    store::ReadPropertyContext(st, data.data(), data.size(), props, none, &starts, true);
    auto has = [&](uint16_t id) { return props.FindProperty(id) != nullptr; };
    if (has(tag::kDisplayName) && has(tag::kContentCount) && has(tag::kSubfolders)) {
        if (known) return;
        FolderPc f;
        f.bid = bid;
        f.name = props.GetString(tag::kDisplayName);
        f.containerClass = props.GetString(tag::kContainerClass);
        f.count = props.GetInt32(tag::kContentCount);
        f.hasUnread = has(tag::kContentUnreadCount);
        f.unread = props.GetInt32(tag::kContentUnreadCount);
        if (!f.name.empty()) out.folders.push_back(std::move(f));
        return;
    }
    if (!has(tag::kMessageClass) || has(tag::kAttachMethod) || has(tag::kRecipientType)) return;
    MessagePc m;
    m.bid = bid;
    m.messageClass = props.GetString(tag::kMessageClass);
    m.flags = props.GetInt32(tag::kMessageFlags);
    if (m.messageClass.empty() || (m.flags & kFlagAssociated)) return;
    m.subject = props.GetString(tag::kSubject);
    m.time = props.GetInt64(tag::kDeliveryTime);
    m.hasSize = has(tag::kMessageSize);
    m.size = props.GetInt32(tag::kMessageSize);
    m.hasDisplay = has(tag::kDisplayTo) || has(tag::kDisplayCc) || has(tag::kDisplayBcc);
    m.to = props.GetString(tag::kDisplayTo);
    m.cc = props.GetString(tag::kDisplayCc);
    m.bcc = props.GetString(tag::kDisplayBcc);
    m.messageId = props.GetString(tag::kInternetMessageId);
    for (const auto& r : records) {
        if (Inline(r.type) || (r.value & 0x1F) == 0) continue;
        m.subnodeNids.push_back(r.value);
        if (r.id == tag::kTransportHeaders && (r.type == store::kPtypString || r.type == store::kPtypString8)) {
            m.headersNid = r.value;
            m.headersWide = r.type == store::kPtypString;
        }
    }
    if (known)
        out.reachable.push_back(std::move(m));
    else if (!m.subject.empty() || m.time != 0)
        out.messages.push_back(std::move(m));
}

// A hierarchy or contents table, when the block starts one whose rows can
// be read.
std::optional<Table> ReadTable(store::PstStore& st, uint64_t bid, const std::vector<uint8_t>& data,
                               const store::BlockStartList& starts, const std::vector<SubTree>& trees) {
    uint32_t hnidRows = 0;
    const auto keys = TableRowIds(data, starts, hnidRows);
    if (!keys || keys->empty()) return std::nullopt;
    store::TableContext tc;
    const store::BlockStartList* s = starts.start.size() > 1 ? &starts : nullptr;
    bool read = false;
    if ((hnidRows & 0x1F) == 0) {
        auto noSubnodes = [](uint32_t, std::vector<uint8_t>&, store::BlockStartList&) { return false; };
        read = tc.Parse(data.data(), data.size(), s, noSubnodes) && tc.RowCount() > 0;
    } else {
        // The rows live in a subnode: the tree that holds it is the one
        // whose rows carry exactly the ids of the table's row index.
        std::vector<uint32_t> want = *keys;
        std::sort(want.begin(), want.end());
        want.erase(std::unique(want.begin(), want.end()), want.end());
        size_t tried = 0, matches = 0;
        store::TableContext found;
        // Old versions of one table keep old trees with the same rows:
        // they prove the table's rows when every one of them says the
        // same of each row.
        std::map<uint32_t, std::tuple<std::wstring, std::optional<uint64_t>, std::wstring>> firstRows;
        bool agree = true;
        for (const SubTree& t : trees) {
            if (!t.nids.count(hnidRows) || t.nids.count(kNidRecipientTable) || t.nids.count(kNidAttachmentTable))
                continue;
            if (++tried > kMaxTreeCandidates) break;
            store::TableContext c;
            const store::SubnodeList* list = &t.list;
            // Read as the store reads any subnode, decoded and joined.
            auto reader = [&st, list](uint32_t nid, std::vector<uint8_t>& out, store::BlockStartList& b) {
                out.clear();
                b.clear();
                RecordingSink sink(out, b);
                st.ReadSubnodeData(nid, *list, sink);
                if (sink.overflowed()) {
                    out.clear();
                    b.clear();
                }
                return !out.empty();
            };
            if (!c.Parse(data.data(), data.size(), s, reader) || c.RowCount() == 0) continue;
            // The matrix may hold spare rows past the table's own, and
            // rows left from before; the ids of the index must all be there.
            std::vector<uint32_t> got;
            for (size_t r = 0; r < c.RowCount(); ++r)
                if (auto id = c.GetInt32(r, kRowId))
                    if (std::binary_search(want.begin(), want.end(), *id)) got.push_back(*id);
            std::sort(got.begin(), got.end());
            got.erase(std::unique(got.begin(), got.end()), got.end());
            if (got != want) continue;
            std::map<uint32_t, std::tuple<std::wstring, std::optional<uint64_t>, std::wstring>> rowsOf;
            for (size_t r = 0; r < c.RowCount(); ++r)
                if (auto id = c.GetInt32(r, kRowId))
                    if (std::binary_search(want.begin(), want.end(), *id))
                        rowsOf.emplace(*id, std::make_tuple(c.GetString(r, tag::kSubject), Cell64(c, r, tag::kDeliveryTime),
                                                            c.GetString(r, tag::kDisplayName)));
            // The table's subnode reader is bound to the tree's list,
            // which lives as long as `trees`.
            if (++matches == 1) {
                found = std::move(c);
                firstRows = std::move(rowsOf);
            } else if (rowsOf != firstRows) {
                agree = false;
            }
        }
        if (matches >= 1 && agree) {
            tc = std::move(found);
            read = true;
        }
    }
    if (!read) return std::nullopt;
    const bool hierarchy = tc.FindColumn(tag::kSubfolders) != nullptr && tc.FindColumn(tag::kDisplayName) != nullptr;
    const bool contents = !hierarchy && (tc.FindColumn(tag::kDeliveryTime) != nullptr || tc.FindColumn(tag::kSubject) != nullptr);
    if (!hierarchy && !contents) return std::nullopt;
    Table t;
    t.bid = bid;
    t.hierarchy = hierarchy;
    bool allAssociated = true;
    // Only the rows the row index lists are the table's.
    const std::unordered_set<uint32_t> listed(keys->begin(), keys->end());
    std::unordered_set<uint32_t> rowSeen;
    for (size_t r = 0; r < tc.RowCount(); ++r) {
        TableRow row;
        const auto id = tc.GetInt32(r, kRowId);
        if (!id || !listed.count(*id) || !rowSeen.insert(*id).second) continue;
        row.nid = *id;
        row.text = tc.GetString(r, hierarchy ? tag::kDisplayName : tag::kSubject);
        row.messageClass = tc.GetString(r, tag::kMessageClass);
        if (hierarchy) row.containerClass = tc.GetString(r, tag::kContainerClass);
        if (auto v = Cell64(tc, r, tag::kDeliveryTime)) {
            row.time = *v;
            row.hasTime = true;
        }
        if (auto v = tc.GetInt32(r, tag::kContentCount)) row.count = *v;
        if (auto v = tc.GetInt32(r, tag::kContentUnreadCount)) {
            row.unread = *v;
            row.hasUnread = true;
        }
        if (auto v = tc.GetInt32(r, tag::kMessageFlags)) {
            row.flags = *v;
            row.hasFlags = true;
        }
        if (!row.hasFlags || !(row.flags & kFlagAssociated)) allAssociated = false;
        if (auto v = tc.GetInt32(r, tag::kMessageSize)) {
            row.size = *v;
            row.hasSize = true;
        }
        t.rows.push_back(std::move(row));
    }
    if (t.rows.empty() || (contents && allAssociated)) return std::nullopt;
    return t;
}

}  // namespace

Heads ReadHeads(store::PstStore& st, const std::vector<uint64_t>& bids, const InternalBlocks& internal,
                const std::unordered_set<uint64_t>& knownData) {
    Heads out;
    std::vector<uint8_t> data;
    for (uint64_t bid : bids) {
        if (st.Stopped()) {
            out.stopped = true;
            return out;
        }
        if (internal.notHeads.count(bid)) continue;
        const bool known = knownData.count(bid) != 0;
        if (!st.ReadRawBlock(bid, data)) continue;
        store::BlockStartList starts;
        // Trying a block decodes it under each encoding until it reads as a
        // heap. Most blocks here are no heap at all (attachment data,
        // compressed rows), and one in 256 reads as one by chance: when the
        // header's encoding is believed, such a block must not count.
        if (!st.NormalizeFoundBlock(data, bid, &starts)) continue;
        if (data.size() < 8 || data[store::layout::kHeapSignatureAt] != store::layout::kHeapSignature) continue;
        if (data[store::layout::kHeapClientAt] == store::layout::kHeapClientProperties) {
            ReadContext(st, bid, data, starts, known, out);
            continue;
        }
        if (data[store::layout::kHeapClientAt] != store::layout::kHeapClientTable || known) continue;
        if (std::optional<Table> t = ReadTable(st, bid, data, starts, internal.trees)) out.tables.push_back(std::move(*t));
    }
    return out;
}

void IdentifyFolders(std::vector<FolderPc>& folders, const std::vector<Table>& tables, const FolderTable& table,
                     MadeUpIds& ids) {
    // A hierarchy table's row with the same name and counts gives the
    // folder its node id; a row of the same table that is a folder row
    // already gives its parent.
    for (FolderPc& f : folders) {
        std::set<uint64_t> nids;
        std::set<size_t> inTables;
        for (size_t ti = 0; ti < tables.size(); ++ti) {
            if (!tables[ti].hierarchy) continue;
            for (const TableRow& r : tables[ti].rows) {
                if (r.text != f.name || r.count != f.count) continue;
                if (r.hasUnread && f.hasUnread && r.unread != f.unread) continue;
                nids.insert(r.nid);
                inTables.insert(ti);
            }
        }
        if (nids.size() != 1) continue;
        f.nid = *nids.begin();
        f.proven = true;
        f.known = table.FindNid(f.nid) >= 0;
        for (size_t ti : inTables)
            for (const TableRow& r : tables[ti].rows) {
                const long row = r.nid == f.nid ? -1 : table.FindNid(r.nid);
                if (row >= 0 && table.parentNid[static_cast<size_t>(row)] != kNidOrphans) {
                    f.parent = table.parentNid[static_cast<size_t>(row)];
                    break;
                }
            }
    }
    // Contexts no hierarchy row names are versions of a folder that one
    // does name when their name and class agree, else of one folder of
    // their own per name and class. Versions share a node id; the first
    // found makes the row.
    {
        std::map<std::pair<std::wstring, std::wstring>, std::set<uint64_t>> named;
        for (const FolderPc& f : folders)
            if (f.nid != 0) named[{f.name, f.containerClass}].insert(f.nid);
        std::map<std::pair<std::wstring, std::wstring>, uint64_t> own;
        for (FolderPc& f : folders) {
            if (f.nid != 0) continue;
            const auto key = std::make_pair(f.name, f.containerClass);
            auto it = named.find(key);
            if (it != named.end() && it->second.size() == 1) {
                f.nid = *it->second.begin();
                f.known = table.FindNid(f.nid) >= 0;
                continue;
            }
            auto [o, fresh] = own.emplace(key, 0);
            if (fresh) o->second = ids.Folder();
            f.nid = o->second;
        }
    }
    // A folder whose context is gone is still told by its parent's
    // hierarchy rows: its node id, name, class and counts.
    std::unordered_set<uint64_t> withContext;
    for (const FolderPc& f : folders) withContext.insert(f.nid);
    for (const Table& t : tables) {
        if (!t.hierarchy) continue;
        for (const TableRow& r : t.rows) {
            if ((r.nid & 0x1F) != 0x02 || r.text.empty() || withContext.count(r.nid)) continue;
            if (table.FindNid(r.nid) >= 0) continue;
            FolderPc f;
            f.bid = t.bid;
            f.name = r.text;
            f.containerClass = r.containerClass;
            f.count = r.count;
            f.hasUnread = r.hasUnread;
            f.unread = r.unread;
            f.nid = r.nid;
            f.proven = true;
            folders.push_back(std::move(f));
        }
    }
}

std::map<uint64_t, size_t> LatestFolders(const std::vector<FolderPc>& folders) {
    std::map<uint64_t, size_t> latest;
    for (size_t fi = 0; fi < folders.size(); ++fi) {
        auto [it, fresh] = latest.emplace(folders[fi].nid, fi);
        if (!fresh && folders[fi].bid > folders[it->second].bid) it->second = fi;
    }
    return latest;
}

void NameOrphanRows(std::vector<FolderPc>& folders, const std::map<uint64_t, size_t>& latest, FolderTable& table) {
    static const std::wstring kOrphanName = L"Orphan Folder_";
    std::unordered_set<uint64_t> proven;
    for (const FolderPc& f : folders)
        if (f.proven) proven.insert(f.nid);
    for (size_t r = 0; r < table.size(); ++r) {
        if (table.parentNid[r] != kNidOrphans || table.name[r].compare(0, kOrphanName.size(), kOrphanName) != 0) continue;
        auto li = latest.find(table.nid[r]);
        if (li == latest.end()) continue;
        FolderPc& f = folders[li->second];
        if (!proven.count(f.nid)) continue;
        table.name[r] = f.name;
        table.containerClass[r] = f.containerClass.empty() ? L"IPF.NOTE" : f.containerClass;
        // The scan gave such a row a count of its own; it keeps one when
        // the context counts none, as messages are listed in it.
        table.contentCount[r] = std::max<uint32_t>(f.count, 1);
        if (f.parent != kNidOrphans && f.parent != f.nid && table.FindNid(f.parent) >= 0) table.parentNid[r] = f.parent;
        f.known = false;
    }
}

std::vector<size_t> OwnContentsTables(std::vector<Table>& tables, const std::vector<FolderPc>& folders,
                                      const std::map<uint64_t, size_t>& latest,
                                      const std::unordered_map<uint64_t, uint64_t>& recordParent,
                                      const FolderTable& table) {
    std::map<uint64_t, int> claims;  // folder nid -> tables claiming it by counts
    std::vector<uint64_t> countOwner(tables.size(), 0);
    for (size_t ti = 0; ti < tables.size(); ++ti) {
        Table& t = tables[ti];
        if (t.hierarchy) continue;
        std::set<uint64_t> parents;
        for (const TableRow& r : t.rows) {
            auto it = recordParent.find(r.nid);
            if (it != recordParent.end()) parents.insert(it->second);
        }
        if (parents.size() == 1) {
            t.owner = *parents.begin();
            continue;
        }
        if (!parents.empty()) continue;
        uint32_t unread = 0;
        bool flagsKnown = true;
        for (const TableRow& r : t.rows) {
            if (!r.hasFlags) flagsKnown = false;
            if (r.hasFlags && !(r.flags & 0x01)) ++unread;
        }
        std::set<uint64_t> owners;
        // A search folder (node type 3) lists messages that live elsewhere.
        // A folder's counts are those of its latest version: an older one
        // counted what an older version of the table held.
        for (const auto& [nid, fi] : latest) {
            const FolderPc& f = folders[fi];
            if (!f.known && (f.nid & 0x1F) == 0x02 && f.count == t.rows.size() &&
                (!f.hasUnread || !flagsKnown || f.unread == unread))
                owners.insert(f.nid);
        }
        for (size_t r = 0; r < table.size(); ++r)
            if (table.parentNid[r] != kNidOrphans && table.nid[r] != kNidOrphans && table.contentCount[r] == t.rows.size())
                owners.insert(table.nid[r]);
        if (owners.size() == 1) {
            countOwner[ti] = *owners.begin();
            ++claims[countOwner[ti]];
        }
    }
    // Several tables claiming one folder: a table whose rows a later table
    // holds too is an older version of that one, and yields; those left
    // own it only when they list the same rows (copies of one version).
    std::vector<std::vector<uint64_t>> rowSets(tables.size());
    // A search folder's table lists messages of other folders: it is
    // nobody's later version. Its counts are those of a search folder.
    std::set<size_t> searchCounts;
    for (const auto& [nid, fi] : latest)
        if ((nid & 0x1F) == 0x03) searchCounts.insert(folders[fi].count);
    std::vector<bool> searchLike(tables.size(), false);
    for (size_t ti = 0; ti < tables.size(); ++ti) {
        for (const TableRow& r : tables[ti].rows) rowSets[ti].push_back(r.nid);
        std::sort(rowSets[ti].begin(), rowSets[ti].end());
        searchLike[ti] = searchCounts.count(tables[ti].rows.size()) != 0;
    }
    auto superseded = [&](size_t ti) {
        const std::vector<uint64_t>& mine = rowSets[ti];
        for (size_t o = 0; o < tables.size(); ++o) {
            if (o == ti || tables[o].hierarchy || tables[o].bid <= tables[ti].bid || searchLike[o]) continue;
            const std::vector<uint64_t>& theirs = rowSets[o];
            if (theirs.size() >= mine.size() && std::includes(theirs.begin(), theirs.end(), mine.begin(), mine.end()))
                return true;
        }
        return false;
    };
    for (auto& [nid, n] : claims) {
        if (n < 2) continue;
        std::vector<size_t> left;
        for (size_t ti = 0; ti < tables.size(); ++ti)
            if (countOwner[ti] == nid && !superseded(ti)) left.push_back(ti);
        bool same = !left.empty();
        for (size_t ti : left) same = same && rowSets[ti] == rowSets[left.front()];
        for (size_t ti = 0; ti < tables.size(); ++ti)
            if (countOwner[ti] == nid) countOwner[ti] = 0;
        if (!same) continue;
        for (size_t ti : left) countOwner[ti] = nid;
        n = 1;
    }
    for (size_t ti = 0; ti < tables.size(); ++ti)
        if (countOwner[ti] != 0 && claims[countOwner[ti]] == 1) tables[ti].owner = countOwner[ti];
    // Tables no folder owns are grouped by the rows they share: the stale
    // versions of one folder's table.
    std::vector<size_t> group(tables.size());
    for (size_t i = 0; i < group.size(); ++i) group[i] = i;
    auto find = [&](size_t x) {
        while (group[x] != x) x = group[x] = group[group[x]];
        return x;
    };
    std::unordered_map<uint64_t, size_t> firstTable;
    for (size_t ti = 0; ti < tables.size(); ++ti) {
        if (tables[ti].hierarchy || tables[ti].owner != 0) continue;
        for (const TableRow& r : tables[ti].rows) {
            auto [it, fresh] = firstTable.emplace(r.nid, ti);
            if (!fresh) group[find(ti)] = find(it->second);
        }
    }
    for (size_t i = 0; i < group.size(); ++i) group[i] = find(i);
    return group;
}

RowMatcher::RowMatcher(const std::vector<Table>& tables) : tables_(tables) {
    for (size_t ti = 0; ti < tables.size(); ++ti)
        if (!tables[ti].hierarchy)
            for (size_t ri = 0; ri < tables[ti].rows.size(); ++ri) rowsByTime_[tables[ti].rows[ri].time].push_back({ti, ri});
}

std::vector<std::pair<size_t, size_t>> RowMatcher::Match(const MessagePc& m) const {
    std::vector<std::pair<size_t, size_t>> match;
    auto it = rowsByTime_.find(m.time);
    if (it == rowsByTime_.end()) return match;
    for (const auto& [ti, ri] : it->second) {
        const TableRow& r = tables_[ti].rows[ri];
        if (r.text != m.subject) continue;
        if (!r.messageClass.empty() && r.messageClass != m.messageClass) continue;
        if (r.hasSize && m.hasSize && r.size != m.size) continue;
        match.push_back({ti, ri});
    }
    return match;
}

std::vector<bool> FindOlderVersions(const std::vector<MessagePc>& messages, const std::vector<Table>& tables,
                                    const RowMatcher& rows) {
    std::vector<bool> olderVersion(messages.size(), false);
    std::map<uint64_t, size_t> newest;  // node id -> message
    std::vector<uint64_t> nodeOf(messages.size(), 0);
    for (size_t mi = 0; mi < messages.size(); ++mi) {
        std::set<uint64_t> nids;
        for (const auto& [ti, ri] : rows.Match(messages[mi])) nids.insert(tables[ti].rows[ri].nid);
        if (nids.size() != 1) continue;
        nodeOf[mi] = *nids.begin();
        auto [it, fresh] = newest.emplace(nodeOf[mi], mi);
        if (!fresh && messages[mi].bid > messages[it->second].bid) it->second = mi;
    }
    for (size_t mi = 0; mi < messages.size(); ++mi)
        if (nodeOf[mi] != 0 && newest[nodeOf[mi]] != mi) olderVersion[mi] = true;
    // An older context no row lists (its size changed since) is still a
    // version of the one node whose newer context has its subject,
    // delivery time and class.
    std::map<std::tuple<std::wstring, uint64_t, std::wstring>, std::set<uint64_t>> nodesByKey;
    for (size_t mi = 0; mi < messages.size(); ++mi)
        if (nodeOf[mi] != 0)
            nodesByKey[{messages[mi].subject, messages[mi].time, messages[mi].messageClass}].insert(nodeOf[mi]);
    for (size_t mi = 0; mi < messages.size(); ++mi) {
        const MessagePc& m = messages[mi];
        if (nodeOf[mi] != 0 || m.time == 0 || !rows.Match(m).empty()) continue;
        auto it = nodesByKey.find({m.subject, m.time, m.messageClass});
        if (it == nodesByKey.end() || it->second.size() != 1) continue;
        if (messages[newest[*it->second.begin()]].bid > m.bid) olderVersion[mi] = true;
    }
    return olderVersion;
}

std::vector<uint64_t> FindRecordedNodes(const std::vector<MessagePc>& messages, std::vector<bool>& olderVersion,
                                        const std::vector<MessagePc>& reachable,
                                        const std::unordered_map<uint64_t, uint64_t>& nodeOfData,
                                        const RowMatcher& rows) {
    using Key = std::tuple<std::wstring, uint64_t, std::wstring>;
    struct Recorded {
        uint64_t nid, bid;
        std::wstring messageId;
    };
    std::map<Key, std::vector<Recorded>> byKey;
    for (const MessagePc& r : reachable) {
        auto n = nodeOfData.find(r.bid);
        if (n == nodeOfData.end()) continue;
        byKey[{r.subject, r.time, r.messageClass}].push_back({n->second, r.bid, r.messageId});
    }
    std::vector<uint64_t> node(messages.size(), 0);
    for (size_t mi = 0; mi < messages.size(); ++mi) {
        const MessagePc& m = messages[mi];
        if (olderVersion[mi] || (m.time == 0 && m.messageId.empty()) || !rows.Match(m).empty()) continue;
        auto it = byKey.find({m.subject, m.time, m.messageClass});
        if (it == byKey.end()) continue;
        std::set<uint64_t> nids;
        uint64_t newest = 0;
        for (const Recorded& r : it->second) {
            if (!m.messageId.empty() && !r.messageId.empty() && r.messageId != m.messageId) continue;
            nids.insert(r.nid);
            newest = std::max(newest, r.bid);
        }
        if (nids.size() != 1) continue;
        if (newest > m.bid)
            olderVersion[mi] = true;
        else
            node[mi] = *nids.begin();
    }
    return node;
}

std::vector<Placed> PlaceMessages(const std::vector<MessagePc>& messages, const std::vector<bool>& olderVersion,
                                  const std::vector<Table>& tables, const std::vector<size_t>& groups,
                                  const RowMatcher& rows, const std::function<uint64_t(uint64_t nid)>& newestRecord,
                                  const std::vector<uint64_t>& recordedNode,
                                  const std::unordered_map<uint64_t, uint64_t>& recordParent, MadeUpIds& ids) {
    std::vector<Placed> placed;
    std::unordered_set<uint64_t> takenNids;
    for (size_t mi = 0; mi < messages.size(); ++mi) {
        if (olderVersion[mi]) continue;
        const std::vector<std::pair<size_t, size_t>> match = rows.Match(messages[mi]);
        // A node the records reach is listed through them already.
        bool reached = false;
        for (const auto& [ti, ri] : match) {
            const uint64_t bid = newestRecord(tables[ti].rows[ri].nid);
            reached = reached || (bid != 0 && bid >= messages[mi].bid);
        }
        if (reached) continue;
        // The one folder whose tables list it; else one group of unowned
        // tables (search folders list messages of other folders, so an
        // owned table outweighs them).
        std::set<uint64_t> owners;
        std::set<size_t> inGroups;
        for (const auto& [ti, ri] : match) {
            if (tables[ti].owner != 0)
                owners.insert(tables[ti].owner);
            else
                inGroups.insert(groups[ti]);
        }
        Placed p{mi, 0, 0, -1};
        if (match.empty() && recordedNode[mi] != 0) {
            // The newest version of a node the records name: in their folder.
            p.nid = recordedNode[mi];
            auto parent = recordParent.find(p.nid);
            if (parent != recordParent.end()) p.owner = parent->second;
            takenNids.insert(p.nid);
            placed.push_back(p);
            continue;
        }
        std::vector<std::pair<size_t, size_t>> from;
        if (owners.size() == 1) {
            p.owner = *owners.begin();
            for (const auto& [ti, ri] : match)
                if (tables[ti].owner == p.owner) from.push_back({ti, ri});
        } else if (owners.empty() && inGroups.size() == 1) {
            p.group = static_cast<long>(*inGroups.begin());
            from = match;
        }
        for (const auto& [ti, ri] : from) {
            const uint64_t n = tables[ti].rows[ri].nid;
            if (takenNids.count(n)) continue;
            p.nid = n;
            break;
        }
        if (p.nid == 0) p.nid = ids.Message();
        takenNids.insert(p.nid);
        placed.push_back(p);
    }
    return placed;
}

TreeChoice ChooseTreesByLikeness(const std::vector<SubTree>& trees, const std::vector<MessagePc>& messages,
                                 const std::vector<MessagePc>& reachable, const std::vector<bool>& olderVersion) {
    std::map<std::tuple<bool, std::wstring, std::wstring, std::wstring>, std::vector<size_t>> treesByKey;
    std::vector<std::vector<uint64_t>> treeValues(trees.size());
    for (size_t i = 0; i < trees.size(); ++i) {
        const SubTree& t = trees[i];
        treesByKey[{t.attach, t.to, t.cc, t.bcc}].push_back(i);
        for (uint64_t n : t.nids)
            if ((n & 0x1F) == kNidTypeValue) treeValues[i].push_back(n);
        std::sort(treeValues[i].begin(), treeValues[i].end());
    }
    TreeChoice choice;
    choice.treeOf.assign(messages.size(), -1);
    choice.unnamedTakers.assign(trees.size(), 0);
    auto candidates = [&](const MessagePc& m) {
        std::vector<size_t> out;
        const bool attach = (m.flags & kFlagHasAttach) != 0;
        if (!attach && m.subnodeNids.empty() && m.to.empty() && m.cc.empty() && m.bcc.empty()) return out;
        if (!m.hasDisplay) return out;
        auto it = treesByKey.find({attach, m.to, m.cc, m.bcc});
        if (it == treesByKey.end()) return out;
        std::vector<uint64_t> values;
        for (uint64_t sn : m.subnodeNids)
            if ((sn & 0x1F) == kNidTypeValue) values.push_back(sn);
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        for (size_t ti : it->second) {
            const SubTree& t = trees[ti];
            if (!(m.to.empty() && m.cc.empty() && m.bcc.empty()) && !t.nids.count(kNidRecipientTable)) continue;
            bool all = true;
            for (uint64_t sn : m.subnodeNids) all = all && t.nids.count(sn) != 0;
            if (!all || treeValues[ti] != values) continue;
            out.push_back(ti);
        }
        return out;
    };
    for (size_t mi = 0; mi < messages.size(); ++mi) {
        if (olderVersion[mi]) continue;
        const std::vector<size_t> c = candidates(messages[mi]);
        for (size_t ti : c) {
            ++choice.takers[ti];
            if (messages[mi].messageId.empty()) ++choice.unnamedTakers[ti];
        }
        if (c.size() == 1) choice.treeOf[mi] = static_cast<long>(c.front());
    }
    for (const MessagePc& m : reachable)
        for (size_t ti : candidates(m)) {
            ++choice.takers[ti];
            if (m.messageId.empty()) ++choice.unnamedTakers[ti];
        }
    for (size_t i = 0; i < trees.size(); ++i)
        if (trees[i].known) ++choice.takers[i];
    return choice;
}

HeaderSource StoreHeaderSource(store::PstStore& st, const std::vector<SubTree>& trees) {
    HeaderSource s;
    s.messageId = [&st, &trees](size_t tree, uint64_t nid, bool wide) { return HeaderMessageId(st, trees[tree], nid, wide); };
    s.referenceCount = [&st](uint64_t bid) { return st.BlockReferenceCount(bid); };
    s.stopped = [&st] { return st.Stopped(); };
    return s;
}

// It holds against messages that could take the tree by likeness alone only
// when each of those has an id of its own, a different one; a tree a node
// record names is never taken, and an id two contexts share (versions,
// copies) proves nothing.
void ProveTreesByMessageId(const std::vector<SubTree>& trees, const std::vector<MessagePc>& messages,
                           const std::vector<MessagePc>& reachable, const std::vector<bool>& olderVersion,
                           const HeaderSource& source, TreeChoice& choice) {
    std::vector<long>& treeOf = choice.treeOf;
    std::map<size_t, int>& treeTakers = choice.takers;
    const std::vector<uint32_t>& unnamedTakers = choice.unnamedTakers;
    auto ownsOne = [&](size_t mi) { return choice.Owns(mi); };
    // The messages each tree was the one likeness choice of, so that a
    // proof can take it from them.
    std::map<size_t, std::vector<size_t>> chosenBy;
    for (size_t mi = 0; mi < messages.size(); ++mi)
        if (treeOf[mi] >= 0) chosenBy[static_cast<size_t>(treeOf[mi])].push_back(mi);
    auto takeFromLookAlikes = [&](size_t ti) {
        const auto it = chosenBy.find(ti);
        if (it == chosenBy.end()) return;
        for (size_t other : it->second)
            if (treeOf[other] == static_cast<long>(ti)) treeOf[other] = -1;
    };
    // The subnodes that hold some waiting message's headers.
    std::set<std::pair<uint64_t, bool>> wanted;
    std::map<std::wstring, int> idCount;
    for (const MessagePc& m : reachable)
        if (!m.messageId.empty()) ++idCount[m.messageId];
    for (size_t mi = 0; mi < messages.size(); ++mi) {
        const MessagePc& m = messages[mi];
        // An id two messages share (copies) proves neither; the older
        // contexts of one message are that message, counted once.
        if (m.messageId.empty() || olderVersion[mi]) continue;
        ++idCount[m.messageId];
        if (!olderVersion[mi] && !ownsOne(mi) && m.headersNid != 0) wanted.insert({m.headersNid, m.headersWide});
    }
    if (wanted.empty()) return;
    // Each tree's headers, read once per subnode some message wants.
    std::map<std::tuple<uint64_t, bool, std::wstring>, std::vector<size_t>> byId;
    for (size_t ti = 0; ti < trees.size(); ++ti) {
        if (source.stopped()) return;
        for (const auto& [nid, wide] : wanted) {
            if (!trees[ti].nids.count(nid)) continue;
            std::wstring id = source.messageId(ti, nid, wide);
            if (!id.empty()) byId[{nid, wide, std::move(id)}].push_back(ti);
        }
    }
    std::map<size_t, std::vector<size_t>> proposed;  // tree -> messages its headers prove
    for (size_t mi = 0; mi < messages.size(); ++mi) {
        const MessagePc& m = messages[mi];
        if (olderVersion[mi] || ownsOne(mi) || m.headersNid == 0 || m.messageId.empty()) continue;
        if (idCount[m.messageId] != 1) continue;
        auto it = byId.find({m.headersNid, m.headersWide, m.messageId});
        if (it == byId.end()) continue;
        // Several trees with its headers are versions of its tree (a
        // message rewritten leaves its older tree behind): the newest, the
        // highest block id, is the one it has now.
        size_t ti = it->second.front();
        for (size_t o : it->second)
            if (trees[o].bid > trees[ti].bid) ti = o;
        const SubTree& t = trees[ti];
        if (t.known) continue;
        // Every look-alike must have an id of its own. None has this one:
        // the id is counted once among all messages, reached ones too.
        if (unnamedTakers[ti] != 0) continue;
        // The rest must agree too: every value the heap names is in the
        // tree, and attachments just when the message says so.
        bool all = true;
        for (uint64_t sn : m.subnodeNids) all = all && t.nids.count(sn) != 0;
        const bool attach = (m.flags & kFlagHasAttach) != 0;
        if (!all || attach != t.attach) continue;
        proposed[ti].push_back(mi);
    }
    // Copies of one message (contexts of their own, one Message-ID) may
    // share one tree, the store counting a reference from each: the tree
    // with their headers is theirs when the block index counts just as many
    // references as there are copies, and no copy is reached otherwise.
    std::map<std::wstring, std::vector<size_t>> copies;
    for (size_t mi = 0; mi < messages.size(); ++mi) {
        const MessagePc& m = messages[mi];
        if (olderVersion[mi] || ownsOne(mi) || m.headersNid == 0 || m.messageId.empty()) continue;
        if (idCount[m.messageId] > 1) copies[m.messageId].push_back(mi);
    }
    for (const auto& [id, group] : copies) {
        if (static_cast<int>(group.size()) != idCount[id]) continue;
        std::set<size_t> found;
        for (size_t mi : group) {
            auto it = byId.find({messages[mi].headersNid, messages[mi].headersWide, id});
            if (it == byId.end()) break;
            size_t ti = it->second.front();
            for (size_t o : it->second)
                if (trees[o].bid > trees[ti].bid) ti = o;
            found.insert(ti);
        }
        if (found.size() != 1) continue;
        const size_t ti = *found.begin();
        const SubTree& t = trees[ti];
        if (t.known || proposed.count(ti)) continue;
        // Look-alikes outside the group have ids of their own (every
        // context with this id is in the group, as the count says).
        bool fits = unnamedTakers[ti] == 0;
        for (size_t mi : group) {
            const MessagePc& m = messages[mi];
            for (uint64_t sn : m.subnodeNids) fits = fits && t.nids.count(sn) != 0;
            fits = fits && ((m.flags & kFlagHasAttach) != 0) == t.attach;
        }
        if (!fits || source.referenceCount(t.bid) != group.size() + 1) continue;
        takeFromLookAlikes(ti);
        for (size_t mi : group) treeOf[mi] = static_cast<long>(ti);
        treeTakers[ti] = 1;
    }
    for (const auto& [ti, who] : proposed) {
        if (who.size() != 1) continue;
        const size_t mi = who.front();
        // Look-alikes that had this tree as their one choice lose it: its
        // headers name another message.
        takeFromLookAlikes(ti);
        treeOf[mi] = static_cast<long>(ti);
        treeTakers[ti] = 1;
    }
}


size_t AppendRowsAndItems(const std::vector<Placed>& placed, const std::vector<MessagePc>& messages,
                          const std::vector<SubTree>& trees, TreeChoice& choice, const std::vector<FolderPc>& folders,
                          const std::map<uint64_t, size_t>& latest,
                          const std::unordered_map<uint64_t, uint64_t>& recordedTree, FolderTable& table,
                          int& orphanNumber, MadeUpIds& ids, std::vector<RebuiltItem>& items) {
    size_t underOrphans = 0;
    std::map<uint64_t, uint64_t> rowOfOwner;  // owner nid -> folder row nid
    std::map<size_t, uint64_t> rowOfUnowned;  // table group -> folder row nid
    uint64_t lostRow = 0;
    auto orphanRow = [&](uint32_t count) {
        wchar_t name[64];
        std::swprintf(name, 64, L"Orphan Folder_%d", orphanNumber++);
        const uint64_t nid = ids.Folder();
        table.Append(name, L"IPF.NOTE", nid, kNidOrphans, count);
        ++underOrphans;
        return nid;
    };
    std::map<uint64_t, uint32_t> perOwner;
    std::map<size_t, uint32_t> perUnowned;
    uint32_t lostCount = 0;
    for (const Placed& p : placed) {
        if (p.owner != 0)
            ++perOwner[p.owner];
        else if (p.group >= 0)
            ++perUnowned[static_cast<size_t>(p.group)];
        else
            ++lostCount;
    }
    for (const auto& [owner, n] : perOwner) {
        if (table.FindNid(owner) >= 0) {
            rowOfOwner[owner] = owner;
            continue;
        }
        auto li = latest.find(owner);
        if (li != latest.end()) {
            const FolderPc& f = folders[li->second];
            if (f.known) continue;
            const bool parentKnown = f.parent != kNidOrphans && table.FindNid(f.parent) >= 0;
            table.Append(f.name, f.containerClass.empty() ? L"IPF.NOTE" : f.containerClass, f.nid,
                         parentKnown ? f.parent : kNidOrphans, std::max(f.count, n));
            if (!parentKnown) ++underOrphans;
            rowOfOwner[owner] = owner;
        }
    }
    for (const auto& [ti, n] : perUnowned) rowOfUnowned[ti] = orphanRow(n);
    for (const Placed& p : placed) {
        const MessagePc& m = messages[p.message];
        RebuiltItem item;
        item.nid = p.nid;
        item.bidData = m.bid;
        const long tree = choice.treeOf[p.message];
        if (tree >= 0 && choice.takers[static_cast<size_t>(tree)] == 1) item.bidSub = trees[static_cast<size_t>(tree)].bid;
        if (auto r = recordedTree.find(p.nid); r != recordedTree.end() && r->second != 0) item.bidSub = r->second;
        uint64_t folder = 0;
        if (p.owner != 0) {
            auto it = rowOfOwner.find(p.owner);
            if (it != rowOfOwner.end()) folder = it->second;
        } else if (p.group >= 0) {
            folder = rowOfUnowned[static_cast<size_t>(p.group)];
        }
        if (folder == 0) {
            if (lostRow == 0) lostRow = orphanRow(lostCount);
            folder = lostRow;
        }
        item.folderNid = folder;
        items.push_back(item);
    }
    return underOrphans;
}

}  // namespace scan::rebuild
