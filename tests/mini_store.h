#pragma once

// A whole little Unicode store built in the test: folders and messages with
// property contexts, a node index and a block index, and block trailers that
// prove each block genuine. Entries can be left out of the index (then only
// a stale leaf page, unreachable from the root, names them) and folders can
// lack their block, to make the damage the recovery scan must cope with.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"
#include "store/crypt.h"
#include "tests/store_builder.h"

namespace testing_support {

struct MiniFolder {
    uint64_t nid, parent;
    std::wstring name;
    uint32_t count = 0;
    std::wstring containerClass;
    bool inIndex = true;   // false: only a stale node page names it
    bool hasBlock = true;  // false: its data block is gone
};

struct MiniMessage {
    uint64_t nid, parent;
    std::wstring subject;
    bool inIndex = true;
    // >= 0: the node's data is the block of that earlier message (a
    // reference-counted block shared by two nodes); its subject is unused.
    int sharesBlockOf = -1;
    // Further copies of the entry on stale node pages of their own.
    int staleCopies = 0;
};

inline std::vector<uint8_t> Utf16(const std::wstring& s) {
    const std::string b = platform::WideToUtf16Le(s);
    return std::vector<uint8_t>(b.begin(), b.end());
}

class MiniStore {
public:
    std::vector<MiniFolder> folders;
    std::vector<MiniMessage> messages;

    std::vector<uint8_t> Build() {
        StoreBuilder b(Variant::Unicode, 0);
        struct Placed {
            uint64_t bid, ib;
            uint16_t cb;
        };
        std::vector<Placed> blocks;
        std::vector<NbtEntry> live, stale;
        uint64_t nextBid = 0x100;
        auto addBlock = [&](const std::vector<uint8_t>& data) {
            const uint64_t bid = nextBid;
            nextBid += 4;
            // Data, padding, then the 16-byte trailer ending a 64-byte unit.
            const size_t span = (data.size() + 16 + 63) / 64 * 64;
            std::vector<uint8_t> stored(span, 0);
            std::copy(data.begin(), data.end(), stored.begin());
            const uint64_t ib = (b.file.size() + 63) / 64 * 64;
            const size_t t = span - 16;
            Put16(stored, t, data.size());
            Put16(stored, t + 2, store::BlockSignature(ib, bid));
            Put32(stored, t + 4, store::ComputeCrc(data.data(), data.size()));
            Put64(stored, t + 8, bid);
            b.Add(stored, 64);
            blocks.push_back({bid, ib, static_cast<uint16_t>(data.size())});
            return bid;
        };
        for (const auto& f : folders) {
            uint64_t bid = 0x7FFFF0;  // a block that does not exist
            if (f.hasBlock) {
                std::vector<PcProp> props = {{0x3001, 0x001F, Hid(0, 3)}, {0x3602, 0x0003, f.count}};
                auto allocs = PcAllocs({});
                allocs.push_back(Utf16(f.name));
                if (!f.containerClass.empty()) {
                    props.push_back({0x3613, 0x001F, Hid(0, 4)});
                    allocs.push_back(Utf16(f.containerClass));
                }
                allocs[1] = PcAllocs(props)[1];
                bid = addBlock(HeapBlock(0xBC, allocs));
            }
            (f.inIndex ? live : stale).push_back({f.nid, bid, 0, f.parent});
        }
        std::vector<uint64_t> messageBids;
        std::vector<NbtEntry> copies;
        for (const auto& m : messages) {
            uint64_t bid;
            if (m.sharesBlockOf >= 0 && static_cast<size_t>(m.sharesBlockOf) < messageBids.size()) {
                bid = messageBids[static_cast<size_t>(m.sharesBlockOf)];
            } else {
                auto allocs = PcAllocs({{0x001A, 0x001F, Hid(0, 3)}, {0x0037, 0x001F, Hid(0, 4)}});
                allocs.push_back(Utf16(L"IPM.Note"));
                allocs.push_back(Utf16(m.subject));
                bid = addBlock(HeapBlock(0xBC, allocs));
            }
            messageBids.push_back(bid);
            (m.inIndex ? live : stale).push_back({m.nid, bid, 0, m.parent});
            for (int c = 0; c < m.staleCopies; ++c) copies.push_back({m.nid, bid, 0, m.parent});
        }
        auto byNid = [](const NbtEntry& x, const NbtEntry& y) { return x.nid < y.nid; };
        std::sort(live.begin(), live.end(), byNid);
        std::sort(stale.begin(), stale.end(), byNid);

        std::vector<ChildRef> nbtChildren;
        for (size_t i = 0; i < live.size(); i += 15) {
            std::vector<NbtEntry> part(live.begin() + i, live.begin() + std::min(live.size(), i + 15));
            nbtChildren.push_back({part.front().nid, b.AddPage(b.NbtLeaf(part))});
        }
        for (size_t i = 0; i < stale.size(); i += 15) {
            std::vector<NbtEntry> part(stale.begin() + i, stale.begin() + std::min(stale.size(), i + 15));
            b.AddPage(b.NbtLeaf(part));
        }
        for (const auto& c : copies) b.AddPage(b.NbtLeaf({c}));
        std::sort(blocks.begin(), blocks.end(), [](const Placed& x, const Placed& y) { return x.bid < y.bid; });
        std::vector<ChildRef> bbtChildren;
        for (size_t i = 0; i < blocks.size(); i += 20) {
            std::vector<BbtEntry> part;
            for (size_t k = i; k < std::min(blocks.size(), i + 20); ++k)
                part.push_back({blocks[k].bid, blocks[k].ib, blocks[k].cb});
            bbtChildren.push_back({part.front().bid, b.AddPage(b.BbtLeaf(part))});
        }
        const uint64_t nbtRoot = nbtChildren.empty() ? b.AddPage(b.NbtLeaf({}))
                                                     : b.AddPage(b.Intermediate(false, 1, nbtChildren));
        const uint64_t bbtRoot = b.AddPage(b.Intermediate(true, 1, bbtChildren));
        b.SetRoots(nbtRoot, bbtRoot);
        return b.file;
    }
};

}  // namespace testing_support
