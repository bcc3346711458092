// Folders naming other folders of their store (the special folders): given
// anew as the new store's folders, and left out where they name none of
// them, so that no folder of the new store leads into the old one.
#include <gtest/gtest.h>

#include "engine/pst/bytes.h"
#include "engine/pst/folder_links.h"

using namespace engine::pst;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kOldUid = {0xA4, 0x1D, 0x63, 0xDB, 0xC5, 0x3B, 0x8E, 0x4A, 0xB8, 0x07, 0x1E, 0x15, 0xE5, 0x57, 0x50, 0xCE};
const Bytes kNewUid = {0xCA, 0x00, 0xE2, 0x9C, 0x1E, 0xAE, 0x63, 0x55, 0x84, 0xA1, 0x6D, 0x30, 0x4A, 0xC0, 0x11, 0x22};

Bytes StoreEntryId(const Bytes& uid, uint32_t nid) {
    Bytes e(4, 0);
    e.insert(e.end(), uid.begin(), uid.end());
    Append32(e, nid);
    return e;
}

Bytes SourceKey(uint8_t counter) {
    Bytes k(16, 0xBC);
    for (int i = 0; i < 5; ++i) k.push_back(0);
    k.push_back(counter);
    return k;
}

// An Exchange folder's entry id: flags, provider UID, folder type, the
// source key, padding.
Bytes ExchangeEntryId(uint8_t counter) {
    Bytes e(4, 0);
    e.insert(e.end(), 16, 0xB1);
    Append16(e, 1);
    const Bytes key = SourceKey(counter);
    e.insert(e.end(), key.begin(), key.end());
    Append16(e, 0);
    return e;
}

Bytes Multiple(const std::vector<Bytes>& values) {
    Bytes v;
    Append32(v, uint32_t(values.size()));
    uint32_t at = uint32_t(4 + 4 * values.size());
    for (const Bytes& one : values) {
        Append32(v, at);
        at += uint32_t(one.size());
    }
    for (const Bytes& one : values) v.insert(v.end(), one.begin(), one.end());
    return v;
}

// Blocks of the extended list: id, size, then a header element and an
// entry id element; a closing block of id 0.
Bytes Block(uint16_t id, const Bytes& entryId) {
    Bytes elements;
    Append16(elements, 0x0002);
    Append16(elements, 4);
    Append32(elements, 0);
    Append16(elements, 0x0001);
    Append16(elements, uint16_t(entryId.size()));
    elements.insert(elements.end(), entryId.begin(), entryId.end());
    Bytes b;
    Append16(b, id);
    Append16(b, uint16_t(elements.size()));
    b.insert(b.end(), elements.begin(), elements.end());
    return b;
}

Bytes Blocks(const std::vector<Bytes>& blocks) {
    Bytes v;
    for (const Bytes& b : blocks) v.insert(v.end(), b.begin(), b.end());
    Append32(v, 0);
    return v;
}

// Two folders of the old store, now 0x8022 and 0x8042: one known by its
// node id, one (from an Exchange store) by its source key.
const std::vector<FolderOrigin> kFolders = {
    {StoreEntryId(kOldUid, 0x8122), {}, 0x8022},
    {{}, SourceKey(0x0D), 0x8042},
};

std::optional<Bytes> Relink(uint16_t id, uint16_t type, const Bytes& value) {
    return RelinkFolderValue(id, type, value, kFolders, [](uint32_t nid) { return StoreEntryId(kNewUid, nid); });
}

TEST(FolderLinks, EachFormNamesTheNewStoresFolderOrNothing) {
    struct Case {
        const char* what;
        uint16_t id, type;
        Bytes value;
        std::optional<Bytes> want;
    };
    const Case cases[] = {
        {"the calendar by node id", 0x36D0, 0x0102, StoreEntryId(kOldUid, 0x8122), StoreEntryId(kNewUid, 0x8022)},
        {"drafts by source key", 0x36D7, 0x0102, ExchangeEntryId(0x0D), StoreEntryId(kNewUid, 0x8042)},
        {"a folder not saved", 0x36D5, 0x0102, StoreEntryId(kOldUid, 0x80023), std::nullopt},
        {"the same node of another store", 0x36D1, 0x0102, StoreEntryId(kNewUid, 0x8122), std::nullopt},
        {"an unknown source key", 0x36D2, 0x0102, ExchangeEntryId(0x0E), std::nullopt},
        {"no entry id at all", 0x36D3, 0x0102, Bytes{1, 2, 3}, std::nullopt},
        {"a wrong type", 0x36D4, 0x0003, StoreEntryId(kOldUid, 0x8122), std::nullopt},
        // The additional folders keep their places: one naming nothing
        // here is left empty.
        {"the additional folders", 0x36D8, 0x1102,
         Multiple({ExchangeEntryId(0x0D), {}, StoreEntryId(kOldUid, 0x9999), StoreEntryId(kOldUid, 0x8122)}),
         Multiple({StoreEntryId(kNewUid, 0x8042), {}, {}, StoreEntryId(kNewUid, 0x8022)})},
        {"additional folders naming none here", 0x36D8, 0x1102, Multiple({{}, StoreEntryId(kOldUid, 0x9999)}),
         std::nullopt},
        {"a cut multi-valued list", 0x36E4, 0x1102, Bytes{9, 0, 0, 0, 8, 0, 0, 0}, std::nullopt},
        // The extended list: a block naming nothing here is left out.
        {"the extended list", 0x36D9, 0x0102,
         Blocks({Block(0x8001, StoreEntryId(kOldUid, 0x8122)), Block(0x8004, StoreEntryId(kOldUid, 0x7777)),
                 Block(0x8006, ExchangeEntryId(0x0D))}),
         Blocks({Block(0x8001, StoreEntryId(kNewUid, 0x8022)), Block(0x8006, StoreEntryId(kNewUid, 0x8042))})},
        {"an extended list naming none here", 0x36D9, 0x0102, Blocks({Block(0x8004, ExchangeEntryId(0x0E))}),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(IsFolderLink(c.id));
        EXPECT_EQ(Relink(c.id, c.type, c.value), c.want);
    }
    EXPECT_FALSE(IsFolderLink(0x3004));
}

TEST(FolderLinks, ADamagedExtendedListNamesNothing) {
    Bytes good = Blocks({Block(0x8001, StoreEntryId(kOldUid, 0x8122))});
    // Every cut of it, and a block or an element longer than what holds it.
    for (size_t n = 0; n + 4 < good.size(); ++n) {
        SCOPED_TRACE(n);
        const Bytes cut(good.begin(), good.begin() + long(n));
        EXPECT_EQ(Relink(0x36D9, 0x0102, cut), std::nullopt);
    }
    Bytes longBlock = good;
    longBlock[2] = 0xFF;
    EXPECT_EQ(Relink(0x36D9, 0x0102, longBlock), std::nullopt);
    Bytes longElement = good;
    longElement[4 + 4 + 4 + 2] = 0xF0;  // the entry id element's size
    EXPECT_EQ(Relink(0x36D9, 0x0102, longElement), std::nullopt);
}

}  // namespace
