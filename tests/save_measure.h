#pragma once

// Recovery measured by what a user gets: the files a save writes. A store
// (pristine or damaged) is scanned and every folder saved as EML; each file
// is read back into its key (subject, date, message id), its folder's name,
// its body and its attachments, so the files of a damaged copy can be
// matched to the pristine save's. The pristine store also yields each
// message's blocks, so that an upper bound can be told for a cut file or
// pages overwritten with noise.
#include <cstdint>
#include <ctime>

#include <gmime/gmime.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "export/save_driver.h"
#include "mime/mime_kit.h"
#include "platform/text.h"
#include "prepare/item_preparer.h"
#include "scan/scan_job.h"
#include "store/layout.h"
#include "store/named_props.h"
#include "store/types.h"
#include "tests/recording_sinks.h"
#include "tests/test_support.h"

namespace testing_support {

struct SavedMail {
    std::wstring subject, date, messageId;
    std::wstring folder;  // the name of the folder the file went into
    size_t body = 0;      // fingerprint of the plain and HTML bodies
    bool bodyEmpty = true;
    std::multiset<std::pair<std::wstring, size_t>> attachments;  // name, data fingerprint
    std::tuple<std::wstring, std::wstring, std::wstring> Key() const { return {subject, date, messageId}; }
};

inline bool ReadSavedMail(const std::filesystem::path& file, SavedMail& m) {
    mime::MimeKit kit;
    if (!kit.LoadEml(file)) return false;
    m.subject = kit.GetSubject();
    m.date = kit.GetHeaderField(L"Date");
    // An item without a date of its own is dated when it is saved; that
    // date says nothing about the item. A date is kept as its instant: a
    // copy that lost its header's Date is dated from the item's own times,
    // the same instant written in another zone.
    const std::string narrow = platform::WideToUtf8(m.date);
    if (GDateTime* when = g_mime_utils_header_decode_date(narrow.c_str())) {
        const int64_t t = g_date_time_to_unix(when);
        g_date_time_unref(when);
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        m.date = (t > now - 3 * 86400 && t < now + 3 * 86400) ? std::wstring() : std::to_wstring(t);
    }
    m.messageId = kit.GetHeaderField(L"Message-ID");
    const std::wstring text = kit.GetPlainTextBody(), html = kit.GetHtmlBody();
    m.bodyEmpty = text.empty() && html.empty();
    m.body = std::hash<std::wstring>{}(text + L"\x1F" + html);
    for (size_t i = 0; i < kit.GetNumAttachments(); ++i) {
        const std::vector<uint8_t> d = kit.GetAttachmentData(i);
        m.attachments.insert(
            {kit.GetAttachmentFilename(i), std::hash<std::string>{}(std::string(d.begin(), d.end()))});
    }
    return true;
}

class SilentPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring&) override {}
    bool AskYesNo(const std::wstring&) override { return false; }
};

// Scans `store` (advanced or Standard), ticks every folder and saves all as
// EML files; returns what the files hold.
inline std::vector<SavedMail> SaveEverything(const std::filesystem::path& storePath, bool advanced) {
    std::vector<SavedMail> out;
    scan::FolderTreeModel tree;
    RecordingStatusSink status;
    SilentPrompt prompt;
    scan::ScanJob job(tree, status, prompt);
    if (!job.RunScan(storePath, advanced)) return out;
    scan::CVardentPstParser& p = *job.parser();
    bool any = false;
    for (scan::TreeItem t : p.folderTable.treeItem)
        if (t != scan::kTreeRoot) {
            tree.SetCheck(t, true);
            any = true;
        }
    if (!any) return out;
    ScratchDir dest;
    export_::SaveDriver driver(p, status, prompt);
    export_::SaveOptions o;
    o.destinationPath = dest.path().wstring();
    o.removeIpmSubtree = true;
    driver.SaveSelectedFolders(o);
    for (const auto& f : driver.savedFiles) {
        SavedMail m;
        if (!ReadSavedMail(f, m)) continue;
        m.folder = platform::PathToWide(f.parent_path().filename());
        out.push_back(std::move(m));
    }
    return out;
}

// One message node of a pristine store: its key as the save would write it
// and the file extents of every block it needs (data tree, subnode tree,
// every subnode's data).
struct PristineNode {
    uint64_t nid = 0;
    SavedMail mail;
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // offset, length on disk
};

