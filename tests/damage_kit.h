#pragma once

// Ways to damage a copy of a store, for the recovery tests: zeroed index
// pages, a cut file, pages overwritten with noise, a zeroed header.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "store/pst_store.h"
#include "tests/test_support.h"

namespace testing_support {

enum class Damage { None, ZeroNodeRoot, ZeroAllNodePages, ZeroBlockRoot, CutTwoThirds, NoisePages, Header, FewNoisePages };

// The header and the free maps that follow it, up to the first allocation
// map of 512-byte-page stores.
constexpr size_t kHeaderDamageBytes = 0x4400;

inline const char* DamageName(Damage d) {
    switch (d) {
        case Damage::None: return "pristine";
        case Damage::ZeroNodeRoot: return "node index root zeroed";
        case Damage::ZeroAllNodePages: return "every node index page zeroed";
        case Damage::ZeroBlockRoot: return "block index root zeroed";
        case Damage::CutTwoThirds: return "cut at two thirds";
        case Damage::NoisePages: return "10% of pages noise";
        case Damage::Header: return "header zeroed";
        case Damage::FewNoisePages: return "5% of pages noise";
    }
    return "?";
}

// Offsets of every page of the node index reachable from its root.
inline std::vector<uint64_t> NodeIndexPages(const std::filesystem::path& store) {
    // Read before the store is opened: on Windows the open shares the file
    // with nobody, not even a reader.
    const auto bytes = ReadFileBytes(store);
    store::PstStore st;
    std::vector<uint64_t> pages;
    if (!st.OpenStore(store)) return pages;
    const size_t size = st.PageSize();
    std::vector<uint64_t> todo{st.nbtRoot()};
    while (!todo.empty()) {
        const uint64_t at = todo.back();
        todo.pop_back();
        if (at + size > bytes.size() || std::find(pages.begin(), pages.end(), at) != pages.end()) continue;
        pages.push_back(at);
        const uint8_t* p = bytes.data() + at;
        const auto h = st.CheckPageHeader(p, false);
        if (!h.valid || h.cLevel == 0) continue;
        for (uint32_t i = 0; i < h.cEnt; ++i) {
            const uint8_t* e = p + i * h.cbEnt;
            todo.push_back(st.isAnsi() ? store::Le32(e + 8) : store::Le64(e + 16));
        }
    }
    return pages;
}

// What a damage did, for telling which messages could still be saved: the
// length the file was cut to, and the pages overwritten with noise.
struct DamageReport {
    uint64_t keptLength = UINT64_MAX;
    uint64_t pageSize = 512;
    std::vector<uint64_t> noisePages;  // page numbers overwritten or zeroed, ascending
    // Whether a block extent [offset, offset + length) survived untouched.
    bool Untouched(uint64_t offset, uint64_t length) const {
        if (offset + length > keptLength) return false;
        const uint64_t first = offset / pageSize, last = (offset + length - 1) / pageSize;
        auto it = std::lower_bound(noisePages.begin(), noisePages.end(), first);
        return it == noisePages.end() || *it > last;
    }
};

// Writes a damaged copy of `store` to `out`. Zeroing every node-index page
// takes the stale copies too: every page whose trailer says node index.
inline DamageReport WriteDamagedCopy(const std::filesystem::path& source, const std::filesystem::path& out, Damage d,
                                     uint32_t seed = 1) {
    DamageReport report;
    auto bytes = ReadFileBytes(source);
    // Taken before the store below is opened: a store is opened under an
    // exclusive lock, so the walk could not open it after.
    const std::vector<uint64_t> nodePages = NodeIndexPages(source);
    store::PstStore st;
    st.OpenStore(source);
    const size_t page = st.PageSize();
    report.pageSize = page;
    // A zeroed page is damage too: a stale node page whose space a live
    // block took over in part still ends with its old trailer, so zeroing
    // it takes that block.
    auto zero = [&](uint64_t at) {
        if (at + page > bytes.size()) return;
        std::fill(bytes.begin() + at, bytes.begin() + at + page, 0);
        report.noisePages.push_back(at / page);
    };
    switch (d) {
        case Damage::None: break;
        case Damage::ZeroNodeRoot: zero(st.nbtRoot()); break;
        case Damage::ZeroAllNodePages: {
            for (uint64_t at : nodePages) zero(at);
            const size_t typeAt = store::layout::PageTypeAt(st.variant());
            for (uint64_t at = 0; at + page <= bytes.size(); at += page) {
                const uint8_t* p = bytes.data() + at;
                if (p[typeAt] == store::layout::kPageTypeNbt && (st.isFourK() || p[typeAt + 1] == p[typeAt])) zero(at);
            }
            break;
        }
        case Damage::ZeroBlockRoot: zero(st.bbtRoot()); break;
        case Damage::CutTwoThirds:
            bytes.resize(bytes.size() * 2 / 3);
            report.keptLength = bytes.size();
            break;
        case Damage::NoisePages:
        case Damage::FewNoisePages: {
            std::mt19937 rng(seed);
            const unsigned oneIn = d == Damage::NoisePages ? 10 : 20;
            const size_t pages = bytes.size() / page;
            for (size_t i = 1; i < pages; ++i) {  // the header stays
                if (rng() % oneIn != 0) continue;
                report.noisePages.push_back(i);
                for (size_t k = 0; k < page; ++k) bytes[i * page + k] = static_cast<uint8_t>(rng());
            }
            break;
        }
        case Damage::Header:
            std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), kHeaderDamageBytes)), 0);
            break;
    }
    std::sort(report.noisePages.begin(), report.noisePages.end());
    report.noisePages.erase(std::unique(report.noisePages.begin(), report.noisePages.end()), report.noisePages.end());
    WriteFileBytes(out, bytes);
    return report;
}

}  // namespace testing_support
