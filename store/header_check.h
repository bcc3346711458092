#pragma once

// Whether a store's header can be believed, and when it cannot, what the
// pages say in its place: the page size and ANSI/Unicode layout (from page
// trailers that prove themselves) and the roots of the two indexes (the
// index pages of the highest level).
#include <cstddef>
#include <cstdint>

#include "platform/stop.h"
#include "store/file641.h"
#include "store/layout.h"

namespace store {

// The header's checks, one by one. A header that passes them all is used
// as it is; any failure sends the open to the pages.
struct HeaderVerdict {
    bool complete = false;      // the file holds the whole header
    bool magic = false;         // dwMagic "!BDN"
    bool clientMagic = false;   // wMagicClient "SM" or "SO"
    bool crc = false;           // dwCRCPartial, and dwCRCFull where there is one
    bool versionKnown = false;  // wVer one a store is written with
    bool rootsInside = false;   // both index roots lie inside the file

    bool Trusted() const { return complete && magic && clientMagic && crc && versionKnown && rootsInside; }
    // Looks like a store's header, whatever else is wrong with it.
    bool LooksLikeStore() const { return complete && magic && clientMagic; }
};

// `header` holds `got` bytes read from the start of a file of `fileSize`.
HeaderVerdict CheckHeader(const uint8_t* header, size_t got, uint64_t fileSize);

// Whether the page at `page` (PageSize(v) bytes, read from file offset
// `offset`) proves itself a store page: a map or index page type, repeated,
// and the trailer's CRC of the page, or for an index page the signature of
// its place and id.
bool PageProvesItself(layout::Variant v, const uint8_t* page, uint64_t offset);

// What the pages say about the store's layout.
struct PageEvidence {
    bool proven = false;  // at least one page proved itself
    layout::Variant variant = layout::Variant::Unicode;
    uint64_t provenPages = 0;  // of the chosen variant
    bool nbtFound = false, bbtFound = false;
    uint64_t nbtRoot = 0, bbtRoot = 0;
    uint32_t nbtLevel = 0, bbtLevel = 0;
};

// Reads the file's pages. A file in which no page proves itself within a
// bounded look (the start of the file and samples spread through it) is
// given up at once; otherwise every page is read to find the variant with
// the most proven pages and that variant's highest index pages.
PageEvidence InferLayoutFromPages(const CFile641& file, const StopCheck& stop);

}  // namespace store
