#pragma once

// Re-encoded copies of the sample stores: every data block of a
// permute-encoded store decoded and encoded again with another method, the
// header's encoding byte set to any value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/crypt.h"
#include "store/pst_store.h"
#include "tests/store_builder.h"

namespace testing_support {

// Every (bid, ib, cb) of a store's block index, read straight from its pages.
inline void CollectBlocks(const std::vector<uint8_t>& f, bool ansi, bool fourK, uint64_t page,
                   std::vector<BbtEntry>& out, int depth = 0) {
    const size_t size = fourK ? 4096 : 512;
    if (depth > 8 || page + size > f.size()) return;
    const uint8_t* p = f.data() + page;
    size_t cEnt, cbEnt, level;
    if (fourK) {
        cEnt = p[4056] | (p[4057] << 8);
        cbEnt = p[4060];
        level = p[4061];
    } else {
        const size_t at = ansi ? 496 : 488;
        cEnt = p[at];
        cbEnt = p[at + 2];
        level = p[at + 3];
    }
    for (size_t i = 0; i < cEnt; ++i) {
        const uint8_t* e = p + i * cbEnt;
        auto u32 = [](const uint8_t* q) { return uint64_t(q[0] | q[1] << 8 | q[2] << 16) | uint64_t(q[3]) << 24; };
        auto u64 = [&](const uint8_t* q) { return u32(q) | (u32(q + 4) << 32); };
        if (level == 0) {
            out.push_back({ansi ? u32(e) : u64(e), ansi ? u32(e + 4) : u64(e + 8),
                           static_cast<uint16_t>(e[ansi ? 8 : 16] | e[ansi ? 9 : 17] << 8)});
        } else {
            CollectBlocks(f, ansi, fourK, ansi ? u32(e + 8) : u64(e + 16), out, depth + 1);
        }
    }
}

// A copy of a permute-encoded store with every data block re-encoded by
// `method` and the header claiming `headerSays`.
inline std::vector<uint8_t> Reencoded(const std::string& name, int method, uint8_t headerSays) {
    auto f = ReadFileBytes(StorePath(name));
    store::PstStore probe;
    // A store another test holds open cannot be opened here; its roots
    // would then be zero and the walk below would read the header as pages.
    const bool opened = probe.OpenStore(StorePath(name));
    EXPECT_TRUE(opened) << name;
    if (!opened) return f;
    EXPECT_EQ(probe.cryptMethod(), store::kCryptPermute);
    std::vector<BbtEntry> blocks;
    CollectBlocks(f, probe.isAnsi() != 0, probe.isFourK(), probe.bbtRoot(), blocks);
    EXPECT_GT(blocks.size(), 10u);
    for (const auto& b : blocks) {
        if (b.bid & 2) continue;  // internal blocks are never encoded
        uint8_t* p = f.data() + b.ib;
        store::DecodeBlock(p, b.cb, static_cast<uint32_t>(b.bid), true, store::kCryptPermute);
        if (method == store::kCryptCyclic) store::DecodeBlock(p, b.cb, static_cast<uint32_t>(b.bid), true, method);
        if (method == store::kCryptPermute) store::DecodeBlock(p, b.cb, 0, false, method);
    }
    f[probe.isAnsi() ? 461 : 513] = headerSays;
    return f;
}

}  // namespace testing_support
