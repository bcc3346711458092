// Recovery: damaged copies of the sample stores open and scan without a
// crash or a hang, and the advanced scan still reaches the messages that
// survive in the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "scan/scan_job.h"
#include "store/heap.h"
#include "tests/damage_kit.h"
#include "tests/recording_sinks.h"

using namespace testing_support;

namespace {

// Messages and questions go into one list in call order, so a test can check both how many there
// were and their text. Questions are answered no, so a scan here can't rely on a yes.
class RecordingPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring& t) override { messages.push_back(t); }
    bool AskYesNo(const std::wstring& t) override {
        messages.push_back(t);
        return false;
    }
    std::vector<std::wstring> messages;
};

// A message as the undamaged store files it: its node, its folder's node and its data block's id.
// These ids are later looked up in the damaged copy.
struct MessageNode {
    uint64_t nid, parent, dataBid;
};

// Lists the messages of an undamaged store as the yardstick for the damaged copies. CollectFolders
// has to run before folderNodes is read. The result is empty when the store does not open.
std::vector<MessageNode> PristineMessages(const std::filesystem::path& p) {
    std::vector<MessageNode> out;
    store::PstStore st;
    if (!st.OpenStore(p)) return out;
    st.CollectFolders();
    for (size_t i = 0; i < st.folderNodes().size(); ++i) {
        const uint64_t parent = st.folderNodes().nid[i];
        // The callback hands over the data block id first, then the node id, then the subnode
        // block id, which is not needed here. MessageNode takes them in another order.
        st.ForEachMessage(parent, [&](uint64_t d, uint64_t n, uint64_t) { out.push_back({n, parent, d}); });
    }
    return out;
}

// Whether the scanned parser would list and read the message: a folder row
// (real or orphan) carries its parent, the node index or the page scan names
// it under that parent, and its data block reads as a property context.
bool Reached(scan::CVardentPstParser& parser, const MessageNode& m,
             const std::set<std::pair<uint64_t, uint64_t>>& scanned) {
    if (parser.folderTable.FindNid(m.parent) < 0) return false;
    bool listed = scanned.count({m.nid, m.parent}) != 0;
    // The damaged copy's node index is walked only when the page scan did not already name this
    // node under this parent; either source is enough.
    if (!listed) {
        parser.store.ForEachMessage(m.parent, [&](uint64_t, uint64_t n, uint64_t) {
            if (n == m.nid) listed = true;
        });
    }
    if (!listed) return false;
    std::vector<uint8_t> data;
    if (!parser.store.ReadRawBlock(m.dataBid, data)) return false;
    store::BlockStartList starts;
    // The block id goes in as its low and high 32-bit halves. This step must stay between the raw
    // read and the parse, since ReadPcRecords takes the block starts passed here.
    parser.store.NormalizeBlock(data, static_cast<uint32_t>(m.dataBid), static_cast<uint32_t>(m.dataBid >> 32),
                                &starts);
    return !store::ReadPcRecords(data.data(), data.size(), &starts).empty();
}

// Collects what the page scan recorded as (node, parent) pairs, the key Reached looks up. Repeated
// records of one message under one folder collapse into a single entry, and the loop ends at the
// first record that cannot be read.
std::set<std::pair<uint64_t, uint64_t>> ScannedMessages(scan::CVardentPstParser& parser) {
    std::set<std::pair<uint64_t, uint64_t>> out;
    scan::NodeRecord r;
    for (uint64_t i = 0; i < parser.slow.MessageCount() && parser.slow.MessageRecord(i, r); ++i)
        out.insert({r.nid, r.parent});
    return out;
}

struct Outcome {
    size_t total = 0, reached = 0, folders = 0;
};

// Scans one damaged copy with a job of its own and counts how many of the pristine messages
// Reached still finds. The tree and status sink are declared before the job, so they are destroyed
// after it. The counts are filled in only once RunScan has succeeded.
Outcome ScanDamaged(const std::filesystem::path& copy, const std::vector<MessageNode>& pristine, bool advanced,
                    RecordingPrompt& prompt) {
    Outcome o;
    scan::FolderTreeModel tree;
    RecordingStatusSink status;
    scan::ScanJob job(tree, status, prompt);
    if (!job.RunScan(copy, advanced)) return o;
    auto& parser = *job.parser();
    const auto scanned = ScannedMessages(parser);
    o.total = pristine.size();
    for (const auto& m : pristine) o.reached += Reached(parser, m, scanned) ? 1 : 0;
    o.folders = parser.folderTable.size();
    return o;
}

