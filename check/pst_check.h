#pragma once

// A strict, read-only structural check of a PST or OST file: the header,
// both index trees, every block, the allocation maps, heaps, property and
// table contexts, the named-property map and the nodes every store holds.
// Nothing read from the file is trusted: every loop and every recursion is
// bounded, and the file is never written.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace check {

struct Violation {
    std::string kind;    // short stable name, e.g. "block-crc"
    std::string where;   // offset, nid or bid, e.g. "bid 0x1a4 at 0x7400"
    std::string detail;  // expected versus found
};

struct CheckReport {
    // False when the file is not a store the checker can read (too short,
    // wrong magic, unknown version, roots outside the file); `error` says why.
    bool readable = false;
    std::string error;
    std::string variant;  // "ansi", "unicode" or "4k"
    std::vector<Violation> violations;
    // Violations past the kept maximum are counted here, not kept.
    uint64_t violationsDropped = 0;
    std::map<std::string, uint64_t> counts;

    uint64_t ViolationCount() const { return violations.size() + violationsDropped; }
    bool Has(const std::string& kind) const;
    size_t CountOf(const std::string& kind) const;
};

struct CheckOptions {
    size_t maxViolations = 10000;
};

CheckReport CheckStoreFile(const std::filesystem::path& path, const CheckOptions& options = {});

// The hash used by the named-property map for string names and the store's
// CRC are the same routine; exposed for the tests.
uint32_t NameHashBucket(uint32_t idOrCrc, uint16_t wGuid, bool isString, uint32_t buckets);

}  // namespace check