inline void CollectNodeBlocks(store::PstStore& st, uint64_t bid, std::vector<std::pair<uint64_t, uint64_t>>& out,
                              int depth = 0) {
    if (bid == 0 || depth > 8) return;
    uint64_t off = 0, size = 0;
    if (!st.FindBlock(bid, off, size)) return;
    const store::layout::Variant v = st.variant();
    const uint64_t align = store::layout::BlockAlignment(v);
    const uint64_t span = (size + store::layout::BlockTrailerSize(v) + align - 1) / align * align;
    out.push_back({off, span});
    if ((bid & 2) == 0) return;  // a leaf: data only
    std::vector<uint8_t> raw;
    if (!st.ReadRawAt(off, size, raw) || raw.size() < 8) return;
    const size_t w = store::layout::IdWidth(v);
    const uint16_t cEnt = store::Le16(raw.data() + 2);
    if (raw[0] == store::layout::kBlockTypeDataTree) {
        for (size_t i = 0; i < cEnt && 8 + (i + 1) * w <= raw.size(); ++i)
            CollectNodeBlocks(st, w == 4 ? store::Le32(raw.data() + 8 + i * w) : store::Le64(raw.data() + 8 + i * w),
                              out, depth + 1);
    } else if (raw[0] == store::layout::kBlockTypeSubnodes) {
        const size_t h = store::layout::SubnodeHeader(v);
        if (raw[1] == 0) {
            const size_t ew = store::layout::SubnodeLeafWidth(v);
            for (size_t i = 0; i < cEnt && h + (i + 1) * ew <= raw.size(); ++i) {
                const store::layout::SubnodeLeaf e = store::layout::ReadSubnodeLeaf(v, raw.data() + h + i * ew);
                CollectNodeBlocks(st, e.bidData, out, depth + 1);
                CollectNodeBlocks(st, e.bidSub, out, depth + 1);
            }
        } else {
            const size_t ew = store::layout::SubnodeChildWidth(v);
            for (size_t i = 0; i < cEnt && h + (i + 1) * ew <= raw.size(); ++i)
                CollectNodeBlocks(st, store::layout::ReadSubnodeChild(v, raw.data() + h + i * ew), out, depth + 1);
        }
    }
}

// Every message the node index of a pristine store reaches, built as the
// save builds it.
inline std::vector<PristineNode> PristineNodes(const std::filesystem::path& storePath) {
    std::vector<PristineNode> out;
    ScratchDir work;
    store::PstStore st(work.path() / "w");
    if (!st.OpenStore(storePath)) return out;
    st.CollectFolders();
    store::LoadNamedPropertyMap(st);
    prepare::ItemPreparer item(st);
    item.outlookExpressSave = true;
    struct Msg {
        uint64_t nid, data, sub;
    };
    std::vector<Msg> msgs;
    for (size_t i = 0; i < st.folderNodes().size(); ++i)
        st.ForEachMessage(st.folderNodes().nid[i],
                          [&](uint64_t d, uint64_t n, uint64_t s) { msgs.push_back({n, d, s}); });
    for (const Msg& m : msgs) {
        PristineNode node;
        node.nid = m.nid;
        const std::filesystem::path f = item.PrepareItem(m.data, m.sub);
        const prepare::CurrentItem& ci = item.currentItem;
        if (ci.sender.empty() && ci.subject.empty() && ci.deliveryTime == 0) continue;
        if (f.empty() || !ReadSavedMail(f, node.mail)) continue;
        CollectNodeBlocks(st, m.data, node.extents);
        CollectNodeBlocks(st, m.sub, node.extents);
        out.push_back(std::move(node));
    }
    return out;
}

// How the files of a damaged copy compare with the pristine save's.
struct SaveMeasure {
    size_t pristine = 0;   // files of the pristine save
    size_t saved = 0;      // files of the damaged copy matched to a pristine file
    size_t ownFolder = 0;  // of those, in a folder of the pristine file's folder name
    size_t intact = 0;     // of those, with the pristine body and attachments
    size_t extra = 0;      // files matching no pristine file, or a pristine file matched already
    size_t foreign = 0;    // files carrying another message's body or an attachment their own lacks
};