// Prints reached against total per store and damage, then summed per damage. Only the undamaged,
// header and zeroed-root kinds carry an expectation; the cut, the noise and the loss of all node
// pages are merely reported, since how much survives depends on the store.
TEST(Recovery, DamageTable) {
    const Damage kinds[] = {Damage::None,         Damage::ZeroNodeRoot, Damage::ZeroAllNodePages, Damage::ZeroBlockRoot,
                            Damage::CutTwoThirds, Damage::NoisePages,   Damage::Header};
    std::map<Damage, Outcome> sums;
    ScratchDir dir;
    std::printf("%-28s %-30s %8s\n", "store", "damage", "reached");
    for (const std::string& name : AllStoreNames()) {
        const auto pristine = PristineMessages(StorePath(name));
        ASSERT_FALSE(NodeIndexPages(StorePath(name)).empty()) << name;
        for (Damage d : kinds) {
            const auto copy = dir / ("copy-" + name);
            WriteDamagedCopy(StorePath(name), copy, d, 7);
            RecordingPrompt prompt;
            const Outcome o = ScanDamaged(copy, pristine, true, prompt);
            std::printf("%-28s %-30s %4zu/%-4zu\n", name.c_str(), DamageName(d), o.reached, o.total);
            sums[d].total += o.total;
            sums[d].reached += o.reached;
            if (d == Damage::None || d == Damage::Header) EXPECT_EQ(o.reached, o.total) << name << " " << DamageName(d);
            // The leaf pages survive when only the root is gone.
            if (d == Damage::ZeroNodeRoot || d == Damage::ZeroBlockRoot) {
                // In a node index of one page the root is also the only leaf, so zeroing it takes
                // all node records along and full recovery is not demanded. With two or more pages
                // it is. A zeroed block root must lose nothing in either case.
                const bool rootIsLeaf = NodeIndexPages(StorePath(name)).size() == 1;
                if (!rootIsLeaf || d == Damage::ZeroBlockRoot) EXPECT_EQ(o.reached, o.total) << name << " " << DamageName(d);
            }
        }
    }
    std::printf("%-28s %-30s %8s\n", "all stores", "damage", "reached");
    for (Damage d : kinds)
        std::printf("%-28s %-30s %4zu/%-4zu\n", "", DamageName(d), sums[d].reached, sums[d].total);
}

// Starts a standard scan on a copy without its node root. The job must change to the advanced scan
// by itself, tell the user exactly once, put something under the root item and still reach all
// pristine messages.
TEST(Recovery, ZeroedNodeRootMakesTheStandardScanSwitchToAdvanced) {
    ScratchDir dir;
    for (const char* name : {"enron.pst", "ost4k-calendar.ost", "pstsdk-sample2-ansi.pst"}) {
        const auto pristine = PristineMessages(StorePath(name));
        const auto copy = dir / "copy.pst";
        WriteDamagedCopy(StorePath(name), copy, Damage::ZeroNodeRoot);
        scan::FolderTreeModel tree;
        RecordingStatusSink status;
        RecordingPrompt prompt;
        scan::ScanJob job(tree, status, prompt);
        ASSERT_TRUE(job.RunScan(copy, false));
        EXPECT_TRUE(job.switchedToAdvanced()) << name;
        ASSERT_EQ(prompt.messages.size(), 1u);
        EXPECT_EQ(prompt.messages[0], scan::kSwitchToAdvancedText);
        EXPECT_NE(tree.GetChild(job.rootItem()), 0u);
        // The page scan's records are read from the same job, as they exist only because it
        // switched modes.
        const auto scanned = ScannedMessages(*job.parser());
        size_t reached = 0;
        for (const auto& m : pristine) reached += Reached(*job.parser(), m, scanned) ? 1 : 0;
        EXPECT_EQ(reached, pristine.size()) << name;
    }
}

// Runs twelve scans per store: three kinds of heavy damage, two seeds, both modes. How much is
// found does not matter here, only that RunScan reports success and that reading the finds comes
// to an end.
TEST(Recovery, EveryDamagedCopyScansInBothModes) {
    ScratchDir dir;
    for (const std::string& name : AllStoreNames()) {
        for (Damage d : {Damage::ZeroAllNodePages, Damage::CutTwoThirds, Damage::NoisePages}) {
            for (uint32_t seed : {1u, 2u}) {
                const auto copy = dir / "copy.pst";
                WriteDamagedCopy(StorePath(name), copy, d, seed);
                for (bool advanced : {false, true}) {
                    scan::FolderTreeModel tree;
                    RecordingStatusSink status;
                    RecordingPrompt prompt;
                    scan::ScanJob job(tree, status, prompt);
                    EXPECT_TRUE(job.RunScan(copy, advanced)) << name;
                    // Whatever was found must be readable without a fault.
                    auto& p = *job.parser();
                    // Walks the folder table the scan built, not the pristine list, so damaged
                    // entries that made it into the table are followed too.
                    for (size_t r = 0; r < p.folderTable.size(); ++r)
                        p.store.ForEachMessage(p.folderTable.nid[r], [&](uint64_t db, uint64_t, uint64_t sb) {
                            // The record is thrown away because the read itself is the test: it
                            // follows the data and subnode block ids through damaged pages.
                            store::MessageRecord m = store::ReadMessage(p.store, db, sb);
                            (void)m;
                        });
                }
            }
        }
    }
}

}  // namespace