inline SaveMeasure CompareSaves(const std::vector<SavedMail>& pristine, const std::vector<SavedMail>& damaged) {
    SaveMeasure r;
    r.pristine = pristine.size();
    std::multimap<std::tuple<std::wstring, std::wstring, std::wstring>, size_t> byKey;
    for (size_t i = 0; i < pristine.size(); ++i) byKey.insert({pristine[i].Key(), i});
    // Bodies that only one pristine message has: finding one on another
    // message's file means that file carries another message's body.
    std::map<size_t, size_t> bodyCount;
    for (const auto& p : pristine)
        if (!p.bodyEmpty) ++bodyCount[p.body];
    std::set<size_t> allBodies;
    for (const auto& [b, n] : bodyCount)
        if (n == 1) allBodies.insert(b);
    // A file whose key lost a part (its date or message id came from
    // transport headers the damage took) is still that message for telling
    // what is foreign: any part of the key left names its own.
    // Attachment names that only one pristine message has.
    std::map<std::wstring, std::set<size_t>> nameOwners;
    for (size_t i = 0; i < pristine.size(); ++i)
        for (const auto& a : pristine[i].attachments) nameOwners[a.first].insert(i);
    std::vector<bool> used(pristine.size(), false);
    for (const SavedMail& d : damaged) {
        auto [lo, hi] = byKey.equal_range(d.Key());
        std::vector<size_t> own;
        for (auto it = lo; it != hi; ++it) own.push_back(it->second);
        if (own.empty()) {
            for (size_t i = 0; i < pristine.size(); ++i) {
                const SavedMail& p = pristine[i];
                if ((!p.messageId.empty() && p.messageId == d.messageId) || (!p.date.empty() && p.date == d.date) ||
                    p.subject == d.subject)
                    own.push_back(i);
            }
        }
        // A file that kept no part of its key (its context was damaged) and
        // no body of another message is the remains of the one message whose
        // attachments it holds (by name: their data may be damaged too): the
        // subnodes of a node read through its own record.
        if (own.empty() && d.subject.empty() && d.date.empty() && d.messageId.empty() && !d.attachments.empty() &&
            (d.bodyEmpty || allBodies.count(d.body) == 0)) {
            std::vector<size_t> holders;
            for (size_t i = 0; i < pristine.size(); ++i) {
                bool all = true;
                for (const auto& a : d.attachments) {
                    bool has = false;
                    for (const auto& pa : pristine[i].attachments) has = has || pa.first == a.first;
                    all = all && has;
                }
                if (all) holders.push_back(i);
            }
            if (holders.size() == 1) own = holders;
        }
        // Another message's body, or another message's attachment.
        // Attachments are told by name: an embedded message's file is built
        // anew with each save, so its bytes differ from save to save.
        bool ownBody = false;
        std::set<std::wstring> ownAttachments;
        for (size_t i : own) {
            ownBody = ownBody || pristine[i].body == d.body;
            for (const auto& a : pristine[i].attachments) ownAttachments.insert(a.first);
        }
        bool foreign = !d.bodyEmpty && !ownBody && allBodies.count(d.body) != 0;
        for (const auto& a : d.attachments) {
            auto it = nameOwners.find(a.first);
            if (ownAttachments.count(a.first) == 0 && it != nameOwners.end() && it->second.size() == 1) foreign = true;
        }
        if (foreign) ++r.foreign;
        if (foreign && std::getenv("MEASURE_DEBUG")) {
            std::fprintf(stderr, "foreign: [%ls] [%ls] [%ls] in [%ls], own %zu, body own %d\n", d.subject.c_str(),
                         d.date.c_str(), d.messageId.c_str(), d.folder.c_str(), own.size(), int(ownBody));
            for (const auto& a : d.attachments) std::fprintf(stderr, "   attachment %s\n", platform::WideToUtf8(a.first).c_str());
            for (const auto& p : pristine)
                if (p.body == d.body)
                    std::fprintf(stderr, "   body of [%ls] [%ls] [%ls]\n", p.subject.c_str(), p.date.c_str(),
                                 p.messageId.c_str());
        }
        // The best unused pristine file of this key: same folder, same body.
        long best = -1;
        int bestScore = -1;
        for (auto it = lo; it != hi; ++it) {
            const SavedMail& p = pristine[it->second];
            if (used[it->second]) continue;
            const int score = (p.folder == d.folder ? 2 : 0) + (p.body == d.body ? 1 : 0);
            if (score > bestScore) {
                bestScore = score;
                best = static_cast<long>(it->second);
            }
        }
        if (best < 0) {  // no pristine file of this key, or all matched already
            ++r.extra;
            continue;
        }
        used[static_cast<size_t>(best)] = true;
        const SavedMail& p = pristine[static_cast<size_t>(best)];
        ++r.saved;
        if (p.folder == d.folder) ++r.ownFolder;
        if (p.body == d.body && p.attachments == d.attachments) ++r.intact;
    }
    return r;
}

}  // namespace testing_support
